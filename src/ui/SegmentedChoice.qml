import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A two-part selector: the first part stands for false, the second for true.
Rectangle {
    id: choice

    property bool value: false
    property string firstText
    property string secondText
    property string firstIcon
    property string secondIcon

    signal chosen(bool value)

    radius: Theme.fieldRadius
    color: Theme.field
    border.color: Theme.outline
    implicitHeight: 46
    opacity: enabled ? 1 : 0.6
    Layout.fillWidth: true

    RowLayout {
        anchors.fill: parent
        anchors.margins: 4
        spacing: 4

        Repeater {
            model: [
                { text: choice.firstText, icon: choice.firstIcon, value: false },
                { text: choice.secondText, icon: choice.secondIcon, value: true }
            ]
            delegate: Button {
                required property var modelData
                required property int index
                objectName: choice.objectName + "Part" + index
                readonly property bool selected: choice.value === modelData.value
                text: modelData.text
                icon.source: modelData.icon !== "" ? Theme.icon(modelData.icon) : ""
                icon.width: 18
                icon.height: 18
                flat: !selected
                highlighted: selected
                enabled: choice.enabled
                font.capitalization: Font.MixedCase
                Layout.fillWidth: true
                Layout.fillHeight: true
                topInset: 0
                bottomInset: 0
                onClicked: if (!selected) choice.chosen(modelData.value)
            }
        }
    }
}
