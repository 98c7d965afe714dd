#pragma once

#include <QList>
#include <QString>

#include <optional>

// A country a server or route may be in: its two-letter lower-case code and its Persian name.
struct Country
{
    QString code;
    QString name;
};

// The countries the program can show, in the order the screens list them.
const QList<Country> &countryNames();

// The country a server or route name points to: a flag symbol first, then a city or country word, then a
// Persian country name or a code in square brackets ("[nl]"). None without any of these.
std::optional<QString> declaredCountry(const QString &name);
