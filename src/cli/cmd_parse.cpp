// kestrix parse [FILE] [--subscription]: routes of a pasted text or a subscription body, as JSON.
#include "cli/commands.h"
#include "routes/proxy_profiles.h"

#include <QFile>

#include <cstdio>

namespace {

// More bytes than 128000 characters can take in UTF-8; anything longer is refused unread.
constexpr qint64 readLimit = 3 * 128000 + 4;

QCoro::Task<int> parseCommand(QStringList arguments)
{
    const bool subscription = takeFlag(arguments, "--subscription");
    if (arguments.size() > 1 || (!arguments.isEmpty() && arguments.first().startsWith("--")))
        throw UsageError("unexpected argument");

    QFile file;
    if (arguments.isEmpty()) {
        if (!file.open(stdin, QIODevice::ReadOnly))
            throw std::runtime_error("cannot read standard input");
    } else {
        file.setFileName(arguments.first());
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error(QString("cannot read %1").arg(arguments.first()).toStdString());
    }
    QByteArray bytes;
    while (bytes.size() <= readLimit) { // a pipe may deliver less than asked for at a time
        const QByteArray chunk = file.read(readLimit + 1 - bytes.size());
        if (chunk.isEmpty())
            break;
        bytes += chunk;
    }

    try {
        if (bytes.size() > readLimit)
            throw ProfileFormatError("Invalid configuration size");
        const std::optional<QString> text = routes::decodeUtf8(bytes);
        if (!text)
            throw ProfileFormatError("Invalid UTF-8");
        const QList<ProxyProfile> routes = ProxyProfile::parseSubscription(*text, subscription);
        ordered_json list = ordered_json::array();
        for (const ProxyProfile &route : routes) {
            ordered_json entry = ordered_json::object();
            entry["tag"] = route.tag.toStdString();
            entry["protocol"] = route.protocol.toStdString();
            entry["outbound"] = route.outbound;
            list.push_back(std::move(entry));
        }
        out(QString::fromStdString(routes::jsonText(list)) + "\n");
        co_return 0;
    } catch (const ProfileFormatError &e) {
        err(QString::fromUtf8(e.what()) + "\n");
        co_return 1;
    }
}

const bool registered = registerCommand({
    "parse",
    "parse [FILE] [--subscription]",
    "read share links or Xray JSON (a subscription body with --subscription) and print the routes as JSON",
    parseCommand,
});

} // namespace
