import QtQuick

Window {
    width: 1260
    height: 865
    visible: true
    title: "minimal"

    Text {
        anchors.centerIn: parent
        text: "Qt Quick"
    }
}
