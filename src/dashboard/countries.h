#pragma once

#include <QString>
#include <QStringList>

// The Persian name of a two-letter country code, or the "country not specified" text when the code
// is empty or unknown.
QString countryName(const QString &code);
// Every code that has a name, in alphabetical order.
QStringList countryCodes();
