// The Steam sign-in with a real browser. The desktop opens web addresses with xdg-open, found on PATH;
// here that is a small script that hands the address to Debian's chromium, driven headless over the
// DevTools protocol (steam_browser.js). The service is the stand-in, with its demo Steam player.
#include "kestrix-service/stand_in_service.h"
#include "ui/screen_fixture.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(KestrixPlugin)

namespace {
using namespace std::chrono_literals;

class SteamBrowser : public KestrixWindow
{
protected:
    void prepare() override
    {
        StandInService::Options options;
        options.certificates = ServiceCertificates::make(folder.filePath("service"));
        options.quiet = true;
        service = std::make_unique<StandInService>(options);
        ASSERT_NE(service->listen(), 0);
        qputenv("KESTRIX_SERVICE", service->hostPort().toUtf8());
        qputenv("KESTRIX_SERVICE_CA", options.certificates.caPath.toUtf8());
        native.sealed = QByteArray("sealed"); // the account file is sealed through the host

        // The desktop's URL opener, first on PATH: it runs the browser driver and keeps its output.
        const QString bin = folder.filePath("bin");
        ASSERT_TRUE(QDir().mkpath(bin));
        QFile opener(bin + "/xdg-open");
        ASSERT_TRUE(opener.open(QIODevice::WriteOnly));
        opener.write("#!/bin/sh\nexec node '" KESTRIX_BROWSER_DRIVER "' \"$1\" >>'" + log().toUtf8() +
                     "' 2>&1\n");
        opener.close();
        opener.setPermissions(opener.permissions() | QFileDevice::ExeOwner);
        path = qgetenv("PATH");
        qputenv("PATH", bin.toUtf8() + ":" + path);
    }
    void TearDown() override
    {
        KestrixWindow::TearDown();
        qputenv("PATH", path);
        qunsetenv("KESTRIX_SERVICE");
        qunsetenv("KESTRIX_SERVICE_CA");
    }

    QString log() const { return folder.filePath("browser.log"); }
    QString logText() const
    {
        QFile file(log());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll())
                                              : QString("(no browser output)");
    }

    QTemporaryDir folder;
    std::unique_ptr<StandInService> service;
    QByteArray path;
};

TEST_F(SteamBrowser, ChromiumSignsInAsTheDemoSteamPlayer)
{
    ASSERT_TRUE(QFileInfo(KESTRIX_CHROMIUM).isExecutable()) << "scripts/setup installs chromium";
    ASSERT_FALSE(QStandardPaths::findExecutable("node").isEmpty());
    ASSERT_NE(settled("accountGate"), nullptr);
    click(item("steamButton"));

    // Chromium starts, loads the stand-in's page, picks the player and lands on the loopback listener.
    ASSERT_TRUE(spinUntil([&] { return controller->account()->signedIn(); }, 90s))
        << logText().toStdString() << "\nnotice: " << controller->workbench()->message().toStdString();
    EXPECT_EQ(controller->account()->subject().value_or(""), service->subOf(StandInService::demoEmail));
    EXPECT_EQ(service->count("GET", "/auth/steam/login"), 2); // the page, then the chosen player
    EXPECT_EQ(service->count("POST", "/auth/steam/exchange"), 1);
    EXPECT_NE(settled("workspace"), nullptr);
    EXPECT_TRUE(spinUntil([&] {
        const QObject *dialog = window->findChild<QObject *>("steamSignIn");
        return !dialog || !dialog->property("visible").toBool();
    })) << "the dialog closed";

    ASSERT_TRUE(spinUntil([&] { return logText().contains("page:"); }, 30s)) << logText().toStdString();
    const QString browser = logText();
    EXPECT_TRUE(browser.contains(QStringLiteral("page: برای ادامه به برنامهٔ Ferrowin برگرد.")))
        << browser.toStdString();
    EXPECT_TRUE(browser.contains(QStringLiteral("with status ok"))) << browser.toStdString();
    EXPECT_FALSE(browser.contains(QStringLiteral("code="))) << "no one-time code in the output";
}
} // namespace
