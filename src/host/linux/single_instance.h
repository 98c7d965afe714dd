#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

#include <functional>

// One copy of the program per user: the first copy listens on a local socket; a later copy finds it
// there, asks it to show its window and ends. A lock file beside the socket makes the look and the
// listen one step, so copies started at the same moment cannot both become the first.
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    explicit SingleInstance(QString serverName = defaultName(), QObject *parent = nullptr);

    // The socket of the current user session, in its runtime folder.
    static QString defaultName();

    // True when this is the first copy (it now listens; when listening fails it runs unprotected);
    // false when another copy answered and was asked to show its window.
    bool claim();

    // Runs between finding no first copy and listening: tests widen that gap with it.
    void setBeforeListening(std::function<void()> step) { beforeListening = std::move(step); }

Q_SIGNALS:
    // A later copy asked for the window.
    void showRequested();

private:
    QString name;
    QLocalServer server;
    std::function<void()> beforeListening;
};
