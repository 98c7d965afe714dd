import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import Kestrix

// A country flag, 40 × 28 with rounded corners, named in its tooltip; a globe without a code.
Item {
    id: flag
    objectName: "routeFlag"

    property string code
    readonly property string countryName: Countries.name(code)

    implicitWidth: 40
    implicitHeight: 28
    Accessible.role: Accessible.Graphic
    Accessible.name: countryName

    IconImage {
        anchors.centerIn: parent
        visible: flag.code === ""
        source: Theme.icon("globe")
        sourceSize: Qt.size(24, 24)
        color: Theme.muted
    }
    Rectangle {
        anchors.fill: parent
        visible: flag.code !== ""
        radius: 5
        color: Theme.tint
    }
    // The flag fills its frame and takes its rounded corners.
    RoundedImage {
        objectName: "flagImage"
        anchors.fill: parent
        visible: flag.code !== ""
        radius: 5
        source: flag.code !== "" ? "assets/flags/" + flag.code + ".svg" : ""
    }
    HoverHandler { id: hover }
    ToolTip.visible: hover.hovered
    ToolTip.text: countryName
}
