/*
 * Keeps the rows of a flat list and turns them into a newly built set without resetting the views.
 * Views read through rowCount(), data() and roleNames(), while update() makes the changes. The
 * lists rows and keys run in parallel, so an entry is removed, moved or inserted in both between
 * the matching begin and end calls.
 */
#include "ui/row_model.h"

#include <QHash>

RowModel::RowModel(QList<QByteArray> roles, QObject *parent)
    : QAbstractListModel(parent), names(std::move(roles))
{
}

int RowModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(rows.size());
}

QVariant RowModel::data(const QModelIndex &index, int role) const
{
    const int column = role - Qt::UserRole;
    if (!index.isValid() || index.row() >= rows.size() || column < 0 || column >= names.size())
        return {};
    return rows[index.row()][column];
}

QHash<int, QByteArray> RowModel::roleNames() const
{
    QHash<int, QByteArray> roles;
    for (int i = 0; i < names.size(); ++i)
        roles.insert(Qt::UserRole + i, names[i]);
    return roles;
}

QVariantMap RowModel::get(int row) const
{
    QVariantMap map;
    if (row >= 0 && row < rows.size())
        for (int i = 0; i < names.size(); ++i)
            map.insert(QString::fromLatin1(names[i]), rows[row][i]);
    return map;
}

int RowModel::indexOf(const QVariant &key) const
{
    // Compares the plain first value, not the key made unique, so among repeats the first row is
    // found.
    for (int i = 0; i < rows.size(); ++i)
        if (!rows[i].isEmpty() && rows[i][0] == key)
            return i;
    return -1;
}

void RowModel::update(const QList<QVariantMap> &next)
{
    // The next rows as values in role order, with keys made unique by counting repeats.
    QList<QVariantList> wanted;
    QList<QVariant> wantedKeys;
    QHash<QString, int> seen;
    for (const QVariantMap &map : next) {
        QVariantList values;
        for (const QByteArray &name : std::as_const(names))
            values.append(map.value(QString::fromLatin1(name)));
        const QVariant key = values.value(0);
        const int repeat = seen[key.toString()]++;
        // The second row with key a gets the list (a, 1) as its key and the third (a, 2), so
        // repeats pair up in order with those of the previous update.
        wantedKeys.append(repeat == 0 ? key : QVariant(QStringList{key.toString(), QString::number(repeat)}));
        wanted.append(values);
    }

    const int before = int(rows.size());
    for (int i = int(rows.size()) - 1; i >= 0; --i) {
        if (wantedKeys.contains(keys[i]))
            continue;
        beginRemoveRows({}, i, i);
        rows.removeAt(i);
        keys.removeAt(i);
        endRemoveRows();
    }

    // Rows before i are already final. Going from A, B, C to C, A, D, B was removed above, C moves
    // from 1 to 0, A then matches at 1 and D is inserted at 2.
    for (int i = 0; i < wanted.size(); ++i) {
        if (i < keys.size() && keys[i] == wantedKeys[i]) {
            // Same row in the same place: only the roles that differ.
        } else if (const int from = int(keys.indexOf(wantedKeys[i], i + 1)); from > i) {
            beginMoveRows({}, from, from, {}, i);
            rows.move(from, i);
            keys.move(from, i);
            endMoveRows();
        } else {
            beginInsertRows({}, i, i);
            rows.insert(i, wanted[i]);
            keys.insert(i, wantedKeys[i]);
            endInsertRows();
            continue;
        }
        QList<int> changed;
        for (int column = 0; column < names.size(); ++column)
            if (rows[i][column] != wanted[i][column])
                changed.append(Qt::UserRole + column);
        if (changed.isEmpty())
            continue;
        rows[i] = wanted[i];
        const QModelIndex at = index(i);
        Q_EMIT dataChanged(at, at, changed);
    }

    // Equal numbers of removals and insertions cancel out and send nothing.
    if (rows.size() != before)
        Q_EMIT countChanged();
}
