import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Kestrix

// One reference route: ping and packet loss of its last probe and the histories of both.
Panel {
    id: card

    property string title
    property string address
    property string iconName
    property var route: ({})
    property int motion: Theme.motion

    RowLayout {
        spacing: 8
        IconImage {
            source: Theme.icon(card.iconName)
            sourceSize: Qt.size(20, 20)
            color: Theme.seed
        }
        Label {
            text: card.title
            font.bold: true
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignLeft
        }
        Label {
            text: card.address
            color: Theme.muted
            LayoutMirroring.enabled: false
        }
    }
    RowLayout {
        spacing: 12
        Readout {
            objectName: "pingReadout"
            iconName: "target"
            caption: "پینگ"
            value: card.route.pingText ?? "—"
            tone: Theme.good
        }
        Readout {
            objectName: "lossReadout"
            iconName: "warning"
            caption: "پکت‌لاس"
            value: card.route.lossText ?? "—"
            tone: Theme.upload
        }
    }
    Chart {
        objectName: "pingChart"
        implicitHeight: 50
        series: [card.route.ping ?? []]
        colors: [Theme.good]
        label: "تاریخچهٔ پینگ"
        motion: card.motion
    }
    Chart {
        objectName: "lossChart"
        implicitHeight: 32
        series: [card.route.loss ?? []]
        colors: [Theme.upload]
        ceiling: 100
        label: "تاریخچهٔ پکت‌لاس"
        motion: card.motion
    }
    Label {
        text: "پروب ICMP مقصد"
        color: Theme.muted
        font.pixelSize: 12
        horizontalAlignment: Text.AlignLeft
        Layout.fillWidth: true
    }
}
