// libFuzzer target: the request head that the loopback sign-in listener reads. A return it accepts,
// written again as a request line with every parameter percent-encoded, reads back the same; header
// lines after the request line change nothing.
#include "account/steam_listener.h"
#include "fuzz/fuzz_support.h"

using fuzz::check;

namespace {

bool sameReturn(const std::optional<SteamReturn> &a, const std::optional<SteamReturn> &b)
{
    if (a.has_value() != b.has_value())
        return false;
    return !a || (a->query == b->query && a->status == b->status && a->code == b->code);
}

QByteArray encoded(const QString &text)
{
    return text.toUtf8().toPercentEncoding();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray head = fuzz::bytesOf(data, size);
    const std::optional<SteamReturn> read = steamReturnOfHead(head);
    check(sameReturn(read, steamReturnOfHead(head + "\r\nHost: 127.0.0.1\r\nX: GET /steam HTTP/1.1")),
          "header lines change nothing");
    if (!read)
        return 0;
    if (validSteamReturn(*read))
        check(read->code.size() == 48, "a valid return has a code of 48 digits");

    QByteArray target = "/steam";
    for (qsizetype i = 0; i < read->query.size(); ++i)
        target += (i == 0 ? "?" : "&") + encoded(read->query[i].first) + '=' + encoded(read->query[i].second);
    const std::optional<SteamReturn> again = steamReturnOfHead("GET " + target + " HTTP/1.1\r\n");
    check(sameReturn(read, again), "a written return reads back unchanged");
    check(validSteamReturn(*again) == validSteamReturn(*read), "the same verdict after writing");
    return 0;
}
