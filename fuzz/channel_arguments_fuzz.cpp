// libFuzzer target: the readers of values that cross the method channel — the host's argument reader
// and the program's readers of the "gamePeers" and "traffic" replies — on a value tree built from
// the bytes. The peers and counters read, written as the host writes them, read back the same.
#include "channel/channel_value.h"
#include "dashboard/dashboard_monitor.h"
#include "fuzz/fuzz_support.h"
#include "games/game_peers.h"
#include "host/host_arguments.h"

#include <cmath>
#include <cstring>
#include <iterator>

using fuzz::check;

namespace {

// Reads a value tree from the bytes: a tag byte picks the kind, then its payload.
class TreeReader
{
public:
    // Keeps pointers into the caller's bytes without copying them, so the input must outlive the
    // reader.
    TreeReader(const uint8_t *data, size_t size) : at(data), end(data + size) {}

    // Stays true once any double in the tree is NaN. NaN differs from itself, so such a tree
    // cannot be expected to equal even its own copy.
    bool sawNan = false;

    // Reads one value and, for a list or map, its children by recursion. From depth 6 on, the tag
    // is taken modulo 7, which leaves out lists and maps and so bounds the recursion. Tag 17 is a
    // list at the top (17 % 10 = 7) but a 64-bit integer at depth 6 (17 % 7 = 3).
    ChannelValue value(int depth = 0)
    {
        static const char *const keys[] = {"bytes", "exe",   "title", "opacity", "corner", "loss",
                                           "ping",  "proxy", "pid",   "peers",   "host",   "port"};
        const uint8_t tag = byte();
        switch (depth >= 6 ? tag % 7 : tag % 10) {
        case 0:
            return {};
        case 1:
            return bool(byte() & 1);
        case 2:
            return qint32(number(4));
        case 3:
            return qint64(number(8));
        case 4: {
            // The eight bytes become the double's bit pattern unchanged, so infinities, subnormals
            // and NaN can all occur.
            const quint64 bits = number(8);
            double d;
            std::memcpy(&d, &bits, sizeof d);
            sawNan = sawNan || std::isnan(d);
            return d;
        }
        case 5: {
            const uint8_t head = byte(); // a known key, or the length of a text
            // With the high bit set, the low seven bits pick a key: 0x8d gives 13 % 12 = 1, "exe".
            // This lets inputs reach the readers' named fields without spelling the names out.
            if (head & 0x80)
                return QString::fromLatin1(keys[(head & 0x7f) % std::size(keys)]);
            return QString::fromUtf8(chunk(head));
        }
        case 6:
            return chunk(byte());
        case 7: {
            ChannelValue::List list;
            // Up to seven elements, fewer when the bytes run out. Each element uses up at least
            // its tag byte, so the size of the tree is bounded by the input.
            for (int n = byte() % 8; n > 0 && at < end; --n)
                list.push_back(value(depth + 1));
            return list;
        }
        default: {
            ChannelValue::Map map;
            for (int n = byte() % 8; n > 0 && at < end; --n) {
                // The key is read in its own statement because C++ leaves the order of evaluating
                // call arguments open. Two reads in one call could swap key and value between
                // compilers.
                ChannelValue key = value(depth + 1);
                map.emplace_back(std::move(key), value(depth + 1));
            }
            return map;
        }
        }
    }

private:
    // Past the end this gives 0, which as a tag means null, so a cut-off input still yields a
    // complete tree.
    uint8_t byte() { return at < end ? *at++ : 0; }
    quint64 number(int width)
    {
        quint64 n = 0;
        for (int i = 0; i < width; ++i)
            n = n << 8 | byte();
        // The bytes are joined with the highest first. Four bytes are then sign-extended: ff ff ff
        // fe gives -2, not 4294967294.
        return width == 4 ? quint64(qint64(qint32(quint32(n)))) : n;
    }
    QByteArray chunk(uint8_t head)
    {
        // At most 31 bytes, and never more than remain, which keeps at from passing end. A head of
        // 37 asks for 5.
        const size_t length = std::min<size_t>(head % 32, size_t(end - at));
        const QByteArray bytes(reinterpret_cast<const char *>(at), qsizetype(length));
        at += length;
        return bytes;
    }
    const uint8_t *at;
    const uint8_t *end;
};

// The first entry of the map with this text as key; null when there is none.
ChannelValue firstEntry(const ChannelValue &map, const QString &key)
{
    // Keys that are not text are skipped. When a key occurs twice the earlier entry counts, even
    // if its value is of the wrong kind.
    for (const auto &[k, v] : map.toMap())
        if (k.isString() && k.toString() == key)
            return v;
    return {};
}

// Compares HostArguments with a plain model of its rules: a value counts when its kind matches
// exactly, otherwise the fallback comes back. A 64-bit 5 under "pid" must therefore read as -7
// through integer().
void checkArguments(const ChannelValue &arguments)
{
    const HostArguments read(arguments);
    for (const char *name : {"bytes", "exe", "title", "opacity", "corner", "loss", "ping", "proxy", "pid"}) {
        const QString key = QString::fromLatin1(name);
        // Arguments that are not a map leave v null, so the fallback is expected for every name.
        const ChannelValue v = arguments.isMap() ? firstEntry(arguments, key) : ChannelValue();
        check(read.text(key, QStringLiteral("\x01")) ==
                  (v.isString() ? v.toString() : QStringLiteral("\x01")),
              "text argument of its kind only");
        check(read.integer(key, -7) == (v.isInt32() ? qint32(v.toInteger()) : -7),
              "32-bit integer argument only");
        const double real = read.real(key, -7.5);
        // NaN needs its own branch, since comparing it with == would fail even when it was read
        // correctly.
        check(v.isDouble() ? (std::isnan(v.toDouble()) ? std::isnan(real) : real == v.toDouble())
                           : real == -7.5,
              "real argument of its kind only");
        check(read.truth(key) == (v.isBool() && v.toBool()), "truth only from a bool");
        check(read.bytes(key) == (v.isBytes() ? v.toBytes() : QByteArray()), "bytes only from bytes");
    }
}

// Any tree may come in here. Whatever peers are read from it must survive being written and read
// again, in the same order.
void checkPeers(const ChannelValue &reply)
{
    const QList<RouteTarget> peers = peersOfReply(reply);
    ChannelValue::List written;
    for (const RouteTarget &p : peers) {
        check(p.port >= 1 && p.port <= 65535 && peers.count(p) == 1, "valid ports, each peer once");
        written.push_back(ChannelValue{{"host", p.host}, {"port", qint32(p.port)}});
    }
    check(peersOfReply(ChannelValue{{"pid", qint64(1)}, {"peers", std::move(written)}}) == peers,
          "written peers read back unchanged");
}

void checkCounters(const ChannelValue &reply)
{
    const InterfaceCounters counters = countersFromReply(reply);
    ChannelValue::Map written;
    // The list holds received before sent; swapping them here would break the round trip whenever
    // the two differ.
    for (const auto &[index, c] : counters)
        written.emplace_back(ChannelValue(index), ChannelValue(ChannelValue::List{c.received, c.sent}));
    check(countersFromReply(ChannelValue(std::move(written))) == counters,
          "written counters read back unchanged");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    TreeReader reader(data, size);
    const ChannelValue tree = reader.value();
    // A second reader over the same bytes builds an equal tree that was not copied from the first,
    // so == has to compare contents.
    TreeReader again(data, size);
    const ChannelValue same = again.value();
    if (!reader.sawNan)
        check(tree == same && same == tree, "equal trees compare equal");
    const ChannelValue copy = tree;
    // The kind must match even when a NaN rules out comparing the values.
    check(copy.kind() == tree.kind() && (reader.sawNan || copy == tree), "a copy compares equal");

    checkArguments(tree);
    checkPeers(tree);
    checkCounters(tree);
    // The elements of a top-level list are checked on their own as well, so one input can try
    // several argument maps or replies.
    for (const ChannelValue &element : tree.toList()) {
        checkArguments(element);
        checkPeers(element);
        checkCounters(element);
    }
    return 0;
}
