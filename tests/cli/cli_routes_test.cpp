// kestrix routes against the route lab: ranking, recommendation and exit codes.
#include "fixtures/route_lab.h"
#include "testsupport/test_support.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryFile>

#include <gtest/gtest.h>

namespace {
struct RoutesRun
{
    int code;
    QList<QJsonObject> lines;
    QByteArray err;
};

class CliRoutes : public ::testing::Test
{
protected:
    RoutesRun run(const QStringList &links, QStringList options)
    {
        QTemporaryFile file;
        EXPECT_TRUE(file.open());
        file.write(links.join('\n').toUtf8());
        file.close();
        QProcess process;
        process.start(KESTRIX_CLI, QStringList{"routes", file.fileName()} + options);
        // The lab answers while the tool runs: let its event loop turn.
        spinUntil([&] { return process.state() == QProcess::NotRunning; }, std::chrono::seconds(60));
        RoutesRun result{process.exitCode(), {}, process.readAllStandardError()};
        for (const QByteArray &line : process.readAllStandardOutput().split('\n'))
            if (!line.isEmpty())
                result.lines.append(QJsonDocument::fromJson(line).object());
        return result;
    }

    QString closedTarget() const
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        return QString("127.0.0.1:%1").arg(probe.serverPort());
    }

    RouteLab lab;
};

TEST_F(CliRoutes, RanksAndRecommends)
{
    const RoutesRun r = run({lab.refusedLink("Dead"), lab.vmessLink("V"), lab.trojanLink("T")},
                            {"--target", closedTarget(), "--engine", RouteLab::enginePath(), "--json"});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    ASSERT_EQ(r.lines.size(), 5);
    EXPECT_EQ(r.lines[0]["replies"].toInt(), 3);
    EXPECT_EQ(r.lines[1]["replies"].toInt(), 3);
    EXPECT_EQ(r.lines[2]["name"].toString(), "Dead"); // three losses rank last
    EXPECT_EQ(r.lines[2]["replies"].toInt(), 0);
    EXPECT_EQ(r.lines[3]["direct"].toObject()["replies"].toInt(), 0);
    EXPECT_EQ(r.lines[4]["recommended"].toString(), r.lines[0]["name"].toString());
}

TEST_F(CliRoutes, ExitCodes)
{
    const RoutesRun none =
        run({lab.refusedLink("Dead")}, {"--target", closedTarget(), "--engine", RouteLab::enginePath()});
    EXPECT_EQ(none.code, 1);
    EXPECT_TRUE(none.err.contains("no dependable route"));

    const QStringList link{lab.vmessLink("V")};
    EXPECT_EQ(run(link, {"--target", "127.0.0.1:0", "--engine", RouteLab::enginePath()}).code, 2);
    EXPECT_EQ(run(link, {"--engine", "xray"}).code, 2);
    EXPECT_EQ(run({"vmess://not-base64!"}, {"--engine", RouteLab::enginePath()}).code, 2);
}
} // namespace
