import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrix

// Shown when the controller is ready and no account is signed in. The sign-in form comes with the
// account screens; until then the gate shows only its heading.
Item {
    id: gate
    objectName: "accountGate"

    required property KestrixController controller

    Panel {
        anchors.centerIn: parent
        width: Math.min(parent.width - 42, 520)

        Image {
            source: "assets/brand/kestrix.png"
            sourceSize: Qt.size(64, 64)
            Layout.preferredWidth: 64
            Layout.preferredHeight: 64
            Layout.alignment: Qt.AlignHCenter
        }
        Hero {
            objectName: "accountGateHero"
            Layout.fillWidth: true
            title: "ورود به Ferrowin"
            subtitle: "با حساب مشترک Ferrowin به داشبورد و پروفایل‌های اتصال دسترسی پیدا کن."
        }
    }
}
