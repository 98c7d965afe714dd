import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrix

// The settings tab: the in-game overlay, the route watch, the account and updates. A persisted setting is set on
// the controller directly, followed by settingsChanged().
ColumnLayout {
    id: settingsTab
    objectName: "settingsTab"

    required property KestrixController controller

    spacing: 16

    Hero {
        Layout.fillWidth: true
        title: "تنظیمات"
        subtitle: "نمایشگر روی بازی، اتصال حساب و به‌روزرسانی را مدیریت کن."
    }

    Panel {
        Layout.fillWidth: true

        SettingRow {
            title: "نمایشگر اتصال در بازی"
            subtitle: "بازی‌های شناخته‌شده در حالت پنجره‌ای یا Borderless"
            Switch {
                objectName: "overlaySwitch"
                checked: settingsTab.controller.settings.overlay
                onToggled: settingsTab.controller.settings.overlay = checked
            }
        }
        SettingRow {
            title: "مکان نمایشگر"
            ComboBox {
                objectName: "cornerBox"
                implicitWidth: 170
                model: ["بالا چپ", "بالا راست", "پایین چپ", "پایین راست"]
                currentIndex: settingsTab.controller.settings.corner
                onActivated: index => settingsTab.controller.settings.corner = index
            }
        }
        SettingRow {
            title: "شفافیت نمایشگر"
            RowLayout {
                Slider {
                    objectName: "opacitySlider"
                    from: 0.25
                    to: 1.0
                    stepSize: 0.05
                    snapMode: Slider.SnapAlways
                    value: settingsTab.controller.settings.opacity
                    onMoved: settingsTab.controller.settings.opacity = value
                }
                Label {
                    objectName: "opacityLabel"
                    text: settingsTab.controller.settings.opacityText
                    Layout.preferredWidth: 40
                }
            }
        }
    }

    Panel {
        objectName: "routeFailoverPanel"
        visible: !settingsTab.controller.workbench.customerSession
        Layout.fillWidth: true

        SettingRow {
            title: "جایگزینی خودکار مسیر"
            subtitle: "مسیر فعال هر دو ثانیه آزموده می‌شود؛ اگر پاسخ ندهد، بهترین مسیر دیگر روی همان پورت محلی جایش را می‌گیرد."
            Switch {
                objectName: "routeFailoverSwitch"
                checked: settingsTab.controller.settings.routeFailover
                onToggled: settingsTab.controller.settings.routeFailover = checked
            }
        }
    }

    Panel {
        Layout.fillWidth: true

        SettingRow {
            title: "حساب مشترک Ferrowin"
            subtitle: "حساب متصل است"
            Button {
                objectName: "logoutButton"
                text: "خروج"
                enabled: !settingsTab.controller.workbench.busy
                onClicked: settingsTab.controller.account.logout()
            }
        }
        SettingRow {
            title: "گزارش استفاده با رضایت من"
            subtitle: "نسخهٔ برنامه و آخرین زمان استفاده برای حساب ثبت می‌شود."
            Switch {
                objectName: "shareUsageSwitch"
                checked: settingsTab.controller.settings.shareUsage
                enabled: settingsTab.controller.account.signedIn
                onToggled: settingsTab.controller.account.consent(checked)
            }
        }
    }

    Panel {
        objectName: "updatePanel"
        visible: !settingsTab.controller.workbench.customerSession
        Layout.fillWidth: true

        SettingRow {
            // Where the system's packages deliver the program, nothing is installed automatically.
            visible: settingsTab.controller.update.installs
            title: "به‌روزرسانی خودکار"
            subtitle: "نصب نسخهٔ تأییدشده در زمان بی‌کاری Kestrix"
            Switch {
                objectName: "autoUpdateSwitch"
                checked: settingsTab.controller.settings.autoUpdate
                onToggled: settingsTab.controller.settings.autoUpdate = checked
            }
        }
        Flow {
            spacing: 8
            Layout.fillWidth: true

            Button {
                objectName: "checkUpdateButton"
                text: "بررسی نسخهٔ جدید · " + settingsTab.controller.update.version
                onClicked: settingsTab.controller.update.checkUpdateNow()
            }
            Button {
                objectName: "releaseNotesButton"
                visible: settingsTab.controller.update.releaseVersion !== ""
                flat: true
                text: "نمایش تغییرات نسخه"
                icon.source: Theme.icon("history")
                onClicked: releaseNotes.open()
            }
        }
    }

    ReleaseNotesDialog {
        id: releaseNotes
        controller: settingsTab.controller
    }
}
