#pragma once

#include <QByteArray>
#include <QString>

// A DNS query (type A, class IN, recursion desired) for `name` with identifier `id`.
// Throws std::invalid_argument for a name with an empty, overlong or non-ASCII label.
QByteArray dnsPacket(const QString &name, quint16 id);
// Whether `response` is an acceptable answer to `query`.
bool validDnsAnswer(const QByteArray &response, const QByteArray &query);
