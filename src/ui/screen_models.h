#pragma once

#include "core/workbench.h"
#include "dns/dns_service.h"
#include "games/game_service.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

// What the DNS tab shows of the DNS service: the resolvers the search lets through as cards, the
// adapters and the adapters with a rollback copy.
class DnsScreen : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(DnsService *service READ service WRITE setService NOTIFY changed)
    Q_PROPERTY(Workbench *workbench READ workbench WRITE setWorkbench NOTIFY changed)
    Q_PROPERTY(QString filter READ filter WRITE setFilter NOTIFY changed)
    Q_PROPERTY(QVariantList cards READ cards NOTIFY changed)
    Q_PROPERTY(int shownCount READ shownCount NOTIFY changed)
    Q_PROPERTY(QString countText READ countText NOTIFY changed)
    Q_PROPERTY(QVariantList adapters READ adapters NOTIFY changed)
    Q_PROPERTY(QString selectedGuid READ selectedGuid NOTIFY changed)
    Q_PROPERTY(int selectedIndex READ selectedIndex NOTIFY changed)
    Q_PROPERTY(QVariantList savedAdapters READ savedAdapters NOTIFY changed)

public:
    using QObject::QObject;

    DnsService *service() const { return dns; }
    void setService(DnsService *value);
    // Every change the workbench announces (a workflow ending, a notice) rebuilds the screen too.
    Workbench *workbench() const { return bench; }
    void setWorkbench(Workbench *value);
    QString filter() const { return query; }
    void setFilter(const QString &value);

    // name, addresses, recommended, applied and the result view of each shown resolver.
    QVariantList cards() const;
    int shownCount() const;
    QString countText() const;
    QVariantList adapters() const; // guid and name of each
    QString selectedGuid() const;
    int selectedIndex() const; // in adapters; -1 without a selected adapter
    QVariantList savedAdapters() const;

Q_SIGNALS:
    void changed();

private:
    QList<Resolver> shown() const;

    QPointer<DnsService> dns;
    QPointer<Workbench> bench;
    QString query;
};

// What the games tab shows of the game service: the game in front, the chosen server and one card per
// known server, with the countries the user set on cards (held by the home screen) and the relay list
// of the relay dialog.
class GamesScreen : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(GameService *service READ service WRITE setService NOTIFY changed)
    Q_PROPERTY(Workbench *workbench READ workbench WRITE setWorkbench NOTIFY changed)
    Q_PROPERTY(QVariantMap countries READ countries WRITE setCountries NOTIFY changed)
    Q_PROPERTY(QVariantList cards READ cards NOTIFY changed)
    Q_PROPERTY(QVariant screenGame READ screenGame NOTIFY changed)
    Q_PROPERTY(bool screenGameHasRelays READ screenGameHasRelays NOTIFY changed)
    Q_PROPERTY(QVariant selectedServer READ selectedServer NOTIFY changed)
    Q_PROPERTY(QVariantList countryChoices READ countryChoices CONSTANT)
    Q_PROPERTY(bool relaysLoading READ relaysLoading NOTIFY relaysChanged)
    Q_PROPERTY(QVariantList relayChoices READ relayChoices NOTIFY relaysChanged)

public:
    using QObject::QObject;

    GameService *service() const { return games; }
    void setService(GameService *value);
    Workbench *workbench() const { return bench; }
    void setWorkbench(Workbench *value);
    QVariantMap countries() const { return chosenCountries; }
    void setCountries(const QVariantMap &value);

    // The entry's fields plus relay, recommended, selected, hasRelays, kind, country, result, history.
    QVariantList cards() const;
    QVariant screenGame() const; // the game in front, else the game whose peers were read; null
    bool screenGameHasRelays() const;
    QVariant selectedServer() const;
    QVariantList countryChoices() const;
    bool relaysLoading() const { return loading; }
    QVariantList relayChoices() const { return relays; }

    Q_INVOKABLE void select(const QVariantMap &entry);
    Q_INVOKABLE void deselect();
    Q_INVOKABLE void scan(const QVariantMap &entry);
    Q_INVOKABLE void compareRelays();
    // The relay dialog: fetches the game's relays; choosing one selects and measures it.
    Q_INVOKABLE void loadRelays(QVariantMap game);
    Q_INVOKABLE void chooseRelay(const QVariantMap &relay);

    static QVariantMap entryMap(const GameEntry &entry);
    static GameEntry entryOf(const QVariantMap &map);

Q_SIGNALS:
    void changed();
    void relaysChanged();

private:
    std::optional<GameEntry> game() const;

    QPointer<GameService> games;
    QPointer<Workbench> bench;
    QVariantMap chosenCountries;
    bool loading = false;
    QVariantList relays;
    int relayRequest = 0;
};
