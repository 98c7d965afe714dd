#include "kestrix/build_config.h"
#include "cli/commands.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <map>

#ifdef Q_OS_WIN
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

namespace {
std::map<QString, CliCommand> &commands()
{
    static std::map<QString, CliCommand> table;
    return table;
}

void printHelp()
{
    out("Usage: kestrix COMMAND [OPTIONS]\n\nMeasurements of Ferrowin Kestrix, for a terminal or a script.\n\n");
    out("Commands:\n");
    for (const auto &[name, command] : commands())
        out(QString("  %1\n      %2\n").arg(command.usage, command.summary));
    out("\nOptions:\n  --help      show this help\n  --version   print the version\n");
}
} // namespace

bool registerCommand(CliCommand command)
{
    const QString name = command.name;
    commands().emplace(name, std::move(command));
    return true;
}

bool takeFlag(QStringList &arguments, const QString &flag)
{
    return arguments.removeAll(flag) > 0;
}

QString takeOption(QStringList &arguments, const QString &option)
{
    const qsizetype at = arguments.indexOf(option);
    if (at < 0)
        return {};
    if (at + 1 >= arguments.size())
        throw UsageError(QString("%1 needs a value").arg(option).toStdString());
    const QString value = arguments.at(at + 1);
    arguments.remove(at, 2);
    return value;
}

void out(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

void err(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
}

Progress::Progress(QString label, int total)
    : label(std::move(label)), total(total), terminal(isatty(fileno(stderr)) != 0)
{
    step(0);
}

Progress::~Progress()
{
    if (terminal)
        err("\r\033[K");
}

void Progress::step(int done)
{
    if (!terminal || total <= 0)
        return;
    constexpr int width = 30;
    const int filled = done * width / total;
    err(QString("\r%1 [%2%3] %4/%5")
            .arg(label, QString(filled, '#'), QString(width - filled, '.'))
            .arg(done)
            .arg(total));
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    if (arguments.isEmpty() || arguments.first() == "--help" || arguments.first() == "-h") {
        printHelp();
        return arguments.isEmpty() ? 2 : 0;
    }
    if (arguments.first() == "--version") {
        out(QString("kestrix %1\n").arg(kestrix::build::version));
        return 0;
    }
    const auto found = commands().find(arguments.first());
    if (found == commands().end()) {
        err(QString("kestrix: unknown command '%1' (see kestrix --help)\n").arg(arguments.first()));
        return 2;
    }
    arguments.removeFirst();
    int code = 1;
    auto runner = [&](QStringList args) -> QCoro::Task<> {
        try {
            code = co_await found->second.run(std::move(args));
        } catch (const UsageError &e) {
            err(QString("kestrix: %1\nusage: kestrix %2\n").arg(QString::fromUtf8(e.what()), found->second.usage));
            code = 2;
        } catch (const std::exception &e) {
            err(QString("kestrix: %1\n").arg(QString::fromUtf8(e.what())));
            code = 1;
        }
        QCoreApplication::exit(code);
    };
    QTimer::singleShot(0, &app, [&] { runner(arguments); });
    app.exec();
    return code;
}
