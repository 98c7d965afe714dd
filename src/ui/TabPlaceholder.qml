import QtQuick
import QtQuick.Layouts

// A tab whose screen is not built yet: only its heading.
ColumnLayout {
    property alias title: hero.title

    Hero {
        id: hero
        Layout.fillWidth: true
    }
}
