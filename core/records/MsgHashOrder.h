#pragma once

#include "core/records/MsgSort.h"

#include <QHash>
#include <QList>
#include <QString>

#include <utility>
#include <vector>

// QHash iterates in a different order in every process, so texts and lists built by
// walking a record hash (a chat's title from its handles, a summary's attachment
// markers, the store's lists) would change from run to run. These helpers walk a hash
// in ascending key order instead.

namespace detail {

// One key of a text-keyed hash, parsed once. Keys that are decimal integers (rowids)
// come first, by value; other keys (guids, addresses) follow by text. Equal values
// ("5" and "05") fall back to the text, so the order is strict.
struct MsgTextKey {
    bool isText;
    qint64 number;
    QString text;

    explicit MsgTextKey(const QString& key) : isText(true), number(0), text(key)
    {
        bool ok = false;
        const qint64 value = key.toLongLong(&ok);
        if (ok) {
            isText = false;
            number = value;
        }
    }
    bool operator<(const MsgTextKey& o) const
    {
        if (isText != o.isText)
            return !isText;
        if (number != o.number)
            return number < o.number;
        return text < o.text;
    }
};

}  // namespace detail

namespace detail {

// The values of the hash ordered by sortKey(key), which must be strictly ordered by <.
template <class Key, class T, class SortKey>
QList<T*> msgValuesOrderedBy(const QHash<Key, T*>& hash, SortKey sortKey)
{
    using Entry = std::pair<decltype(sortKey(std::declval<const Key&>())), T*>;
    std::vector<Entry> entries;
    entries.reserve(static_cast<std::size_t>(hash.size()));
    for (auto it = hash.cbegin(); it != hash.cend(); ++it)
        entries.emplace_back(sortKey(it.key()), it.value());
    msgSort(entries, [](const Entry& a, const Entry& b) { return a.first < b.first; });
    QList<T*> values;
    values.reserve(hash.size());
    for (const Entry& entry : entries)
        values.append(entry.second);
    return values;
}

}  // namespace detail

// The values of a hash keyed by text, in ascending key order.
template <class T>
QList<T*> msgValuesByKey(const QHash<QString, T*>& hash)
{
    return detail::msgValuesOrderedBy(hash, [](const QString& key) { return detail::MsgTextKey(key); });
}

// The values of a hash keyed by rowid, in ascending rowid order.
template <class T>
QList<T*> msgValuesByKey(const QHash<qint64, T*>& hash)
{
    return detail::msgValuesOrderedBy(hash, [](qint64 key) { return key; });
}
