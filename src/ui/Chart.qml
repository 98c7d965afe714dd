import QtQuick
import QtQuick.Layouts
import Kestrix

// A full-width chart with its screen-reader label. When the last value of the first series changes,
// the lines fade in from 0.55 to full strength over 240 ms (at once when motion is off). The fade goes
// in two steps of 120 ms: a frame for each step, not one for every refresh of the screen, since every
// frame redraws the whole window (and where OpenGL runs on the processor, that is most of the work).
Item {
    id: chart

    property var series: []
    property var colors: []
    property var ceiling
    property string label
    property int motion: Theme.motion

    readonly property var lastValue: series.length > 0 && series[0].length > 0
                                     ? series[0][series[0].length - 1] : null
    // The last value the fade ran for: a new list with the same last value does not fade again.
    property var fadedValue: null

    implicitHeight: 108
    Layout.fillWidth: true
    Accessible.role: Accessible.Chart
    Accessible.name: label

    onLastValueChanged: {
        if (lastValue === fadedValue)
            return
        fadedValue = lastValue
        if (motion > 0) {
            fade.step = 0
            painter.strokeOpacity = 0.55
            fade.restart()
        } else {
            fade.stop()
            painter.strokeOpacity = 1
        }
    }

    // Motion switched off halfway through a fade: full strength at once.
    onMotionChanged: {
        if (motion === 0) {
            fade.stop()
            painter.strokeOpacity = 1
        }
    }

    SeriesChart {
        id: painter
        objectName: "seriesChart"
        anchors.fill: parent
        series: chart.series
        colors: chart.colors
        ceiling: chart.ceiling
    }
    Timer {
        id: fade
        property int step: 0
        interval: 120
        repeat: true
        onTriggered: {
            step += 1
            painter.strokeOpacity = 0.55 + 0.225 * step
            if (step === 2)
                stop()
        }
    }
}
