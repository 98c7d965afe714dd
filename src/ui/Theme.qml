pragma Singleton
import QtQuick

// Colours, sizes and motion of every screen.
QtObject {
    readonly property color seed: "#56453B" // also the primary colour, with white on it
    readonly property color primaryText: "#FFFFFF"
    readonly property color surface: "#FFFCF7"
    readonly property color surfaceText: "#30241E"
    readonly property color page: "#F4EEE5"
    readonly property color field: "#FAF5EC"
    readonly property color muted: "#716157" // at least 4.5:1 on the page, the surface and the tint
    readonly property color outline: "#DDD1C3"
    readonly property color tint: "#EFE3D5"
    readonly property color highlightBackground: "#FBF1E4"
    readonly property int fieldRadius: 13
    readonly property int headerHeight: 70 // the home's header row and busy line, above its main area

    // Colours that carry meaning: download, ping and a good result; upload and packet loss; a poor result.
    readonly property color good: "#226B54"
    readonly property color upload: "#88532E"
    readonly property color poor: "#A84435"

    // Notice colours by KestrixNoticeKind: info, success, warning, error.
    readonly property var noticeText: ["#56453B", "#24654D", "#7C4C14", "#923D34"]
    readonly property var noticeBackground: ["#EFE3D5", "#E6F2E9", "#FFEFDA", "#FAE7E2"]
    readonly property var noticeIcon: ["info", "check-circle", "warning", "error"]

    readonly property string fontFamily: "Vazirmatn"
    readonly property int motion: 220      // switches, fades and the navigation highlight
    readonly property int themeMotion: 200

    function icon(name) {
        return Qt.resolvedUrl("icons/" + name + ".svg")
    }
}
