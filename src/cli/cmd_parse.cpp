// kestrix parse [FILE | - | LINK] [--subscription]: routes of a pasted text or a subscription body, as JSON.
#include "cli/commands.h"
#include "routes/proxy_profiles.h"

#include <QFile>
#include <QRegularExpression>

#include <cstdio>

namespace {

// More bytes than 128000 characters can take in UTF-8; anything longer is refused unread.
constexpr qint64 readLimit = 3 * 128000 + 4;

// An argument that starts with a scheme and "://" is a link, not a file name.
bool isLink(const QString &argument)
{
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://"));
    return scheme.match(argument).hasMatch();
}

QByteArray readAll(const QString &source)
{
    QFile file;
    if (source == "-") {
        if (!file.open(stdin, QIODevice::ReadOnly))
            throw std::runtime_error("Cannot read standard input.");
    } else {
        file.setFileName(source);
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error(
                QString("Cannot read '%1': %2.").arg(source, file.errorString()).toStdString());
    }
    QByteArray bytes;
    while (bytes.size() <= readLimit) { // a pipe may deliver less than asked for at a time
        const QByteArray chunk = file.read(readLimit + 1 - bytes.size());
        if (chunk.isEmpty())
            break;
        bytes += chunk;
    }
    return bytes;
}

QString inputText(const QString &source)
{
    if (isLink(source))
        return source;
    const QByteArray bytes = readAll(source);
    if (bytes.size() > readLimit)
        throw ProfileFormatError("Invalid configuration size");
    const std::optional<QString> text = routes::decodeUtf8(bytes);
    if (!text)
        throw ProfileFormatError("Invalid UTF-8");
    return *text;
}

QCoro::Task<int> parseRoutes(QString source, bool subscription)
{
    QList<ProxyProfile> routes;
    try {
        routes = parseSubscription(inputText(source), subscription);
    } catch (const ProfileLineError &e) {
        throw std::runtime_error(
            QString("line %1: %2").arg(e.line).arg(QString::fromUtf8(e.what())).toStdString());
    }
    ordered_json list = ordered_json::array();
    for (const ProxyProfile &route : routes) {
        ordered_json entry = ordered_json::object();
        entry["tag"] = route.tag.toStdString();
        entry["protocol"] = route.protocol.toStdString();
        entry["outbound"] = route.outbound;
        list.push_back(std::move(entry));
    }
    out(QString::fromStdString(routes::jsonText(list)) + "\n");
    co_return exitDone;
}

void defineParse(QCommandLineParser &parser)
{
    parser.addPositionalArgument(
        "FILE | - | LINK",
        "A file to read, - for standard input (the default), or a share link such as "
        "vless://... given directly.",
        "[FILE | - | LINK]");
    parser.addOption(QCommandLineOption(
        "subscription", "Read a subscription body: skip the items that are refused and drop duplicates."));
}

QCoro::Task<int> parseCommand(const QCommandLineParser &parser)
{
    const QStringList arguments = parser.positionalArguments();
    if (arguments.size() > 1)
        throw UsageError(QString("Give one file or link, not %1.").arg(arguments.size()).toStdString());
    return parseRoutes(arguments.value(0, "-"), parser.isSet("subscription"));
}

const bool registered = registerCommand({
    "parse",
    "read share links or Xray JSON and print the routes as JSON",
    "Reads share links (one a line) or Xray JSON and prints the routes as one JSON array of\n"
    "{tag, protocol, outbound}. The text is taken all or nothing: a refused link is named by its\n"
    "line. With --subscription it is read as a subscription body instead.",
    defineParse,
    parseCommand,
});

} // namespace
