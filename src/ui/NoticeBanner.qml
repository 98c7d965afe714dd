import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Kestrix

// A notice in the colours of its kind (KestrixNoticeKind: info, success, warning, error): a round
// icon, the text in bold, an optional details line, a chevron when it can be tapped, and a close
// button. A new text cross-fades with the old one, and the colours of a new kind blend in.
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
    // The text shown before the last change, and its colour, while it fades out.
    property string lastText
    property color lastColor


    signal closed()
    signal tapped()

    radius: 16
    color: Theme.noticeBackground[kind]
    Behavior on color {
        ColorAnimation { duration: banner.motion }
    }
    implicitHeight: row.implicitHeight + 20
    Layout.fillWidth: true
    Layout.maximumWidth: 850
    Layout.leftMargin: 16
    Layout.rightMargin: 16
    Layout.alignment: Qt.AlignHCenter

    Accessible.role: Accessible.AlertMessage
    Accessible.name: text

    onTextChanged: {
        crossFade.stop()
        if (visible && lastText !== "" && motion > 0) {
            outgoing.text = Bidi.line(lastText)
            outgoing.color = lastColor
            crossFade.restart()
        }
        lastText = text
        Qt.callLater(banner.rememberColor)
    }
    // Text and kind change one after the other: the colour is taken once both are in.
    onTextColorChanged: Qt.callLater(banner.rememberColor)
    function rememberColor() {
        lastColor = textColor
    }
    Component.onCompleted: {
        lastText = text
        lastColor = textColor
    }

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
                id: incoming
                objectName: banner.objectName + "Text"
                text: Bidi.line(banner.text)
                color: banner.textColor
                font.bold: true
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignLeft
                Layout.fillWidth: true
            }
            Label {
                text: Bidi.line(banner.details)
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

    // The old text, over the new one, in the place and colour it had.
    Label {
        id: outgoing
        objectName: banner.objectName + "OldText"
        x: row.x + texts.x
        y: row.y + texts.y
        width: texts.width
        visible: crossFade.running
        opacity: 0
        font.bold: true
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignLeft
    }

    ParallelAnimation {
        id: crossFade
        NumberAnimation {
            target: outgoing
            property: "opacity"
            from: 1
            to: 0
            duration: banner.motion
        }
        NumberAnimation {
            target: texts
            property: "opacity"
            from: 0
            to: 1
            duration: banner.motion
        }
        onStopped: texts.opacity = 1
    }
}
