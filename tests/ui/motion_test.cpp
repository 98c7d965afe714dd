// The desktop's reduced-motion setting, as the host reports it, on the real screens.
#include "host/fake_motion.h"
#include "testsupport/manual_clock.h"
#include "ui/chart_items.h"
#include "ui/screen_fixture.h"

#include <QQmlContext>
#include <QSet>

#include <algorithm>

namespace {

// Every animation declared in the program's own screens, with its file and duration. Animations inside
// the style's controls are the style's.
QList<std::pair<QString, int>> ownAnimations(QQuickWindow *window)
{
    // Items that a repeater or a control holds are not always QObject children of what shows them: walk
    // both trees.
    QList<QObject *> all{window};
    QSet<QObject *> seen{window};
    for (qsizetype i = 0; i < all.size(); ++i) {
        QObjectList next = all[i]->children();
        if (auto *item = qobject_cast<QQuickItem *>(all[i]))
            for (QQuickItem *child : item->childItems())
                next.append(child);
        if (all[i] == window)
            next.append(window->contentItem());
        for (QObject *o : next)
            if (!seen.contains(o)) {
                seen.insert(o);
                all.append(o);
            }
    }
    QList<std::pair<QString, int>> found;
    for (QObject *object : all) {
        bool animation = false;
        for (const QMetaObject *m = object->metaObject(); m && !animation; m = m->superClass())
            animation = qstrcmp(m->className(), "QQuickAbstractAnimation") == 0;
        const QQmlContext *context = qmlContext(object);
        const QVariant duration = object->property("duration");
        if (!animation || !context || !duration.isValid() ||
            !context->baseUrl().toString().startsWith(QStringLiteral("qrc:/Kestrix/")))
            continue;
        found.append({context->baseUrl().fileName(), duration.toInt()});
    }
    return found;
}

std::string listed(const QList<std::pair<QString, int>> &animations)
{
    QString text;
    for (const auto &[file, duration] : animations)
        text += QStringLiteral("%1 %2 ms; ").arg(file).arg(duration);
    return text.toStdString();
}

class MotionScreens : public KestrixWindow
{
protected:
    void prepare() override
    {
        motion.value = true; // the desktop asks for less motion from the start
        host.setMotionPreference(&motion);
        KestrixController::setDefaultClock(&clock);
        received += 1'000'000;
        native.traffic = QList<InterfaceTraffic>{{7, received, 1000}};
    }
    void TearDown() override
    {
        KestrixWindow::TearDown();
        host.setMotionPreference(nullptr);
        KestrixController::setDefaultClock(nullptr);
    }

    // One more dashboard sample, each with a download figure of its own; waits until the chart has it.
    // A tick that meets the sampler still busy, or before its first reading (which only sets the
    // counters), adds nothing: then another tick.
    void nextSample()
    {
        const qsizetype before = controller->dashboard()->traffic().size();
        for (int round = 0; round < 20 && controller->dashboard()->traffic().size() == before; ++round) {
            received += 1'000'000 * ++samples;
            native.traffic = QList<InterfaceTraffic>{{7, received, 1000}};
            clock.advance(std::chrono::seconds(2));
            spinUntil([&] { return controller->dashboard()->traffic().size() > before; },
                      std::chrono::seconds(1));
        }
        ASSERT_GT(controller->dashboard()->traffic().size(), before);
    }

    FakeMotion motion;
    ManualClock clock;
    qint64 received = 5'000'000;
    int samples = 0;
};

TEST_F(MotionScreens, ReducedMotionMakesEveryAnimationInstantAndChartsFull)
{
    signIn();
    ASSERT_NE(settled("connectionDashboard"), nullptr);
    ASSERT_TRUE(spinUntil([&] { return controller->workbench()->reducedMotion(); }));
    EXPECT_EQ(item("home")->property("motion").toInt(), 0);

    auto *chart = qobject_cast<SeriesChart *>(findItem(item("trafficChart"), "seriesChart"));
    ASSERT_NE(chart, nullptr);
    qreal faintest = 1;
    QObject::connect(chart, &SeriesChart::strokeOpacityChanged,
                     [&] { faintest = std::min(faintest, chart->strokeOpacity()); });

    // Samples arrive and tabs change: nothing fades, slides or blends, and the lines stay at full strength.
    for (int i = 0; i < 3; ++i)
        nextSample();
    click(item("navEntry4"));
    ASSERT_NE(settled("settingsTab"), nullptr);
    click(item("navEntry0"));
    ASSERT_NE(settled("connectionDashboard"), nullptr);
    chart = qobject_cast<SeriesChart *>(findItem(item("trafficChart"), "seriesChart"));
    QObject::connect(chart, &SeriesChart::strokeOpacityChanged,
                     [&] { faintest = std::min(faintest, chart->strokeOpacity()); });
    nextSample();
    const QList<std::pair<QString, int>> instant = ownAnimations(window);
    ASSERT_GE(instant.size(), 5) << listed(instant);
    EXPECT_TRUE(std::all_of(instant.begin(), instant.end(), [](const auto &a) { return a.second == 0; }))
        << listed(instant);
    EXPECT_EQ(faintest, 1.0);

    // The desktop allows motion again: the same animations take their time and a new value fades in.
    motion.set(false);
    ASSERT_TRUE(spinUntil([&] { return !controller->workbench()->reducedMotion(); }));
    const QList<std::pair<QString, int>> moving = ownAnimations(window);
    EXPECT_EQ(moving.size(), instant.size());
    EXPECT_TRUE(std::all_of(moving.begin(), moving.end(), [](const auto &a) { return a.second > 0; }))
        << listed(moving);
    nextSample();
    EXPECT_NEAR(faintest, 0.55, 1e-9);

    // Less motion asked for in the middle of a fade: the lines are at full strength at once.
    nextSample();
    ASSERT_LT(chart->strokeOpacity(), 1.0);
    controller->workbench()->setReducedMotion(true);
    EXPECT_EQ(chart->strokeOpacity(), 1.0);
    EXPECT_EQ(item("home")->property("motion").toInt(), 0);
}
} // namespace
