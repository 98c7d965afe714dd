#pragma once

#include "core/workbench.h"
#include "dns/dns_service.h"
#include "games/game_service.h"
#include "ui/home_state.h"
#include "ui/row_model.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

// What the DNS tab shows of the DNS service: the resolvers the search (held by the home screen) lets
// through as cards, the adapters and the adapters with a rollback copy.
class DnsScreen : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(DnsService *service READ service WRITE setService NOTIFY changed)
    Q_PROPERTY(Workbench *workbench READ workbench WRITE setWorkbench NOTIFY changed)
    Q_PROPERTY(HomeState *home READ home WRITE setHome NOTIFY changed)
    Q_PROPERTY(RowModel *cards READ cards CONSTANT)
    Q_PROPERTY(int shownCount READ shownCount NOTIFY changed)
    Q_PROPERTY(QString countText READ countText NOTIFY changed)
    Q_PROPERTY(QVariantList adapters READ adapters NOTIFY changed)
    Q_PROPERTY(QString selectedGuid READ selectedGuid NOTIFY changed)
    Q_PROPERTY(int selectedIndex READ selectedIndex NOTIFY changed)
    Q_PROPERTY(QVariantList savedAdapters READ savedAdapters NOTIFY changed)

public:
    explicit DnsScreen(QObject *parent = nullptr);

    DnsService *service() const { return dns; }
    void setService(DnsService *value);
    // Every change the workbench announces (a workflow ending, a notice) updates the screen too.
    Workbench *workbench() const { return bench; }
    void setWorkbench(Workbench *value);
    HomeState *home() const { return state; }
    void setHome(HomeState *value);

    // One row per shown resolver: key, name, addresses, recommended, applied and its result view.
    RowModel *cards() const { return cardRows; }
    int shownCount() const { return cardRows->count(); }
    QString countText() const;
    QVariantList adapters() const; // guid and name of each
    QString selectedGuid() const;
    int selectedIndex() const; // in adapters; -1 without a selected adapter
    QVariantList savedAdapters() const;

Q_SIGNALS:
    void changed();

private:
    void refresh();

    QPointer<DnsService> dns;
    QPointer<Workbench> bench;
    QPointer<HomeState> state;
    RowModel *cardRows;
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
    Q_PROPERTY(HomeState *home READ home WRITE setHome NOTIFY changed)
    Q_PROPERTY(RowModel *cards READ cards CONSTANT)
    Q_PROPERTY(QVariant screenGame READ screenGame NOTIFY changed)
    Q_PROPERTY(bool screenGameHasRelays READ screenGameHasRelays NOTIFY changed)
    Q_PROPERTY(QVariant selectedServer READ selectedServer NOTIFY changed)
    Q_PROPERTY(QVariantList countryChoices READ countryChoices CONSTANT)
    Q_PROPERTY(bool relaysLoading READ relaysLoading NOTIFY relaysChanged)
    Q_PROPERTY(QVariantList relayChoices READ relayChoices NOTIFY relaysChanged)

public:
    explicit GamesScreen(QObject *parent = nullptr);

    GameService *service() const { return games; }
    void setService(GameService *value);
    Workbench *workbench() const { return bench; }
    void setWorkbench(Workbench *value);
    HomeState *home() const { return state; }
    void setHome(HomeState *value);

    // One row per card, keyed by host: the entry's fields plus relay, recommended, selected, hasRelays,
    // kind, country, result and history.
    RowModel *cards() const { return cardRows; }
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
    // An empty code gives the card back the country its name declares.
    Q_INVOKABLE void setCountry(const QString &host, const QString &code);
    // The add-game dialog's values; false when the service refused them (the notice is set).
    Q_INVOKABLE bool addGame(const QString &name, const QString &exe, const QString &host);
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
    void refresh();

    QPointer<GameService> games;
    QPointer<Workbench> bench;
    QPointer<HomeState> state;
    RowModel *cardRows;
    bool loading = false;
    QVariantList relays;
    int relayRequest = 0;
};
