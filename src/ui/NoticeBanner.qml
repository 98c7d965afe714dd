import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts

// A notice in the colours of its kind (KestrixNoticeKind: info, success, warning, error): a round
// icon, the text in bold, an optional details line, a chevron when it can be tapped, and a close
// button. A new text fades in over the old one.
Rectangle {
    id: banner

    property int kind: 0
    property string text
    property string details
    property string iconName: Theme.noticeIcon[kind]
    property bool tappable: false
    property string closeTip
    property int motion: Theme.motion
    readonly property color textColor: Theme.noticeText[kind]

    signal closed()
    signal tapped()

    radius: 16
    color: Theme.noticeBackground[kind]
    implicitHeight: row.implicitHeight + 20
    Layout.fillWidth: true
    Layout.maximumWidth: 850
    Layout.leftMargin: 16
    Layout.rightMargin: 16
    Layout.alignment: Qt.AlignHCenter

    Accessible.role: Accessible.AlertMessage
    Accessible.name: text

    onTextChanged: if (visible) fadeIn.restart()

    MouseArea {
        anchors.fill: parent
        enabled: banner.tappable
        cursorShape: Qt.PointingHandCursor
        onClicked: banner.tapped()
    }

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 14
        anchors.rightMargin: 8
        anchors.topMargin: 10
        anchors.bottomMargin: 10
        spacing: 12

        Rectangle {
            Layout.preferredWidth: 34
            Layout.preferredHeight: 34
            radius: 17
            color: Qt.rgba(banner.textColor.r, banner.textColor.g, banner.textColor.b, 0.12)

            IconImage {
                objectName: banner.objectName + "Icon"
                anchors.centerIn: parent
                source: Theme.icon(banner.iconName)
                sourceSize: Qt.size(20, 20)
                color: banner.textColor
            }
        }
        ColumnLayout {
            id: texts
            objectName: banner.objectName + "Content"
            spacing: 2
            Layout.fillWidth: true

            Label {
                objectName: banner.objectName + "Text"
                text: banner.text
                color: banner.textColor
                font.bold: true
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignLeft
                Layout.fillWidth: true
            }
            Label {
                text: banner.details
                visible: text !== ""
                color: banner.textColor
                font.pixelSize: 11
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignLeft
                Layout.fillWidth: true
            }
        }
        IconImage {
            visible: banner.tappable
            source: Theme.icon("chevron")
            sourceSize: Qt.size(18, 18)
            color: banner.textColor
        }
        ToolButton {
            objectName: banner.objectName + "Close"
            icon.source: Theme.icon("close")
            icon.color: banner.textColor
            icon.width: 18
            icon.height: 18
            ToolTip.visible: hovered
            ToolTip.text: banner.closeTip
            onClicked: banner.closed()
        }
    }

    NumberAnimation {
        id: fadeIn
        target: texts
        property: "opacity"
        from: 0
        to: 1
        duration: banner.motion
    }
}
