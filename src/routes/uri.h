#pragma once

#include <QHash>
#include <QString>

#include <optional>

// One link line read as a URI (scheme://userinfo@host:port/path?query#fragment). Only the structure
// is read here; whether a host or port is acceptable is decided by the caller.
struct LinkUri
{
    QString scheme; // lower case; empty when the text has none
    bool hasAuthority = false;
    QString userInfo;                // as written, still percent-encoded; empty when there is none
    QString host;                    // percent-decoded, lower case; an IPv6 literal without its brackets
    std::optional<qint64> port;      // only when written (digits after the host's colon)
    QString query;                   // as written, without the "?"
    std::optional<QString> fragment; // as written, without the "#"

    // Throws ProfileFormatError when the authority is malformed (a port that is not digits, an
    // unclosed or invalid IPv6 literal, a bad percent escape in the host). A text without a scheme
    // is not an error: it has an empty scheme.
    static LinkUri parse(const QString &text);

    // The query's parameters, decoded ("+" is a space); a key given twice keeps its last value.
    // Throws ProfileFormatError when an escape does not decode to UTF-8.
    QHash<QString, QString> queryParameters() const;
};
