// Signs in, stores routes and signs out in a separate process with every debug message on, then looks
// for the password, the tokens and the routes' credentials in everything left behind, the program's
// log file included. The service spoils the first sign-in and the usage report with answers that carry
// secrets of their own: the failures are in the log, what the answers carried is not.
#include "kestrix-service/stand_in_service.h"
#include "testsupport/test_support.h"

#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using nlohmann::ordered_json;

namespace {
// Fixed values, so the same strings go into the links and later into the search.
const QString vmessId = QStringLiteral("5f0c8b2e-7a41-4c3d-9e16-2b8d4a6f1c97");
const QString trojanPassword = QStringLiteral("Tr0jan-Secret-Passw0rd");

// Gives one link per line, two in all, which is where the expected "routes stored: 2" comes from.
// The vmess link is its JSON in Base64, so its id is not readable in the link itself, while the
// trojan password stands there in plain text.
QString routeLinks()
{
    const ordered_json vmess = {{"v", "2"},
                                {"ps", "vmess route"},
                                {"add", "vmess.example.com"},
                                {"port", "443"},
                                {"id", vmessId.toStdString()},
                                {"aid", "0"},
                                {"net", "tcp"},
                                {"type", "none"},
                                {"tls", "tls"}};
    return "vmess://" + QString::fromLatin1(QByteArray::fromStdString(vmess.dump()).toBase64()) + "\n" +
           "trojan://" + trojanPassword + "@trojan.example.com:443?security=tls#trojan%20route\n";
}

// What the service saw of the program's session: the access tokens it was sent as bearer and the
// refresh tokens in request bodies.
struct SessionTokens
{
    QStringList access;
    QStringList refresh;
};

// Collects the tokens from the requests' headers and bodies, as their values are not known
// beforehand. An empty or non-JSON body makes the parser throw; that request then adds no refresh
// token, but its bearer token has already been taken.
SessionTokens sessionTokens(const QList<ServiceRequest> &requests)
{
    SessionTokens tokens;
    for (const ServiceRequest &r : requests) {
        const QByteArray bearer = r.header("authorization");
        // "Bearer " is seven characters long, so mid(7) leaves the bare token.
        if (bearer.startsWith("Bearer "))
            tokens.access.append(QString::fromLatin1(bearer.mid(7)));
        try {
            const ordered_json body = ordered_json::parse(r.body.begin(), r.body.end());
            if (body.is_object() && body.contains("refreshToken") && body["refreshToken"].is_string())
                tokens.refresh.append(QString::fromStdString(body["refreshToken"].get<std::string>()));
        } catch (const ordered_json::exception &) {
        }
    }
    // One token may come with several requests; searching for it once is enough.
    tokens.access.removeDuplicates();
    tokens.refresh.removeDuplicates();
    return tokens;
}

// A file that can't be opened reads as empty, so a missing program log fails the checks on its
// lines.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
} // namespace

TEST(Secrets, NoneInTheClearAfterSignInRoutesAndSignOut)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // Lies inside the home folder, so the final search over that folder covers the service's log
    // as well.
    const QString requestLog = home.path() + "/requests.log";

    // A folder of its own keeps the service's certificates out of the searched home.
    QTemporaryDir certificates;
    StandInService::Options options;
    options.certificates = ServiceCertificates::make(certificates.path());
    options.quiet = true;
    options.requestLog = requestLog;
    StandInService service(options);
    ASSERT_NE(service.listen(), 0);
    // A sign-in answer cut short inside its token fails in the workflow runner; a refused usage report
    // fails in a task nobody awaits.
    const QString cutToken = QStringLiteral("CutShortAccessToken-5d41402abc4b2a76");
    const QString refusalSecret = QStringLiteral("RefusalBodySecret-7d793037a0760186");
    // The JSON string is never closed, so parsing fails although the status is 200. With times = 1
    // only the first attempt is spoilt and the driver's second one gets through.
    service.setFault(
        "POST", "/auth/login",
        {.reply = ServiceReply::raw(200, "{\"accessToken\": \"" + cutToken.toUtf8()), .times = 1});
    service.setFault(
        "PUT", "/kestrix/activity",
        {.reply = ServiceReply::raw(500, "{\"error\": \"" + refusalSecret.toUtf8() + "\"}"), .times = 1});

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("LOCALAPPDATA");
    // Points every folder the program may write to into the temporary home, so that what it leaves
    // behind can be found there and the user's own files stay untouched. The empty suffix makes
    // HOME the temporary folder itself.
    for (const auto &[name, folder] :
         {std::pair{"HOME", ""}, std::pair{"XDG_CONFIG_HOME", "/.config"},
          std::pair{"XDG_DATA_HOME", "/.local/share"}, std::pair{"XDG_CACHE_HOME", "/.cache"},
          std::pair{"XDG_STATE_HOME", "/.local/state"}, std::pair{"TMPDIR", "/tmp"}}) {
        QDir().mkpath(home.path() + folder);
        environment.insert(name, home.path() + folder);
    }
    // Turns on the debug output of every logging category, so a secret written only at debug level
    // is caught too.
    environment.insert("QT_LOGGING_RULES", "*.debug=true");
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("KESTRIX_SERVICE", service.hostPort());
    environment.insert("KESTRIX_SERVICE_CA", options.certificates.caPath);

    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(SECRETS_DRIVER, {StandInService::demoEmail, StandInService::demoPassword, routeLinks()});
    ASSERT_TRUE(program.waitForStarted());
    ASSERT_TRUE(spinUntil([&] { return program.state() == QProcess::NotRunning; }, std::chrono::seconds(60)));
    const QByteArray out = program.readAllStandardOutput();
    const QByteArray err = program.readAllStandardError();
    // Comes before the exit code, which is only valid after a normal exit.
    ASSERT_EQ(program.exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(program.exitCode(), 0) << out.toStdString() << err.toStdString();
    EXPECT_TRUE(out.contains("routes stored: 2"));
    EXPECT_TRUE(out.contains("first sign-in refused"));
    // Two sign-ins: the one with the cut answer and the repeat.
    EXPECT_EQ(service.count("POST", "/auth/login"), 2);
    EXPECT_EQ(service.count("POST", "/auth/logout"), 1);

    const SessionTokens tokens = sessionTokens(service.received);
    // Without tokens the search below would pass without having looked for any, so empty lists
    // stop the test here.
    ASSERT_FALSE(tokens.access.isEmpty()) << "the usage report goes with the access token";
    ASSERT_FALSE(tokens.refresh.isEmpty()) << "sign-out gives the refresh token back";
    QStringList secrets = tokens.access + tokens.refresh;
    // Joins the tokens seen by the service with the values the test chose itself, including the
    // two planted in the spoilt answers.
    secrets << StandInService::demoPassword << vmessId << trojanPassword << cutToken << refusalSecret;

    // Each failure is one line with its type and message.
    const QByteArray programLog = fileBytes(home.path() + "/.local/share/Ferrowin Kestrix/kestrix.log");
    // Shows that the failure really happened and was logged; otherwise the absence of its secret
    // would prove nothing.
    EXPECT_TRUE(programLog.contains(
        "warning kestrix.core: workflow failed: ResponseFormatError: Response is not JSON"))
        << programLog.toStdString();
    EXPECT_TRUE(programLog.contains("warning kestrix.account: usage report not sent: HttpError: "))
        << programLog.toStdString();

    // Pairs a label for the failure message with the bytes to search.
    QList<std::pair<QString, QByteArray>> places{{"standard output", out}, {"standard error", err}};
    const QByteArray log = fileBytes(requestLog);
    // The request was recorded with its address readable and only the password masked, so the
    // search runs over a log that did receive the sign-in.
    EXPECT_TRUE(log.contains("POST /auth/login {\"email\":\"demo@ferrowin.local\",\"password\":\"***\"}"));
    int stateFiles = 0;
    // Hidden is needed because the settings and data folders lie under names starting with a dot,
    // which the iterator would otherwise not enter.
    QDirIterator files(home.path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        places.append({path.mid(home.path().size()), fileBytes(path)});
        // The bool adds 1 for each file whose path runs through the program's folder.
        stateFiles += path.contains("/Ferrowin Kestrix/");
    }
    EXPECT_GE(stateFiles, 2) << "the settings and the sealed route store";

    // Looks for the exact bytes first, then for the decoded text in any letter case, so a secret
    // changed to upper case is still found. The message shows just the first 12 characters of a
    // match.
    for (const auto &[place, bytes] : places)
        for (const QString &secret : std::as_const(secrets))
            EXPECT_FALSE(bytes.contains(secret.toUtf8()) ||
                         QString::fromUtf8(bytes).contains(secret, Qt::CaseInsensitive))
                << "found in " << place.toStdString() << ": " << secret.left(12).toStdString() << "…";
}

TEST(Secrets, RequestLogMasksSecretMembers)
{
    // Pairs of a request body and its expected log form. Members are masked at any depth, inside
    // arrays too, and an object under a masked name is replaced whole: {"nested":"x"} becomes
    // "***". A body that is not JSON is reduced to its size, 14 bytes for password=p&x=1, and an
    // empty one stays empty.
    const struct
    {
        QByteArray body;
        QByteArray logged;
    } cases[] = {
        {R"({"email":"a@b.c","password":"p"})", R"({"email":"a@b.c","password":"***"})"},
        {R"({"s":{"refreshToken":"r","accessToken":"a"},"l":[{"otpCode":"12345","verifier":"v"}]})",
         R"({"s":{"refreshToken":"***","accessToken":"***"},"l":[{"otpCode":"***","verifier":"***"}]})"},
        {R"({"code":{"nested":"x"},"phone":"09120000000"})", R"({"code":"***","phone":"09120000000"})"},
        {"password=p&x=1", "<14 bytes>"},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(maskedBody(c.body), c.logged) << c.body.toStdString();
}
