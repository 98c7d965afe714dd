// libFuzzer target: the check of a resolver's answer against the query it answers.
// Input: two bytes of query identifier, the query name up to a zero byte, then the answer's bytes.
// The answer built from a query by the rules always passes; a passing answer still passes with bytes
// appended and fails with another identifier.
#include "dns/dns_packet.h"
#include "fuzz/fuzz_support.h"

#include <stdexcept>

using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    const quint16 id = quint16(data[0] << 8 | data[1]);
    const QByteArray rest = fuzz::bytesOf(data + 2, size - 2);
    const qsizetype end = rest.indexOf('\0');
    const QByteArray name = end < 0 ? rest : rest.left(end);
    const QByteArray response = end < 0 ? QByteArray() : rest.mid(end + 1);
    (void)validDnsAnswer(response, rest); // any bytes as the query

    QByteArray query;
    try {
        query = dnsPacket(QString::fromUtf8(name), id);
    } catch (const std::invalid_argument &) {
        return 0;
    }
    check(query.size() >= 17 && quint8(query[0]) == id >> 8 && quint8(query[1]) == (id & 0xff), "query head");

    QByteArray answer = query;
    answer[2] = char(quint8(answer[2]) | 0x80);
    answer[3] = char(0x80);
    answer[7] = 1;
    answer.append("\xc0\x0c\x00\x01\x00\x01\x00\x00\x00\x3c\x00\x04\x7f\x00\x00\x01", 16);
    check(validDnsAnswer(answer, query), "a well-formed answer passes");

    if (!validDnsAnswer(response, query))
        return 0;
    check(response.size() >= query.size() + 12, "a passing answer holds the question and a record");
    check(validDnsAnswer(response + QByteArray(1, '\x01'), query), "trailing bytes do not change the check");
    QByteArray other = response;
    other[1] = char(quint8(other[1]) ^ 1);
    check(!validDnsAnswer(other, query), "an answer with another identifier fails");
    QByteArray truncated = response;
    truncated[2] = char(quint8(truncated[2]) | 0x02);
    check(!validDnsAnswer(truncated, query), "a truncated answer fails");
    return 0;
}
