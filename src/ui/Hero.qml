import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The header of a tab: title, subtitle and an optional action beside the text (below it when narrow).
GridLayout {
    id: hero

    property string title
    property string subtitle
    default property alias action: actionSlot.data

    columns: width >= 760 ? 2 : 1
    // The text's own limit must not cap the header: the action goes beside the text when there is room.
    Layout.maximumWidth: Number.POSITIVE_INFINITY
    columnSpacing: 16
    rowSpacing: 12

    ColumnLayout {
        spacing: 6
        Layout.fillWidth: true
        Layout.maximumWidth: 535

        Label {
            objectName: "heroTitle"
            text: hero.title
            font.pixelSize: 27
            font.bold: true
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignLeft
            Layout.fillWidth: true
        }
        Label {
            text: hero.subtitle
            visible: text !== ""
            color: Theme.muted
            lineHeight: 1.65
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignLeft
            Layout.fillWidth: true
        }
    }
    RowLayout {
        id: actionSlot
        visible: children.length > 0
        Layout.alignment: Qt.AlignVCenter | Qt.AlignRight
    }
}
