// `kestrix games` and `kestrix relays` against the stand-in service in this process.
#include "kestrix-service/stand_in_service.h"
#include "testsupport/test_support.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

namespace {
// What one run of the tool left behind. `lines` is parsed from `out`; a non-empty line that is not
// a JSON object still adds an empty object, so the size counts printed lines, not valid ones.
struct CliRun
{
    int code = -1;
    QList<QJsonObject> lines;
    QByteArray out;
    QByteArray err;
};

class GamesCli : public ::testing::Test
{
protected:
    GamesCli()
    {
        StandInService::Options options;
        options.certificates = ServiceCertificates::make(certificates.path());
        options.quiet = true;
        service = std::make_unique<StandInService>(options);
        service->listen();
    }

    // Runs the tool while the event loop serves the stand-in.
    CliRun kestrix(const QStringList &arguments)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LOCALAPPDATA", data.base());
        env.insert("KESTRIX_SERVICE", service->hostPort());
        env.insert("KESTRIX_SERVICE_CA", certificates.path() + "/ca.pem");
        env.insert("KESTRIX_STEAM_API", service->hostPort());
        env.insert("KESTRIX_STEAM_API_CA", certificates.path() + "/ca.pem");
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(KESTRIX_CLI, arguments);
        EXPECT_TRUE(
            spinUntil([&] { return process.state() == QProcess::NotRunning; }, std::chrono::seconds(60)));
        CliRun run{process.exitCode(), {}, process.readAllStandardOutput(), process.readAllStandardError()};
        for (const QByteArray &line : run.out.split('\n'))
            if (!line.isEmpty())
                run.lines.append(QJsonDocument::fromJson(line).object());
        return run;
    }

    // Members go in reverse order, so the service is destroyed before the folder that holds its
    // certificates.
    QTemporaryDir certificates;
    ScopedDataDir data;
    std::unique_ptr<StandInService> service;
};

TEST_F(GamesCli, ListsTheServiceCatalogueWithCovers)
{
    const CliRun run = kestrix({"games", "--json"});
    ASSERT_EQ(run.code, 0) << run.err.toStdString();
    ASSERT_EQ(run.lines.size(), 4);
    EXPECT_EQ(run.lines[0]["exe"].toString(), "cs2");
    EXPECT_EQ(run.lines[0]["steamApp"].toString(), "730");
    EXPECT_EQ(run.lines[0]["cover"].toString(),
              QString("https://%1/uploads/counter-strike-2.png").arg(service->hostPort()));
    // The key must be there with a null value: a missing key reads as undefined, for which
    // isNull() is false.
    EXPECT_TRUE(run.lines[2]["steamApp"].isNull());
    EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
}

TEST_F(GamesCli, RanksTheRelaysOfAGame)
{
    const CliRun run = kestrix({"relays", "Counter-Strike 2", "--json"});
    ASSERT_EQ(run.code, 0) << run.err.toStdString();
    ASSERT_EQ(run.lines.size(), 6);
    QStringList countries;
    for (const QJsonObject &relay : run.lines) {
        EXPECT_TRUE(relay["name"].toString().startsWith("Counter-Strike 2 · "));
        EXPECT_EQ(relay["sent"].toInt(), 3);
        // A relay without a country becomes "-", which sorts before the letters. Sorting leaves
        // the ranking itself out of the check.
        countries.append(relay["country"].isNull() ? "-" : relay["country"].toString());
    }
    countries.sort();
    EXPECT_EQ(countries, QStringList({"-", "ae", "de", "jp", "se", "sg"}));
    // Six relays come from one fetch of the list.
    EXPECT_EQ(service->count("GET", "/ISteamApps/GetSDRConfig/v1/"), 1);
}

TEST_F(GamesCli, RefusesGamesWithoutRelays)
{
    const CliRun missing = kestrix({"relays", "tetris"});
    // An unknown game exits with 2 and names the accepted ones; a known game that can't be served
    // exits with 1.
    EXPECT_EQ(missing.code, 2);
    EXPECT_TRUE(missing.err.contains("counter-strike-2, dota-2, deadlock")) << missing.err.toStdString();

    const CliRun warzone = kestrix({"relays", "call-of-duty-warzone"});
    EXPECT_EQ(warzone.code, 1);
    EXPECT_EQ(warzone.err, "kestrix: Warzone has no Steam relays.\n");

    // Set only now, so the two runs above met a working relay list.
    service->setFault("GET", "/ISteamApps/GetSDRConfig/v1/", ServiceFault{ServiceReply::error(503, "down")});
    const CliRun down = kestrix({"relays", "dota-2"});
    EXPECT_EQ(down.code, 1);
    EXPECT_EQ(down.err, "kestrix: The Steam relay list of Dota 2 is not available.\n");
    EXPECT_TRUE(down.out.isEmpty());
}
} // namespace
