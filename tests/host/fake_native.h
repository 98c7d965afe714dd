/*
 * Stands in for the desktop behind the channel: a test fills in the answers, sends calls, then
 * reads the lists and counters to see what got through. Calls that take an argument record it
 * before they answer, so a request refused earlier shows up as an empty list. Nothing is reset
 * between calls, so counts add up over the life of one object.
 */
#pragma once

#include "host/native_services.h"

#include <QHash>

#include <utility>

// Native services that record each call and answer what the test set.
class FakeNative : public NativeServices
{
public:
    std::optional<QByteArray> sealed;
    QList<std::pair<QByteArray, bool>> sealCalls;
    qint64 foreground = 0;
    QHash<qint64, QString> programs;
    QList<qint64> programQueries;
    QList<TcpConnection> connections;
    QList<qint64> connectionQueries;
    std::optional<QList<InterfaceTraffic>> traffic;
    QString configFile;
    bool watchAnswer = false;
    QList<qint64> watched;
    QList<OverlayState> shown;
    int overlayHides = 0;
    int windowHides = 0;
    int quits = 0;

    std::optional<QByteArray> sealBytes(const QByteArray &bytes, bool seal) override
    {
        sealCalls.append({bytes, seal});
        return sealed;
    }
    qint64 foregroundProcess() override { return foreground; }
    QString programName(qint64 pid) override
    {
        programQueries.append(pid);
        // A pid the test did not list gives an empty name.
        return programs.value(pid);
    }
    QList<TcpConnection> tcpConnections(qint64 pid) override
    {
        connectionQueries.append(pid);
        // The same list answers for whatever pid is asked.
        return connections;
    }
    std::optional<QList<InterfaceTraffic>> interfaceTraffic() override { return traffic; }
    QString chooseConfigFile() override { return configFile; }
    bool watchProcess(qint64 pid) override
    {
        watched.append(pid);
        return watchAnswer;
    }
    void showOverlay(const OverlayState &state) override { shown.append(state); }
    void hideOverlay() override { ++overlayHides; }
    void hideWindow() override { ++windowHides; }
    void quit() override { ++quits; }
};
