// kestrix routes against the route lab: ranking, recommendation and exit codes.
#include "fixtures/route_lab.h"
#include "testsupport/test_support.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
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
        // The lab's HTTPS server stands in for the service, as the README sets it up.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("KESTRIX_SERVICE", QString("127.0.0.1:%1").arg(lab.reference().port));
        environment.insert("KESTRIX_SERVICE_CA", lab.reference().caFile);
        process.setProcessEnvironment(environment);
        process.start(KESTRIX_CLI, QStringList{"routes", file.fileName()} + options);
        // The lab answers while the tool runs: let its event loop turn.
        spinUntil([&] { return process.state() == QProcess::NotRunning; }, std::chrono::seconds(60));
        RoutesRun result{process.exitCode(), {}, process.readAllStandardError()};
        for (const QByteArray &line : process.readAllStandardOutput().split('\n'))
            if (!line.isEmpty())
                result.lines.append(QJsonDocument::fromJson(line).object());
        return result;
    }

    // Only the routes reach the game server there.
    QString gameTarget() const { return QString("127.0.0.1:%1").arg(lab.gameTarget().port); }

    RouteLab lab;
};

TEST_F(CliRoutes, RanksAndRecommends)
{
    const RoutesRun r = run({lab.refusedLink("Dead"), lab.vmessLink("V"), lab.trojanLink("T")},
                            {"--target", gameTarget(), "--engine", RouteLab::enginePath(), "--json"});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    ASSERT_EQ(r.lines.size(), 5);
    EXPECT_EQ(r.lines[0]["replies"].toInt(), 3);
    EXPECT_EQ(r.lines[1]["replies"].toInt(), 3);
    EXPECT_EQ(r.lines[2]["name"].toString(), "Dead"); // three losses rank last
    EXPECT_EQ(r.lines[2]["replies"].toInt(), 0);
    EXPECT_EQ(r.lines[3]["direct"].toObject()["replies"].toInt(), 0);
    EXPECT_EQ(r.lines[4]["recommended"].toString(), r.lines[0]["name"].toString());
}

TEST_F(CliRoutes, WithoutATargetTheServiceIsFetchedThroughEachRoute)
{
    const RoutesRun r = run({lab.vmessLink("V"), lab.vmessLink("Missing", lab.closedPort())},
                            {"--engine", RouteLab::enginePath(), "--json"});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    ASSERT_EQ(r.lines.size(), 3);
    EXPECT_EQ(r.lines[0]["name"].toString(), "V");
    EXPECT_EQ(r.lines[0]["replies"].toInt(), 3);
    EXPECT_EQ(r.lines[1]["replies"].toInt(), 0);
    EXPECT_EQ(r.lines[2]["recommended"].toString(), "V");
}

TEST_F(CliRoutes, ExitCodes)
{
    const RoutesRun none =
        run({lab.refusedLink("Dead")}, {"--target", gameTarget(), "--engine", RouteLab::enginePath()});
    EXPECT_EQ(none.code, 1);
    EXPECT_TRUE(none.err.contains("no dependable route"));

    const QStringList link{lab.vmessLink("V")};
    EXPECT_EQ(run(link, {"--target", "127.0.0.1:0", "--engine", RouteLab::enginePath()}).code, 2);
    EXPECT_EQ(run(link, {"--engine", "xray"}).code, 2);
    EXPECT_EQ(run({"vmess://not-base64!"}, {"--engine", RouteLab::enginePath()}).code, 2);
}
} // namespace
