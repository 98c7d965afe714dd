// The program's services against a service endpoint from the environment: signs in (a second time
// when the first attempt fails), shares usage, stores the given routes, signs out and shuts down,
// logging to the program's log file in the data folder.
//   secrets_driver EMAIL PASSWORD LINKS
// Exits with 0 when every step took effect; prints only what happened, never what was given.
#include "app/kestrix_controller.h"
#include "core/state_files.h"
#include "core/tasks.h"
#include "host/linux/sodium_sealer.h"
#include "logging/log_file.h"

#include <QGuiApplication>
#include <QTimer>

#include <cstdio>

namespace {
void say(const QString &line)
{
    std::printf("%s\n", qPrintable(line));
    // Standard output is fully buffered when it is a pipe, so the flush lets a reader see each
    // line even if the process dies later.
    std::fflush(stdout);
}

// Resolves to the exit status: 0 when every step took effect, 1 at the first that did not. The
// strings are taken by value because the coroutine frame must own them across suspensions; the
// controller is a reference and has to outlive the task.
QCoro::Task<int> steps(KestrixController &controller, QString email, QString password, QString links)
{
    co_await controller.initTask();
    AccountService &account = *controller.account();
    co_await account.loginTask(email, password);
    if (!account.signedIn()) {
        say("first sign-in refused");
        co_await account.loginTask(email, password);
    }
    if (!account.signedIn()) {
        say("sign-in refused: " + controller.workbench()->message());
        co_return 1;
    }
    say("signed in");
    co_await account.consentTask(true);
    const QList<ProxyProfile> routes = parseProfiles(links);
    const int added = co_await controller.routes()->addProxy(routes);
    say(QStringLiteral("routes stored: %1").arg(added));
    // Every parsed route must be stored: two links of which one is added ends with 1, before
    // sign-out.
    if (added != int(routes.size()))
        co_return 1;
    co_await account.logoutTask();
    if (account.signedIn())
        co_return 1;
    say("signed out");
    co_return 0;
}
} // namespace

int main(int argc, char *argv[])
{
    // Has to run before QGuiApplication, which picks its platform plugin on construction.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const LogFile log(LogFile::pathIn(kestrixData()), false);
    const QStringList args = app.arguments();
    // The program's own name counts as the first argument.
    if (args.size() != 4) {
        std::fprintf(stderr, "usage: secrets_driver EMAIL PASSWORD LINKS\n");
        return 2;
    }

    SodiumSealer sealer;
    ChannelMessenger messenger;
    messenger.setHandler(ChannelMessenger::End::Host, kestrixChannelName,
                         [&sealer](const QString &method, const ChannelValue &arguments) {
                             if (method != "protect" && method != "unprotect")
                                 return MethodReply::success();
                             const QByteArray bytes = arguments.value("bytes").toBytes();
                             const std::optional<QByteArray> result =
                                 method == "protect" ? sealer.seal(bytes) : sealer.unseal(bytes);
                             // A seal or unseal without a result is answered as a success carrying
                             // an empty value, not as an error.
                             return MethodReply::success(result ? ChannelValue(*result) : ChannelValue());
                         });
    WorkbenchOptions options;
    options.messenger = &messenger;
    // Stays 1 if an exception ends the steps early.
    int status = 1;
    {
        KestrixController controller(options);
        // The coroutine reaches its captures through this closure, so it is a named variable that
        // lives until the event loop has returned.
        const std::function<QCoro::Task<>()> run = [&]() -> QCoro::Task<> {
            try {
                status = co_await steps(controller, args[1], args[2], args[3]);
            } catch (const std::exception &e) {
                say(QStringLiteral("failed: ") + e.what());
            }
            controller.dispose();
            QCoreApplication::exit(status);
        };
        // Deferred until the loop runs, since an exit() called before exec() would have no effect.
        QTimer::singleShot(0, [&run] { detach(run()); });
        QCoreApplication::exec();
    }
    return status;
}
