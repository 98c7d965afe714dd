import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Kestrix

// The dashboard tab: what is chosen elsewhere, the adapters' traffic and the two reference routes.
ColumnLayout {
    id: dashboard
    objectName: "connectionDashboard"

    required property KestrixController controller
    property int motion: Theme.motion
    readonly property DashboardService monitor: controller.dashboard

    signal routesRequested()

    spacing: 16

    Panel {
        objectName: "dashboardHeader"
        Layout.fillWidth: true

        RowLayout {
            spacing: 14
            Rectangle {
                implicitWidth: 48
                implicitHeight: 48
                radius: 24
                color: Theme.tint
                IconImage {
                    anchors.centerIn: parent
                    source: Theme.icon("target")
                    sourceSize: Qt.size(26, 26)
                    color: Theme.seed
                }
            }
            ColumnLayout {
                spacing: 2
                Layout.fillWidth: true
                Label {
                    text: "داشبورد اتصال"
                    font.pixelSize: 24
                    font.bold: true
                    horizontalAlignment: Text.AlignLeft
                    Layout.fillWidth: true
                }
                Label {
                    objectName: "dashboardSubtitle"
                    text: Bidi.line(dashboard.monitor.subtitle)
                    color: Theme.muted
                    elide: Text.ElideRight
                    horizontalAlignment: Text.AlignLeft
                    Layout.fillWidth: true
                }
            }
            Button {
                objectName: "routesButton"
                text: Bidi.line(dashboard.monitor.routeButtonText)
                icon.source: Theme.icon("route")
                Layout.maximumWidth: 260
                onClicked: dashboard.routesRequested()
            }
        }
    }

    Panel {
        objectName: "dashboardSummary"
        Layout.fillWidth: true

        // A wrapping row: as many items of about 230 px as fit.
        GridLayout {
            id: summary
            columns: Math.max(1, Math.floor((parent.width + columnSpacing) / 244))
            columnSpacing: 14
            rowSpacing: 12
            Layout.fillWidth: true

            Repeater {
                model: dashboard.monitor.summary
                delegate: RowLayout {
                    id: entry
                    required property var modelData
                    required property int index
                    objectName: "summaryItem" + index
                    spacing: 10
                    Layout.fillWidth: true
                    Layout.preferredWidth: 230
                    Layout.maximumWidth: 320

                    Rectangle {
                        implicitWidth: 38
                        implicitHeight: 38
                        radius: 19
                        color: Theme.tint
                        IconImage {
                            anchors.centerIn: parent
                            source: Theme.icon(entry.modelData.icon)
                            sourceSize: Qt.size(20, 20)
                            color: Theme.seed
                        }
                    }
                    ColumnLayout {
                        spacing: 0
                        Layout.fillWidth: true
                        Label {
                            objectName: "summaryCaption" + entry.index
                            text: Bidi.line(entry.modelData.caption)
                            color: Theme.muted
                            font.pixelSize: 12
                            horizontalAlignment: Text.AlignLeft
                            Layout.fillWidth: true
                        }
                        Label {
                            id: valueLabel
                            objectName: "summaryValue" + entry.index
                            text: Bidi.line(entry.modelData.value)
                            font.bold: true
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            horizontalAlignment: Text.AlignLeft
                            Layout.fillWidth: true
                            HoverHandler { id: valueHover }
                            ToolTip.visible: valueHover.hovered && valueLabel.truncated
                            ToolTip.text: Bidi.line(entry.modelData.value)
                        }
                    }
                }
            }
        }
    }

    Panel {
        objectName: "trafficCard"
        Layout.fillWidth: true

        RowLayout {
            spacing: 16
            Readout {
                objectName: "downloadReadout"
                iconName: "download"
                caption: "دریافت"
                value: dashboard.monitor.downloadText
                tone: Theme.good
            }
            Readout {
                objectName: "uploadReadout"
                iconName: "upload"
                caption: "ارسال"
                value: dashboard.monitor.uploadText
                tone: Theme.upload
            }
        }
        Chart {
            objectName: "trafficChart"
            implicitHeight: 108
            series: [dashboard.monitor.download, dashboard.monitor.upload]
            colors: [Theme.good, Theme.upload]
            label: "نمودار سرعت دریافت و ارسال"
            motion: dashboard.motion
        }
        Label {
            text: "نرخ مصرف لحظه‌ای کارت‌های شبکهٔ فعال"
            color: Theme.muted
            font.pixelSize: 12
            horizontalAlignment: Text.AlignLeft
            Layout.fillWidth: true
        }
        Label {
            objectName: "trafficPeak"
            // The last figure and its unit read left to right inside the right-to-left line.
            text: dashboard.monitor.trafficPeak.replace(/([0-9.]+ Mbps)$/, "\u2066$1\u2069")
            visible: text !== ""
            color: Theme.muted
            font.pixelSize: 12
            horizontalAlignment: Text.AlignLeft
            Layout.fillWidth: true
        }
    }

    GridLayout {
        id: routes
        objectName: "routeCards"
        Layout.fillWidth: true
        columns: width >= 540 ? 2 : 1
        columnSpacing: 16
        rowSpacing: 16

        RouteCard {
            objectName: "internalRouteCard"
            title: "مسیر داخلی"
            address: "178.22.122.100"
            iconName: "location"
            route: dashboard.monitor.internalRoute
            motion: dashboard.motion
            Layout.fillWidth: true
            Layout.preferredWidth: 1
        }
        RouteCard {
            objectName: "externalRouteCard"
            title: "مسیر خارجی"
            address: "1.1.1.1"
            iconName: "globe"
            route: dashboard.monitor.externalRoute
            motion: dashboard.motion
            Layout.fillWidth: true
            Layout.preferredWidth: 1
        }
    }
}
