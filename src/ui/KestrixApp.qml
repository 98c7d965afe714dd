import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

// The root: theme and font. The host sets the window's size and shows it.
ApplicationWindow {
    id: app
    title: "Ferrowin Kestrix"
    width: 1260
    height: 865
    // The narrowest and lowest size at which no screen clips.
    minimumWidth: 560
    minimumHeight: 520
    color: Theme.page
    font.family: Theme.fontFamily

    Material.theme: Material.Light
    Material.primary: Theme.seed
    Material.accent: Theme.seed
    Material.background: Theme.surface
    Material.foreground: Theme.surfaceText

    KestrixHome {
        anchors.fill: parent
    }
}
