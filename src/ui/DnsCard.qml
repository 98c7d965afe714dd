import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Kestrix

// One resolver: its name, whether it is recommended or in use, its result dial, its addresses and the
// button that applies it to the chosen adapter. A delegate of DnsScreen's cards.
Panel {
    id: card

    required property int index
    required property string name
    required property var addresses
    required property bool recommended
    required property bool applied
    required property var result
    // Applying is offered (outside a customer session) and possible (no workflow, an adapter chosen).
    property bool applyShown: true
    property bool applyEnabled: false

    signal applyRequested()

    objectName: "dnsCard" + index
    radius: 25
    highlighted: recommended

    RowLayout {
        spacing: 8
        Layout.fillWidth: true
        IconImage {
            source: Theme.icon(card.recommended ? "recommend" : "dns")
            sourceSize: Qt.size(22, 22)
            color: card.recommended ? Theme.good : Theme.seed
        }
        Label {
            objectName: "dnsCardName"
            verticalAlignment: Text.AlignVCenter
            text: Bidi.line(card.name)
            font.bold: true
            maximumLineCount: 2
            elide: Text.ElideRight
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignLeft
            Layout.fillWidth: true
        }
        IconImage {
            objectName: "dnsCardActive"
            visible: card.applied
            source: Theme.icon("check-circle")
            sourceSize: Qt.size(22, 22)
            color: Theme.good
            HoverHandler { id: activeHover }
            ToolTip.visible: activeHover.hovered
            ToolTip.text: Bidi.line("DNS فعال")
        }
    }
    Label {
        visible: card.recommended
        text: "پیشنهاد بر پایهٔ آزمون"
        color: Theme.good
        font.pixelSize: 12
        horizontalAlignment: Text.AlignLeft
        Layout.fillWidth: true
    }
    DnsDial {
        result: card.result
        Layout.fillWidth: true
    }
    Flow {
        spacing: 8
        Layout.fillWidth: true
        Repeater {
            model: card.addresses
            delegate: Label {
                required property string modelData
                required property int index
                objectName: "dnsCardAddress" + index
                text: Bidi.line(modelData)
                color: Theme.muted
                font.pixelSize: 12
            }
        }
    }
    Button {
        objectName: "dnsApply" + card.index
        visible: card.applyShown
        flat: true
        text: "اعمال DNS"
        icon.source: Theme.icon("check")
        enabled: card.applyEnabled
        onClicked: card.applyRequested()
    }
}
