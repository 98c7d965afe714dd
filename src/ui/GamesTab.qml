import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Kestrix

// The game servers tab: the detected game and its relay comparison, the chosen server, and one card
// per known server with its direct ICMP ping. The countries set on cards belong to the workspace.
ColumnLayout {
    id: gamesTab
    objectName: "gamesTab"

    required property KestrixController controller
    required property Item home
    readonly property bool busy: controller.workbench.busy

    spacing: 16

    GamesScreen {
        id: screen
        service: gamesTab.controller.games
        workbench: gamesTab.controller.workbench
        countries: gamesTab.home.serverCountries
    }

    function setCountry(host, code) {
        const map = Object.assign({}, home.serverCountries)
        if (code === "")
            delete map[host]
        else
            map[host] = code
        home.serverCountries = map
    }

    Hero {
        Layout.fillWidth: true
        title: "سرورهای بازی"
        subtitle: "پینگ مستقیم ICMP، نوسان و نرخ پاسخ هر مقصد را مقایسه کن."
        Button {
            objectName: "addGameButton"
            text: "افزودن سرور"
            icon.source: Theme.icon("add-location")
            highlighted: true
            enabled: !gamesTab.busy
            onClicked: addDialog.ask("هدف سنجش بازی",
                                     ["نام بازی", "نام فایل اجرایی، مانند cs2.exe", "IP یا دامنهٔ سرور"], [])
        }
    }

    Panel {
        objectName: "gameStatusPanel"
        visible: !!screen.screenGame || !!screen.selectedServer
        Layout.fillWidth: true
        Flow {
            spacing: 12
            Layout.fillWidth: true

            Label {
                objectName: "detectedGame"
                visible: !!screen.screenGame
                text: "بازی شناسایی‌شده · " + (screen.screenGame ? screen.screenGame.name : "")
                font.bold: true
                height: compareRelays.height
                verticalAlignment: Text.AlignVCenter
            }
            Button {
                id: compareRelays
                objectName: "compareRelaysButton"
                visible: !!screen.screenGame && screen.screenGameHasRelays
                text: "مقایسهٔ رله‌های بازی"
                icon.source: Theme.icon("hub")
                enabled: !gamesTab.busy
                onClicked: screen.compareRelays()
            }
            Rectangle {
                objectName: "selectedServerChip"
                visible: !!screen.selectedServer
                radius: 10
                color: Theme.tint
                border.color: Theme.outline
                implicitWidth: chipRow.implicitWidth + 20
                implicitHeight: Math.max(40, chipRow.implicitHeight + 8)
                RowLayout {
                    id: chipRow
                    anchors.centerIn: parent
                    spacing: 4
                    Label {
                        text: screen.selectedServer ? screen.selectedServer.name : ""
                        Layout.maximumWidth: 320
                        elide: Text.ElideRight
                    }
                    ToolButton {
                        objectName: "deselectServerButton"
                        icon.source: Theme.icon("close")
                        icon.width: 16
                        icon.height: 16
                        enabled: !gamesTab.busy
                        ToolTip.visible: hovered
                        ToolTip.text: "لغو انتخاب سرور"
                        onClicked: screen.deselect()
                    }
                }
            }
        }
    }

    CardGrid {
        objectName: "gameCards"
        Layout.fillWidth: true
        model: screen.cards
        delegate: Panel {
            id: card
            required property var modelData
            required property int index
            objectName: "gameCard" + index

            RowLayout {
                spacing: 10
                Layout.fillWidth: true
                RouteFlag {
                    objectName: "gameCardFlag"
                    code: card.modelData.country
                }
                Label {
                    objectName: "gameCardName"
                    text: card.modelData.name
                    Layout.alignment: Qt.AlignVCenter
                    font.weight: Font.ExtraBold
                    maximumLineCount: 2
                    elide: Text.ElideRight
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignLeft
                    Layout.fillWidth: true
                }
                ToolButton {
                    id: countryButton
                    objectName: "countryButton" + card.index
                    icon.source: Theme.icon("flag")
                    ToolTip.visible: hovered
                    ToolTip.text: "انتخاب کشور سرور"
                    onClicked: countryMenu.open()
                    Menu {
                        id: countryMenu
                        y: countryButton.height
                        MenuItem {
                            text: "کشور خودکار"
                            onTriggered: gamesTab.setCountry(card.modelData.host, "")
                        }
                        Repeater {
                            model: screen.countryChoices
                            delegate: MenuItem {
                                required property var modelData
                                text: modelData.name
                                onTriggered: gamesTab.setCountry(card.modelData.host, modelData.code)
                            }
                        }
                    }
                }
            }
            Label {
                objectName: "gameCardHost"
                text: card.modelData.host
                color: "#68584E"
                horizontalAlignment: Text.AlignLeft
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
            Label {
                objectName: "gameCardKind"
                text: card.modelData.kind
                color: "#68584E"
                font.pixelSize: 11
                horizontalAlignment: Text.AlignLeft
                Layout.fillWidth: true
            }
            Label {
                objectName: "gameCardRecommended"
                visible: card.modelData.recommended
                text: "رلهٔ پیشنهادی بر پایهٔ آزمون مستقیم"
                color: "#226B54"
                horizontalAlignment: Text.AlignLeft
                Layout.fillWidth: true
            }
            Rectangle {
                color: Theme.outline
                implicitHeight: 1
                Layout.fillWidth: true
            }
            RouteMetrics {
                result: card.modelData.result
                caption: "پینگ مستقیم ICMP"
                history: card.modelData.history
                Layout.fillWidth: true
            }
            Flow {
                spacing: 8
                Layout.fillWidth: true
                Button {
                    objectName: "selectServer" + card.index
                    checkable: true
                    checked: card.modelData.selected
                    text: card.modelData.selected ? "لغو انتخاب" : "انتخاب"
                    icon.source: card.modelData.selected ? Theme.icon("check") : ""
                    enabled: !gamesTab.busy
                    onToggled: checked ? screen.select(card.modelData) : screen.deselect()
                }
                Button {
                    objectName: "scanServer" + card.index
                    flat: true
                    text: "آزمون پینگ"
                    icon.source: Theme.icon("speed")
                    enabled: !gamesTab.busy
                    onClicked: screen.scan(card.modelData)
                }
                RoundButton {
                    objectName: "relayList" + card.index
                    visible: card.modelData.hasRelays && !card.modelData.relay
                    flat: true
                    icon.source: Theme.icon("globe")
                    enabled: !gamesTab.busy
                    ToolTip.visible: hovered
                    ToolTip.text: "فهرست رله‌های Steam"
                    onClicked: {
                        screen.loadRelays(card.modelData)
                        relayDialog.open()
                    }
                }
            }
        }
    }

    InputDialog {
        id: addDialog
        objectName: "addGameDialog"
        onConfirmed: values => {
            if (!gamesTab.controller.games.addGame(values[0], values[1], values[2]))
                gamesTab.controller.workbench.setMessage("نام بازی، فایل اجرایی و مقصد معتبر وارد کن.")
        }
    }

    Dialog {
        id: relayDialog
        objectName: "relayDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        title: "رله‌های رسمی Steam"
        header: Label {
            text: relayDialog.title
            font.pixelSize: 20
            font.bold: true
            padding: 22
            bottomPadding: 8
            horizontalAlignment: Text.AlignLeft
            LayoutMirroring.enabled: true
        }
        contentItem: Item {
            implicitWidth: 500
            implicitHeight: 355
            LayoutMirroring.enabled: true
            LayoutMirroring.childrenInherit: true
            BusyIndicator {
                anchors.centerIn: parent
                visible: screen.relaysLoading
            }
            Label {
                objectName: "relaysMissing"
                anchors.centerIn: parent
                visible: !screen.relaysLoading && screen.relayChoices.length === 0
                text: "فهرست عمومی رله‌ها در دسترس نیست."
            }
            ListView {
                objectName: "relayChoices"
                anchors.fill: parent
                visible: !screen.relaysLoading && screen.relayChoices.length > 0
                clip: true
                model: screen.relayChoices
                delegate: ItemDelegate {
                    required property var modelData
                    required property int index
                    objectName: "relayChoice" + index
                    width: ListView.view.width
                    LayoutMirroring.enabled: false
                    contentItem: Column {
                        Label { text: modelData.name; font.bold: true }
                        Label { text: modelData.host; color: Theme.muted }
                    }
                    onClicked: {
                        relayDialog.close()
                        screen.chooseRelay(modelData)
                    }
                }
            }
        }
        footer: DialogButtonBox {
            LayoutMirroring.enabled: true
            LayoutMirroring.childrenInherit: true
            Button {
                objectName: "relayDialogClose"
                text: "بستن"
                flat: true
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            }
        }
    }
}
