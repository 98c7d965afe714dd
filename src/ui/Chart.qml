import QtQuick
import QtQuick.Layouts
import Kestrix

// A full-width chart with its screen-reader label. When the last value of the first series changes,
// the lines fade in from 0.55 to full strength over 240 ms (at once when motion is off).
Item {
    id: chart

    property var series: []
    property var colors: []
    property var ceiling
    property string label
    property int motion: Theme.motion

    readonly property var lastValue: series.length > 0 && series[0].length > 0
                                     ? series[0][series[0].length - 1] : null

    implicitHeight: 108
    Layout.fillWidth: true
    Accessible.role: Accessible.Chart
    Accessible.name: label

    onLastValueChanged: {
        if (motion > 0)
            fade.restart()
        else
            painter.strokeOpacity = 1
    }

    SeriesChart {
        id: painter
        objectName: "seriesChart"
        anchors.fill: parent
        series: chart.series
        colors: chart.colors
        ceiling: chart.ceiling
    }
    NumberAnimation {
        id: fade
        target: painter
        property: "strokeOpacity"
        from: 0.55
        to: 1.0
        duration: 240
    }
}
