// kestrix routes against the route lab: ranking, recommendation, the engine it chooses, the routes v2ray
// cannot carry, and its refusals with their exit codes.
#include "fixtures/route_lab.h"
#include "fixtures/route_server_switch.h"
#include "testsupport/test_support.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <gtest/gtest.h>

namespace {
// What one run of the tool left behind. Output lines that are not JSON become empty objects in
// lines, so that list means something only with --json.
struct RoutesRun
{
    int code;
    QList<QJsonObject> lines; // with --json
    QByteArray err;
    QByteArray out;
};

// A route that v2ray has to skip. Only its REALITY setting matters to the test that uses it.
const QString realityLink = "vless://6f0b4a26-1c3e-4b8f-9d52-7a1e0c9b3d41@127.0.0.1:9"
                            "?security=reality&pbk=abc&sni=www.example.com#Reality";

class CliRoutes : public ::testing::Test
{
protected:
    // Runs the tool on FILE bytes with its own data folder (and so its own settings file).
    RoutesRun runOn(const QByteArray &bytes, QStringList options, QProcessEnvironment environment)
    {
        // Closing the file flushes the bytes before the tool opens it by name; the file itself
        // stays until this function returns.
        QTemporaryFile file;
        EXPECT_TRUE(file.open());
        file.write(bytes);
        file.close();
        // Points the tool at the fixture's folder, so a settings file on the test machine has no
        // influence and saveEngineSetting() does.
        environment.insert("LOCALAPPDATA", data.path());
        QProcess process;
        // The lab's HTTPS server stands in for the service, as the README sets it up.
        environment.insert("KESTRIX_SERVICE", QString("127.0.0.1:%1").arg(lab.reference().port));
        environment.insert("KESTRIX_SERVICE_CA", lab.reference().caFile);
        process.setProcessEnvironment(environment);
        process.start(KESTRIX_CLI, QStringList{"routes", file.fileName()} + options);
        // The lab answers while the tool runs: let its event loop turn.
        spinUntil([&] { return process.state() == QProcess::NotRunning; }, std::chrono::seconds(60));
        RoutesRun result{
            process.exitCode(), {}, process.readAllStandardError(), process.readAllStandardOutput()};
        // The output ends with a line break, which leaves an empty last piece after the split; it
        // is skipped so that line counts stay exact.
        for (const QByteArray &line : result.out.split('\n'))
            if (!line.isEmpty())
                result.lines.append(QJsonDocument::fromJson(line).object());
        return result;
    }

    RoutesRun run(const QStringList &links,
                  const QStringList &options,
                  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment())
    {
        return runOn(links.join('\n').toUtf8(), options, std::move(environment));
    }

    // Replaces the whole settings file with a single "engine" entry. Opening for writing truncates
    // the file, so a test can call this again between runs to change the setting.
    void saveEngineSetting(const QString &engine)
    {
        QDir(data.path()).mkpath("Ferrowin Kestrix");
        QFile settings(data.path() + "/Ferrowin Kestrix/settings.json");
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
        settings.write(QJsonDocument(QJsonObject{{"engine", engine}}).toJson());
    }

    // Only the routes reach the game server there.
    QString gameTarget() const { return QString("127.0.0.1:%1").arg(lab.gameTarget().port); }

    // GoogleTest builds a new fixture for each test, so neither the lab nor a saved setting
    // carries over from one test to the next.
    RouteLab lab;
    QTemporaryDir data;
};

TEST_F(CliRoutes, RanksAndRecommends)
{
    const RoutesRun r = run({lab.refusedLink("Dead"), lab.vmessLink("V"), lab.trojanLink("T")},
                            {"--target", gameTarget(), "--engine", RouteLab::enginePath(), "--json"});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    // Six lines: the engine, three routes in ranked order, the direct connection and the
    // recommendation.
    ASSERT_EQ(r.lines.size(), 6);
    EXPECT_EQ(r.lines[0], (QJsonObject{{"engine", "Xray"}, {"path", RouteLab::enginePath()}}));
    // Whether V or T comes first depends on measured times, so the first two routes are checked by
    // their replies only, and the recommendation is compared with whichever of them leads.
    EXPECT_EQ(r.lines[1]["replies"].toInt(), 3);
    EXPECT_EQ(r.lines[2]["replies"].toInt(), 3);
    EXPECT_EQ(r.lines[3]["name"].toString(), "Dead"); // three losses rank last
    EXPECT_EQ(r.lines[3]["replies"].toInt(), 0);
    // The game server cannot be reached directly, which proves that the replies above came through
    // the routes.
    EXPECT_EQ(r.lines[4]["direct"].toObject()["replies"].toInt(), 0);
    EXPECT_EQ(r.lines[5]["recommended"].toString(), r.lines[1]["name"].toString());
}

TEST_F(CliRoutes, WithoutATargetTheServiceIsFetchedThroughEachRoute)
{
    const RoutesRun r = run({lab.vmessLink("V"), lab.vmessLink("Missing", lab.closedPort())},
                            {"--engine", RouteLab::enginePath(), "--json"});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    // Four lines, one fewer kind than with a target: the engine, two routes and the
    // recommendation, but no direct connection.
    ASSERT_EQ(r.lines.size(), 4);
    EXPECT_EQ(r.lines[0]["engine"].toString(), "Xray");
    EXPECT_EQ(r.lines[1]["name"].toString(), "V");
    EXPECT_EQ(r.lines[1]["replies"].toInt(), 3);
    EXPECT_EQ(r.lines[2]["replies"].toInt(), 0);
    EXPECT_EQ(r.lines[3]["recommended"].toString(), "V");
}

TEST_F(CliRoutes, EngineFromTheOptionThenTheSettingThenTheSearchPath)
{
    // The REALITY route comes first in the input, so finding it after V in the output shows that a
    // skipped route is ranked behind a working one.
    const QStringList links{realityLink, lab.vmessLink("V")};
    const QStringList options{"--target", gameTarget(), "--json"};
    QProcessEnvironment onlyV2ray = QProcessEnvironment::systemEnvironment();
    onlyV2ray.insert("PATH", "/usr/bin");

    // Found on the PATH: Debian's v2ray, which skips the route that needs Xray at once.
    const RoutesRun found = run(links, options, onlyV2ray);
    EXPECT_EQ(found.code, 0) << found.err.toStdString();
    // Five lines: the engine, V, the skipped route, the direct connection and the recommendation.
    ASSERT_EQ(found.lines.size(), 5);
    EXPECT_EQ(found.lines[0], (QJsonObject{{"engine", "V2Ray"}, {"path", "/usr/bin/v2ray"}}));
    EXPECT_EQ(found.lines[1]["name"].toString(), "V");
    EXPECT_EQ(found.lines[1]["replies"].toInt(), 3);
    EXPECT_EQ(found.lines[2]["name"].toString(), "Reality");
    EXPECT_EQ(found.lines[2]["needsXray"].toString(), "REALITY");
    EXPECT_EQ(found.lines[2]["note"].toString(), QString::fromUtf8("این مسیر به Xray نیاز دارد"));
    EXPECT_EQ(found.lines[4]["recommended"].toString(), "V");

    // The saved setting comes before the search path; --engine before both.
    saveEngineSetting(RouteLab::enginePath());
    const RoutesRun saved = run(links, options, onlyV2ray);
    EXPECT_EQ(saved.code, 0) << saved.err.toStdString();
    ASSERT_FALSE(saved.lines.isEmpty());
    EXPECT_EQ(saved.lines[0]["path"].toString(), RouteLab::enginePath());
    // This saved path does not exist. With --engine given, the run must still succeed, which shows
    // that the setting is not consulted.
    saveEngineSetting("/nonexistent/xray");
    const RoutesRun chosen = run(links, options + QStringList{"--engine", "/usr/bin/v2ray"}, onlyV2ray);
    EXPECT_EQ(chosen.code, 0) << chosen.err.toStdString();
    ASSERT_FALSE(chosen.lines.isEmpty());
    EXPECT_EQ(chosen.lines[0]["engine"].toString(), "V2Ray");
    // Now the broken setting is the first source left. It has to end in an error rather than a
    // quiet fall back to the v2ray that PATH would offer.
    const RoutesRun missing = run(links, options, onlyV2ray);
    EXPECT_EQ(missing.code, 1);
    EXPECT_TRUE(missing.err.startsWith("kestrix: No engine at '/nonexistent/xray'")) << missing.err.data();

    // No setting and nothing on the search path.
    saveEngineSetting("");
    QProcessEnvironment nothing = onlyV2ray;
    // The fixture's data folder holds no engine, so it serves as a search path on which nothing
    // can be found.
    nothing.insert("PATH", data.path());
    const RoutesRun none = run(links, options, nothing);
    EXPECT_EQ(none.code, 1);
    EXPECT_TRUE(none.err.startsWith("kestrix: No engine found")) << none.err.data();
}

TEST_F(CliRoutes, RefusalsAndExitCodes)
{
    const QStringList link{lab.vmessLink("V")};
    const QStringList engine{"--engine", RouteLab::enginePath()};
    // Each entry holds a finished run: the tool is started while the table below is being filled,
    // and the loop after it only compares results.
    struct Refusal
    {
        const char *name;
        RoutesRun run;
        int code;
        const char *message;
    };
    QProcessEnvironment customer = QProcessEnvironment::systemEnvironment();
    customer.insert("FERROWIN_CUSTOMER_SESSION", "1");
    // Exit code 1 means that the request was understood but refused or came to nothing; 2 means a
    // bad command line. The byte 0xFF never occurs in valid UTF-8, and the oversized input is 3 *
    // 128000 + 5 = 384005 bytes long.
    const Refusal refusals[] = {
        {"nothing_recommended",
         run({lab.refusedLink("Dead")}, QStringList{"--target", gameTarget()} + engine), 1,
         "kestrix: no dependable route"},
        {"customer_session", run(link, engine, customer), 1, "kestrix: No engine runs in a customer session"},
        {"refused_link", run({"vmess://not-base64!"}, engine), 1, "kestrix: line 1: "},
        {"not_utf8",
         runOn("trojan://p@example.com:443#\xff\n", engine, QProcessEnvironment::systemEnvironment()), 1,
         "kestrix: Invalid UTF-8"},
        {"too_long", runOn(QByteArray(3 * 128000 + 5, 'a'), engine, QProcessEnvironment::systemEnvironment()),
         1, "kestrix: Invalid configuration size"},
        {"relative_engine", run(link, {"--engine", "xray"}), 1, "kestrix: No engine at 'xray'"},
        {"port_zero", run(link, QStringList{"--target", "127.0.0.1:0"} + engine), 2, "kestrix: --target"},
        {"watch_port_zero", run(link, QStringList{"--target", "127.0.0.1:0", "--watch"} + engine), 2,
         "kestrix: --target"},
        {"watch_without_target", run(link, QStringList{"--watch"} + engine), 2, "kestrix: --watch needs"},
    };
    for (const Refusal &r : refusals) {
        EXPECT_EQ(r.run.code, r.code) << r.name;
        EXPECT_TRUE(r.run.err.startsWith(r.message)) << r.name << ": " << r.run.err.data();
        EXPECT_EQ(r.run.err.count('\n'), 1) << r.name; // one line
    }

    // The same refused link gives the same exit code through parse.
    QProcess parse;
    parse.start(KESTRIX_CLI, {"parse", "vmess://not-base64!"});
    // parse gets its link as an argument and asks nothing of the lab, so blocking here is fine.
    ASSERT_TRUE(parse.waitForFinished(30000));
    EXPECT_EQ(parse.exitCode(), 1);
}

TEST_F(CliRoutes, NamesTheEngineInText)
{
    const RoutesRun r =
        run({lab.vmessLink("V")}, {"--target", gameTarget(), "--engine", RouteLab::enginePath()});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    // The engine line must come first and the ranked route directly after it.
    EXPECT_TRUE(r.out.startsWith(QByteArray("Engine: Xray (" + RouteLab::enginePath().toUtf8() + ")\nV ")))
        << r.out.data();
}
TEST_F(CliRoutes, WatchPrintsTheAddressThenASwitchOnTheSamePort)
{
    // Two switches stand in front of the same VMess server, so routes A and B lead to one place
    // but can be cut off separately.
    RouteServerSwitch first(lab.vmessServerPort());
    RouteServerSwitch second(lab.vmessServerPort());
    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    file.write(
        QStringList{lab.vmessLink("A", first.port()), lab.vmessLink("B", second.port())}.join('\n').toUtf8());
    file.close();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("LOCALAPPDATA", data.path());
    environment.insert("KESTRIX_SERVICE", QString("127.0.0.1:%1").arg(lab.reference().port));
    environment.insert("KESTRIX_SERVICE_CA", lab.reference().caFile);
    // The process is started here and not through runOn(), which waits for the tool to end; with
    // --watch it keeps running.
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(KESTRIX_CLI, {"routes", file.fileName(), "--target", gameTarget(), "--engine",
                                RouteLab::enginePath(), "--watch", "--json"});
    QList<QJsonObject> events;
    QByteArray pending;
    // Takes in whatever the tool has printed and returns the first event of that name, if there is
    // one. A read may stop in the middle of a line, so the remainder stays in pending until its
    // line break arrives. Events are kept in order, so one that was read while waiting for another
    // can still be found and the sequence can be checked later.
    const auto eventNamed = [&](const QString &name) -> std::optional<QJsonObject> {
        pending += process.readAllStandardOutput();
        for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            const QJsonObject line = QJsonDocument::fromJson(pending.left(end)).object();
            pending.remove(0, end + 1);
            if (line.contains("event"))
                events.append(line);
        }
        for (const QJsonObject &e : std::as_const(events))
            if (e["event"].toString() == name)
                return e;
        return std::nullopt;
    };
    ASSERT_TRUE(spinUntil([&] { return eventNamed("started").has_value(); }, std::chrono::seconds(60)))
        << process.readAllStandardError().toStdString();
    const QJsonObject started = *eventNamed("started");
    const QString address = started["address"].toString();
    EXPECT_TRUE(address.startsWith("127.0.0.1:")) << address.toStdString();
    // Which route is chosen first depends on the measurements, so the test cuts off whichever is
    // active. With A active, the switch must report A as the route and B as the replacement.
    const bool firstActive = started["route"].toString() == "A";
    (firstActive ? first : second).kill();

    ASSERT_TRUE(spinUntil([&] { return eventNamed("switched").has_value(); }, std::chrono::seconds(60)))
        << process.readAllStandardError().toStdString();
    const QJsonObject switched = *eventNamed("switched");
    EXPECT_EQ(switched["route"].toString(), firstActive ? "A" : "B");
    EXPECT_EQ(switched["replacement"].toString(), firstActive ? "B" : "A");
    // A game keeps the address it was given at the start, so the new engine has to listen on the
    // same port.
    EXPECT_EQ(switched["address"].toString(), address);
    EXPECT_EQ(events.first()["event"].toString(), "started");
    EXPECT_EQ(events[1]["event"].toString(), "down");

    // The game's address carries bytes again; a connection made while the new engine was still
    // opening its route may be dropped, so the game connects again as a game would.
    const quint16 port = quint16(address.section(':', 1).toInt());
    // Makes a new connection, sends the text and collects what comes back. A failed connection
    // gives an empty result, so the caller can simply try again.
    const auto exchange = [&] {
        QTcpSocket game;
        game.connectToHost(QHostAddress::LocalHost, port);
        if (!spinUntil([&] { return game.state() == QAbstractSocket::ConnectedState; }))
            return QByteArray();
        game.write("after the switch");
        QByteArray echoed;
        spinUntil([&] {
            echoed += game.readAll();
            // The text sent is 16 bytes long. Stopping on a closed connection too means that a
            // dropped attempt is given up at once instead of waiting for the time limit.
            return echoed.size() >= 16 || game.state() != QAbstractSocket::ConnectedState;
        });
        return echoed;
    };
    QByteArray echoed;
    // The last answer is stored from inside the condition, so that the failure message can show
    // it.
    EXPECT_TRUE(
        spinUntil([&] { return (echoed = exchange()) == "after the switch"; }, std::chrono::seconds(30)))
        << echoed.toStdString();
    // The watching tool does not end by itself; waiting after the kill lets it go before its route
    // file and data folder are removed.
    process.kill();
    process.waitForFinished();
}
} // namespace
