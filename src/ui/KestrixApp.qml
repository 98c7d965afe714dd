import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Kestrix

// The root: theme and font. The host sets the window's size and shows it. The first frame holds only
// the splash; the home screen (and with it the controller) is made once that frame is on screen.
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

    readonly property Item home: homeLoader.item

    // The splash of the home's main area, until the controller is ready; then it cross-fades with the
    // account gate or the workspace.
    FadeLoader {
        objectName: "splashArea"
        x: 0
        y: app.home ? app.home.mainArea.y : Theme.headerHeight
        width: parent.width
        height: app.home ? app.home.mainArea.height : parent.height - Theme.headerHeight
        shown: !app.home || !app.home.ready
        duration: app.home ? app.home.motion : Theme.motion
        sourceComponent: Splash {
            motion: app.home ? app.home.motion : Theme.motion
        }
    }

    Loader {
        id: homeLoader
        objectName: "homeLoader"
        anchors.fill: parent
        active: false
        asynchronous: true
        source: "KestrixHome.qml"
    }

    Connections {
        target: app
        enabled: !homeLoader.active
        function onFrameSwapped() {
            homeLoader.active = true
        }
    }
}
