#pragma once

#include "ui/screen_fixture.h"

#include <algorithm>

// The signed-in workspace on a real window, with a host channel on fake native services; one tab
// opened through its navigation entry.
class TabScreens : public KestrixWindow
{
protected:
    void SetUp() override
    {
        KestrixWindow::SetUp();
        signIn();
    }

    // The item on screen whose text is `text`, anywhere under `root` (a popup's entries have no names).
    static QQuickItem *shownWithText(QQuickItem *root, const QString &text)
    {
        if (!root || !root->isVisible())
            return nullptr;
        if (root->property("text").toString() == text && root->width() > 0)
            return root;
        const QList<QQuickItem *> children = root->childItems();
        for (QQuickItem *child : children)
            if (QQuickItem *found = shownWithText(child, text))
                return found;
        return nullptr;
    }

    // The item when it exists and it and all its parents are visible.
    QQuickItem *shown(const QString &name) const
    {
        QQuickItem *found = item(name);
        return isShown(found) ? found : nullptr;
    }

    QString textOf(QQuickItem *target) const { return target ? readText(target) : QString(); }

    // A closing dialog's shade may still take the first click: the entry is pressed until selected.
    void openTab(int index)
    {
        const QString name = QStringLiteral("navEntry%1").arg(index);
        QQuickItem *entry = nullptr;
        ASSERT_TRUE(spinUntil([&] { return (entry = shown(name)); }));
        for (int attempt = 0; attempt < 20 && !entry->property("selected").toBool(); ++attempt) {
            click(name);
            spinUntil([&] { return entry->property("selected").toBool(); }, std::chrono::milliseconds(500));
        }
        ASSERT_TRUE(entry->property("selected").toBool()) << name.toStdString();
    }

    using KestrixWindow::click;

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
        click(target);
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
};
