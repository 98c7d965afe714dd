import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Kestrix

// Adding routes: pasted text, a file or an HTTPS subscription becomes a preview, which is then saved.
Dialog {
    id: dialog
    objectName: "importDialog"

    required property KestrixController controller
    readonly property ProfileImport model: importState

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: 460
    modal: true
    // While a step works, Escape is ignored: the preview it reads or the count it saves is not lost.
    closePolicy: importState.working ? Popup.NoAutoClose : Popup.CloseOnEscape
    title: "افزودن مسیر اتصال"

    ProfileImport {
        id: importState
        controller: dialog.controller
        onSaved: dialog.close()
    }

    FileDialog {
        id: fileChooser
        onAccepted: importState.readFile(selectedFile.toString())
    }

    header: Label {
        text: dialog.title
        font.pixelSize: 20
        font.bold: true
        padding: 24
        bottomPadding: 0
        horizontalAlignment: Text.AlignLeft
        LayoutMirroring.enabled: true
    }

    contentItem: ColumnLayout {
        LayoutMirroring.enabled: true
        LayoutMirroring.childrenInherit: true
        spacing: 12

        ColumnLayout {
            visible: !importState.hasPreview
            spacing: 12
            Layout.fillWidth: true

            SegmentedChoice {
                objectName: "importSource"
                firstText: "لینک یا فایل"
                secondText: "اشتراک HTTPS"
                value: importState.subscription
                enabled: !importState.working
                onChosen: value => importState.subscription = value
            }
            Label {
                text: importState.subscription ? "آدرس اشتراک HTTPS" : "لینک، چند لینک یا JSON خروجی Xray"
                color: Theme.muted
                font.pixelSize: 13
                horizontalAlignment: Text.AlignLeft
                Layout.fillWidth: true
            }
            ScrollView {
                Layout.fillWidth: true
                Layout.preferredHeight: importState.subscription ? 46 : 132
                TextArea {
                    id: input
                    objectName: "importText"
                    text: importState.text
                    enabled: !importState.working
                    wrapMode: importState.subscription ? TextEdit.NoWrap : TextEdit.WrapAnywhere
                    inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText | Qt.ImhSensitiveData
                    LayoutMirroring.enabled: false
                    horizontalAlignment: TextEdit.AlignLeft
                    leftPadding: 12
                    rightPadding: 12
                    background: Rectangle {
                        radius: Theme.fieldRadius
                        color: Theme.field
                        border.color: input.activeFocus ? Theme.seed : Theme.outline
                        border.width: input.activeFocus ? 2 : 1
                    }
                    onTextChanged: importState.text = text
                    Keys.onReturnPressed: event => {
                        if (importState.subscription)
                            importState.submit()
                        else
                            event.accepted = false
                    }
                }
            }
            Flow {
                spacing: 8
                Layout.fillWidth: true
                Button {
                    objectName: "pasteButton"
                    text: "چسباندن"
                    flat: true
                    enabled: !importState.working
                    onClicked: importState.pasteClipboard()
                }
                Button {
                    objectName: "fileButton"
                    visible: !importState.subscription
                    text: "انتخاب فایل"
                    flat: true
                    enabled: !importState.working
                    onClicked: fileChooser.open()
                }
            }
            Label {
                objectName: "importProtocols"
                text: Bidi.line("VLESS، VMess، Trojan، Shadowsocks، SOCKS5 و HTTP")
                color: Theme.muted
                font.pixelSize: 12
                horizontalAlignment: Text.AlignLeft
                Layout.fillWidth: true
            }
        }

        ColumnLayout {
            objectName: "importPreview"
            visible: importState.hasPreview
            spacing: 6
            Layout.fillWidth: true

            Label {
                text: "کانفیگ\u200cهای سازگار برای افزودن (تا ۲۰ مورد)"
                font.bold: true
                horizontalAlignment: Text.AlignLeft
                Layout.fillWidth: true
            }
            ListView {
                id: rows
                objectName: "previewList"
                model: importState.preview
                spacing: 4
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                implicitHeight: Math.min(contentHeight, 300)
                Layout.fillWidth: true
                ScrollBar.vertical: ScrollBar {}
                delegate: RowLayout {
                    required property var modelData
                    required property int index
                    objectName: "previewRow" + index
                    width: ListView.view.width
                    spacing: 10
                    Label {
                        objectName: "previewName"
                        text: Bidi.line(modelData.name)
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        horizontalAlignment: Text.AlignLeft
                        Layout.fillWidth: true
                    }
                    Label {
                        text: modelData.protocol
                        color: Theme.muted
                        font.bold: true
                    }
                }
            }
        }

        Label {
            objectName: "importError"
            visible: text !== ""
            text: importState.error
            color: Theme.poor
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignLeft
            Layout.fillWidth: true
        }
    }

    footer: DialogButtonBox {
        LayoutMirroring.enabled: true
        Button {
            objectName: "importSubmit"
            text: importState.hasPreview ? "ذخیرهٔ کانفیگ\u200cها" : "پیش\u200cنمایش"
            highlighted: true
            enabled: !importState.working
            onClicked: importState.submit()
        }
        Button {
            objectName: "importCancel"
            text: "انصراف"
            flat: true
            enabled: !importState.working
            onClicked: dialog.close()
        }
    }
}
