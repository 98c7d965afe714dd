import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// One line of a settings panel: title and optional subtitle, with its control at the end.
RowLayout {
    id: row

    property string title
    property string subtitle
    default property alias control: slot.data

    spacing: 16
    Layout.fillWidth: true

    ColumnLayout {
        spacing: 2
        Layout.fillWidth: true

        Label {
            text: row.title
            font.bold: true
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignLeft
            Layout.fillWidth: true
        }
        Label {
            text: row.subtitle
            visible: text !== ""
            color: Theme.muted
            font.pixelSize: 12
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignLeft
            Layout.fillWidth: true
        }
    }
    Item {
        id: slot
        implicitWidth: childrenRect.width
        implicitHeight: childrenRect.height
    }
}
