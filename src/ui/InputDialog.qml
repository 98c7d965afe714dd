import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrix

// The general input dialog: one single-line field per label. "تأیید" gives every value trimmed,
// "انصراف" gives nothing. The first field is right to left, the others left to right.
Dialog {
    id: dialog
    objectName: "inputDialog"

    property var labels: []
    property var initial: []

    signal confirmed(var values)
    signal cancelled()

    // Opens the dialog with a new title and fields.
    function ask(newTitle, newLabels, newInitial) {
        title = newTitle
        labels = newLabels
        initial = newInitial ?? []
        open()
    }

    function values() {
        const list = []
        for (let i = 0; i < fields.count; ++i)
            list.push(fields.itemAt(i).text.trim())
        return list
    }

    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    width: 480
    padding: 22
    topPadding: 6
    closePolicy: Popup.CloseOnEscape

    header: Label {
        text: dialog.title
        font.pixelSize: 20
        font.bold: true
        padding: 22
        bottomPadding: 8
        horizontalAlignment: Text.AlignLeft
        LayoutMirroring.enabled: true
    }

    contentItem: ColumnLayout {
        spacing: 12
        LayoutMirroring.enabled: true
        LayoutMirroring.childrenInherit: true

        Repeater {
            id: fields
            model: dialog.labels
            delegate: FormField {
                required property int index
                required property string modelData
                objectName: dialog.objectName + "Field" + index
                label: modelData
                leftToRight: index > 0
                text: dialog.initial[index] ?? ""
                onAccepted: confirm.clicked()
            }
        }
    }

    footer: DialogButtonBox {
        LayoutMirroring.enabled: true
        LayoutMirroring.childrenInherit: true
        Button {
            id: confirm
            objectName: dialog.objectName + "Confirm"
            text: "تأیید"
            highlighted: true
            DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
        }
        Button {
            objectName: dialog.objectName + "Cancel"
            text: "انصراف"
            flat: true
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
        }
    }

    onAccepted: confirmed(values())
    onRejected: cancelled()
}
