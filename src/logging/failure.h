#pragma once

#include <QString>

#include <exception>

// What a log line says of a failure: "<type>: <message>". The message is the exception's own short
// text, which never carries a secret (no body, token, password, route credential or URL query).
QString failureText(const std::exception &failure);
// The type alone, for a failure whose message may quote what it read.
QString failureType(const std::exception &failure);
QString failureText(const std::exception_ptr &failure);
// The exception being handled; call it inside a catch block.
QString currentFailure();

// A failure that comes back on a cadence (a monitor pass, a dashboard probe) is logged when it first
// happens and again only when its text changes or after a success.
class RepeatedFailure
{
public:
    // True when `text` is not the failure noted last: log it then.
    bool isNew(const QString &text)
    {
        if (text == last)
            return false;
        last = text;
        return true;
    }
    void clear() { last.clear(); }

private:
    QString last;
};
