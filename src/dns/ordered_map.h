/*
 * Entries live in one list of pairs, and reads and writes by key go through the private entry(),
 * which gives a pointer to the pair or null. insert writes through that pointer or appends, so a
 * key occurs at most once. The pointer holds only until the list next changes, so it is used at
 * once and not handed out.
 */
#pragma once

#include <QList>

#include <algorithm>
#include <optional>
#include <utility>

// A small map that keeps its entries in insertion order. Storing under a key that is already
// there replaces the value in place. Lookups are linear: it holds tens of entries, not thousands.
template <typename Key, typename Value> class OrderedMap
{
public:
    using Entry = std::pair<Key, Value>;

    void insert(const Key &key, const Value &value)
    {
        if (Entry *found = entry(key))
            found->second = value;
        else
            entries.append({key, value});
    }

    bool remove(const Key &key)
    {
        // removeIf gives the number of entries dropped, so 0 means the key was absent. The others
        // keep their order.
        return entries.removeIf([&](const Entry &e) { return e.first == key; }) > 0;
    }

    bool contains(const Key &key) const { return entry(key) != nullptr; }

    std::optional<Value> value(const Key &key) const
    {
        if (const Entry *found = entry(key))
            return found->second;
        return std::nullopt;
    }

    QList<Key> keys() const
    {
        QList<Key> result;
        for (const Entry &e : entries)
            result.append(e.first);
        return result;
    }

    QList<Value> values() const
    {
        QList<Value> result;
        for (const Entry &e : entries)
            result.append(e.second);
        return result;
    }

    void clear() { entries.clear(); }
    qsizetype size() const { return entries.size(); }
    bool isEmpty() const { return entries.isEmpty(); }
    auto begin() const { return entries.cbegin(); }
    auto end() const { return entries.cend(); }

    // Order counts: the same pairs inserted as a, b and as b, a compare unequal.
    bool operator==(const OrderedMap &) const = default;

private:
    const Entry *entry(const Key &key) const
    {
        const auto it =
            std::find_if(entries.cbegin(), entries.cend(), [&](const Entry &e) { return e.first == key; });
        return it == entries.cend() ? nullptr : &*it;
    }
    Entry *entry(const Key &key)
    {
        // The non-const begin() detaches a list shared with a copied map, so a write through the
        // result leaves the copy unchanged.
        const auto it =
            std::find_if(entries.begin(), entries.end(), [&](const Entry &e) { return e.first == key; });
        return it == entries.end() ? nullptr : &*it;
    }

    QList<Entry> entries;
};
