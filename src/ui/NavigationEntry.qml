import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Kestrix

// One entry of the workspace navigation: icon and label; the selected one on a tinted background.
AbstractButton {
    id: entry

    property string iconName
    property bool selected: false
    property int motion: Theme.motion

    implicitWidth: row.implicitWidth + 28
    implicitHeight: 46
    hoverEnabled: true
    Accessible.role: Accessible.PageTab

    background: Rectangle {
        radius: 12
        color: entry.selected ? Theme.tint : entry.hovered ? Qt.rgba(0.34, 0.27, 0.23, 0.06) : "transparent"
        Behavior on color {
            ColorAnimation { duration: entry.motion }
        }
    }

    contentItem: Item {
        RowLayout {
            id: row
            anchors.verticalCenter: parent.verticalCenter
            anchors.left: parent.left
            anchors.leftMargin: 14
            spacing: 10

            IconImage {
                source: Theme.icon(entry.iconName)
                sourceSize: Qt.size(21, 21)
                color: entry.selected ? Theme.seed : Theme.muted
            }
            Label {
                objectName: entry.objectName + "Label"
                text: Bidi.line(entry.text)
                font.pixelSize: 14
                font.bold: entry.selected
                color: entry.selected ? Theme.seed : Theme.surfaceText
            }
        }
    }
}
