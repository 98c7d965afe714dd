/*
 * Turns a named source into decoded text, and text into routes. The size is checked before the
 * encoding, so oversized input is reported as such even when its bytes are also invalid UTF-8.
 */
#include "cli/input_text.h"

#include "routes/route_text.h"

#include <QFile>

#include <cstdio>

namespace {
// 384004 bytes: three for each of 128000 characters, plus 4.
constexpr qint64 readLimit = 3 * 128000 + 4;
}

QString readInputText(const QString &source)
{
    QFile file;
    if (source == "-") {
        if (!file.open(stdin, QIODevice::ReadOnly))
            throw std::runtime_error("Cannot read standard input.");
    } else {
        file.setFileName(source);
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error(
                QString("Cannot read '%1': %2.").arg(source, file.errorString()).toStdString());
    }
    QByteArray bytes;
    while (bytes.size() <= readLimit) { // a pipe may deliver less than asked for at a time
        // Asks for at most one byte past the limit: holding 384005 proves the source too long
        // without reading the rest.
        const QByteArray chunk = file.read(readLimit + 1 - bytes.size());
        if (chunk.isEmpty())
            break;
        bytes += chunk;
    }
    if (bytes.size() > readLimit)
        throw ProfileFormatError("Invalid configuration size");
    const std::optional<QString> text = routes::decodeUtf8(bytes);
    if (!text)
        throw ProfileFormatError("Invalid UTF-8");
    return *text;
}

QList<ProxyProfile> routesOfText(const QString &text, bool subscription)
{
    try {
        return parseSubscription(text, subscription);
    } catch (const ProfileLineError &e) {
        throw std::runtime_error(
            QString("line %1: %2").arg(e.line).arg(QString::fromUtf8(e.what())).toStdString());
    }
}
