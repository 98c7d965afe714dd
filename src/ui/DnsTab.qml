import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Kestrix

// The DNS tab: measuring the resolvers, the adapter to change, restoring an earlier DNS, the search
// and one card per resolver shown. The search text belongs to the home screen and outlives the tab.
ColumnLayout {
    id: dnsTab
    objectName: "dnsTab"

    required property KestrixController controller
    required property HomeState home
    readonly property DnsService dns: controller.dns
    readonly property bool busy: controller.workbench.busy
    readonly property bool customer: controller.workbench.customerSession

    spacing: 16

    DnsScreen {
        id: screen
        service: dnsTab.dns
        workbench: dnsTab.controller.workbench
        home: dnsTab.home
    }

    Hero {
        Layout.fillWidth: true
        title: "مقایسه و تنظیم DNS"
        subtitle: "زمان پاسخ DNS و تعداد پاسخ‌های موفق را بسنج، سپس DNS کارت شبکه را با تأیید خودت تغییر بده."
        Button {
            objectName: "dnsCompareButton"
            text: "سنجش DNSها"
            icon.source: Theme.icon("stats")
            highlighted: true
            enabled: !dnsTab.busy
            onClicked: dnsTab.dns.compare()
        }
    }

    Panel {
        objectName: "dnsProgress"
        visible: dnsTab.busy && dnsTab.dns.compareDone < dnsTab.dns.compareTotal
        Layout.fillWidth: true
        Label {
            objectName: "dnsProgressText"
            text: "سنجش DNS · " + dnsTab.dns.compareDone + " از " + dnsTab.dns.compareTotal
            horizontalAlignment: Text.AlignLeft
            Layout.fillWidth: true
        }
        ProgressBar {
            value: dnsTab.dns.compareTotal > 0 ? dnsTab.dns.compareDone / dnsTab.dns.compareTotal : 0
            Layout.fillWidth: true
        }
    }

    Panel {
        objectName: "dnsAdapterPanel"
        Layout.fillWidth: true
        Flow {
            spacing: 10
            Layout.fillWidth: true

            ComboBox {
                id: adapterBox
                objectName: "dnsAdapterBox"
                implicitWidth: 260
                model: screen.adapters
                textRole: "name"
                valueRole: "guid"
                enabled: !dnsTab.busy
                currentIndex: screen.selectedIndex
                displayText: currentIndex < 0 ? "کارت شبکه" : Bidi.line(currentText)
                onActivated: index => dnsTab.dns.selectAdapter(valueAt(index))
            }
            RoundButton {
                objectName: "dnsRefreshAdapters"
                flat: true
                icon.source: Theme.icon("refresh")
                enabled: !dnsTab.busy && !dnsTab.customer
                ToolTip.visible: hovered
                ToolTip.text: "تازه‌سازی کارت‌ها"
                onClicked: dnsTab.dns.refresh()
            }
            Button {
                objectName: "dnsAddButton"
                text: Bidi.line("DNS دستی")
                icon.source: Theme.icon("add")
                enabled: !dnsTab.busy
                onClicked: addDialog.ask("افزودن DNS", ["نام", "آدرس‌های IPv4 / IPv6"], [])
            }
            Button {
                id: restoreButton
                objectName: "dnsRestoreButton"
                visible: !dnsTab.customer && screen.savedAdapters.length > 0
                text: "بازگردانی DNS"
                icon.source: Theme.icon("history")
                enabled: !dnsTab.busy
                ToolTip.visible: hovered
                ToolTip.text: "بازگردانی DNS اولیه"
                onClicked: restoreMenu.open()

                Menu {
                    id: restoreMenu
                    objectName: "dnsRestoreMenu"
                    y: restoreButton.height
                    Repeater {
                        model: screen.savedAdapters
                        delegate: MenuItem {
                            required property var modelData
                            required property int index
                            objectName: "dnsRestoreEntry" + index
                            text: "بازگردانی " + modelData.name
                            onTriggered: dnsTab.dns.restore(modelData.guid)
                        }
                    }
                }
            }
        }
    }

    Panel {
        Layout.fillWidth: true
        RowLayout {
            spacing: 10
            Layout.fillWidth: true
            IconImage {
                source: Theme.icon("search")
                sourceSize: Qt.size(22, 22)
                color: Theme.muted
                Layout.alignment: Qt.AlignBottom
                Layout.bottomMargin: 12
            }
            FormField {
                objectName: "dnsFilter"
                label: "جست‌وجوی DNS با نام یا IP"
                text: dnsTab.home.dnsFilter
                onEdited: text => dnsTab.home.dnsFilter = text
            }
        }
        Label {
            objectName: "dnsCount"
            text: screen.countText
            color: Theme.muted
            font.pixelSize: 13
            horizontalAlignment: Text.AlignLeft
            Layout.fillWidth: true
        }
    }

    Panel {
        objectName: "dnsNothingFound"
        visible: screen.shownCount === 0
        Layout.fillWidth: true
        Label {
            objectName: "dnsNothingFoundText"
            text: Bidi.line("DNS مطابق جست‌وجو پیدا نشد.")
            horizontalAlignment: Text.AlignLeft
            Layout.fillWidth: true
        }
    }

    CardGrid {
        objectName: "dnsCards"
        Layout.fillWidth: true
        model: screen.cards
        delegate: DnsCard {
            applyShown: !dnsTab.customer
            applyEnabled: !dnsTab.busy && screen.selectedGuid !== ""
            onApplyRequested: dnsTab.dns.apply(name, addresses)
        }
    }

    InputDialog {
        id: addDialog
        objectName: "addDnsDialog"
        onConfirmed: values => {
            if (!dnsTab.dns.addResolver(values[0], values[1]))
                dnsTab.controller.workbench.setMessage("نام و حداکثر چهار IP معتبر و غیرتکراری وارد کن.")
        }
    }
}
