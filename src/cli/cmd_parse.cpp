// kestrix parse [FILE | - | LINK] [--subscription]: routes of a pasted text or a subscription body, as JSON.
#include "cli/commands.h"
#include "cli/input_text.h"

#include <QRegularExpression>

namespace {

// An argument that starts with a scheme and "://" is a link, not a file name.
bool isLink(const QString &argument)
{
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://"));
    return scheme.match(argument).hasMatch();
}

QString inputText(const QString &source)
{
    // A link is already the text to parse; anything else, "-" included, is left to readInputText.
    return isLink(source) ? source : readInputText(source);
}

QCoro::Task<int> parseRoutes(QString source, bool subscription)
{
    // The whole input is parsed before the first output, so a refused text gives an error and no
    // partial array.
    const QList<ProxyProfile> routes = routesOfText(inputText(source), subscription);
    ordered_json list = ordered_json::array();
    for (const ProxyProfile &route : routes) {
        ordered_json entry = ordered_json::object();
        entry["tag"] = route.tag.toStdString();
        entry["protocol"] = route.protocol.toStdString();
        // Already a JSON value, so it is nested as it stands instead of being turned into a
        // string.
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
    // Only a second argument is an error; having none is allowed and handled below.
    if (arguments.size() > 1)
        throw UsageError(QString("Give one file or link, not %1.").arg(arguments.size()).toStdString());
    // With no argument the source becomes "-", which the help defines as standard input.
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
