#pragma once

#include <QAbstractListModel>
#include <QByteArray>
#include <QList>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

// Rows of named values for a list on screen, each row known by the value of its first role (its key).
// update() turns the rows into the next ones by removing, moving and inserting single rows, and
// announces only the roles whose values changed, so the delegates of unchanged rows stay as they are
// (an open menu, focus and the scroll position survive).
class RowModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the screen objects")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    // `roles` names the values of a row; the first is its key.
    explicit RowModel(QList<QByteArray> roles, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(rows.size()); }
    // A row's values by role name; empty outside the rows.
    Q_INVOKABLE QVariantMap get(int row) const;
    // The row whose key is `key`, or -1.
    int indexOf(const QVariant &key) const;

    // `next` gives each row's values by role name; a missing role is an empty value. Two rows with
    // the same key are told apart by their order.
    void update(const QList<QVariantMap> &next);

Q_SIGNALS:
    void countChanged();

private:
    QList<QByteArray> names;
    QList<QVariantList> rows; // values in the order of `names`
    QList<QVariant> keys;     // the key of each row, made unique
};
