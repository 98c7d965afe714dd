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

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

// The signed-in workspace on a real window, with a host channel on fake native services; one tab
// opened through its navigation entry.
class TabScreens : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        static const bool once = [] {
            setUpKestrixUi();
            return QDir().mkpath(KESTRIX_SCREENSHOT_DIR);
        }();
        ASSERT_TRUE(once);
    }

    void SetUp() override
    {
        KestrixController::setDefaultMessenger(&messenger);
        engine = std::make_unique<QQmlApplicationEngine>();
        engine->load(QUrl(QStringLiteral("qrc:/Kestrix/KestrixApp.qml")));
        ASSERT_EQ(engine->rootObjects().size(), 1);
        window = qobject_cast<QQuickWindow *>(engine->rootObjects().first());
        ASSERT_NE(window, nullptr);
        controller = window->findChild<KestrixController *>("controller");
        ASSERT_NE(controller, nullptr);
        controller->dashboard()->setProbe([](QString) -> QCoro::Task<Sample> { co_return Sample(); });
        window->resize(1260, 865);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        ASSERT_TRUE(spinUntil([&] { return controller->ready(); }));
        native.sealed = QByteArray("sealed");
        const nlohmann::ordered_json session = {{"accessToken", "e30.eyJzdWIiOiJwbGF5ZXIifQ.c2ln"},
                                                {"refreshToken", "r"}};
        runTask(controller->account()->acceptAccount(session));
        ASSERT_TRUE(controller->account()->signedIn());
    }

    void TearDown() override
    {
        engine.reset();
        KestrixController::setDefaultMessenger(nullptr);
    }

    static QQuickItem *findIn(QQuickItem *root, const QString &name)
    {
        if (!root)
            return nullptr;
        if (root->objectName() == name)
            return root;
        const QList<QQuickItem *> children = root->childItems();
        for (QQuickItem *child : children)
            if (QQuickItem *found = findIn(child, name))
                return found;
        return nullptr;
    }

    QQuickItem *item(const QString &name) const { return findIn(window->contentItem(), name); }

    // The item when it exists and it and all its parents are visible.
    QQuickItem *shown(const QString &name) const
    {
        QQuickItem *found = item(name);
        for (QQuickItem *i = found; i; i = i->parentItem())
            if (!i->isVisible())
                return nullptr;
        return found;
    }

    // Waits until the named item is shown with every fade and zoom (a popup opening) finished.
    QQuickItem *settled(const QString &name)
    {
        const auto still = [&] {
            QQuickItem *found = shown(name);
            for (QQuickItem *i = found; i; i = i->parentItem())
                if (i->opacity() < 1.0 || i->scale() != 1.0)
                    return false;
            return found != nullptr;
        };
        return spinUntil(still) ? item(name) : nullptr;
    }

    QString textOf(QQuickItem *target) const
    {
        return target ? target->property("text").toString() : QString();
    }

    void openTab(int index)
    {
        QQuickItem *entry = nullptr;
        ASSERT_TRUE(spinUntil([&] { return (entry = shown(QStringLiteral("navEntry%1").arg(index))); }));
        click(entry->objectName());
    }

    // Positioners place new cards when the next frame is drawn.
    void nextFrame()
    {
        bool drawn = false;
        const auto connection = QObject::connect(window, &QQuickWindow::frameSwapped, [&] { drawn = true; });
        window->update();
        spinUntil([&] { return drawn; });
        QObject::disconnect(connection);
    }

    // Scrolls the tab so that the named item is in view, then clicks its centre.
    void click(const QString &name)
    {
        nextFrame();
        QQuickItem *target = settled(name);
        ASSERT_NE(target, nullptr) << name.toStdString();
        if (QQuickItem *content = item(QStringLiteral("tabContent"));
            content && content->isAncestorOf(target)) {
            const QRectF inView =
                target->mapRectToItem(content, QRectF(0, 0, target->width(), target->height()));
            const qreal y = content->property("contentY").toReal();
            if (inView.top() < 0 || inView.bottom() > content->height())
                content->setProperty("contentY",
                                     std::max<qreal>(0, y + inView.center().y() - content->height() / 2));
        }
        const QRectF r = target->mapRectToScene(QRectF(0, 0, target->width(), target->height()));
        QTest::mouseClick(window, Qt::LeftButton, {}, r.center().toPoint());
    }

    void typeInto(const QString &field, const QString &text)
    {
        QQuickItem *input = item(field + QStringLiteral("Input"));
        ASSERT_NE(input, nullptr);
        input->forceActiveFocus();
        input->setProperty("text", QString());
        for (const QChar ch : text) {
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
            QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(ch));
            QCoreApplication::sendEvent(window, &press);
            QCoreApplication::sendEvent(window, &release);
        }
    }

    // Waits for the next frame, then saves the window, wide and narrow, into the build folder.
    void screenshots(const QString &name)
    {
        for (const int width : {919, 1260}) {
            window->resize(width, 865);
            spinUntil([&] { return window->width() == width; });
            nextFrame();
            const QImage image = window->grabWindow();
            EXPECT_EQ(image.width(), width);
            image.save(QStringLiteral(KESTRIX_SCREENSHOT_DIR "/%1-%2.png").arg(name).arg(width));
            // The cards further down, scrolled into view.
            QQuickItem *content = item(QStringLiteral("tabContent"));
            ASSERT_NE(content, nullptr);
            const qreal end = content->property("contentHeight").toReal() - content->height();
            content->setProperty("contentY", std::max<qreal>(0, end));
            nextFrame();
            window->grabWindow().save(
                QStringLiteral(KESTRIX_SCREENSHOT_DIR "/%1-%2-end.png").arg(name).arg(width));
            content->setProperty("contentY", 0);
        }
    }

    ChannelMessenger messenger;
    ScopedDataDir data;
    FakeNative native;
    HostChannel host{&messenger, &native};
    std::unique_ptr<QQmlApplicationEngine> engine;
    QQuickWindow *window = nullptr;
    KestrixController *controller = nullptr;
};
