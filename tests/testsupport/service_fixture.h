#pragma once

// A program talking to the stand-in service over HTTPS, with a fake host on the channel that seals with
// the Linux sealer under a temporary key. Header only: the tests that include it link the program's
// services and the stand-in.

#include "app/kestrix_controller.h"
#include "host/linux/sodium_sealer.h"
#include "kestrix-service/stand_in_service.h"
#include "testsupport/test_support.h"

#include <QCoroTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using nlohmann::ordered_json;

// Test CA and certificate of the stand-in, made once per test program.
inline const ServiceCertificates &standInCertificates()
{
    static QTemporaryDir folder;
    static const ServiceCertificates made = ServiceCertificates::make(folder.path());
    return made;
}

// Keeps the workflow runner busy until it is destroyed.
class BusyRunner
{
public:
    explicit BusyRunner(Workbench &bench)
        : task(bench.run([this]() -> QCoro::Task<> {
              while (!released)
                  co_await QCoro::sleepFor(std::chrono::milliseconds(2));
          }))
    {
    }
    ~BusyRunner()
    {
        released = true;
        runTask(std::move(task));
    }

private:
    bool released = false;
    QCoro::Task<> task;
};

class ServiceTest : public ::testing::Test
{
protected:
    ServiceTest()
    {
        StandInService::Options options;
        options.certificates = standInCertificates();
        options.demoAccount = false;
        options.quiet = true;
        service = std::make_unique<StandInService>(options);
        service->listen();
        sealer = std::make_unique<SodiumSealer>(keyDir.path() + "/seal.key");
        messenger.setHandler(
            ChannelMessenger::End::Host, kestrixChannelName,
            [this](const QString &method, const ChannelValue &arguments) { return host(method, arguments); });
        controller = makeController();
    }

    ServiceEndpoint endpoint() const
    {
        return ServiceEndpoint{"127.0.0.1", service->port(), standInCertificates().caPath};
    }

    std::unique_ptr<KestrixController> makeController(std::optional<ServiceEndpoint> where = std::nullopt,
                                                      Clock *clock = nullptr)
    {
        WorkbenchOptions o;
        o.messenger = &messenger;
        o.clock = clock;
        o.service = where.value_or(endpoint());
        return std::make_unique<KestrixController>(o);
    }

    MethodReply host(const QString &method, const ChannelValue &arguments)
    {
        hostCalls.append(method);
        if (method == "protect" || method == "unprotect") {
            if (method == "protect" && onProtect)
                onProtect();
            if (refuseSealing)
                return MethodReply::success();
            const std::optional<QByteArray> result = method == "protect"
                                                         ? sealer->seal(arguments.value("bytes").toBytes())
                                                         : sealer->unseal(arguments.value("bytes").toBytes());
            return MethodReply::success(result ? ChannelValue(*result) : ChannelValue());
        }
        if (method == "selectConfig")
            return MethodReply::success(chosenFile);
        return MethodReply::success();
    }

    // Signs in as a fresh account of the stand-in; gives its sub.
    QString signIn(KestrixController &c, const QString &username = "player_one")
    {
        ordered_json body = {{"username", username.toStdString()},
                             {"email", QString(username + "@example.com").toStdString()},
                             {"password", "long-enough-1"},
                             {"source", AccountService::registrationSource()}};
        const ordered_json session = runTask(c.account()->request("POST", "/auth/register/email", body));
        runTask(c.account()->acceptAccount(session));
        return *c.account()->subject();
    }

    AccountService &account() { return *controller->account(); }
    RouteService &routes() { return *controller->routes(); }
    Workbench &bench() { return *controller->workbench(); }

    bool dataFileExists(const QString &name) const { return QFile::exists(data.dataDir() + "/" + name); }
    // Every file operation queued so far has run.
    void filesSettled() { bench().files().waitForDone(); }

    ScopedDataDir data;
    QTemporaryDir keyDir;
    ChannelMessenger messenger;
    std::unique_ptr<StandInService> service;
    std::unique_ptr<SodiumSealer> sealer;
    std::unique_ptr<KestrixController> controller;
    QStringList hostCalls;
    ChannelValue chosenFile;
    bool refuseSealing = false;
    std::function<void()> onProtect;
};

// Runs a task and gives the message of what it threw; empty when it did not throw.
template <typename T> std::string failureOf(QCoro::Task<T> task)
{
    try {
        runTask(std::move(task));
    } catch (const std::exception &e) {
        return e.what();
    }
    return {};
}
