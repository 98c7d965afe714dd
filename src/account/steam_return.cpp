/*
 * Turns a raw request head into a SteamReturn and judges whether it is valid. steamReturnOfHead()
 * takes the target out of the first line and steamReturnOf() splits it into path and query;
 * validSteamReturn() is a separate step, so a parsed return may still be refused.
 */
#include "account/steam_listener.h"

#include <QList>
#include <QRegularExpression>
#include <QUrlQuery>

std::optional<SteamReturn> steamReturnOf(const QByteArray &target)
{
    // For "/steam?status=ok" the mark is 6 and the path "/steam"; "/steam/" gives none.
    const qsizetype mark = target.indexOf('?');
    const QByteArray path = mark < 0 ? target : target.left(mark);
    if (path != "/steam")
        return std::nullopt;
    SteamReturn found;
    // Without a query, status and code stay empty, which validSteamReturn() refuses.
    if (mark < 0)
        return found;
    const QUrlQuery query(QString::fromUtf8(target.mid(mark + 1)));
    bool haveStatus = false, haveCode = false;
    // The flags, not emptiness, mark the first value: "status=&status=ok" keeps the empty status.
    for (const auto &[key, item] : query.queryItems(QUrl::FullyDecoded)) {
        found.query.append({key, item});
        if (key == QStringLiteral("status") && !haveStatus) {
            found.status = item;
            haveStatus = true;
        } else if (key == QStringLiteral("code") && !haveCode) {
            found.code = item;
            haveCode = true;
        }
    }
    return found;
}

bool validSteamReturn(const SteamReturn &value)
{
    // Anchored at both ends, so a longer text containing 48 such digits fails.
    static const QRegularExpression code(QRegularExpression::anchoredPattern(QStringLiteral("[a-f0-9]{48}")));
    return (value.status == QStringLiteral("ok") || value.status == QStringLiteral("pending")) &&
           code.match(value.code).hasMatch();
}

QByteArray steamReturnPage()
{
    return QStringLiteral("<!doctype html>\n"
                          "<html lang=\"fa\" dir=\"rtl\"><meta charset=\"utf-8\"><title>Ferrowin</title>"
                          "<body style=\"color:#fff;background:#10131a;font:18px Tahoma,sans-serif;"
                          "padding:3rem\">\n"
                          "<p>برای ادامه به برنامهٔ Ferrowin برگرد.</p></body></html>")
        .toUtf8();
}

std::optional<SteamReturn> steamReturnOfHead(const QByteArray &head)
{
    const qsizetype lineEnd = head.indexOf('\n');
    // Trimming removes the "\r" left before the line feed.
    const QByteArray line = (lineEnd < 0 ? head : head.left(lineEnd)).trimmed();
    const QList<QByteArray> parts = line.split(' ');
    // Two spaces in a row give an empty fourth part, so such a line is refused.
    if (parts.size() != 3 || parts[0] != "GET")
        return std::nullopt;
    return steamReturnOf(parts[1]);
}
