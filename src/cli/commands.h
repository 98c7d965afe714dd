#pragma once

#include <QString>
#include <QStringList>
#include <QCoroTask>

#include <functional>
#include <stdexcept>

// One subcommand of the `kestrix` tool. Each lives in its own cmd_*.cpp and registers itself
// with a file-scope `static const bool registered = registerCommand({...});`.
struct CliCommand
{
    QString name;
    QString usage;   // e.g. "ping HOST [--count N] [--json]"
    QString summary; // one line for --help
    std::function<QCoro::Task<int>(QStringList arguments)> run; // gives the exit code
};

bool registerCommand(CliCommand command);

// Bad input: main prints "kestrix: <message>" on standard error and exits with 2.
struct UsageError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// Removes `flag` from `arguments`; gives whether it was there.
bool takeFlag(QStringList &arguments, const QString &flag);
// Removes `option VALUE` from `arguments`; gives VALUE or a null string. Throws UsageError when VALUE is missing.
QString takeOption(QStringList &arguments, const QString &option);

// Writes text to standard output / standard error as UTF-8.
void out(const QString &text);
void err(const QString &text);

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
