import QtQuick
import QtQuick.Controls

// Shown while the controller loads: the brand mark, fading in while it grows to full size.
Item {
    id: splash
    objectName: "splash"

    property int motion: Theme.motion

    Column {
        id: mark
        objectName: "splashMark"
        anchors.centerIn: parent
        spacing: 18
        opacity: 0
        scale: 0.9

        Image {
            anchors.horizontalCenter: parent.horizontalCenter
            source: "assets/brand/kestrix.png"
            sourceSize: Qt.size(144, 144)
            asynchronous: true
            width: 144
            height: 144
        }
        Label {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "آماده‌سازی Kestrix…"
            font.pixelSize: 16
            color: Theme.muted
        }
    }

    ParallelAnimation {
        running: true
        NumberAnimation {
            target: mark
            property: "opacity"
            to: 1
            duration: splash.motion
            easing.type: Easing.OutCubic
        }
        NumberAnimation {
            target: mark
            property: "scale"
            to: 1
            duration: splash.motion
            easing.type: Easing.OutCubic
        }
    }
}
