#include "kestrix-service/stand_in_service.h"
#include "kestrix-service/stand_in_support.h"

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QUrlQuery>

using ordered_json = nlohmann::ordered_json;
using namespace standin;

namespace {
struct StandInGame
{
    const char *name;
    const char *exe;
    const char *host;
    const char *slug;
};

// The row position picks the cover colour and the order in the catalogue. A new row gets its cover
// route and its catalogue entry without further code, but its slug must be unique, because the
// first matching route wins.
const StandInGame standInGames[] = {
    {"Counter-Strike 2", "cs2.exe", "steamcommunity.com", "counter-strike-2"},
    {"Dota 2", "dota2.exe", "www.dota2.com", "dota-2"},
    {"Warzone", "cod.exe", "www.callofduty.com", "call-of-duty-warzone"},
    {"Deadlock", "deadlock.exe", "store.steampowered.com", "deadlock"},
};

// A 1 x 1 PNG in the game's colour.
QByteArray coverPng(int index)
{
    QImage image(1, 1, QImage::Format_RGB32);
    // Steps of 80 degrees keep neighbouring games apart in hue: rows 0 to 3 get 0, 80, 160 and
    // 240, and a sixth row would wrap from 400 to 40.
    image.fill(QColor::fromHsv(index * 80 % 360, 160, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Each address becomes its own relay with the same port range, so Frankfurt's two addresses give
// two entries under one site.
ordered_json pop(const char *desc, std::initializer_list<const char *> ipv4s)
{
    ordered_json relays = ordered_json::array();
    for (const char *ip : ipv4s)
        relays.push_back({{"ipv4", ip}, {"port_range", {27015, 27060}}});
    return {{"desc", desc}, {"geo", {0, 0}}, {"relays", relays}};
}
} // namespace

void StandInService::installGameRoutes()
{
    for (int i = 0; i < int(std::size(standInGames)); ++i) {
        // The handler captures the image by value, since it runs long after this loop variable is
        // gone.
        const QByteArray png = coverPng(i);
        addRoute("GET", QString("/uploads/%1.png").arg(standInGames[i].slug),
                 [png](const ServiceRequest &) { return ServiceReply::raw(200, png, "image/png"); });
    }
    addRoute("GET", "/ISteamApps/GetSDRConfig/v1/",
             [this](const ServiceRequest &request) { return relayConfig(request); });
}

ordered_json StandInService::catalogGames() const
{
    // hostPort() is read on each call, so the cover links carry the real port only once listen()
    // has succeeded; before that they would say port 0.
    ordered_json games = ordered_json::array();
    for (const StandInGame &g : standInGames)
        games.push_back(
            {{"name", g.name},
             {"exe", g.exe},
             {"host", g.host},
             {"slug", g.slug},
             {"cover", QString("https://%1/uploads/%2.png").arg(hostPort(), g.slug).toStdString()}});
    return games;
}

// The reply of Steam's GetSDRConfig: relay sites ("pops") each with a description and relays. The sites
// come in another order for each application, and not in the order the program prefers.
ServiceReply StandInService::relayConfig(const ServiceRequest &request)
{
    const QString appId = QUrlQuery(request.query).queryItemValue("appid");
    // An ordered object sends the sites in the order they are assigned below; a plain json object
    // would sort them by key and lose the differing orders.
    ordered_json pops = ordered_json::object();
    if (appId == "730") {
        pops["iad"] = pop("Sterling (Washington, DC)", {"162.254.192.71"});
        pops["fra"] = pop("Frankfurt (Germany)", {"155.133.226.71", "155.133.226.72"});
        pops["dxb"] = pop("Dubai (United Arab Emirates)", {"185.25.183.163"});
        pops["sto"] = pop("Stockholm - Kista (Sweden)", {"146.66.156.71"});
        pops["sgp"] = pop("Singapore", {"103.28.54.163"});
        pops["tyo"] = pop("Tokyo (Japan)", {"45.121.184.3"});
    } else if (appId == "570") {
        pops["vie"] = pop("Vienna (Austria)", {"146.66.155.71"});
        pops["lhr"] = pop("London (England)", {"162.254.196.67"});
        pops["bom"] = pop("Mumbai (India)", {"180.149.41.3"});
        pops["gru"] = pop("Sao Paulo (Brazil)", {"205.185.194.3"});
        pops["ams"] = pop("Amsterdam (Netherlands)", {"155.133.248.35"});
    } else if (appId == "1422450") {
        pops["waw"] = pop("Warsaw (Poland)", {"155.133.230.35"});
        pops["hel"] = pop("Helsinki (Finland)", {"155.133.228.3"});
        pops["syd"] = pop("Sydney (Australia)", {"103.10.125.146"});
        pops["dxb"] = pop("Dubai (United Arab Emirates)", {"185.25.183.164"});
    } else {
        // A request without an appid ends here too, because the query item is then an empty
        // string.
        return ServiceReply::error(400, "unknown_appid");
    }
    return ServiceReply::json({{"revision", 1765800000}, {"pops", pops}});
}
