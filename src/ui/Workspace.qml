import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrix

// The signed-in workspace: navigation between the five tabs and the selected tab's content. From
// 920 px of width the navigation is a 160 px column on the start side; narrower, a scrolling row on top.
Item {
    id: workspace
    objectName: "workspace"

    required property KestrixController controller
    // The home's lasting state: the selected tab and what the tabs keep.
    required property HomeState homeState
    readonly property int tab: homeState.tab
    property int motion: Theme.motion
    readonly property bool wide: width >= 920

    signal tabSelected(int index)

    readonly property var tabs: [
        { label: "داشبورد", icon: "dashboard" },
        { label: "DNS", icon: "dns" },
        { label: "سرور بازی", icon: "gamepad" },
        { label: "اتصال", icon: "route" },
        { label: "تنظیمات", icon: "tune" }
    ]
    // The content of each tab, in the order of `tabs`.
    readonly property list<Component> pages: [
        Component {
            ConnectionDashboard {
                controller: workspace.controller
                motion: workspace.motion
                onRoutesRequested: workspace.tabSelected(3)
            }
        },
        Component { DnsTab { controller: workspace.controller; home: workspace.homeState } },
        Component { GamesTab { controller: workspace.controller; home: workspace.homeState } },
        Component { RoutesTab { controller: workspace.controller; home: workspace.homeState } },
        Component { SettingsTab { controller: workspace.controller } }
    ]

    GridLayout {
        anchors.fill: parent
        columns: workspace.wide ? 3 : 1
        rowSpacing: 0
        columnSpacing: 0

        ListView {
            id: navigation
            objectName: "navigation"
            orientation: workspace.wide ? ListView.Vertical : ListView.Horizontal
            Layout.preferredWidth: workspace.wide ? 160 : -1
            Layout.fillWidth: !workspace.wide
            Layout.fillHeight: workspace.wide
            Layout.preferredHeight: workspace.wide ? -1 : 60
            leftMargin: 8
            rightMargin: 8
            topMargin: 8
            bottomMargin: 8
            spacing: 4
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            model: workspace.tabs
            delegate: NavigationEntry {
                required property int index
                required property var modelData
                objectName: "navEntry" + index
                width: workspace.wide ? ListView.view.width - 16 : implicitWidth
                text: modelData.label
                iconName: modelData.icon
                selected: workspace.tab === index
                motion: workspace.motion
                onClicked: workspace.tabSelected(index)
            }
        }

        Rectangle {
            objectName: "navigationDivider"
            color: Theme.outline
            Layout.preferredWidth: workspace.wide ? 1 : -1
            Layout.preferredHeight: workspace.wide ? -1 : 1
            Layout.fillWidth: !workspace.wide
            Layout.fillHeight: workspace.wide
        }

        Flickable {
            id: content
            objectName: "tabContent"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            contentWidth: width
            contentHeight: page.height + 42
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}

            Loader {
                id: page
                objectName: "tabPage"
                x: (content.width - width) / 2
                y: 21
                width: Math.min(1100, content.width - 42)
                sourceComponent: workspace.pages[workspace.tab]
                transform: Translate { id: slide }
            }
        }
    }

    // A new tab fades in while sliding up from 1.8 % of its height below.
    onTabChanged: {
        content.contentY = 0
        enter.restart()
    }
    ParallelAnimation {
        id: enter
        NumberAnimation { target: page; property: "opacity"; from: 0; to: 1; duration: workspace.motion }
        NumberAnimation { target: slide; property: "y"; from: page.height * 0.018; to: 0; duration: workspace.motion; easing.type: Easing.OutCubic }
    }
}
