import QtQuick

// Cards in 3 columns from 940 px of width, 2 from 600 px, else 1; 12 px between cards both ways.
// Each card is made as wide as a column.
Item {
    id: cardGrid
    objectName: "cardGrid"

    property alias model: cards.model
    property alias delegate: cards.delegate
    readonly property int columnCount: width >= 940 ? 3 : width >= 600 ? 2 : 1
    readonly property real cardWidth: (width - grid.spacing * (columnCount - 1)) / columnCount
    readonly property alias count: cards.count

    // Sized by its container: the cards follow the width, never the other way round.
    implicitHeight: grid.height

    Grid {
        id: grid
        width: cardGrid.width
        columns: cardGrid.columnCount
        spacing: 12

        Repeater {
            id: cards
            onItemAdded: (index, item) => item.width = Qt.binding(() => cardGrid.cardWidth)
        }
    }
}
