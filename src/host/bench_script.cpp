/*
 * Drives the measuring run as a small state machine on one timer. The first frame starts the
 * timer, and its ticks call step(), which moves `stage` on once the condition of the current stage
 * is met. Up to the sign-in the timer polls; afterwards its interval is the phase length, so one
 * tick ends one phase. A second connection counts frames throughout, and the printed lines carry
 * that running total.
 */
#include "host/bench_script.h"

#include "app/kestrix_controller.h"
#include "core/tasks.h"
#include "host/first_frame_mark.h"

#include <QCoreApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include <cstdio>

namespace {
constexpr int settingsTab = 4;

// Depth first, the item itself before its children. It follows the visual tree, not QObject
// ownership.
QQuickItem *findItem(QQuickItem *root, const QString &name)
{
    if (!root)
        return nullptr;
    if (root->objectName() == name)
        return root;
    const QList<QQuickItem *> children = root->childItems();
    for (QQuickItem *child : children)
        if (QQuickItem *found = findItem(child, name))
            return found;
    return nullptr;
}
} // namespace

BenchScript *BenchScript::fromEnvironment(QQuickWindow *window, std::function<void()> hide, QObject *parent)
{
    const QStringList words = qEnvironmentVariable("KESTRIX_BENCH_SCRIPT").split(u' ', Qt::SkipEmptyParts);
    bool number = false;
    // Exactly three words are needed, so neither of the first two can contain a space. The last
    // must be a whole number above zero.
    if (words.size() != 3 || words[2].toInt(&number) <= 0 || !number)
        return nullptr;
    return new BenchScript(window, words, std::move(hide), parent);
}

BenchScript::BenchScript(QQuickWindow *shown, QStringList words, std::function<void()> hide, QObject *parent)
    : QObject(parent), window(shown), email(words[0]), password(words[1]), phaseMs(words[2].toInt() * 1000),
      hideWindow(std::move(hide)), poll(new QTimer(this))
{
    // The render thread may emit this signal. The automatic connection brings the call to this
    // object's thread, where the timer has to be started.
    connect(
        shown, &QQuickWindow::frameSwapped, this,
        [this] {
            printFirstFrameMark();
            poll->start(100);
        },
        Qt::SingleShotConnection);
    connect(poll, &QTimer::timeout, this, &BenchScript::step);
    // Direct, so a frame is counted on the emitting thread even while this object's thread is
    // busy; the counter is atomic for that reason.
    connect(
        shown, &QQuickWindow::frameSwapped, this, [this] { ++frames; }, Qt::DirectConnection);
}

void BenchScript::print(const char *line)
{
    // The total is never reset: the frames of one phase are the difference between its line and
    // the next. Flushing makes the line visible at once when output is piped.
    std::printf("%s frames=%ld\n", line, frames.load());
    std::fflush(stdout);
}

// Stages: 0 waits for the ready controller and signs in; 1 waits for the workspace; 2, 3 and 4 are
// the dashboard, the settings tab and the hidden window, each held for the phase's length.
void BenchScript::step()
{
    auto *controller =
        window ? window->findChild<KestrixController *>(QStringLiteral("controller")) : nullptr;
    if (!controller)
        return;
    switch (stage) {
    case 0:
        if (!controller->ready())
            return;
        detach(controller->account()->loginTask(email, password));
        // Advanced right after the login is started, not when it completes, so the next tick does
        // not start a second one.
        stage = 1;
        return;
    case 1:
        if (!controller->account()->signedIn() || controller->workbench()->busy())
            return;
        print("phase dashboard");
        stage = 2;
        // Changes the interval from 100 ms to the phase length. With 30 seconds given, the other
        // lines follow about 30, 60 and 90 seconds after this one.
        poll->start(phaseMs);
        return;
    case 2:
        if (QQuickItem *home = findItem(window->contentItem(), QStringLiteral("home")))
            home->setProperty("tab", settingsTab);
        print("phase other-tab");
        stage = 3;
        return;
    case 3:
        hideWindow();
        print("phase hidden");
        stage = 4;
        return;
    default:
        print("done");
        poll->stop();
        QCoreApplication::quit();
    }
}
