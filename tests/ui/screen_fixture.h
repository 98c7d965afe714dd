#pragma once

// The host library brings Qt Widgets along; QTest's mouse helpers would then expect a QApplication.
#undef QT_WIDGETS_LIB

#include "app/kestrix_controller.h"
#include "host/fake_native.h"
#include "host/host_channel.h"
#include "testsupport/test_support.h"
#include "ui/screen_setup.h"

#include <QDir>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest/QTest>
#include <cmath>

#include <gtest/gtest.h>

#include <memory>

inline QQuickItem *findItem(QQuickItem *root, const QString &name)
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

// A text as read: without the marks and isolates that set its direction on screen.
inline QString withoutMarks(QString text)
{
    text.removeIf([](QChar c) {
        const char16_t u = c.unicode();
        return u == 0x200E || u == 0x200F || (u >= 0x2066 && u <= 0x2069);
    });
    return text;
}

// The item's text as read; "(missing)" without the item.
inline QString readText(const QQuickItem *item)
{
    return item ? withoutMarks(item->property("text").toString()) : QStringLiteral("(missing)");
}

inline QRectF sceneRect(const QQuickItem *item)
{
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

// The item exists and it and all its parents are visible.
inline bool isShown(const QQuickItem *item)
{
    for (const QQuickItem *i = item; i; i = i->parentItem())
        if (!i->isVisible())
            return false;
    return item != nullptr;
}

// Shown, with every fade and zoom (a popup opening) finished. A finished zoom may stop a rounding
// error short of 1 (seen: 0.99999999999980593).
inline bool fullyShown(const QQuickItem *item)
{
    constexpr double settledWithin = 1e-6;
    for (const QQuickItem *i = item; i; i = i->parentItem())
        if (!i->isVisible() || i->opacity() < 1.0 - settledWithin ||
            std::abs(i->scale() - 1.0) > settledWithin)
            return false;
    return item != nullptr;
}

// The real screens on a real window, with a host channel on fake native services.
class KestrixWindow : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        setUpKestrixUi();
        QDir().mkpath(KESTRIX_SCREENSHOT_DIR);
    }

    // What is on disk and in the environment before the program starts.
    virtual void prepare() {}

    void SetUp() override
    {
        prepare();
        KestrixController::setDefaultMessenger(&messenger);
        engine = std::make_unique<QQmlApplicationEngine>();
        engine->load(QUrl(QStringLiteral("qrc:/Kestrix/KestrixApp.qml")));
        ASSERT_EQ(engine->rootObjects().size(), 1);
        window = qobject_cast<QQuickWindow *>(engine->rootObjects().first());
        ASSERT_NE(window, nullptr);
        setUpKestrixWindow(window);
        window->resize(1260, 865);
        if (showAtStart)
            showHome();
    }

    // Shows the window and waits for the home screen, made after the first frame.
    void showHome()
    {
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        ASSERT_TRUE(spinUntil(
            [&] { return (controller = window->findChild<KestrixController *>("controller")) != nullptr; }));
        // The dashboard's route probes stay off the network: nothing measured.
        controller->dashboard()->setProbe([](QString) -> QCoro::Task<Sample> { co_return Sample(); });
        if (waitForReady) {
            ASSERT_TRUE(spinUntil([&] { return controller->ready(); }));
        }
    }

    void TearDown() override
    {
        engine.reset();
        KestrixController::setDefaultMessenger(nullptr);
    }

    QQuickItem *item(const QString &name) const { return findItem(window->contentItem(), name); }

    // Waits until the named item is on screen with every fade finished (a loaded machine can take long).
    QQuickItem *settled(const QString &name)
    {
        QQuickItem *found = nullptr;
        spinUntil([&] { return fullyShown(found = item(name)); }, std::chrono::seconds(30));
        return fullyShown(found) ? found : nullptr;
    }

    void signIn()
    {
        native.sealed = QByteArray("sealed");
        const nlohmann::ordered_json session = {{"accessToken", "e30.eyJzdWIiOiJwbGF5ZXIifQ.c2ln"},
                                                {"refreshToken", "r"}};
        runTask(controller->account()->acceptAccount(session));
        ASSERT_TRUE(controller->account()->signedIn());
    }

    void click(QQuickItem *target)
    {
        ASSERT_NE(target, nullptr);
        QTest::mouseClick(window, Qt::LeftButton, {}, sceneRect(target).center().toPoint());
    }

    // Positioners place new items when the next frame is drawn.
    void nextFrame()
    {
        bool drawn = false;
        const auto connection = QObject::connect(window, &QQuickWindow::frameSwapped, [&] { drawn = true; });
        window->update();
        spinUntil([&] { return drawn; });
        QObject::disconnect(connection);
    }

    ScopedDataDir data;
    ChannelMessenger messenger;
    FakeNative native;
    HostChannel host{&messenger, &native};
    std::unique_ptr<QQmlApplicationEngine> engine;
    QQuickWindow *window = nullptr;
    KestrixController *controller = nullptr;
    bool waitForReady = true;
    bool showAtStart = true;
};
