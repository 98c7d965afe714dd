#pragma once

#include "routes/route_text.h"

#include <QHash>
#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

using ordered_json = nlohmann::ordered_json;

// A link line that the strict parse refuses: what() says why, `line` which line of the text it is
// (1-based, blank and comment lines counted).
struct ProfileLineError : ProfileFormatError
{
    ProfileLineError(const std::string &reason, qsizetype number) : ProfileFormatError(reason), line(number)
    {
    }
    qsizetype line;
};

// One proxy route: its display name, protocol and validated Xray outbound. Two routes with the same
// name, protocol and outbound are the same route.
struct ProxyProfile
{
    QString tag;
    QString protocol;
    ordered_json outbound;

    bool operator==(const ProxyProfile &) const = default;

    // The first server as host:port ([host]:port for an IPv6 literal); empty when there is none.
    QString endpoint() const;
    // Compact JSON text of the outbound: what tells duplicate routes apart.
    std::string outboundText() const { return routes::jsonText(outbound); }
    // The outbound with its keys in one order: the same route read from a link, a JSON file or the
    // store gives the same key.
    std::string duplicateKey() const { return nlohmann::json(outbound).dump(); }
};

// Equal routes have equal names and protocols (outbounds that compare equal may print differently).
inline size_t qHash(const ProxyProfile &p, size_t seed = 0)
{
    return qHashMulti(seed, p.tag, p.protocol);
}

// Share links (one a line) or Xray JSON, all or nothing: at least one route, at most 20.
// Every refusal throws ProfileFormatError; a refused link, ProfileLineError.
QList<ProxyProfile> parseProfiles(const QString &text);
// Pasted text (strict: as parseProfiles) or, with allowMixed, a subscription body: refused items are
// skipped and duplicates dropped. 1 to 20 routes; throws ProfileFormatError.
QList<ProxyProfile> parseSubscription(const QString &text, bool allowMixed = false);

namespace routes {
// Base64 (standard or URL-safe alphabet, padding optional, "%2B" "%2F" "%3D" accepted) of UTF-8 text.
// Throws ProfileFormatError.
QString decodeBase64Text(const QString &text);
} // namespace routes
