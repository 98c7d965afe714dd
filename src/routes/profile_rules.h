#pragma once

// The pieces the route readers share: the link reader (share_links.cpp), the JSON outbound reader and
// the display names (proxy_profiles.cpp), the transports of both (stream_rules.cpp).

#include "routes/proxy_profiles.h"

#include <QHash>
#include <QString>

#include <initializer_list>
#include <optional>

struct LinkUri;

namespace routes {

// The longest text value kept from a link or a JSON outbound.
inline constexpr qsizetype maxValueLength = 2048;

// One link line.
ProxyProfile readLink(const QString &line);
// One supported outbound of Xray JSON, rebuilt from the allow-list.
ProxyProfile readOutbound(const ordered_json &candidate, const std::string &protocol);

// The transport of a JSON outbound, rebuilt from the allow-list.
ordered_json trustedStream(const ordered_json &stream);
// The transport of a link, from its (decoded) query parameters.
ordered_json linkStream(const QHash<QString, QString> &parameters, const QString &defaultSecurity);

// The object's values under `keys`, in that order, that are truth values, integers or texts of at most
// maxValueLength characters.
ordered_json scalars(const ordered_json &object, std::initializer_list<const char *> keys);

// A display name: control and direction marks removed, trimmed, cut at 140 code points; the fallback
// when nothing is left or the text is absent.
QString routeLabel(const std::optional<QString> &text, const QString &fallback);
// Percent-decoded when that is valid, else as written.
std::optional<QString> decodeLabel(const std::optional<QString> &text);
// The name of a link: its fragment, else the query's "remarks", "ps" or "name", else the fallback host.
QString linkLabel(const QString &line, const LinkUri &uri, const QString &fallback);
// Host and port always; the credential only when given (1 to 2048 characters). Throws
// ProfileFormatError("Invalid proxy address or credential").
void validateEndpoint(const QString &host, qint64 port, const std::optional<QString> &credential);

} // namespace routes
