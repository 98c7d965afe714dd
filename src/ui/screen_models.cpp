/*
 * Feeds the DNS and games screens: it builds rows and values for QML from the services' state and
 * passes the user's actions on to them. The setters for the workbench, service and home state go
 * through follow(), which ties a source's signals to refresh(). That builds the full list of rows
 * afresh, lets RowModel work out the differences and then emits changed. Without a service the
 * lists are empty and its actions do nothing. Relays take another path: loadRelays() fills them
 * from a coroutine and announces them with relaysChanged.
 */
#include "ui/screen_models.h"

#include "core/tasks.h"
#include "dashboard/dashboard_monitor.h"
#include "games/countries.h"
#include "games/steam_relays.h"
#include "logging/categories.h"
#include "logging/failure.h"
#include "measure/network.h"

namespace {
QString key(const char *name)
{
    return QString::fromLatin1(name);
}

QVariantMap adapterMap(const DnsAdapter &adapter)
{
    return {{key("guid"), adapter.guid}, {key("name"), adapter.name}};
}

bool hasSteamRelays(const GameEntry &entry)
{
    return steamAppId(entry.slug).has_value();
}

// Points `current` at `value`; each of its `signal`s then updates the screen.
template <typename Source, typename Screen, typename... Signals>
void follow(
    Screen *screen, QPointer<Source> &current, Source *value, void (Screen::*update)(), Signals... signal)
{
    // Connecting the same object twice would run the update twice for each signal.
    if (current == value)
        return;
    if (current)
        QObject::disconnect(current, nullptr, screen, nullptr);
    // qt-false-positive(clang-analyzer-cplusplus.NewDelete): QPointer's weak count is shared, not freed
    current = value;
    // The update below runs for null too, so a screen whose service is taken away is emptied at
    // once.
    if (current)
        (QObject::connect(current, signal, screen, update), ...);
    (screen->*update)();
}
} // namespace

// ---------------------------------------------------------------- DNS

DnsScreen::DnsScreen(QObject *parent)
    : QObject(parent),
      cardRows(new RowModel({"key", "name", "addresses", "recommended", "applied", "result"}, this))
{
}

void DnsScreen::setWorkbench(Workbench *value)
{
    follow(this, bench, value, &DnsScreen::refresh, &Workbench::changed);
}

void DnsScreen::setService(DnsService *value)
{
    follow(this, dns, value, &DnsScreen::refresh, &DnsService::changed);
}

void DnsScreen::setHome(HomeState *value)
{
    follow(this, state, value, &DnsScreen::refresh, &HomeState::dnsFilterChanged);
}

void DnsScreen::refresh()
{
    // A row's key joins name and addresses, so resolvers that share a name stay separate cards:
    // name A with addresses p and q gives A, a line break, then p,q. Without a service the list
    // stays empty and the cards are cleared.
    QList<QVariantMap> rows;
    if (dns) {
        const std::optional<Resolver> best = dns->recommended();
        const std::optional<Resolver> applied = dns->selectedResolver();
        const QString query = state ? state->dnsFilter() : QString();
        for (const Resolver &r : shownResolvers(dns->resolvers(), query, best))
            rows.append({
                {key("key"), QString(r.name + u'\n' + r.addresses.join(u','))},
                {key("name"), r.name},
                {key("addresses"), r.addresses},
                {key("recommended"), best && *best == r},
                {key("applied"), applied && *applied == r},
                {key("result"), sampleView(dns->results().value(r))},
            });
    }
    cardRows->update(rows);
    Q_EMIT changed();
}

QString DnsScreen::countText() const
{
    return QString::number(shownCount()) +
           QStringLiteral(" گزینه · آزمون با پرس‌وجوی واقعی DNS");
}

QVariantList DnsScreen::adapters() const
{
    QVariantList list;
    if (dns)
        for (const DnsAdapter &adapter : dns->adapters())
            list.append(adapterMap(adapter));
    return list;
}

QString DnsScreen::selectedGuid() const
{
    const std::optional<DnsAdapter> selected = dns ? dns->selectedAdapter() : std::nullopt;
    return selected ? selected->guid : QString();
}

int DnsScreen::selectedIndex() const
{
    const std::optional<DnsAdapter> selected = dns ? dns->selectedAdapter() : std::nullopt;
    // Indexes the same list that adapters() walks, so the two agree. The result is -1 without a
    // selection and also when the selected adapter is not in the list.
    return selected ? int(dns->adapters().indexOf(*selected)) : -1;
}

QVariantList DnsScreen::savedAdapters() const
{
    QVariantList list;
    if (dns)
        for (const DnsAdapter &adapter : dns->savedAdapters())
            list.append(adapterMap(adapter));
    return list;
}

// ---------------------------------------------------------------- games

GamesScreen::GamesScreen(QObject *parent)
    : QObject(parent),
      cardRows(new RowModel({"host", "name", "cover", "exe", "slug", "relay", "recommended", "selected",
                             "hasRelays", "kind", "country", "result", "history"},
                            this))
{
}

QVariantMap GamesScreen::entryMap(const GameEntry &entry)
{
    return {
        {key("cover"), entry.cover.value_or(QString())},
        {key("exe"), entry.exe},
        {key("host"), entry.host},
        {key("name"), entry.name},
        {key("slug"), entry.slug},
    };
}

GameEntry GamesScreen::entryOf(const QVariantMap &map)
{
    // Reverses entryMap(), which writes a missing cover as an empty string, so an empty one is
    // read back as no cover. Keys absent from the map become empty strings.
    GameEntry entry;
    const QString cover = map.value(key("cover")).toString();
    if (!cover.isEmpty())
        entry.cover = cover;
    entry.exe = map.value(key("exe")).toString();
    entry.host = map.value(key("host")).toString();
    entry.name = map.value(key("name")).toString();
    entry.slug = map.value(key("slug")).toString();
    return entry;
}

void GamesScreen::setWorkbench(Workbench *value)
{
    follow(this, bench, value, &GamesScreen::refresh, &Workbench::changed);
}

void GamesScreen::setService(GameService *value)
{
    follow(this, games, value, &GamesScreen::refresh, &GameService::changed);
}

void GamesScreen::setHome(HomeState *value)
{
    follow(this, state, value, &GamesScreen::refresh, &HomeState::serverCountriesChanged);
}

std::optional<GameEntry> GamesScreen::game() const
{
    if (!games)
        return std::nullopt;
    if (std::optional<GameEntry> current = games->currentGame())
        return current;
    return games->peersGame();
}

void GamesScreen::refresh()
{
    QList<QVariantMap> rows;
    if (games) {
        const std::optional<GameEntry> selected = games->selectedServer();
        const std::optional<GameEntry> best = recommendedRelay(games->relayServers(), games->gameResults());
        for (const GameCard &card : gameCards(selected, games->relayServers(), games->games())) {
            const GameEntry &entry = card.entry;
            // Starts from the entry's own fields; host is the first role of cardRows and therefore
            // the card's key.
            QVariantMap row = entryMap(entry);
            const bool steam = hasSteamRelays(entry);
            row[key("relay")] = card.relay;
            row[key("recommended")] = best && *best == entry;
            // The host alone decides here, while the recommended mark above needs the whole entry
            // to match.
            row[key("selected")] = selected && selected->host == entry.host;
            row[key("hasRelays")] = steam;
            // The relay flag is tested first, so a relay gets its own label whatever its slug or
            // cover. Otherwise a Steam app id or a cover is enough for the second label, and an
            // entry with neither gets the last.
            row[key("kind")] = card.relay             ? QStringLiteral("رلهٔ Steam")
                               : steam || entry.cover ? QStringLiteral("مقصد مرجع بازی")
                                                      : QStringLiteral("مقصد سنجش");
            // A country set for the host comes before the one declaredCountry() finds in the name;
            // with neither, the value is empty.
            const QString chosen = state ? state->serverCountry(entry.host) : QString();
            row[key("country")] =
                !chosen.isEmpty() ? chosen : declaredCountry(entry.name).value_or(QString());
            const auto result = games->gameResults().constFind(entry.host);
            row[key("result")] = sampleView(
                result != games->gameResults().constEnd() ? std::optional<Sample>(*result) : std::nullopt);
            // A gap keeps its place as an empty value: medians 40, none, 55 give three entries
            // with the middle one empty.
            QVariantList history;
            for (const std::optional<double> &median : games->gameHistory().value(entry.host))
                history.append(median ? QVariant(*median) : QVariant());
            row[key("history")] = history;
            rows.append(row);
        }
    }
    cardRows->update(rows);
    Q_EMIT changed();
}

QVariant GamesScreen::screenGame() const
{
    const std::optional<GameEntry> shown = game();
    return shown ? QVariant(entryMap(*shown)) : QVariant();
}

bool GamesScreen::screenGameHasRelays() const
{
    const std::optional<GameEntry> shown = game();
    return shown && hasSteamRelays(*shown);
}

QVariant GamesScreen::selectedServer() const
{
    const std::optional<GameEntry> selected = games ? games->selectedServer() : std::nullopt;
    return selected ? QVariant(entryMap(*selected)) : QVariant();
}

QVariantList GamesScreen::countryChoices() const
{
    QVariantList list;
    for (const Country &country : countryNames())
        list.append(QVariantMap{{key("code"), country.code}, {key("name"), country.name}});
    return list;
}

void GamesScreen::select(const QVariantMap &entry)
{
    // A whole card row can be passed in: entryOf() takes its five fields and ignores roles such as
    // result or history.
    if (games)
        games->selectServer(entryOf(entry));
}

void GamesScreen::deselect()
{
    if (games)
        games->selectServer(std::nullopt);
}

void GamesScreen::scan(const QVariantMap &entry)
{
    if (games)
        games->scan(entryOf(entry));
}

void GamesScreen::compareRelays()
{
    // game() is empty without a service, so this test also guards the call through games.
    if (const std::optional<GameEntry> shown = game())
        games->compareRelays(*shown);
}

void GamesScreen::setCountry(const QString &host, const QString &code)
{
    if (state)
        state->setServerCountry(host, code);
}

bool GamesScreen::addGame(const QString &name, const QString &exe, const QString &host)
{
    if (!games)
        return false;
    // The service decides whether the entry is acceptable; a refusal shows the message and returns
    // false. Only name and exe are trimmed here, while the host goes through asciiDigits().
    if (games->addGame(name.trimmed(), exe.trimmed(), asciiDigits(host)))
        return true;
    if (bench)
        bench->setMessage(QStringLiteral("نام بازی، فایل اجرایی و مقصد معتبر وارد کن."),
                          KestrixNoticeKind::info);
    return false;
}

void GamesScreen::loadRelays(QVariantMap game)
{
    if (!games)
        return;
    const int request = ++relayRequest;
    loading = true;
    relays.clear();
    Q_EMIT relaysChanged();
    const QPointer<GamesScreen> self(this);
    // The coroutine gets what it needs as parameters, which are kept in its frame. Captures would
    // belong to the lambda object, which is gone after this statement while the coroutine may
    // still be waiting.
    [](QPointer<GamesScreen> screen, QPointer<GameService> service, GameEntry entry,
       int asked) -> QCoro::Task<> {
        QList<GameEntry> found;
        try {
            found = co_await service->relayTargets(std::move(entry));
        } catch (...) {
            // After a failure found stays empty and the code goes on, so loading still ends and
            // the list is shown empty.
            qCWarning(lcUi, "relay list not read: %s", qUtf8Printable(currentFailure()));
        }
        // During the wait the screen may have been destroyed or loadRelays() called again. If
        // requests 1 and 2 overlap, answer 1 finds relayRequest at 2 and leaves both relays and
        // loading to answer 2.
        if (!screen || screen->relayRequest != asked)
            co_return;
        for (const GameEntry &relay : std::as_const(found))
            screen->relays.append(entryMap(relay));
        screen->loading = false;
        Q_EMIT screen->relaysChanged();
    }(self, games, entryOf(game), request);
}

void GamesScreen::chooseRelay(const QVariantMap &relay)
{
    if (!games)
        return;
    const GameEntry entry = entryOf(relay);
    games->selectServer(entry);
    games->scan(entry);
}
