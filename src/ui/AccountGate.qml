import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrix

// Shown when the controller is ready and no account is signed in: sign-in and registration by email
// and password, by mobile number and SMS code, or with Steam through the browser. The form checks
// what was typed; results and errors appear in the notice banner.
Item {
    id: gate
    objectName: "accountGate"

    required property KestrixController controller
    readonly property bool busy: controller.workbench.busy

    AccountForm {
        id: form
        objectName: "accountForm"
        account: gate.controller.account
        workbench: gate.controller.workbench
    }

    SteamDialog {
        id: steamDialog
        controller: gate.controller
        onSignedIn: session => gate.controller.account.loginWithSteam(session)
    }

    ScrollView {
        anchors.fill: parent
        contentWidth: availableWidth
        clip: true

        Item {
            width: parent.width
            implicitHeight: card.implicitHeight + 48

            Panel {
                id: card
                objectName: "accountCard"
                anchors.horizontalCenter: parent.horizontalCenter
                y: 24
                width: Math.min(parent.width - 32, 480)

                Image {
                    objectName: "gateBrand"
                    source: "assets/brand/kestrix.png"
                    sourceSize: Qt.size(82, 82)
                    Layout.preferredWidth: 82
                    Layout.preferredHeight: 82
                    Layout.alignment: Qt.AlignLeft
                }
                Label {
                    objectName: "gateTitle"
                    text: form.registerMode ? "ساخت حساب Ferrowin" : "ورود به Ferrowin"
                    font.pixelSize: 24
                    font.bold: true
                    horizontalAlignment: Text.AlignLeft
                    Layout.fillWidth: true
                }
                Label {
                    objectName: "gateSubtitle"
                    text: form.registerMode ? "حسابی که اینجا می‌سازی در سایت Ferrowin هم قابل استفاده است."
                                            : "با حساب مشترک Ferrowin به داشبورد و پروفایل‌های اتصال دسترسی پیدا کن."
                    color: Theme.muted
                    lineHeight: 1.5
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignLeft
                    Layout.fillWidth: true
                }
                SegmentedChoice {
                    objectName: "gateSelector"
                    firstText: "ایمیل"
                    firstIcon: "mail"
                    secondText: "پیامک"
                    secondIcon: "sms"
                    value: form.smsMode
                    enabled: !gate.busy
                    onChosen: value => form.smsMode = value
                }
                FormField {
                    objectName: "usernameField"
                    visible: form.registerMode
                    label: "نام کاربری"
                    leftToRight: true
                    text: form.username
                    field.enabled: !gate.busy && !form.codeSent
                    onEdited: text => form.username = text
                }
                FormField {
                    objectName: "identifierField"
                    label: form.smsMode ? "شمارهٔ موبایل" : "ایمیل"
                    leftToRight: true
                    text: form.identifier
                    field.enabled: !gate.busy && !form.codeSent
                    field.inputMethodHints: form.smsMode ? Qt.ImhDialableCharactersOnly : Qt.ImhEmailCharactersOnly
                    onEdited: text => form.identifier = text
                }
                FormField {
                    objectName: "secretField"
                    visible: !form.smsMode || form.codeSent
                    label: form.smsMode ? "کد پنج‌رقمی" : "رمز عبور"
                    leftToRight: true
                    text: form.secret
                    field.enabled: !gate.busy
                    field.echoMode: form.smsMode ? TextInput.Normal : TextInput.Password
                    field.passwordCharacter: "•"
                    field.inputMethodHints: form.smsMode ? Qt.ImhDigitsOnly : Qt.ImhSensitiveData
                    onEdited: text => form.secret = text
                    onAccepted: if (!gate.busy) form.submit()
                }
                Button {
                    objectName: "submitButton"
                    readonly property bool asksForCode: form.smsMode && !form.codeSent
                    text: asksForCode ? "ارسال کد پیامکی" : (form.registerMode ? "ثبت‌نام و ورود" : "ورود به Kestrix")
                    icon.source: Theme.icon(asksForCode ? "sms" : "login")
                    highlighted: true
                    enabled: !gate.busy
                    font.capitalization: Font.MixedCase
                    Layout.fillWidth: true
                    Layout.topMargin: 4
                    onClicked: form.submit()
                }
                Button {
                    objectName: "steamButton"
                    text: form.registerMode ? "ثبت‌نام با Steam" : "ورود با Steam"
                    icon.source: Theme.icon("gamepad")
                    enabled: !gate.busy
                    font.capitalization: Font.MixedCase
                    Layout.fillWidth: true
                    onClicked: steamDialog.open()
                }
                Button {
                    objectName: "modeSwitch"
                    text: form.registerMode ? "حساب دارم" : "ساخت حساب Ferrowin"
                    icon.source: Theme.icon(form.registerMode ? "login" : "person-add")
                    flat: true
                    font.capitalization: Font.MixedCase
                    enabled: !gate.busy
                    Layout.alignment: Qt.AlignHCenter
                    onClicked: form.switchMode()
                }
                Button {
                    objectName: "changeNumberButton"
                    visible: form.codeSent
                    text: "تغییر شماره یا دریافت دوبارهٔ کد"
                    flat: true
                    font.capitalization: Font.MixedCase
                    enabled: !gate.busy
                    Layout.alignment: Qt.AlignHCenter
                    onClicked: form.changeNumber()
                }
            }
        }
    }
}
