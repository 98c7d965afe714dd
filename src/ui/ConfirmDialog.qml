import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrix

// Asks before an action: only "تأیید" runs it, and only while the dialog (and so its screen) exists.
Dialog {
    id: dialog
    objectName: "confirmDialog"

    property string text: "این کانفیگ حذف شود؟"
    property var pending: null

    signal confirmed()

    // Opens the question; `action` runs on confirmation.
    function ask(action) {
        pending = action
        open()
    }

    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    width: 400
    padding: 22
    topPadding: 6
    title: "تأیید اتصال"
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

    contentItem: Label {
        objectName: dialog.objectName + "Text"
        text: dialog.text
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignLeft
        LayoutMirroring.enabled: true
    }

    footer: DialogButtonBox {
        LayoutMirroring.enabled: true
        LayoutMirroring.childrenInherit: true
        Button {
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

    onAccepted: {
        const action = pending
        pending = null
        confirmed()
        if (action)
            action()
    }
    onRejected: pending = null
}
