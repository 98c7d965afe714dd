/*
 * Turns JSON values into bytes sealed by the host and back, and keeps them in state files. Writing
 * dumps the value, has the host seal it and then writes the result; reading goes the other way and
 * checks the plain bytes before parsing. Both directions go through one helper that reduces a host
 * failure to "no value". Since the object may go while a coroutine waits, references and the
 * lifetime are copied into locals before the first suspension.
 */
#include "core/sealed_files.h"

#include "channel/method_channel.h"
#include "logging/categories.h"
#include "logging/failure.h"

#include <QStringDecoder>

namespace {
// A refusal, a missing handler, an answer of another type and empty bytes all come back as no
// value; only the first two are logged.
QCoro::Task<std::optional<QByteArray>>
hostCall(const MethodChannel *channel, QString method, QByteArray bytes)
{
    const ChannelValue arguments = ChannelValue::Map{{"bytes", bytes}};
    ChannelValue answer;
    try {
        answer = co_await channel->invokeMethod(method, arguments);
    } catch (const PlatformError &e) {
        qCWarning(lcCore, "host refused to %s: %s", qUtf8Printable(method), qUtf8Printable(failureText(e)));
    } catch (const MissingImplementationError &e) {
        qCWarning(lcCore, "host cannot %s: %s", qUtf8Printable(method), qUtf8Printable(failureText(e)));
    }
    if (!answer.isBytes() || answer.toBytes().isEmpty())
        co_return std::nullopt;
    co_return answer.toBytes();
}

bool strictUtf8(const QByteArray &bytes)
{
    // Stateless makes a sequence cut off at the end count as an error instead of being held for
    // more input.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    return !decoder.hasError();
}
} // namespace

SealedFiles::SealedFiles(StateFiles &stateFiles, const MethodChannel &host, Lifetime filesExist)
    : files(stateFiles), channel(host), existence(std::move(filesExist))
{
}

QCoro::Task<QByteArray> SealedFiles::seal(nlohmann::ordered_json value)
{
    const std::optional<QByteArray> sealed =
        co_await hostCall(&channel, QStringLiteral("protect"), QByteArray::fromStdString(value.dump()));
    if (!sealed)
        throw ProtectionError();
    co_return *sealed;
}

QCoro::Task<> SealedFiles::protect(QString name, nlohmann::ordered_json value)
{
    // From here on no member is used after a suspension; seal reads its member before it suspends.
    StateFiles &target = files;
    const Lifetime exists = existence;
    const QByteArray sealed = co_await seal(std::move(value));
    // Tested after sealing, because the target may have gone meanwhile.
    if (!exists)
        throw FileError("State files closed");
    co_await target.write(name, sealed);
}

QCoro::Task<std::optional<nlohmann::ordered_json>> SealedFiles::unprotect(QString name)
{
    const MethodChannel &host = channel;
    const Lifetime exists = existence;
    const std::optional<QByteArray> sealed = co_await files.read(name);
    if (!sealed || !exists)
        co_return std::nullopt;
    const std::optional<QByteArray> plain = co_await hostCall(&host, QStringLiteral("unprotect"), *sealed);
    if (!plain)
        co_return std::nullopt;
    if (!strictUtf8(*plain))
        throw SealedFormatError("Invalid UTF-8");
    try {
        co_return nlohmann::ordered_json::parse(plain->begin(), plain->end());
    } catch (const nlohmann::ordered_json::exception &) {
        // The reader's own message quotes the text, which is secret.
        throw SealedFormatError("Invalid JSON");
    }
}
