import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrix

// One stored route: its flag and name, server, protocol and state, its last result, and its button. A
// delegate of a route group's cards.
Panel {
    id: card

    required property int index
    required property string key
    required property string name
    required property string endpoint
    required property string status
    required property string flag
    required property bool marked
    required property var result
    required property string caption
    required property bool stops
    // Why this engine cannot carry the route; empty when it can.
    required property string engineNote
    // Whether the button may start or stop a route now, and whether the remove button may be used.
    property bool canAct: false
    property bool busy: false

    signal toggleRequested()
    signal removeRequested()

    objectName: "proxyCard" + index
    highlighted: marked

    RowLayout {
        spacing: 10
        Layout.fillWidth: true
        RouteFlag {
            code: card.flag
        }
        Label {
            objectName: "proxyName"
            verticalAlignment: Text.AlignVCenter
            text: Bidi.line(card.name)
            font.bold: true
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            horizontalAlignment: Text.AlignLeft
            Layout.fillWidth: true
            HoverHandler { id: nameHover }
            ToolTip.visible: nameHover.hovered
            ToolTip.text: Bidi.line(card.name)
        }
        ToolButton {
            objectName: "removeButton"
            icon.source: Theme.icon("close")
            icon.width: 18
            icon.height: 18
            enabled: !card.busy
            ToolTip.visible: hovered
            ToolTip.text: "حذف کانفیگ"
            onClicked: card.removeRequested()
        }
    }
    Label {
        objectName: "proxyEndpoint"
        visible: card.endpoint !== ""
        text: Bidi.line(card.endpoint)
        color: Theme.muted
        elide: Text.ElideRight
        maximumLineCount: 1
        horizontalAlignment: Text.AlignLeft
        Layout.fillWidth: true
    }
    Label {
        objectName: "proxyState"
        text: Bidi.line(card.status)
        font.bold: true
        color: card.marked ? Theme.good : Theme.muted
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignLeft
        Layout.fillWidth: true
    }
    Label {
        objectName: "proxyEngineNote"
        visible: text !== ""
        text: card.engineNote
        color: Theme.muted
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignLeft
        Layout.fillWidth: true
    }
    RouteMetrics {
        objectName: "proxyMetrics"
        result: card.result
        caption: card.caption
        Layout.fillWidth: true
    }
    Item { Layout.fillHeight: true }
    Button {
        objectName: "proxyAction"
        text: card.stops ? "قطع" : "فعال\u200cسازی"
        icon.source: Theme.icon(card.stops ? "close" : "route")
        highlighted: !card.stops
        enabled: card.canAct && card.engineNote === ""
        Layout.fillWidth: true
        onClicked: card.toggleRequested()
    }
}
