#include "games/game_service.h"

#include "account/account_session.h"
#include "core/workbench.h"

using nlohmann::ordered_json;

GameService::GameService(Workbench &workbench, const AccountSession &session, QObject *parent)
    : QObject(parent), bench(workbench), account(session)
{
}

GameService::~GameService() = default;

Lifetime GameService::lifetime() const
{
    return bench.lifetime().with(ownLife);
}

void GameService::notify()
{
    if (!bench.disposed())
        Q_EMIT changed();
}

Settings::List GameService::customGamesList()
{
    Settings::List list;
    list.key = QStringLiteral("games");
    list.read = [this](const ordered_json &array) {
        QList<GameEntry> read;
        for (const ordered_json &element : array)
            if (std::optional<GameEntry> g = gameFromJson(element))
                read.append(*g);
        custom.append(read);
    };
    // The cover is not saved.
    list.write = [this] {
        ordered_json array = ordered_json::array();
        for (const GameEntry &g : std::as_const(custom))
            array.push_back({{"name", g.name.toStdString()},
                             {"exe", g.exe.toStdString()},
                             {"host", g.host.toStdString()},
                             {"slug", g.slug.toStdString()}});
        return array;
    };
    return list;
}

bool GameService::takeCatalog(const ordered_json &catalogAnswer)
{
    const auto found = catalogAnswer.find("games");
    const ordered_json none = ordered_json::array();
    const ordered_json &list = found == catalogAnswer.end() ? none : *found;
    if (!list.is_array())
        return false;
    QList<GameEntry> read;
    for (const ordered_json &element : list)
        if (std::optional<GameEntry> game = gameFromJson(element))
            read.append(*game);
    if (!read.isEmpty()) {
        catalog = read;
        notify();
    }
    return true;
}

bool GameService::addGame(const QString &name, const QString &exe, const QString &host)
{
    const std::optional<GameEntry> entry = gameFromJson(
        {{"name", name.toStdString()}, {"exe", exe.toStdString()}, {"host", host.toStdString()}});
    if (!entry || custom.size() >= customGameLimit)
        return false;
    custom.removeIf([&](const GameEntry &g) { return g.exe == entry->exe && g.host == entry->host; });
    custom.append(*entry);
    notify();
    bench.settings()->scheduleSave();
    return true;
}

QCoro::Task<> GameService::monitor()
{
    co_return; // no game monitor yet
}

void GameService::clearAccount()
{
    selected.reset();
    peersUpdatedAt.reset();
    peersGame.reset();
    current.reset();
    gamePeers.clear();
    bench.channel().notify(QStringLiteral("overlay"), ChannelValue::Map{{"title", QString()}});
    overlayShown = false;
    notify();
}
