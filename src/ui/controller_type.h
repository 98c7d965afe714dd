/*
 * Registers classes declared in other headers as QML types, so those headers need no QML
 * registration of their own. Each struct is an empty carrier: its foreign macro names the real
 * class and its element macro gives the name QML uses in place of the struct's.
 */
#pragma once

#include "account/account_form.h"
#include "account/steam_sign_in.h"
#include "app/kestrix_controller.h"

#include <QtQml/qqml.h>

// The controller and what it exposes, as QML types of this module.
struct KestrixControllerForeign
{
    Q_GADGET
    QML_FOREIGN(KestrixController)
    QML_NAMED_ELEMENT(KestrixController)
};

// QML can name this type, for instance for a property, but declaring an instance fails with the
// text below. The same holds for the service and settings types that follow.
struct WorkbenchForeign
{
    Q_GADGET
    QML_FOREIGN(Workbench)
    QML_NAMED_ELEMENT(Workbench)
    QML_UNCREATABLE("owned by KestrixController")
};

struct SettingsForeign
{
    Q_GADGET
    QML_FOREIGN(Settings)
    QML_NAMED_ELEMENT(Settings)
    QML_UNCREATABLE("owned by KestrixController")
};

struct AccountServiceForeign
{
    Q_GADGET
    QML_FOREIGN(AccountService)
    QML_NAMED_ELEMENT(AccountService)
    QML_UNCREATABLE("owned by KestrixController")
};

struct DnsServiceForeign
{
    Q_GADGET
    QML_FOREIGN(DnsService)
    QML_NAMED_ELEMENT(DnsService)
    QML_UNCREATABLE("owned by KestrixController")
};

struct RouteServiceForeign
{
    Q_GADGET
    QML_FOREIGN(RouteService)
    QML_NAMED_ELEMENT(RouteService)
    QML_UNCREATABLE("owned by KestrixController")
};

struct GameServiceForeign
{
    Q_GADGET
    QML_FOREIGN(GameService)
    QML_NAMED_ELEMENT(GameService)
    QML_UNCREATABLE("owned by KestrixController")
};

struct UpdateServiceForeign
{
    Q_GADGET
    QML_FOREIGN(UpdateService)
    QML_NAMED_ELEMENT(UpdateService)
    QML_UNCREATABLE("owned by KestrixController")
};

struct DashboardServiceForeign
{
    Q_GADGET
    QML_FOREIGN(DashboardService)
    QML_NAMED_ELEMENT(DashboardService)
    QML_UNCREATABLE("owned by KestrixController")
};

// Unlike the services above, this type and the sign-in type below can be instantiated by a QML
// document.
struct AccountFormForeign
{
    Q_GADGET
    QML_FOREIGN(AccountForm)
    QML_NAMED_ELEMENT(AccountForm)
};

struct SteamSignInForeign
{
    Q_GADGET
    QML_FOREIGN(SteamSignIn)
    QML_NAMED_ELEMENT(SteamSignIn)
};
