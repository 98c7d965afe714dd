import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrix

// One game server: flag, name and the country menu, host, kind, its direct ping and its controls. A
// delegate of GamesScreen's cards.
Panel {
    id: card

    required property int index
    required property string host
    required property string name
    required property string cover
    required property string exe
    required property string slug
    required property bool relay
    required property bool recommended
    required property bool selected
    required property bool hasRelays
    required property string kind
    required property string country
    required property var result
    required property var history
    property var countryChoices: []
    property bool busy: false

    signal countryChosen(string code)
    signal selectRequested(bool on)
    signal scanRequested()
    signal relaysRequested()

    // The entry as the screen object takes it back.
    readonly property var entry: ({ host: host, name: name, cover: cover, exe: exe, slug: slug })

    objectName: "gameCard" + index

    RowLayout {
        spacing: 10
        Layout.fillWidth: true
        RouteFlag {
            objectName: "gameCardFlag"
            code: card.country
        }
        Label {
            objectName: "gameCardName"
            verticalAlignment: Text.AlignVCenter
            text: Bidi.line(card.name)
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
                objectName: "countryMenu" + card.index
                y: countryButton.height
                MenuItem {
                    objectName: "countryAutomatic" + card.index
                    text: "کشور خودکار"
                    onTriggered: card.countryChosen("")
                }
                Repeater {
                    model: card.countryChoices
                    delegate: MenuItem {
                        required property var modelData
                        objectName: "country_" + modelData.code + "_" + card.index
                        text: modelData.name
                        onTriggered: card.countryChosen(modelData.code)
                    }
                }
            }
        }
    }
    Label {
        objectName: "gameCardHost"
        text: Bidi.line(card.host)
        color: "#68584E"
        horizontalAlignment: Text.AlignLeft
        elide: Text.ElideRight
        Layout.fillWidth: true
    }
    Label {
        objectName: "gameCardKind"
        text: card.kind
        color: "#68584E"
        font.pixelSize: 11
        horizontalAlignment: Text.AlignLeft
        Layout.fillWidth: true
    }
    Label {
        objectName: "gameCardRecommended"
        visible: card.recommended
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
        objectName: "gameCardMetrics"
        result: card.result
        caption: "پینگ مستقیم ICMP"
        history: card.history
        Layout.fillWidth: true
    }
    Flow {
        spacing: 8
        Layout.fillWidth: true
        Button {
            objectName: "selectServer" + card.index
            checkable: true
            checked: card.selected
            text: card.selected ? "لغو انتخاب" : "انتخاب"
            icon.source: card.selected ? Theme.icon("check") : ""
            enabled: !card.busy
            onToggled: card.selectRequested(checked)
        }
        Button {
            objectName: "scanServer" + card.index
            flat: true
            text: "آزمون پینگ"
            icon.source: Theme.icon("speed")
            enabled: !card.busy
            onClicked: card.scanRequested()
        }
        RoundButton {
            objectName: "relayList" + card.index
            visible: card.hasRelays && !card.relay
            flat: true
            icon.source: Theme.icon("globe")
            enabled: !card.busy
            ToolTip.visible: hovered
            ToolTip.text: "فهرست رله‌های Steam"
            onClicked: card.relaysRequested()
        }
    }
}
