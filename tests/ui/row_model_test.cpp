/*
 * Drives a row model through whole-list updates and checks the signals it sends, then checks the
 * direction marks put on lines for right-to-left screens. Each model test fills the model,
 * attaches signal spies and updates again, so the counts show how the model got from one list to
 * the next as well as where it ended. The last test is a plain table of texts and expected
 * results.
 */
#include "ui/bidi.h"
#include "ui/row_model.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

// The name is derived from the key and the figure is shared, so two calls with the same key give
// equal rows. The update cases rely on this to expect no dataChanged.
QList<QVariantMap> rowsOf(const QStringList &keys, const QString &figure = QStringLiteral("1"))
{
    QList<QVariantMap> rows;
    for (const QString &key : keys)
        rows.append({{"key", key}, {"name", key.toUpper()}, {"figure", figure}});
    return rows;
}

QStringList keysOf(const RowModel &model)
{
    QStringList keys;
    for (int i = 0; i < model.rowCount(); ++i)
        keys.append(model.get(i).value("key").toString());
    return keys;
}

struct UpdateCase
{
    const char *name;
    QStringList before;
    QStringList after;
    int inserts;
    int removals;
    int moves;
};

class RowModelUpdate : public ::testing::TestWithParam<UpdateCase>
{
};

// Every change is made of single-row steps, and the model ends in the order asked for; a row that only
// moved is moved, never taken out and made again.
TEST_P(RowModelUpdate, StepsRowByRow)
{
    const UpdateCase &c = GetParam();
    RowModel model({"key", "name", "figure"});
    // Attached before the first fill so that filling is checked too; Fatal aborts the run at the
    // first breach of the model contract.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.update(rowsOf(c.before));
    // The spies start after the first fill, so its insertions are not counted.
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy moved(&model, &QAbstractItemModel::rowsMoved);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

    model.update(rowsOf(c.after));
    EXPECT_EQ(keysOf(model), c.after);
    EXPECT_EQ(inserted.size(), c.inserts);
    EXPECT_EQ(removed.size(), c.removals);
    EXPECT_EQ(moved.size(), c.moves);
    EXPECT_EQ(reset.size(), 0);
    EXPECT_EQ(changed.size(), 0); // same values: nothing to announce
    // Roles count up from Qt::UserRole in the order of the constructor's list: "name" is second,
    // hence + 1.
    for (int i = 0; i < model.rowCount(); ++i)
        EXPECT_EQ(model.data(model.index(i), Qt::UserRole + 1).toString(), c.after[i].toUpper());
}

// The counts are the fewest steps. In "reversed", moving c to the front gives c a b, and moving b
// before a gives c b a: two moves. In "mixed", a and c go, d moves before b and x is inserted.
// "repeatedKeys" needs each "a" matched to its own old row.
INSTANTIATE_TEST_SUITE_P(
    Table,
    RowModelUpdate,
    ::testing::Values(UpdateCase{"same", {"a", "b", "c"}, {"a", "b", "c"}, 0, 0, 0},
                      UpdateCase{"fromNothing", {}, {"a", "b"}, 2, 0, 0},
                      UpdateCase{"toNothing", {"a", "b"}, {}, 0, 2, 0},
                      UpdateCase{"insertInMiddle", {"a", "c"}, {"a", "b", "c"}, 1, 0, 0},
                      UpdateCase{"removeInMiddle", {"a", "b", "c"}, {"a", "c"}, 0, 1, 0},
                      UpdateCase{"lastToFront", {"a", "b", "c"}, {"c", "a", "b"}, 0, 0, 1},
                      UpdateCase{"reversed", {"a", "b", "c"}, {"c", "b", "a"}, 0, 0, 2},
                      UpdateCase{"mixed", {"a", "b", "c", "d"}, {"d", "x", "b"}, 1, 2, 1},
                      UpdateCase{"repeatedKeys", {"a", "a"}, {"a", "b", "a"}, 1, 0, 0}),
    [](const auto &row) { return std::string(row.param.name); });

TEST(RowModel, AChangedFigureChangesOneRowAndOnlyItsRole)
{
    RowModel model({"key", "name", "figure"});
    model.update(rowsOf({"a", "b", "c"}));
    QList<QVariantMap> next = rowsOf({"a", "b", "c"});
    next[1]["figure"] = QStringLiteral("2");
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    model.update(next);
    // ASSERT stops here on a wrong count, since the lines below index the first signal.
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed[0][0].toModelIndex().row(), 1);
    EXPECT_EQ(changed[0][1].toModelIndex().row(), 1);
    EXPECT_EQ(changed[0][2].value<QList<int>>(), QList<int>{Qt::UserRole + 2});
    EXPECT_EQ(inserted.size() + removed.size(), 0);
    EXPECT_EQ(model.get(1).value("figure"), QVariant(QStringLiteral("2")));
    EXPECT_EQ(model.indexOf(QStringLiteral("c")), 2);
    // Three rows end at index 2; reading past them gives an empty map.
    EXPECT_TRUE(model.get(3).isEmpty());
}

TEST(RowModel, CountFollowsTheRows)
{
    RowModel model({"key"});
    QSignalSpy count(&model, &RowModel::countChanged);
    model.update(rowsOf({"a", "b"}));
    // Only the order changes here, so countChanged stays silent: 0 to 2 and 2 to 1 are the two
    // signals.
    model.update(rowsOf({"b", "a"}));
    model.update(rowsOf({"b"}));
    EXPECT_EQ(model.count(), 1);
    EXPECT_EQ(count.size(), 2);
}

// What a right-to-left screen shows: the text, and whether Qt lays it out right to left.
TEST(RightToLeftLine, LatinFirstLinesReadRightToLeftAndKeepTheirValues)
{
    // Invisible marks. A leading RLM makes the line right-to-left; text without any right-to-left
    // letters is also wrapped in LRMs, which keep edge characters such as the last ")" of "(IPv6)"
    // in place. "2 کانفیگ" needs none, because digits don't set direction and its first letter is
    // Persian.
    const QString rlm(QChar(0x200F)), lrm(QChar(0x200E));
    const struct
    {
        const char *text;
        QString expected;
    } cases[] = {
        {"VLESS، VMess، Trojan، Shadowsocks، SOCKS5 و HTTP",
         rlm + QStringLiteral("VLESS، VMess، Trojan، Shadowsocks، SOCKS5 و HTTP")},
        {"DNS فعال در Kestrix", rlm + QStringLiteral("DNS فعال در Kestrix")},
        {"Yandex Safe (IPv6)", rlm + lrm + QStringLiteral("Yandex Safe (IPv6)") + lrm},
        {"TCP · 127.0.0.1:27015", rlm + lrm + QStringLiteral("TCP · 127.0.0.1:27015") + lrm},
        {"4.25 Mbps", rlm + lrm + QStringLiteral("4.25 Mbps") + lrm},
        {"کارت شبکه", QStringLiteral("کارت شبکه")},
        {"2 کانفیگ", QStringLiteral("2 کانفیگ")},
        {"127.0.0.1:27015", QStringLiteral("127.0.0.1:27015")},
        {"", QString()},
    };
    for (const auto &c : cases) {
        const QString typed = QString::fromUtf8(c.text);
        const QString line = rightToLeftLine(typed);
        EXPECT_EQ(line, c.expected) << c.text;
        // Skips lines returned unchanged that Qt doesn't read as right-to-left: the bare address,
        // which has no letters, and the empty text.
        if (typed.isRightToLeft() || line != typed) {
            EXPECT_TRUE(line.isRightToLeft()) << c.text;
        }
        EXPECT_EQ(rightToLeftLine(line), line) << "made once: " << c.text;
    }
}

} // namespace
