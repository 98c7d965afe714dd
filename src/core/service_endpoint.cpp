/*
 * Decides which host the program talks to and builds HTTPS URLs for it. fromEnvironment() starts
 * from the built-in host and lets a well-formed variable replace it through parse().
 */
#include "core/service_client.h"

#include "kestrix/build_config.h"

HttpError::HttpError(int code)
    : std::runtime_error(code == 401 || code == 403 ? std::string("Unauthorized")
                                                    : "HTTP " + std::to_string(code)),
      status(code)
{
}

QUrl ServiceEndpoint::url(const QString &path) const
{
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(host);
    url.setPort(port);
    url.setPath(path);
    return url;
}

std::optional<ServiceEndpoint> ServiceEndpoint::parse(const QString &hostPort)
{
    // With a scheme in front QUrl can split host and port: "myhost:8443" gives port 8443, "myhost"
    // gives -1, the scheme's default.
    const QUrl url = QUrl::fromUserInput(QStringLiteral("https://") + hostPort.trimmed());
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() ||
        (url.path() != QString() && url.path() != QStringLiteral("/")) || url.hasQuery() || url.hasFragment())
        return std::nullopt;
    return ServiceEndpoint{url.host(), url.port(-1), QString()};
}

ServiceEndpoint ServiceEndpoint::fromEnvironment()
{
    ServiceEndpoint endpoint{QString::fromLatin1(kestrix::build::serviceHost), -1, QString()};
    if (const QString given = qEnvironmentVariable("KESTRIX_SERVICE"); !given.isEmpty())
        if (std::optional<ServiceEndpoint> parsed = parse(given))
            endpoint = *parsed;
    // Set last, because a parsed endpoint replaces the whole struct and brings an empty caFile.
    endpoint.caFile = qEnvironmentVariable("KESTRIX_SERVICE_CA");
    return endpoint;
}

QString serviceHost()
{
    // Worked out once; later changes of the environment are not seen here.
    static const QString host = ServiceEndpoint::fromEnvironment().host;
    return host;
}
