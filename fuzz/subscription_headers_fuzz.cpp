// libFuzzer target: the subscription headers "subscription-userinfo" and "profile-title".
// The first byte's bits 0 and 1 say which header is present; the rest is the user-info value, a line
// feed, then the title. The record made from them is stored and read back unchanged.
#include "fuzz/fuzz_support.h"
#include "routes/subscription.h"

#include <QUrl>

using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray rest = fuzz::bytesOf(data + 1, size - 1);
    const qsizetype split = rest.indexOf('\n');
    const QByteArray first = split < 0 ? rest : rest.left(split);
    const QByteArray second = split < 0 ? QByteArray() : rest.mid(split + 1);
    const std::optional<QString> userInfo =
        data[0] & 1 ? std::optional<QString>(QString::fromUtf8(first)) : std::nullopt;
    const std::optional<QString> title =
        data[0] & 2 ? std::optional<QString>(QString::fromUtf8(second)) : std::nullopt;

    const ProxySubscription s =
        ProxySubscription::fromResponse(QUrl("https://sub.example.com/s"), userInfo, title);
    check(s.title.size() >= 1 && s.title.size() <= 60, "title of 1 to 60 characters");
    for (const QChar c : s.title)
        check(c.unicode() > 0x1F && c.unicode() != 0x7F, "no control characters in the title");
    for (const std::optional<qint64> &v : {s.upload, s.download, s.total, s.expire})
        check(!v || *v >= 0, "no negative figures");
    check(!s.remaining() || (*s.remaining() >= 0 && *s.remaining() <= *s.total),
          "remaining within the total");

    const ordered_json stored = ordered_json::parse(s.toJson().dump());
    const std::optional<ProxySubscription> again = ProxySubscription::fromJson(stored);
    check(again.has_value(), "a stored subscription reads back");
    check(again->id == s.id && again->title == s.title && again->upload == s.upload &&
              again->download == s.download && again->total == s.total && again->expire == s.expire,
          "a stored subscription reads back unchanged");
    check(again->checkedAt == s.checkedAt, "the check time reads back to the millisecond");
    return 0;
}
