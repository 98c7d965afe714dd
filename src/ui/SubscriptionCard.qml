import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrix

// The head of one group of routes: a subscription's volume and expiry, or the manual routes.
Panel {
    id: card

    property string title
    property string countText
    property bool canRefresh: false
    property var facts: []
    property string checkedLine
    property var share: null
    property bool busy: false

    signal refreshRequested()

    // Volumes and dates read left to right inside the right-to-left lines.
    function leftToRight(line) {
        return line.replace(/([0-9.]+ [MG]iB|[0-9]{4}-[0-9]{2}-[0-9]{2})/g, "\u2066$1\u2069")
    }

    RowLayout {
        spacing: 10
        Layout.fillWidth: true
        Label {
            objectName: "subscriptionTitle"
            text: Bidi.line(card.title)
            font.pixelSize: 18
            font.bold: true
            elide: Text.ElideRight
            horizontalAlignment: Text.AlignLeft
            Layout.fillWidth: true
        }
        Label {
            objectName: "subscriptionCount"
            text: card.countText
            color: Theme.muted
        }
        ToolButton {
            objectName: "refreshButton"
            visible: card.canRefresh
            enabled: !card.busy
            icon.source: Theme.icon("history")
            ToolTip.visible: hovered
            ToolTip.text: "تازه\u200cسازی حجم و انقضا"
            onClicked: card.refreshRequested()
        }
    }
    Flow {
        visible: card.facts.length > 0
        spacing: 8
        Layout.fillWidth: true
        Repeater {
            model: card.facts
            delegate: Rectangle {
                required property string modelData
                required property int index
                objectName: "subscriptionFact" + index
                readonly property string text: modelData
                radius: 12
                color: Theme.tint
                width: factLabel.implicitWidth + 20
                height: factLabel.implicitHeight + 10
                Label {
                    id: factLabel
                    anchors.centerIn: parent
                    text: card.leftToRight(parent.text)
                    font.pixelSize: 13
                }
            }
        }
    }
    ProgressBar {
        objectName: "subscriptionShare"
        visible: card.share !== undefined && card.share !== null
        value: card.share ?? 0
        Layout.fillWidth: true
    }
    Label {
        objectName: "subscriptionChecked"
        visible: text !== ""
        text: card.leftToRight(card.checkedLine)
        color: Theme.muted
        font.pixelSize: 12
        horizontalAlignment: Text.AlignLeft
        Layout.fillWidth: true
    }
}
