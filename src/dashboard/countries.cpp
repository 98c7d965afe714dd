#include "dashboard/countries.h"

#include <array>
#include <utility>

namespace {
using Country = std::pair<const char *, const char *>;

// The zero-width non-joiner of "هنگ‌کنگ" is part of its spelling.
constexpr std::array<Country, 34> countries{{
    {"ae", "امارات"},   {"at", "اتریش"},
    {"au", "استرالیا"}, {"br", "برزیل"},
    {"ca", "کانادا"},   {"ch", "سوئیس"},
    {"cn", "چین"},      {"cz", "چک"},
    {"de", "آلمان"},    {"es", "اسپانیا"},
    {"fi", "فنلاند"},   {"fr", "فرانسه"},
    {"gb", "بریتانیا"}, {"hk", "هنگ‌کنگ"},
    {"id", "اندونزی"},  {"in", "هند"},
    {"ir", "ایران"},    {"it", "ایتالیا"},
    {"jp", "ژاپن"},     {"kr", "کرهٔ جنوبی"},
    {"nl", "هلند"},     {"no", "نروژ"},
    {"pl", "لهستان"},   {"ro", "رومانی"},
    {"ru", "روسیه"},    {"sa", "عربستان"},
    {"se", "سوئد"},     {"sg", "سنگاپور"},
    {"tr", "ترکیه"},    {"tw", "تایوان"},
    {"ua", "اوکراین"},  {"us", "آمریکا"},
    {"vn", "ویتنام"},   {"za", "آفریقای جنوبی"},
}};
} // namespace

QString countryName(const QString &code)
{
    for (const auto &[key, name] : countries)
        if (code == QLatin1String(key))
            return QString::fromUtf8(name);
    return QStringLiteral("کشور مشخص نشده");
}

QStringList countryCodes()
{
    QStringList codes;
    for (const auto &entry : countries)
        codes.append(QString::fromLatin1(entry.first));
    return codes;
}
