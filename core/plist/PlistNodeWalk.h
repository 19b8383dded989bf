#pragma once

#include <QByteArray>
#include <QPair>
#include <QVector>

#include <plist/plist.h>

// Linear walks over libplist containers. libplist 2.2 finds an array item by walking the
// list from its start, so code that visits every item goes through the iterators here
// instead of indexing; a crafted property list of many items then costs linear time.
class PlistNodeWalk {
public:
    // The items of an array in order; empty for anything else.
    static QVector<plist_t> arrayItems(plist_t array);
    // The (key, value) pairs of a dictionary in libplist's order, keys as stored (UTF-8);
    // empty for anything else.
    static QVector<QPair<QByteArray, plist_t> > dictItems(plist_t dict);
    // The number of nodes in the tree under `root` (a dictionary entry counts as two:
    // its key and its value). Stops counting as soon as the count passes `limit`, so the
    // cost is bounded by the limit; 0 for a null root.
    static qint64 countNodes(plist_t root, qint64 limit);
    // A deep copy of the tree under `node` (null for null) that is safe to serialise:
    // libplist 2.2 copies a string holding U+0000 with strdup but keeps its full length,
    // so its writer would read past the copy; such a string ends at its first U+0000 in
    // the copy, as createCFString makes it. Every copy of a node goes through here.
    static plist_t copy(plist_t node);
};
