/*
 * Guesses a country code from free text such as a server name. declaredCountry tries the flag
 * symbols, then the fragment table, then the Persian names and bracketed codes, and stops at the
 * first hit. countryNames holds the one list behind the flag check and the last step, so a flag
 * for a country outside that list is passed over, while the fragment table carries its own codes
 * and isn't checked against it.
 */
#include "games/countries.h"

#include <QStringView>

#include <utility>

namespace {
constexpr char32_t firstIndicator = 0x1F1E6;
constexpr char32_t lastIndicator = 0x1F1FF;

// Searched in this order: a city before the country that holds another city's name.
const std::pair<const char16_t *, const char *> cities[] = {
    {u"frankfurt", "de"},    {u"germany", "de"},   {u"dubai", "ae"},    {u"warsaw", "pl"},
    {u"vienna", "at"},       {u"mumbai", "in"},    {u"chennai", "in"},  {u"amsterdam", "nl"},
    {u"netherlands", "nl"},  {u"stockholm", "se"}, {u"helsinki", "fi"}, {u"london", "gb"},
    {u"singapore", "sg"},    {u"hong kong", "hk"}, {u"tokyo", "jp"},    {u"seoul", "kr"},
    {u"istanbul", "tr"},     {u"turkey", "tr"},    {u"sydney", "au"},   {u"toronto", "ca"},
    {u"moscow", "ru"},       {u"paris", "fr"},     {u"miami", "us"},    {u"chicago", "us"},
    {u"seattle", "us"},      {u"madrid", "es"},    {u"milan", "it"},    {u"são paulo", "br"},
    {u"johannesburg", "za"},
};

// Compares exactly, so the code must already be lower case.
bool known(const QString &code)
{
    for (const Country &c : countryNames())
        if (c.code == code)
            return true;
    return false;
}
} // namespace

const QList<Country> &countryNames()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid for callers.
    static const QList<Country> list = {
        {QStringLiteral("ae"), QStringLiteral("امارات")},
        {QStringLiteral("at"), QStringLiteral("اتریش")},
        {QStringLiteral("au"), QStringLiteral("استرالیا")},
        {QStringLiteral("br"), QStringLiteral("برزیل")},
        {QStringLiteral("ca"), QStringLiteral("کانادا")},
        {QStringLiteral("ch"), QStringLiteral("سوئیس")},
        {QStringLiteral("cn"), QStringLiteral("چین")},
        {QStringLiteral("cz"), QStringLiteral("چک")},
        {QStringLiteral("de"), QStringLiteral("آلمان")},
        {QStringLiteral("es"), QStringLiteral("اسپانیا")},
        {QStringLiteral("fi"), QStringLiteral("فنلاند")},
        {QStringLiteral("fr"), QStringLiteral("فرانسه")},
        {QStringLiteral("gb"), QStringLiteral("بریتانیا")},
        {QStringLiteral("hk"), QStringLiteral("هنگ‌کنگ")},
        {QStringLiteral("id"), QStringLiteral("اندونزی")},
        {QStringLiteral("in"), QStringLiteral("هند")},
        {QStringLiteral("ir"), QStringLiteral("ایران")},
        {QStringLiteral("it"), QStringLiteral("ایتالیا")},
        {QStringLiteral("jp"), QStringLiteral("ژاپن")},
        {QStringLiteral("kr"), QStringLiteral("کرهٔ جنوبی")},
        {QStringLiteral("nl"), QStringLiteral("هلند")},
        {QStringLiteral("no"), QStringLiteral("نروژ")},
        {QStringLiteral("pl"), QStringLiteral("لهستان")},
        {QStringLiteral("ro"), QStringLiteral("رومانی")},
        {QStringLiteral("ru"), QStringLiteral("روسیه")},
        {QStringLiteral("sa"), QStringLiteral("عربستان")},
        {QStringLiteral("se"), QStringLiteral("سوئد")},
        {QStringLiteral("sg"), QStringLiteral("سنگاپور")},
        {QStringLiteral("tr"), QStringLiteral("ترکیه")},
        {QStringLiteral("tw"), QStringLiteral("تایوان")},
        {QStringLiteral("ua"), QStringLiteral("اوکراین")},
        {QStringLiteral("us"), QStringLiteral("آمریکا")},
        {QStringLiteral("vn"), QStringLiteral("ویتنام")},
        {QStringLiteral("za"), QStringLiteral("آفریقای جنوبی")},
    };
    return list;
}

std::optional<QString> declaredCountry(const QString &name)
{
    // Regional indicators lie outside the 16-bit range and take two QChars each; as UCS-4 one
    // symbol is one element.
    const QList<uint> points = name.toUcs4();
    for (qsizetype i = 0; i + 1 < points.size(); ++i) {
        const char32_t a = points[i];
        const char32_t b = points[i + 1];
        if (a < firstIndicator || a > lastIndicator || b < firstIndicator || b > lastIndicator)
            continue;
        // Each indicator's distance from the first gives its letter: U+1F1F3 U+1F1F1 are 13 and 11
        // places on, which makes "nl".
        const QString code = QString(QChar(char16_t(u'a' + (a - firstIndicator)))) +
                             QChar(char16_t(u'a' + (b - firstIndicator)));
        // A pair that spells no listed code, "be" for example, doesn't end the search; later pairs
        // and then the words still count.
        if (known(code))
            return code;
    }

    // Table order decides, not the position in the name: "London - Frankfurt" gives "de". A
    // fragment also beats a bracketed code, so "[nl] London" gives "gb".
    const QString lower = name.toLower();
    for (const auto &[fragment, code] : cities)
        if (lower.contains(QStringView(fragment)))
            return QString::fromLatin1(code);
    // The brackets keep two letters inside an ordinary word from matching. The name is already
    // lower case here, so "[NL]" works too.
    for (const Country &c : countryNames())
        if (lower.contains(c.name) || lower.contains(QString(QLatin1Char('[') + c.code + QLatin1Char(']'))))
            return c.code;
    return std::nullopt;
}
