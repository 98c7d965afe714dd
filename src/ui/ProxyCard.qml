import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrix

// One stored route: its flag and name, server, protocol and state, its last result, and its button.
Panel {
    id: card

    property var route: ({})

    signal toggleRequested()
    signal removeRequested()

    highlighted: route.highlighted === true

    RowLayout {
        spacing: 10
        Layout.fillWidth: true
        RouteFlag {
            code: card.route.flag ?? ""
        }
        Label {
            id: nameLabel
            objectName: "proxyName"
            text: card.route.name ?? ""
            font.bold: true
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            horizontalAlignment: Text.AlignLeft
            Layout.fillWidth: true
            HoverHandler { id: nameHover }
            ToolTip.visible: nameHover.hovered
            ToolTip.text: card.route.name ?? ""
        }
        ToolButton {
            objectName: "removeButton"
            icon.source: Theme.icon("close")
            icon.width: 18
            icon.height: 18
            enabled: !card.route.busy
            ToolTip.visible: hovered
            ToolTip.text: "حذف کانفیگ"
            onClicked: card.removeRequested()
        }
    }
    Label {
        objectName: "proxyEndpoint"
        visible: text !== ""
        text: card.route.endpoint ?? ""
        color: Theme.muted
        elide: Text.ElideRight
        maximumLineCount: 1
        LayoutMirroring.enabled: false
        horizontalAlignment: Text.AlignRight
        Layout.fillWidth: true
    }
    Label {
        objectName: "proxyState"
        text: card.route.state ?? ""
        font.bold: true
        color: card.route.highlighted === true ? Theme.good : Theme.muted
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignLeft
        Layout.fillWidth: true
    }
    Label {
        objectName: "proxyEngineNote"
        visible: text !== ""
        text: card.route.engineNote ?? ""
        color: Theme.muted
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignLeft
        Layout.fillWidth: true
    }
    RouteMetrics {
        result: card.route.result ?? ({})
        caption: card.route.caption ?? ""
        Layout.fillWidth: true
    }
    Item { Layout.fillHeight: true }
    Button {
        objectName: "proxyAction"
        text: card.route.stops === true ? "قطع" : "فعال\u200cسازی"
        icon.source: Theme.icon(card.route.stops === true ? "close" : "route")
        highlighted: card.route.stops !== true
        enabled: card.route.actionEnabled === true
        Layout.fillWidth: true
        onClicked: card.toggleRequested()
    }
}
