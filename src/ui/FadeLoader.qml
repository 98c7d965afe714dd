import QtQuick

// One screen of a cross-fade: it fades in when shown and is unloaded once it has faded out.
Loader {
    id: fade

    property bool shown: false
    property int duration: Theme.motion

    opacity: shown ? 1 : 0
    visible: opacity > 0
    active: visible

    Behavior on opacity {
        NumberAnimation {
            duration: fade.duration
            easing.type: Easing.InOutQuad
        }
    }
}
