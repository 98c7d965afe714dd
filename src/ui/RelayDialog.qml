import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrix

// The official Steam relays of a game: a progress indicator while they load, then one row per relay;
// choosing a row selects and measures it.
Dialog {
    id: relayDialog
    objectName: "relayDialog"

    required property GamesScreen screen

    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    title: "رله‌های رسمی Steam"
    header: Label {
        objectName: "relayDialogTitle"
        text: relayDialog.title
        font.pixelSize: 20
        font.bold: true
        padding: 22
        bottomPadding: 8
        horizontalAlignment: Text.AlignLeft
        LayoutMirroring.enabled: true
    }
    contentItem: Item {
        implicitWidth: 500
        implicitHeight: 355
        LayoutMirroring.enabled: true
        LayoutMirroring.childrenInherit: true
        BusyIndicator {
            anchors.centerIn: parent
            visible: relayDialog.screen.relaysLoading
        }
        Label {
            objectName: "relaysMissing"
            anchors.centerIn: parent
            visible: !relayDialog.screen.relaysLoading && relayDialog.screen.relayChoices.length === 0
            text: "فهرست عمومی رله‌ها در دسترس نیست."
        }
        ListView {
            objectName: "relayChoices"
            anchors.fill: parent
            visible: !relayDialog.screen.relaysLoading && relayDialog.screen.relayChoices.length > 0
            clip: true
            model: relayDialog.screen.relayChoices
            delegate: ItemDelegate {
                id: row
                required property var modelData
                required property int index
                objectName: "relayChoice" + index
                width: ListView.view.width
                contentItem: Column {
                    Label {
                        objectName: "relayChoiceName"
                        width: parent.width
                        text: Bidi.line(row.modelData.name)
                        font.bold: true
                        horizontalAlignment: Text.AlignLeft
                    }
                    Label {
                        objectName: "relayChoiceHost"
                        width: parent.width
                        text: Bidi.line(row.modelData.host)
                        color: Theme.muted
                        horizontalAlignment: Text.AlignLeft
                    }
                }
                onClicked: {
                    relayDialog.close()
                    relayDialog.screen.chooseRelay(row.modelData)
                }
            }
        }
    }
    footer: DialogButtonBox {
        LayoutMirroring.enabled: true
        LayoutMirroring.childrenInherit: true
        Button {
            objectName: "relayDialogClose"
            text: "بستن"
            flat: true
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
        }
    }
}
