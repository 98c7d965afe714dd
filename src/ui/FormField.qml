import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrix

// A labelled text field in the theme's fill and rounded outline.
ColumnLayout {
    id: formField

    property string label
    property alias field: input
    property alias text: input.text
    property bool leftToRight: false

    signal edited(string text)
    signal accepted()

    spacing: 6
    Layout.fillWidth: true

    Label {
        id: caption
        objectName: formField.objectName + "Label"
        text: Bidi.line(formField.label)
        color: Theme.muted
        font.pixelSize: 13
        horizontalAlignment: Text.AlignLeft
        Layout.fillWidth: true
    }
    TextField {
        id: input
        objectName: formField.objectName + "Input"
        Layout.fillWidth: true
        LayoutMirroring.enabled: !formField.leftToRight
        // The start side: the right in a right-to-left field (mirrored), the left otherwise.
        horizontalAlignment: TextInput.AlignLeft
        leftPadding: 14
        rightPadding: 14
        topPadding: 10
        bottomPadding: 10
        opacity: enabled ? 1 : 0.6
        background: Rectangle {
            radius: Theme.fieldRadius
            color: Theme.field
            border.color: input.activeFocus ? Theme.seed : Theme.outline
            border.width: input.activeFocus ? 2 : 1
        }
        onTextEdited: formField.edited(text)
        onAccepted: formField.accepted()
    }
}
