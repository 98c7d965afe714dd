#include "ui/screen_setup.h"

#include <QFontDatabase>
#include <QQuickStyle>

void setUpKestrixUi()
{
    QQuickStyle::setStyle(QStringLiteral("Material"));
    for (const char *weight : {"Regular", "Medium", "Bold"})
        QFontDatabase::addApplicationFont(
            QStringLiteral(":/Kestrix/fonts/Vazirmatn-%1.ttf").arg(QLatin1String(weight)));
}
