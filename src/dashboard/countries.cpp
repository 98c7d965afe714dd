/*
 * Looks up names and codes in the one table behind countryNames(), whose order countryCodes keeps.
 */
#include "dashboard/countries.h"

#include "games/countries.h"

QString countryName(const QString &code)
{
    for (const Country &c : countryNames())
        if (c.code == code)
            return c.name;
    return QStringLiteral("کشور مشخص نشده");
}

QStringList countryCodes()
{
    QStringList codes;
    for (const Country &c : countryNames())
        codes.append(c.code);
    return codes;
}
