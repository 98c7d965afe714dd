#include "dashboard/dashboard_service.h"

DashboardService::DashboardService(Workbench &workbench, QObject *parent) : QObject(parent), bench(workbench)
{
}

void DashboardService::dispose() {}
