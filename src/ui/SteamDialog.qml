import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrix

// Sign-in with Steam through the browser. Its content, and with it the sign-in's listener and
// requests, exists only while the dialog is open.
Dialog {
    id: dialog
    objectName: "steamDialog"

    required property KestrixController controller

    signal signedIn(string session)

    modal: true
    width: 400
    padding: 22
    topPadding: 6
    anchors.centerIn: Overlay.overlay
    closePolicy: Popup.CloseOnEscape
    title: "ورود با Steam"

    header: Label {
        objectName: "steamDialogTitle"
        text: dialog.title
        font.pixelSize: 20
        font.bold: true
        padding: 22
        bottomPadding: 8
        horizontalAlignment: Text.AlignLeft
        LayoutMirroring.enabled: true
    }

    contentItem: Loader {
        id: body
        active: dialog.visible
        sourceComponent: ColumnLayout {
            spacing: 14
            LayoutMirroring.enabled: true
            LayoutMirroring.childrenInherit: true

            SteamSignIn {
                id: flow
                objectName: "steamSignIn"
                workbench: dialog.controller.workbench
                Component.onCompleted: start()
                onFinished: {
                    dialog.signedIn(sessionJson())
                    dialog.close()
                }
            }

            Label {
                objectName: "steamWaiting"
                visible: !flow.pending && flow.error === ""
                text: "ورود Steam را در مرورگر کامل کن و به برنامه برگرد."
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignLeft
                Layout.fillWidth: true
            }
            SegmentedChoice {
                objectName: "steamAccountChoice"
                visible: flow.pending
                firstText: "ساخت حساب"
                secondText: "حساب دارم"
                value: flow.hasAccount
                enabled: !flow.busy
                onChosen: value => flow.hasAccount = value
            }
            FormField {
                objectName: "steamPhoneField"
                visible: flow.pending
                label: "شمارهٔ موبایل"
                leftToRight: true
                text: flow.phone
                field.readOnly: flow.codeRequested
                field.enabled: !flow.busy
                field.inputMethodHints: Qt.ImhDialableCharactersOnly
                onEdited: text => flow.phone = text
                onAccepted: flow.submit()
            }
            FormField {
                objectName: "steamCodeField"
                visible: flow.pending && flow.codeRequested
                label: "کد پیامک"
                leftToRight: true
                text: flow.code
                field.enabled: !flow.busy
                field.inputMethodHints: Qt.ImhDigitsOnly
                onEdited: text => flow.code = text
                onAccepted: flow.submit()
            }
            Button {
                objectName: "steamChangeNumber"
                visible: flow.pending && flow.codeRequested
                text: "تغییر شماره یا دریافت دوبارهٔ کد"
                flat: true
                enabled: !flow.busy
                Layout.alignment: Qt.AlignHCenter
                onClicked: flow.changeNumber()
            }
            ProgressBar {
                objectName: "steamProgress"
                visible: flow.busy
                indeterminate: true
                Layout.fillWidth: true
            }
            Label {
                objectName: "steamError"
                visible: flow.error !== ""
                text: Bidi.line(flow.error)
                color: Theme.noticeText[3]
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignLeft
                Layout.fillWidth: true
            }
            RowLayout {
                spacing: 8
                Layout.fillWidth: true
                Layout.topMargin: 6

                Button {
                    objectName: "steamSubmit"
                    visible: flow.pending
                    highlighted: true
                    enabled: !flow.busy
                    font.capitalization: Font.MixedCase
                    text: !flow.codeRequested ? "ارسال کد تأیید" : (flow.hasAccount ? "اتصال و ورود" : "ثبت‌نام و ورود")
                    onClicked: flow.submit()
                }
                Item {
                    Layout.fillWidth: true
                }
                Button {
                    objectName: "steamClose"
                    text: "بستن"
                    flat: true
                    onClicked: dialog.close()
                }
            }
        }
    }
}
