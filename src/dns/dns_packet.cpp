/*
 * Builds a one-question DNS query and checks a reply against it byte by byte. validDnsAnswer needs
 * the exact bytes that were sent, because it compares the identifier and the whole question
 * section with them.
 */
#include "dns/dns_packet.h"

#include <QStringList>

#include <stdexcept>

QByteArray dnsPacket(const QString &name, quint16 id)
{
    QByteArray packet;
    // 12 header bytes, the first length byte, the closing zero and 4 bytes of type and class make
    // 18; "example.com" gives 29.
    packet.reserve(18 + name.size());
    packet.append(char(id >> 8)).append(char(id & 0xff));
    packet.append("\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10);
    for (const QString &part : name.split(u'.')) {
        if (part.isEmpty() || part.size() > 63)
            throw std::invalid_argument("Invalid query name");
        packet.append(char(part.size()));
        for (const QChar c : part) {
            if (c.unicode() > 0x7f)
                throw std::invalid_argument("Invalid query name");
            packet.append(char(c.unicode()));
        }
    }
    packet.append("\x00\x00\x01\x00\x01", 5);
    return packet;
}

bool validDnsAnswer(const QByteArray &response, const QByteArray &query)
{
    const auto byte = [](const QByteArray &b, qsizetype i) { return quint8(b[i]); };
    // 12 more bytes is the least an answer record with a compressed name takes.
    if (query.size() < 17 || response.size() < query.size() + 12)
        return false;
    if (response[0] != query[0] || response[1] != query[1])
        return false;
    if ((byte(response, 2) & 0x80) == 0 || (byte(response, 2) & 0x02) != 0)
        return false;
    if ((byte(response, 3) & 0x0f) != 0)
        return false;
    if (byte(response, 4) != 0 || byte(response, 5) != 1)
        return false;
    if (byte(response, 6) == 0 && byte(response, 7) == 0)
        return false;
    return QByteArrayView(response).sliced(12, query.size() - 12) == QByteArrayView(query).sliced(12);
}
