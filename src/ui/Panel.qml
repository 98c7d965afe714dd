import QtQuick
import QtQuick.Layouts

// A card with a rounded border; its children are stacked and stretched to full width. A
// highlighted panel has the primary colour as border and a warm tint as background.
Rectangle {
    id: panel

    property bool highlighted: false
    default property alias content: column.data

    radius: 15
    color: highlighted ? Theme.highlightBackground : Theme.surface
    border.color: highlighted ? Theme.seed : Theme.outline
    border.width: 1
    implicitWidth: column.implicitWidth + 36
    implicitHeight: column.implicitHeight + 36

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 18
        spacing: 14
    }
}
