#pragma once

#include "routes/proxy_profiles.h"

#include <QList>
#include <QString>

// The text of route input: a file, or standard input for "-". More bytes than 128000 characters can take
// in UTF-8 are refused unread, and the bytes must be strict UTF-8. Throws std::runtime_error when the
// source cannot be read, ProfileFormatError ("Invalid configuration size", "Invalid UTF-8") when it is
// refused.
QString readInputText(const QString &source);

// The routes of input text, read as ProxyProfile::parseSubscription reads it; a refused link is named by
// its line ("line 3: ...") in the error thrown.
QList<ProxyProfile> routesOfText(const QString &text, bool subscription);
