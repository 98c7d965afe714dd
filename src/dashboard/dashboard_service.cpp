#include "dashboard/dashboard_service.h"

DashboardService::DashboardService(Workbench &bench, QObject *parent) : QObject(parent), bench(bench) {}

void DashboardService::dispose() {}
