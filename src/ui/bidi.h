#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

// A line of a right-to-left screen whose first strong character is Latin, made to read right to left:
// a sentence with Latin words starts with a right-to-left mark; a Latin value alone (a name, a host, a
// figure with its unit) is held left to right inside the right-to-left line, so its own order and the
// brackets at its ends stay as typed. Any other text comes back unchanged.
QString rightToLeftLine(const QString &text);

class Bidi : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;
    Q_INVOKABLE QString line(const QString &text) const { return rightToLeftLine(text); }
};
