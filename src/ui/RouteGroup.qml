import QtQuick
import QtQuick.Layouts
import Kestrix

// The routes of one source: its subscription card, then its route cards in the card grid. A delegate
// of RoutesScreen's groups.
ColumnLayout {
    id: group

    required property int index
    required property string key
    required property string title
    required property string count
    required property bool canRefresh
    required property var facts
    required property string checked
    required property var share
    required property RowModel cards
    property RoutesScreen screen

    // The route with this key is to be removed, once the user confirms.
    signal removeRequested(string routeKey)

    objectName: "routeGroup" + index
    spacing: 12
    Layout.fillWidth: true

    SubscriptionCard {
        objectName: "subscriptionCard" + group.index
        title: group.title
        countText: group.count
        canRefresh: group.canRefresh
        facts: group.facts
        checkedLine: group.checked
        share: group.share
        busy: group.screen.busy
        onRefreshRequested: group.screen.refreshSubscription(group.key)
        Layout.fillWidth: true
    }
    CardGrid {
        objectName: "cardGrid" + group.index
        model: group.cards
        Layout.fillWidth: true
        delegate: ProxyCard {
            canAct: group.screen.canAct
            busy: group.screen.busy
            onToggleRequested: group.screen.toggleRoute(key)
            onRemoveRequested: group.removeRequested(key)
        }
    }
}
