import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrix

// One route's or server's result: answer ring, median, jitter range and a strip of response times.
// `result` is a result view; `history`, when given, replaces the sample's own values in the strip.
ColumnLayout {
    id: metrics
    objectName: "routeMetrics"

    property var result: ({})
    property string caption
    property var history: null

    readonly property bool measured: result.measured === true
    readonly property bool sampled: measured && result.sent > 0
    readonly property color tone: result.good === true ? Theme.good : Theme.poor
    readonly property var points: history !== null ? history : (result.values ?? [])

    spacing: 8

    Label {
        objectName: "routeMetricsEmpty"
        visible: !metrics.sampled
        text: metrics.measured ? "نمونهٔ قابل اندازه‌گیری در دسترس نبود" : "آزمون انجام نشده"
        color: Theme.muted
        horizontalAlignment: Text.AlignLeft
        Layout.fillWidth: true
    }
    RowLayout {
        visible: metrics.sampled
        spacing: 12
        RingGauge {
            objectName: "routeMetricsRing"
            implicitWidth: 48
            implicitHeight: 48
            value: metrics.result.ratio ?? 0
            color: metrics.tone
            thickness: 4
            Accessible.role: Accessible.Indicator
            Accessible.name: metrics.result.answers ?? ""
            Label {
                anchors.centerIn: parent
                text: metrics.result.percent ?? ""
                font.pixelSize: 11
                font.bold: true
            }
        }
        ColumnLayout {
            spacing: 0
            Layout.fillWidth: true
            Label {
                text: metrics.caption
                color: Theme.muted
                horizontalAlignment: Text.AlignLeft
                Layout.fillWidth: true
            }
            Label {
                text: Bidi.line(metrics.result.medianText ?? "—")
                font.pixelSize: 22
                font.bold: true
                horizontalAlignment: Text.AlignLeft
                Layout.fillWidth: true
            }
        }
        ColumnLayout {
            visible: (metrics.result.replies ?? 0) >= 2
            spacing: 0
            Label { text: "دامنهٔ نوسان"; color: Theme.muted }
            Label { text: Bidi.line(metrics.result.spreadText ?? "—"); font.bold: true }
        }
    }
    Item {
        visible: metrics.sampled && metrics.points.some(p => p !== null && p !== undefined)
        implicitHeight: 34
        Layout.fillWidth: true
        RouteLineChart {
            anchors.fill: parent
            points: metrics.points
            color: metrics.tone
            Accessible.role: Accessible.Chart
            Accessible.name: metrics.history !== null ? "نمودار تاریخچهٔ زمان پاسخ" : "نمودار زمان پاسخ نمونه‌ها"
        }
    }
}
