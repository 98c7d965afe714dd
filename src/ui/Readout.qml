import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Kestrix

// Icon and caption, and below them a value with its unit in the readout's colour ("—" without one).
ColumnLayout {
    id: readout

    property string iconName
    property string caption
    property string value: "—"
    property color tone: Theme.surfaceText

    spacing: 4
    Layout.fillWidth: true

    RowLayout {
        spacing: 6
        IconImage {
            source: Theme.icon(readout.iconName)
            sourceSize: Qt.size(18, 18)
            color: readout.tone
        }
        Label {
            text: readout.caption
            color: Theme.muted
        }
    }
    Label {
        objectName: "readoutValue"
        text: Bidi.line(readout.value)
        color: readout.tone
        font.pixelSize: 24
        font.bold: true
        horizontalAlignment: Text.AlignLeft
        Layout.fillWidth: true
    }
}
