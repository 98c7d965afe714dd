#pragma once

#include "measure/sample.h"

#include <QByteArray>
#include <QCoroTask>
#include <QHostAddress>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>

// What the user typed in a numeric field, trimmed, with Persian (U+06F0..U+06F9) and Arabic-Indic
// (U+0660..U+0669) digits turned into the ASCII digits of the same value.
QString asciiDigits(const QString &text);

// Whether `text` is a literal IP address that may be used as a resolver or probe target.
bool usableIp(const QString &text);
// `text` as an IPv4 (dotted quad) or IPv6 address (with an optional numeric zone); none when
// it is not one.
std::optional<QHostAddress> parseIp(const QString &text);
// The same address, ignoring an IPv6 zone (a reply's zone may be spelled as a name, ours as a number).
bool sameAddress(const QHostAddress &a, const QHostAddress &b);
// Whether `text` is a usable IP literal or a well-formed DNS host name (not made of digits and dots
// only).
bool validHost(const QString &text);

// ICMP echo round trips to `host` (IPv4). Invalid host, empty or timed-out look-up, or no ICMP
// access: the nothing-measured sample. A look-up that fails outright throws LookupError.
QCoro::Task<Sample> measureGame(QString host, int count = 5);

struct LookupError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};
