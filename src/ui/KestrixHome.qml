import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrix

// The home screen, right to left: header, busy line, notices and the main area, whose splash the root
// draws. It owns the one controller (`kestrix`): init() when it appears, dispose() when it goes.
Item {
    id: home
    objectName: "home"

    // What the home keeps while it lives: the tab, the DNS search, the server countries and the routes
    // destination survive tab changes and a sign-out.
    readonly property HomeState homeState: lasting
    readonly property int tab: lasting.tab
    // Animations run only while the window is shown, and never when the desktop asks for less motion.
    readonly property int motion: kestrix.workbench.windowVisible && !kestrix.workbench.reducedMotion
                                  ? Theme.motion : 0
    readonly property bool ready: kestrix.ready
    readonly property Item mainArea: mainArea

    LayoutMirroring.enabled: true
    LayoutMirroring.childrenInherit: true

    KestrixController {
        id: kestrix
        objectName: "controller"
    }

    HomeState {
        id: lasting
        objectName: "homeState"
    }

    // The dashboard samples only while its tab is selected (the controller adds the other conditions).
    Binding {
        target: kestrix
        property: "dashboardShown"
        value: home.tab === 0
    }

    Component.onCompleted: kestrix.init()
    Component.onDestruction: kestrix.dispose()

    function selectTab(index) {
        lasting.tab = index
    }

    ReleaseNotesDialog {
        id: releaseNotes
        controller: kestrix
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            objectName: "header"
            Layout.fillWidth: true
            Layout.margins: 12
            Layout.bottomMargin: 10
            spacing: 12

            Image {
                objectName: "brandImage"
                source: "assets/brand/kestrix.png"
                sourceSize: Qt.size(46, 46)
                Layout.preferredWidth: 46
                Layout.preferredHeight: 46
            }
            Label {
                objectName: "homeTitle"
                text: Bidi.line("Ferrowin Kestrix")
                font.pixelSize: 19
                font.bold: true
                elide: Text.ElideRight
                maximumLineCount: 1
                horizontalAlignment: Text.AlignLeft
                Layout.fillWidth: true
            }
            ToolButton {
                objectName: "trayButton"
                icon.source: Theme.icon("tray")
                icon.color: Theme.surfaceText
                ToolTip.visible: hovered
                // Elsewhere the window goes to the system tray, or is minimised where there is none.
                ToolTip.text: Qt.platform.os === "windows" ? "سینی ویندوز" : "پنهان کردن پنجره"
                onClicked: kestrix.hideToTray()
            }
        }

        // An indeterminate line while a workflow runs, a plain divider otherwise.
        Item {
            objectName: "busyLine"
            Layout.fillWidth: true
            Layout.preferredHeight: 2
            clip: true

            ProgressBar {
                objectName: "busyIndicator"
                anchors.fill: parent
                indeterminate: true
                visible: kestrix.workbench.busy
            }
            Rectangle {
                anchors.fill: parent
                color: Theme.outline
                visible: !kestrix.workbench.busy
            }
        }

        NoticeBanner {
            objectName: "noticeBanner"
            Layout.topMargin: 10
            visible: kestrix.workbench.message !== ""
            kind: kestrix.workbench.noticeKind
            text: kestrix.workbench.message
            closeTip: "بستن اعلان"
            motion: home.motion
            onClosed: kestrix.workbench.setMessage("")
        }

        NoticeBanner {
            objectName: "releaseNotice"
            Layout.topMargin: 10
            visible: kestrix.update.showReleaseNotice
            kind: 0
            iconName: "new-release"
            text: kestrix.update.releaseTitle
            details: kestrix.update.releaseDetails
            tappable: true
            closeTip: "بستن اعلان نسخه"
            motion: home.motion
            onClosed: kestrix.update.dismissReleaseNotice()
            onTapped: releaseNotes.open()
        }

        Item {
            id: mainArea
            objectName: "mainArea"
            Layout.fillWidth: true
            Layout.fillHeight: true

            FadeLoader {
                anchors.fill: parent
                shown: kestrix.ready && !kestrix.account.signedIn
                duration: home.motion
                sourceComponent: AccountGate {
                    controller: kestrix
                }
            }
            FadeLoader {
                anchors.fill: parent
                shown: kestrix.ready && kestrix.account.signedIn
                duration: home.motion
                sourceComponent: Workspace {
                    controller: kestrix
                    homeState: lasting
                    motion: home.motion
                    onTabSelected: index => home.selectTab(index)
                }
            }
        }
    }
}
