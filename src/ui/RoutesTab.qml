import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Kestrix

// The routes tab: the destination routes are tested against, the comparison, the active route, the
// engine, and the stored routes grouped by their source.
ColumnLayout {
    id: tab
    objectName: "routesTab"

    required property KestrixController controller
    required property HomeState home
    readonly property RoutesScreen screen: routesScreen

    spacing: 16

    RoutesScreen {
        id: routesScreen
        controller: tab.controller
        home: tab.home
    }

    Hero {
        title: "اتصال هوشمند"
        subtitle: "مسیرها ابتدا با نرخ موفقیت و سپس با زمان پاسخ و نوسان رتبه\u200cبندی می\u200cشوند."
        Layout.fillWidth: true
        // The header's width would otherwise be capped at its one-column width.
        Layout.maximumWidth: Number.POSITIVE_INFINITY
        Button {
            objectName: "importButton"
            text: "وارد کردن کانفیگ"
            icon.source: Theme.icon("download")
            highlighted: true
            enabled: !routesScreen.busy
            onClicked: importLoader.active = true
        }
    }

    TargetPanel {
        screen: routesScreen
        Layout.fillWidth: true
        onCustomTargetRequested: targetDialog.ask("مقصد اتصال بازی", ["IP یا دامنهٔ سرور", "پورت بازی"],
                                                  routesScreen.targetInitial)
    }

    Repeater {
        model: routesScreen.groups
        delegate: RouteGroup {
            screen: routesScreen
            onRemoveRequested: routeKey => removeQuestion.ask(() => routesScreen.removeRoute(routeKey))
        }
    }

    Loader {
        id: importLoader
        objectName: "importLoader"
        active: false
        sourceComponent: ImportProfilesDialog {
            controller: tab.controller
            onClosed: Qt.callLater(() => importLoader.active = false)
        }
        onLoaded: item.open()
    }

    InputDialog {
        id: targetDialog
        objectName: "targetDialog"
        onConfirmed: values => routesScreen.configureTarget(values[0], values[1])
    }

    ConfirmDialog {
        id: removeQuestion
        objectName: "removeQuestion"
    }
}
