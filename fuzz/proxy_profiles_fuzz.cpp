// libFuzzer target: share links, Xray JSON, subscription bodies and subscription headers.
// The first byte chooses the entry point; the rest is the text (UTF-8, repaired by Qt when broken).
#include "routes/proxy_profiles.h"
#include "routes/subscription.h"

#include <QUrl>

#include <cstdint>
#include <cstdlib>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

void inspect(const QList<ProxyProfile> &routes)
{
    check(!routes.isEmpty() && routes.size() <= 20);
    static const QStringList protocols{"vless", "vmess", "trojan", "shadowsocks", "socks", "http"};
    for (const ProxyProfile &route : routes) {
        check(protocols.contains(route.protocol));
        check(route.outbound.is_object() && !route.outbound.contains("tag"));
        check(route.outbound["protocol"] == route.protocol.toStdString());
        // a name is cut at 140 code points; only a fallback host (at most 253 characters) may be longer
        check(!route.tag.isEmpty() && routes::codePointCount(route.tag) <= 253);
        for (const QChar c : route.tag)
            check(c.unicode() > 0x1F && c.unicode() != 0x7F &&
                  !(c.unicode() >= 0x202A && c.unicode() <= 0x202E) &&
                  !(c.unicode() >= 0x2066 && c.unicode() <= 0x2069));
        (void)route.endpoint();
        (void)route.outboundText();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    try {
        switch (data[0] % 4) {
        case 0:
            inspect(ProxyProfile::parse(text));
            break;
        case 1:
            inspect(ProxyProfile::parseSubscription(text));
            break;
        case 2:
            inspect(ProxyProfile::parseSubscription(text, true));
            break;
        default: {
            const ProxySubscription s =
                ProxySubscription::fromResponse(QUrl("https://sub.example.com/s"), text, text);
            check(s.title.size() >= 1 && s.title.size() <= 60);
            check(!s.remaining() || (*s.remaining() >= 0 && *s.remaining() <= *s.total));
            check(ProxySubscription::fromJson(s.toJson()).has_value());
            break;
        }
        }
    } catch (const ProfileFormatError &) {
        // a refusal is the expected outcome for most inputs
    }
    return 0;
}
