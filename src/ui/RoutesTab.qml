import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Kestrix

// The routes tab: the destination routes are tested against, the comparison, the active route, the
// engine, and the stored routes grouped by their source.
ColumnLayout {
    id: tab
    objectName: "routesTab"

    required property KestrixController controller
    readonly property RoutesScreen screen: routesScreen

    spacing: 16

    RoutesScreen {
        id: routesScreen
        controller: tab.controller
    }

    Hero {
        title: "اتصال هوشمند"
        subtitle: "مسیرها ابتدا با نرخ موفقیت و سپس با زمان پاسخ و نوسان رتبه\u200cبندی می\u200cشوند."
        Layout.fillWidth: true
        // The header's width would otherwise be capped at its one-column width.
        Layout.maximumWidth: Number.POSITIVE_INFINITY
        Button {
            objectName: "importButton"
            text: "وارد کردن کانفیگ"
            icon.source: Theme.icon("download")
            highlighted: true
            enabled: !routesScreen.busy
            onClicked: importLoader.active = true
        }
    }

    Panel {
        objectName: "targetPanel"
        Layout.fillWidth: true

        Label {
            objectName: "detectedGame"
            visible: routesScreen.gameName !== ""
            text: "بازی شناسایی\u200cشده · " + routesScreen.gameName
            font.bold: true
            horizontalAlignment: Text.AlignLeft
            Layout.fillWidth: true
        }
        Flow {
            spacing: 10
            Layout.fillWidth: true
            Button {
                objectName: "customTargetButton"
                text: "سرور و پورت دلخواه"
                icon.source: Theme.icon("target")
                enabled: !routesScreen.busy
                onClicked: targetDialog.ask("مقصد اتصال بازی", ["IP یا دامنهٔ سرور", "پورت بازی"], routesScreen.targetInitial)
            }
            SegmentedChoice {
                objectName: "transportChoice"
                width: 200
                firstText: "TCP"
                secondText: "UDP"
                value: routesScreen.udp
                enabled: !routesScreen.busy
                onChosen: value => routesScreen.setUdp(value)
            }
            Rectangle {
                objectName: "targetChip"
                visible: routesScreen.targetText !== ""
                height: 46
                width: chipRow.implicitWidth + 24
                radius: 23
                color: Theme.tint
                RowLayout {
                    id: chipRow
                    anchors.centerIn: parent
                    spacing: 6
                    Label {
                        objectName: "targetChipText"
                        text: routesScreen.targetText
                        font.bold: true
                        LayoutMirroring.enabled: false
                    }
                    ToolButton {
                        objectName: "clearTargetButton"
                        icon.source: Theme.icon("close")
                        icon.width: 16
                        icon.height: 16
                        enabled: !routesScreen.busy
                        implicitWidth: 32
                        implicitHeight: 32
                        ToolTip.visible: hovered
                        ToolTip.text: "لغو مقصد"
                        onClicked: routesScreen.clearTarget()
                    }
                }
            }
        }
        ColumnLayout {
            visible: routesScreen.peers.length > 0
            spacing: 8
            Layout.fillWidth: true
            Label {
                objectName: "peersCaption"
                text: routesScreen.peersCaption
                color: Theme.muted
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignLeft
                Layout.fillWidth: true
            }
            Flow {
                spacing: 8
                Layout.fillWidth: true
                Repeater {
                    model: routesScreen.peers
                    delegate: Button {
                        required property var modelData
                        required property int index
                        objectName: "peerChip" + index
                        text: modelData.text
                        checkable: true
                        checked: modelData.selected
                        highlighted: modelData.selected
                        enabled: !routesScreen.busy
                        onClicked: routesScreen.selectPeer(index, !modelData.selected)
                    }
                }
            }
        }
        Label {
            objectName: "targetExplanation"
            text: routesScreen.explanation
            color: Theme.muted
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignLeft
            Layout.fillWidth: true
        }
        Flow {
            spacing: 10
            Layout.fillWidth: true
            Button {
                objectName: "compareButton"
                text: "مقایسهٔ مسیرها"
                icon.source: Theme.icon("recommend")
                highlighted: true
                enabled: routesScreen.canCompare
                onClicked: routesScreen.compare(false)
            }
            Button {
                objectName: "autoConnectButton"
                text: "آزمون و اتصال خودکار"
                icon.source: Theme.icon("route")
                enabled: routesScreen.canAutoConnect
                onClicked: routesScreen.compare(true)
            }
        }
        SettingRow {
            objectName: "autoRouteRow"
            visible: routesScreen.autoSwitchShown
            title: "آزمون و اتصال با تشخیص بازی"
            subtitle: routesScreen.autoSwitchSubtitle
            Switch {
                objectName: "autoRouteSwitch"
                checked: routesScreen.autoSwitchOn
                enabled: !routesScreen.busy
                onToggled: routesScreen.setAutoRoute(checked)
            }
        }
        ColumnLayout {
            objectName: "compareProgress"
            visible: routesScreen.progressShown
            spacing: 6
            Layout.fillWidth: true
            Label {
                text: routesScreen.progressText
                horizontalAlignment: Text.AlignLeft
                Layout.fillWidth: true
            }
            ProgressBar {
                value: routesScreen.progress
                Layout.fillWidth: true
            }
        }
        RouteMetrics {
            objectName: "directMetrics"
            visible: routesScreen.directShown
            result: routesScreen.directResult
            caption: routesScreen.directCaption
            Layout.fillWidth: true
        }
        Rectangle {
            objectName: "activeProxy"
            visible: routesScreen.proxyShown
            radius: Theme.fieldRadius
            color: Theme.tint
            implicitHeight: activeColumn.implicitHeight + 24
            Layout.fillWidth: true
            ColumnLayout {
                id: activeColumn
                anchors.fill: parent
                anchors.margins: 12
                spacing: 6
                RowLayout {
                    spacing: 10
                    Layout.fillWidth: true
                    Label {
                        objectName: "activeProxyTitle"
                        text: routesScreen.proxyTitle
                        font.bold: true
                    }
                    TextEdit {
                        objectName: "localAddress"
                        text: routesScreen.localAddress
                        readOnly: true
                        selectByMouse: true
                        font.family: Theme.fontFamily
                        font.bold: true
                        color: Theme.surfaceText
                        LayoutMirroring.enabled: false
                    }
                    ToolButton {
                        objectName: "copyAddressButton"
                        icon.source: Theme.icon("check")
                        ToolTip.visible: hovered
                        ToolTip.text: "کپی نشانی محلی"
                        onClicked: routesScreen.copyLocalAddress()
                    }
                    Item { Layout.fillWidth: true }
                    Button {
                        objectName: "disconnectButton"
                        text: "قطع اتصال"
                        onClicked: routesScreen.stopProxy()
                    }
                }
                Label {
                    visible: text !== ""
                    text: routesScreen.proxyTargetLine
                    color: Theme.muted
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignLeft
                    Layout.fillWidth: true
                }
            }
        }
        ColumnLayout {
            spacing: 8
            Layout.fillWidth: true
            ItemDelegate {
                objectName: "engineSection"
                Layout.fillWidth: true
                onClicked: engineBody.visible = !engineBody.visible
                contentItem: RowLayout {
                    spacing: 10
                    ColumnLayout {
                        spacing: 0
                        Layout.fillWidth: true
                        Label {
                            text: "موتور اتصال"
                            font.bold: true
                            horizontalAlignment: Text.AlignLeft
                            Layout.fillWidth: true
                        }
                        Label {
                            objectName: "engineSubtitle"
                            // A line that starts with a Latin word still reads right to left.
                            text: "\u200F" + routesScreen.engineSubtitle
                            color: Theme.muted
                            horizontalAlignment: Text.AlignLeft
                            Layout.fillWidth: true
                        }
                    }
                    IconImage {
                        source: Theme.icon("chevron")
                        sourceSize: Qt.size(20, 20)
                        color: Theme.muted
                        rotation: engineBody.visible ? 180 : 0
                    }
                }
            }
            FormField {
                id: engineBody
                objectName: "enginePath"
                visible: false
                label: "مسیر اختیاری xray.exe مورد اعتماد"
                leftToRight: true
                Component.onCompleted: text = routesScreen.engine
                onEdited: value => routesScreen.setEngine(value)
            }
        }
    }

    Repeater {
        model: routesScreen.groups
        delegate: ColumnLayout {
            id: group
            required property var modelData
            required property int index
            objectName: "routeGroup" + index
            spacing: 12
            Layout.fillWidth: true

            SubscriptionCard {
                objectName: "subscriptionCard" + group.index
                group: group.modelData
                busy: routesScreen.busy
                onRefreshRequested: routesScreen.refreshSubscription(group.modelData.id)
                Layout.fillWidth: true
            }
            CardGrid {
                objectName: "cardGrid" + group.index
                model: group.modelData.cards
                Layout.fillWidth: true
                delegate: ProxyCard {
                    required property var modelData
                    required property int index
                    objectName: "proxyCard" + index
                    route: modelData
                    onToggleRequested: routesScreen.toggleRoute(modelData.key)
                    onRemoveRequested: {
                        const key = modelData.key
                        removeQuestion.ask(() => routesScreen.removeRoute(key))
                    }
                }
            }
        }
    }

    Loader {
        id: importLoader
        objectName: "importLoader"
        active: false
        sourceComponent: ImportProfilesDialog {
            controller: tab.controller
            onClosed: Qt.callLater(() => importLoader.active = false)
        }
        onLoaded: item.open()
    }

    InputDialog {
        id: targetDialog
        objectName: "targetDialog"
        onConfirmed: values => routesScreen.configureTarget(values[0], values[1])
    }

    ConfirmDialog {
        id: removeQuestion
        objectName: "removeQuestion"
    }
}
