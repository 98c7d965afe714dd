import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrix

// One resolver's result: a ring filled to the answer ratio with the median inside, the status line and
// the response times of the sample. `result` is a result view (none: not measured).
ColumnLayout {
    id: dial
    objectName: "dnsDial"

    property var result: ({})
    readonly property bool measured: result.measured === true
    readonly property color tone: result.good === true ? Theme.good : Theme.poor

    spacing: 6
    Accessible.role: Accessible.Indicator
    Accessible.name: result.accessibleName ?? "زمان پاسخ در دسترس نیست · آزمون نشده"

    RingGauge {
        objectName: "dnsDialRing"
        implicitWidth: 92
        implicitHeight: 92
        Layout.alignment: Qt.AlignHCenter
        value: dial.result.ratio ?? 0
        color: dial.tone
        thickness: 6

        Column {
            anchors.centerIn: parent
            Label {
                anchors.horizontalCenter: parent.horizontalCenter
                text: dial.result.median ?? "—"
                font.pixelSize: 20
                font.bold: true
            }
            Label {
                anchors.horizontalCenter: parent.horizontalCenter
                text: "ms"
                color: Theme.muted
                font.pixelSize: 11
            }
        }
    }
    Label {
        objectName: "dnsDialStatus"
        text: dial.result.status ?? "آزمون نشده"
        color: Theme.muted
        Layout.alignment: Qt.AlignHCenter
    }
    Item {
        implicitHeight: 27
        Layout.fillWidth: true
        RouteLineChart {
            anchors.fill: parent
            visible: dial.measured
            points: dial.result.values ?? []
            color: dial.tone
            Accessible.role: Accessible.Chart
            Accessible.name: "نمودار زمان پاسخ DNS"
        }
    }
}
