#pragma once

#include <QCommandLineParser>
#include <QCoroTask>
#include <QString>

#include <functional>
#include <stdexcept>

// Exit codes of every command.
enum ExitCode : int {
    exitDone = 0,
    exitFailed = 1, // refused input, nothing measured, an unreadable file
    exitUsage = 2,  // a bad command line
};

// One subcommand of the `kestrix` tool. Each lives in its own cmd_*.cpp and registers itself
// with a file-scope `const bool registered = registerCommand({...});`.
struct CliCommand
{
    QString name;
    QString summary;     // one line in `kestrix help`
    QString description; // the first paragraph of `kestrix help NAME`
    // Adds the command's options and positional arguments; -h/--help is there already.
    std::function<void(QCommandLineParser &parser)> define;
    // Reads the parsed command line (UsageError for a bad value) and starts the work, whose task
    // gives the exit code. Failures are thrown: main prints "kestrix: <message>" and exits with 1.
    std::function<QCoro::Task<int>(const QCommandLineParser &parser)> run;
};

bool registerCommand(CliCommand command);

// A bad command line: main prints "kestrix: <message> See 'kestrix help NAME'." and exits with 2.
struct UsageError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// Writes text to standard output / standard error as UTF-8.
void out(const QString &text);
void err(const QString &text);

// Standard error is a terminal (progress is drawn only there).
bool stderrIsTerminal();

// A progress line on standard error, drawn only when it is a terminal.
class Progress
{
public:
    Progress(QString label, int total);
    ~Progress();
    void step(int done);

private:
    QString label;
    int total;
    bool terminal;
};
