import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrix

// The settings tab: the in-game overlay, the account and updates. A persisted setting is set on
// the controller directly, followed by settingsChanged().
ColumnLayout {
    id: settings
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
                checked: settings.controller.overlay
                onToggled: {
                    settings.controller.overlay = checked
                    settings.controller.settingsChanged()
                }
            }
        }
        SettingRow {
            title: "مکان نمایشگر"
            ComboBox {
                objectName: "cornerBox"
                implicitWidth: 170
                model: ["بالا چپ", "بالا راست", "پایین چپ", "پایین راست"]
                currentIndex: settings.controller.corner
                onActivated: index => {
                    settings.controller.corner = index
                    settings.controller.settingsChanged()
                }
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
                    value: settings.controller.opacity
                    onMoved: {
                        settings.controller.opacity = value
                        settings.controller.settingsChanged()
                    }
                }
                Label {
                    objectName: "opacityLabel"
                    text: settings.controller.opacityText
                    Layout.preferredWidth: 40
                }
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
                enabled: !settings.controller.busy
                onClicked: settings.controller.logout()
            }
        }
        SettingRow {
            title: "گزارش استفاده با رضایت من"
            subtitle: "نسخهٔ برنامه و آخرین زمان استفاده برای حساب ثبت می‌شود."
            Switch {
                objectName: "shareUsageSwitch"
                checked: settings.controller.shareUsage
                enabled: settings.controller.signedIn
                onToggled: settings.controller.consent(checked)
            }
        }
    }

    Panel {
        objectName: "updatePanel"
        visible: !settings.controller.customerSession
        Layout.fillWidth: true

        SettingRow {
            title: "به‌روزرسانی خودکار"
            subtitle: "نصب نسخهٔ تأییدشده در زمان بی‌کاری Kestrix"
            Switch {
                objectName: "autoUpdateSwitch"
                checked: settings.controller.autoUpdate
                onToggled: {
                    settings.controller.autoUpdate = checked
                    settings.controller.settingsChanged()
                }
            }
        }
        Flow {
            spacing: 8
            Layout.fillWidth: true

            Button {
                objectName: "checkUpdateButton"
                text: "بررسی نسخهٔ جدید · " + settings.controller.version
                onClicked: settings.controller.checkUpdateNow()
            }
            Button {
                objectName: "releaseNotesButton"
                visible: settings.controller.releaseVersion !== ""
                flat: true
                text: "نمایش تغییرات نسخه"
                icon.source: Theme.icon("history")
                onClicked: releaseNotes.open()
            }
        }
    }

    ReleaseNotesDialog {
        id: releaseNotes
        controller: settings.controller
    }
}
