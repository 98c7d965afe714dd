import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Kestrix

// What is new in the installed or offered version: one row per verified note.
Dialog {
    id: dialog
    objectName: "releaseNotesDialog"

    required property KestrixController controller

    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    title: controller.update.releaseTitle
    // A popup lives outside the home screen's item tree: each part mirrors itself.
    header: RowLayout {
        spacing: 10
        LayoutMirroring.enabled: true
        LayoutMirroring.childrenInherit: true
        IconImage {
            Layout.leftMargin: 24
            Layout.topMargin: 20
            source: Theme.icon("new-release")
            sourceSize: Qt.size(24, 24)
            color: Theme.seed
        }
        Label {
            Layout.topMargin: 20
            Layout.fillWidth: true
            text: dialog.title
            font.pixelSize: 20
            font.bold: true
            horizontalAlignment: Text.AlignLeft
        }
    }

    contentItem: ScrollView {
        LayoutMirroring.enabled: true
        LayoutMirroring.childrenInherit: true
        implicitWidth: 440
        implicitHeight: Math.min(notes.implicitHeight, 360)

        ColumnLayout {
            id: notes
            width: 440
            spacing: 10

            Label {
                objectName: "releaseNotesEmpty"
                visible: dialog.controller.update.releaseNotes.length === 0
                text: "جزئیات تغییرات برای این نسخه در دسترس نیست."
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignLeft
                Layout.fillWidth: true
            }
            Repeater {
                model: dialog.controller.update.releaseNotes
                delegate: RowLayout {
                    required property string modelData
                    spacing: 10
                    Layout.fillWidth: true
                    IconImage {
                        source: Theme.icon("check")
                        sourceSize: Qt.size(18, 18)
                        color: Theme.noticeText[1]
                        Layout.alignment: Qt.AlignTop
                    }
                    Label {
                        text: Bidi.line(modelData)
                        wrapMode: Text.Wrap
                        horizontalAlignment: Text.AlignLeft
                        Layout.fillWidth: true
                    }
                }
            }
        }
    }

    footer: DialogButtonBox {
        LayoutMirroring.enabled: true
        LayoutMirroring.childrenInherit: true
        Button {
            objectName: "releaseNotesClose"
            text: "بستن"
            flat: true
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
        }
    }
}
