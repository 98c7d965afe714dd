/*
 * Takes the tool from its command line to an exit code. Commands enter a shared table during
 * static initialisation; main parses the options before the command name, looks the name up and
 * gives the remaining words to a second parser that the command itself has defined. The command's
 * coroutine then runs on the Qt event loop, and its result or exception becomes the exit code once
 * the loop ends. The output helpers and the progress line, which the commands share, write UTF-8
 * straight to the C streams.
 */
#include "cli/commands.h"
#include "core/state_files.h"
#include "kestrix/build_config.h"
#include "logging/log_file.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <map>

#ifdef Q_OS_WIN
#include <io.h>
// The Windows runtime spells these calls with a leading underscore; the aliases let
// stderrIsTerminal() read the same on both platforms.
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

namespace {
// The table is a function-local static, so it is built by the first registration that needs it,
// whatever order the source files are initialised in.
std::map<QString, CliCommand> &commands()
{
    static std::map<QString, CliCommand> table;
    return table;
}

QCommandLineOption helpOption()
{
    return QCommandLineOption({"h", "help"}, "Show this help.");
}

QString generalHelp()
{
    QList<std::pair<QString, QString>> lines{
        {"help", "this help, or with a command name the command's help"}};
    for (const auto &[name, command] : commands())
        lines.append({name, command.summary});
    std::sort(lines.begin(), lines.end());
    qsizetype width = 0;
    for (const auto &line : lines)
        width = std::max(width, line.first.size());

    QString text =
        "Usage: kestrix COMMAND [OPTIONS] [ARGUMENTS]\n\n"
        "Route parsing and network measurements of Ferrowin Kestrix, for a terminal or a script.\n\n"
        "Commands:\n";
    // A negative field width pads on the right: with width 6, "dns" takes up "dns" and three
    // spaces, which lines up the summaries.
    for (const auto &[name, summary] : lines)
        text += QString("  %1  %2\n").arg(name, -int(width)).arg(summary);
    text += "\nOptions:\n"
            "  -h, --help  Show this help.\n"
            "  --version   Print the version.\n\n"
            "'kestrix help COMMAND' (or 'kestrix COMMAND --help') shows the options of a command.\n\n"
            "Exit codes: 0 done; 1 failed (input refused, no answer, a file that cannot be read);\n"
            "2 bad command line.\n";
    return text;
}

void defineCommand(QCommandLineParser &parser, const CliCommand &command)
{
    parser.setApplicationDescription("\n" + command.description); // a blank line after the usage
    parser.addOption(helpOption());
    if (command.define)
        command.define(parser);
}

QString commandHelp(const CliCommand &command)
{
    QCommandLineParser parser;
    defineCommand(parser, command);
    // The parser names the program by the path it was started with; the help names the command.
    QString text = parser.helpText();
    const QString start = "Usage: " + QCoreApplication::arguments().constFirst();
    if (text.startsWith(start))
        text.replace(0, start.size(), "Usage: kestrix " + command.name);
    return text;
}

// "kestrix: MESSAGE See 'kestrix help TOPIC'." on standard error; gives the usage exit code.
int usageError(const QString &message, const QString &topic = {})
{
    err(QString("kestrix: %1 See 'kestrix help%2'.\n")
            .arg(message, topic.isEmpty() ? QString() : " " + topic));
    return exitUsage;
}

// Serves both `kestrix help NAME` and `kestrix --help NAME`; the arguments hold just the words
// after either form.
int help(const QStringList &arguments)
{
    if (arguments.size() > 1)
        return usageError("Give one command name.");
    if (arguments.isEmpty() || arguments.first() == "help") {
        out(generalHelp());
        return exitDone;
    }
    const auto found = commands().find(arguments.first());
    if (found == commands().end())
        return usageError(QString("Unknown command '%1'.").arg(arguments.first()));
    out(commandHelp(found->second));
    return exitDone;
}

// Runs the command and sets its exit code, then ends the event loop. The command and the parser outlive
// the event loop.
QCoro::Task<> runCommand(const CliCommand *command, const QCommandLineParser *parser, int *code)
{
    // UsageError has to be caught first: it is a std::exception too, and the general handler would
    // turn exit code 2 into 1.
    try {
        QCoro::Task<int> task = command->run(*parser);
        *code = co_await task;
    } catch (const UsageError &e) {
        *code = usageError(QString::fromUtf8(e.what()), command->name);
    } catch (const std::exception &e) {
        err(QString("kestrix: %1\n").arg(QString::fromUtf8(e.what())));
        *code = exitFailed;
    }
    // Reached after the handlers as well, so a failed command also ends the loop; without this
    // call app.exec() would keep waiting.
    QCoreApplication::exit(*code);
}

// Runs the command on the event loop; gives its exit code.
int run(QCoreApplication &app, const CliCommand &command, const QStringList &arguments)
{
    QCommandLineParser parser;
    defineCommand(parser, command);
    // QCommandLineParser takes the first element for the program name and skips it, so one is put
    // in front of the command's own words.
    if (!parser.parse(QStringList{QCoreApplication::arguments().constFirst()} + arguments))
        return usageError(parser.errorText(), command.name);
    // Looked at after the parse error, so an unknown option next to --help is still a usage error.
    if (parser.isSet("help")) {
        out(commandHelp(command));
        return exitDone;
    }

    // The zero timer starts the command from inside exec(). QCoreApplication::exit() does nothing
    // while no loop is running, so a command that finished without suspending would otherwise
    // leave the loop with nobody to end it.
    int code = exitFailed;
    // qt-false-positive(clang-analyzer-cplusplus.NewDeleteLeaks): Qt owns the slot object it makes
    QTimer::singleShot(0, &app, [&] { runCommand(&command, &parser, &code); });
    app.exec();
    return code;
}
} // namespace

bool registerCommand(CliCommand command)
{
    // Copied before the move below: argument evaluation order is unspecified, so the name must not
    // be read from a command that may already be moved from.
    const QString name = command.name;
    // emplace leaves an existing entry alone, so the first command registered under a name stays.
    commands().emplace(name, std::move(command));
    return true;
}

void out(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    // Standard output is usually buffered in full when it is a pipe; flushing lets a reading
    // script see each piece as it is written.
    std::fflush(stdout);
}

void err(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
}

bool stderrIsTerminal()
{
    return isatty(fileno(stderr)) != 0;
}

Progress::Progress(QString text, int count)
    : label(std::move(text)), total(count), terminal(stderrIsTerminal())
{
    step(0);
}

Progress::~Progress()
{
    // Goes back to the first column and erases to the end of the line, so later output does not
    // start behind the bar.
    if (terminal)
        err("\r\033[K");
}

void Progress::step(int done)
{
    // The check on total also keeps the division below from dividing by zero.
    if (!terminal || total <= 0)
        return;
    constexpr int width = 30;
    // Integer division rounds down: 3 done of 8 gives 90 / 8 = 11 filled places and 19 dots, and
    // the bar is full only at done == total.
    const int filled = done * width / total;
    err(QString("\r%1 [%2%3] %4/%5")
            .arg(label, QString(filled, '#'), QString(width - filled, '.'))
            .arg(done)
            .arg(total));
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("kestrix");
    QCoreApplication::setApplicationVersion(kestrix::build::version);
    // What the services swallow goes to the program's log, never to the tool's standard error.
    const LogFile log(LogFile::pathIn(kestrixData()), false);

    // Options before the command name are the tool's own; everything after it is the command's.
    QCommandLineParser parser;
    // In `kestrix dns --help` the word `dns` ends option parsing here, so `--help` stays in the
    // positional list and reaches the command's own parser.
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    parser.addOption(helpOption());
    parser.addOption(QCommandLineOption("version", "Print the version."));
    if (!parser.parse(QCoreApplication::arguments()))
        return usageError(parser.errorText());
    QStringList arguments = parser.positionalArguments();
    if (parser.isSet("version")) {
        out(QString("kestrix %1\n").arg(kestrix::build::version));
        return exitDone;
    }
    if (parser.isSet("help"))
        return help(arguments);
    if (arguments.isEmpty())
        return usageError("Missing command.");
    const QString name = arguments.takeFirst();
    // Handled before the lookup because `help` has no entry in the table.
    if (name == "help")
        return help(arguments);
    const auto found = commands().find(name);
    if (found == commands().end())
        return usageError(QString("Unknown command '%1'.").arg(name));
    return run(app, found->second, arguments);
}
