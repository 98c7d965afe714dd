import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Kestrix

// The game servers tab: the detected game and its relay comparison, the chosen server, and one card
// per known server with its direct ICMP ping. The countries set on cards belong to the home screen.
ColumnLayout {
    id: gamesTab
    objectName: "gamesTab"

    required property KestrixController controller
    required property HomeState home
    readonly property bool busy: controller.workbench.busy

    spacing: 16

    GamesScreen {
        id: gamesScreen
        service: gamesTab.controller.games
        workbench: gamesTab.controller.workbench
        home: gamesTab.home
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
        visible: !!gamesScreen.screenGame || !!gamesScreen.selectedServer
        Layout.fillWidth: true
        Flow {
            spacing: 12
            Layout.fillWidth: true

            Label {
                objectName: "detectedGame"
                visible: !!gamesScreen.screenGame
                text: "بازی شناسایی‌شده · " + (gamesScreen.screenGame ? gamesScreen.screenGame.name : "")
                font.bold: true
                height: compareRelays.height
                verticalAlignment: Text.AlignVCenter
            }
            Button {
                id: compareRelays
                objectName: "compareRelaysButton"
                visible: !!gamesScreen.screenGame && gamesScreen.screenGameHasRelays
                text: "مقایسهٔ رله‌های بازی"
                icon.source: Theme.icon("hub")
                enabled: !gamesTab.busy
                onClicked: gamesScreen.compareRelays()
            }
            Rectangle {
                objectName: "selectedServerChip"
                visible: !!gamesScreen.selectedServer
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
                        objectName: "selectedServerName"
                        text: Bidi.line(gamesScreen.selectedServer ? gamesScreen.selectedServer.name : "")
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
                        onClicked: gamesScreen.deselect()
                    }
                }
            }
        }
    }

    CardGrid {
        objectName: "gameCards"
        Layout.fillWidth: true
        model: gamesScreen.cards
        delegate: GameServerCard {
            countryChoices: gamesScreen.countryChoices
            busy: gamesTab.busy
            onCountryChosen: code => gamesScreen.setCountry(host, code)
            onSelectRequested: on => on ? gamesScreen.select(entry) : gamesScreen.deselect()
            onScanRequested: gamesScreen.scan(entry)
            onRelaysRequested: {
                gamesScreen.loadRelays(entry)
                relayDialog.open()
            }
        }
    }

    InputDialog {
        id: addDialog
        objectName: "addGameDialog"
        onConfirmed: values => gamesScreen.addGame(values[0], values[1], values[2])
    }

    RelayDialog {
        id: relayDialog
        screen: gamesScreen
    }
}
