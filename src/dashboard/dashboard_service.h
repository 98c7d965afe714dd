#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

class Workbench;

// The live dashboard: traffic of the adapters and round trips to the reference routes.
class DashboardService : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by KestrixController")

public:
    explicit DashboardService(Workbench &bench, QObject *parent = nullptr);

    // Shut-down: sampling stops.
    void dispose();

Q_SIGNALS:
    void changed();

private:
    Workbench &bench;
};
