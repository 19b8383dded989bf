// NSKeyedArchiver archives: objects stored flat in "$objects" that refer to each other by
// UID, the root named by "$top"/"root". Readers resolve at most one level of UIDs, so an
// archive whose objects refer to each other in a circle cannot make them loop.
#include "core/plist/PlistCFType.h"

#include "core/plist/PlistNodeWalk.h"

#include <QSet>
#include <QStringList>
#include <QVector>

#include <climits>

namespace {

// The index named by "root" inside "$top", when that is a UID; else 0.
quint32 rootIndex(const PlistCFType& archive)
{
    const PlistCFType root = archive.get(QStringLiteral("$top")).get(QStringLiteral("root"));
    return root.isCFKeyedArchiverUID() ? root.CFKeyedArchiverUIDGetValue() : 0;
}

// Item `index` of the archive's objects as a view that keeps the archive alive; without
// node outside them.
PlistCFType objectAt(const PlistCFType& archive, const QVector<plist_t>& objects, quint32 index)
{
    return index < quint32(objects.size()) ? archive.view(objects[int(index)]) : PlistCFType();
}

}  // namespace

QHash<QString, PlistCFType> PlistCFType::NSKeyedArchiver() const
{
    QHash<QString, PlistCFType> table;
    if (!isCFDictionary())
        return table;
    const PlistCFType objects = get(QStringLiteral("$objects"));
    if (!objects.isCFArray())
        return table;
    const QVector<plist_t> items = PlistNodeWalk::arrayItems(objects.ref());
    const PlistCFType root = objectAt(*this, items, rootIndex(*this));
    if (!root.isCFDictionary())
        return table;
    for (const auto& field : PlistNodeWalk::dictItems(root.ref())) {
        const QString key = QString::fromUtf8(field.first);
        if (table.contains(key))
            continue;  // a repeated key reads as its first entry
        const PlistCFType value = view(field.second);
        table.insert(key, value.isCFKeyedArchiverUID() ? objectAt(*this, items, value.CFKeyedArchiverUIDGetValue()) : value);
    }
    return table;
}

PlistCFType PlistCFType::createNSDictionaryStringCFType(const QHash<QString, PlistCFType>& table, bool mutableDict)
{
    PlistCFType top = createCFDictionary();
    PlistCFType objects = createCFArray();
    PlistCFType dictObject = createCFDictionary();
    PlistCFType keys = createCFArray();
    PlistCFType values = createCFArray();

    top.put(QStringLiteral("$archiver"), createCFString(QStringLiteral("NSKeyedArchiver")));
    top.put(QStringLiteral("$objects"), objects);  // filled below through its live handle
    PlistCFType topEntry = createCFDictionary();
    topEntry.put(QStringLiteral("root"), createCFKeyedArchiverUID(1));
    top.put(QStringLiteral("$top"), topEntry);
    top.put(QStringLiteral("$version"), createCFNumberInt32(100000));

    objects.append(createCFString(QStringLiteral("$null")));
    objects.append(dictObject);

    // Only values that can be handed over are archived, so every UID written below names
    // the object that is appended for it.
    QStringList archived;
    QSet<plist_t> nodes;
    const QList<QString> order = table.keys();
    for (const QString& key : order) {
        const PlistCFType value = table.value(key);
        if (objects.canAdopt(value) && !nodes.contains(value.ref())) {
            nodes.insert(value.ref());
            archived.append(key);
        }
    }
    long counter = 2;
    for (const QString& key : archived) {
        keys.append(createCFKeyedArchiverUID(counter++));
        objects.append(createCFString(key));
    }
    for (const QString& key : archived) {
        values.append(createCFKeyedArchiverUID(counter++));
        objects.append(table.value(key));
    }
    dictObject.put(QStringLiteral("NS.keys"), keys);
    dictObject.put(QStringLiteral("NS.objects"), values);
    dictObject.put(QStringLiteral("$class"), createCFKeyedArchiverUID(counter));

    const QString className = mutableDict ? QStringLiteral("NSMutableDictionary") : QStringLiteral("NSDictionary");
    PlistCFType classes = createCFArray();
    if (mutableDict)
        classes.append(createCFString(QStringLiteral("NSMutableDictionary")));
    classes.append(createCFString(QStringLiteral("NSDictionary")));
    classes.append(createCFString(QStringLiteral("NSObject")));
    PlistCFType classObject = createCFDictionary();
    classObject.put(QStringLiteral("$classes"), classes);
    classObject.put(QStringLiteral("$classname"), createCFString(className));
    objects.append(classObject);
    return top;
}

QHash<QString, PlistCFType> PlistCFType::parseNSDictionaryStringCFType(const PlistCFType& archive)
{
    QHash<QString, PlistCFType> table;
    const qint32 r = qint32(rootIndex(archive));
    if (r < 1)
        return table;
    const QVector<plist_t> objects = PlistNodeWalk::arrayItems(archive.get(QStringLiteral("$objects")).ref());
    const PlistCFType dict = objectAt(archive, objects, quint32(r));
    const QVector<plist_t> keys = PlistNodeWalk::arrayItems(dict.get(QStringLiteral("NS.keys")).ref());
    const QVector<plist_t> values = PlistNodeWalk::arrayItems(dict.get(QStringLiteral("NS.objects")).ref());
    const int count = qMin(keys.size(), values.size());

    // Several keys may name one shared object, and each gets its own copy; the copies
    // together may hold at most a few times the archive's own nodes, so a small crafted
    // archive cannot make them grow without bound. A value past that budget has no node.
    qint64 budget = 65536 + 4 * PlistNodeWalk::countNodes(archive.ref(), INT_MAX);
    // The last entry of a repeated key wins: walk backwards and keep the first one seen.
    for (int i = count - 1; i >= 0; --i) {
        const PlistCFType keyUid(keys[i], false);
        const PlistCFType valueUid(values[i], false);
        const quint32 ku = keyUid.isCFKeyedArchiverUID() ? keyUid.CFKeyedArchiverUIDGetValue() : 0;
        const quint32 vu = valueUid.isCFKeyedArchiverUID() ? valueUid.CFKeyedArchiverUIDGetValue() : 0;
        const QString key = objectAt(archive, objects, ku).CFStringQString();
        if (table.contains(key))
            continue;
        plist_t source = objectAt(archive, objects, vu).ref();
        const qint64 size = PlistNodeWalk::countNodes(source, budget);
        if (source && size <= budget) {
            budget -= size;
            table.insert(key, PlistCFType(PlistNodeWalk::copy(source), true));
        } else {
            table.insert(key, PlistCFType(nullptr, true));
        }
    }
    return table;
}
