import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Kestrix

// The routes tab's destination section: the detected game, the destination typed by hand or taken from
// the game's peers, the transport, the comparison and its progress, the automatic choice, the direct
// result, the active route and the engine.
Panel {
    id: panel
    objectName: "targetPanel"

    required property RoutesScreen screen

    // The custom destination dialog is to be opened.
    signal customTargetRequested()


    Label {
        objectName: "detectedGame"
        visible: panel.screen.gameName !== ""
        text: "بازی شناسایی\u200cشده · " + panel.screen.gameName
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
            enabled: !panel.screen.busy
            onClicked: panel.customTargetRequested()
        }
        SegmentedChoice {
            objectName: "transportChoice"
            width: 200
            firstText: Bidi.line("TCP")
            secondText: Bidi.line("UDP")
            value: panel.screen.udp
            enabled: !panel.screen.busy
            onChosen: value => panel.screen.setUdp(value)
        }
        Rectangle {
            objectName: "targetChip"
            visible: panel.screen.targetText !== ""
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
                    text: Bidi.line(panel.screen.targetText)
                    font.bold: true
                }
                ToolButton {
                    objectName: "clearTargetButton"
                    icon.source: Theme.icon("close")
                    icon.width: 16
                    icon.height: 16
                    enabled: !panel.screen.busy
                    implicitWidth: 32
                    implicitHeight: 32
                    ToolTip.visible: hovered
                    ToolTip.text: "لغو مقصد"
                    onClicked: panel.screen.clearTarget()
                }
            }
        }
    }
    ColumnLayout {
        visible: panel.screen.peers.count > 0
        spacing: 8
        Layout.fillWidth: true
        Label {
            objectName: "peersCaption"
            text: panel.screen.peersCaption
            color: Theme.muted
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignLeft
            Layout.fillWidth: true
        }
        Flow {
            spacing: 8
            Layout.fillWidth: true
            Repeater {
                model: panel.screen.peers
                delegate: Button {
                    required property string key
                    required property bool chosen
                    required property int index
                    objectName: "peerChip" + index
                    text: Bidi.line(key)
                    checkable: true
                    checked: chosen
                    highlighted: chosen
                    enabled: !panel.screen.busy
                    onClicked: panel.screen.selectPeer(index, !chosen)
                }
            }
        }
    }
    Label {
        objectName: "targetExplanation"
        text: panel.screen.explanation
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
            enabled: panel.screen.canCompare
            onClicked: panel.screen.compare(false)
        }
        Button {
            objectName: "autoConnectButton"
            text: "آزمون و اتصال خودکار"
            icon.source: Theme.icon("route")
            enabled: panel.screen.canAutoConnect
            onClicked: panel.screen.compare(true)
        }
    }
    SettingRow {
        objectName: "autoRouteRow"
        visible: panel.screen.autoSwitchShown
        title: "آزمون و اتصال با تشخیص بازی"
        subtitle: panel.screen.autoSwitchSubtitle
        Switch {
            objectName: "autoRouteSwitch"
            checked: panel.screen.autoSwitchOn
            enabled: !panel.screen.busy
            onToggled: panel.screen.setAutoRoute(checked)
        }
    }
    ColumnLayout {
        objectName: "compareProgress"
        visible: panel.screen.progressShown
        spacing: 6
        Layout.fillWidth: true
        Label {
            text: panel.screen.progressText
            horizontalAlignment: Text.AlignLeft
            Layout.fillWidth: true
        }
        ProgressBar {
            value: panel.screen.progress
            Layout.fillWidth: true
        }
    }
    RouteMetrics {
        objectName: "directMetrics"
        visible: panel.screen.directShown
        result: panel.screen.directResult
        caption: panel.screen.directCaption
        Layout.fillWidth: true
    }
    Rectangle {
        objectName: "activeProxy"
        visible: panel.screen.proxyShown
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
                    text: panel.screen.proxyTitle
                    font.bold: true
                }
                TextEdit {
                    objectName: "localAddress"
                    text: panel.screen.localAddress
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
                    onClicked: panel.screen.copyLocalAddress()
                }
                Item { Layout.fillWidth: true }
                Button {
                    objectName: "disconnectButton"
                    text: "قطع اتصال"
                    onClicked: panel.screen.stopProxy()
                }
            }
            Label {
                visible: text !== ""
                text: panel.screen.proxyTargetLine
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
                        text: Bidi.line(panel.screen.engineSubtitle)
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
            Component.onCompleted: text = panel.screen.engine
            onEdited: value => panel.screen.setEngine(value)
        }
    }
}
