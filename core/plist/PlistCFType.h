#pragma once

#include "core/plist/PlistCFTypePrivacy.h"
#include "core/plist/PlistInputGuard.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSharedPointer>
#include <QString>

#include <plist/plist.h>

// Serialisation formats of CFPropertyListToBytes: 100 writes XML, every other value a
// binary property list.
enum CFPropertyListFormat {
    kCFPropertyListXMLFormat_v1_0 = 100,
    kCFPropertyListBinaryFormat_v1_0 = 200,
};

// A property-list value: a cheap-to-copy handle over one libplist node, with
// CoreFoundation-style operations. Nothing here throws: a missing or mistyped value gives
// the caller's default, an empty result or a handle without node (typeId() 16).
//
// Ownership: copies share the node through one private record. Created and parsed values
// own their node. get() and at() return borrowed views that are valid only while their
// container holds the child. A value handed to a container (put, append, array_replace,
// the list forms of createCFArray/createCFDictionary, the archive builder) stops owning
// its node, which libplist then frees with the container; the value's handles stay live
// views of the child. Those operations refuse (and change nothing) a value that does not
// own its node, such as a view from get() or at(), and a container that would end up
// inside itself.
class PlistCFType {
public:
    PlistCFType();
    PlistCFType(void* node, bool owned);
    PlistCFType(const PlistCFType& other);
    // A borrowed handle on `node`, a node inside this value's tree, that keeps the tree
    // alive for as long as the handle lives.
    PlistCFType view(void* node) const;
    PlistCFType& operator=(const PlistCFType& other);
    virtual ~PlistCFType();

    // The node, or null; ownership stays where it was.
    plist_t ref() const;
    // 21 boolean, 22 integer or real, 7 string or key, 19 array, 18 dictionary, 37 date,
    // 20 data, 35 UID, 16 anything else and no node.
    quint64 typeId() const;

    bool isCFBoolean() const;
    bool isCFNumber() const;
    bool isCFString() const;
    bool isCFData() const;
    bool isCFDate() const;
    bool isCFDictionary() const;
    bool isCFArray() const;
    bool isCFKeyedArchiverUID() const;

    // New owned values. The signed integer kinds are sign-extended to 64 bits.
    static PlistCFType createCFBoolean(bool value);
    static PlistCFType createCFNumberInt8(char value);
    static PlistCFType createCFNumberInt16(short value);
    static PlistCFType createCFNumberInt32(int value);
    static PlistCFType createCFNumberInt64(long long value);
    static PlistCFType createCFNumberCFIndex(long value);
    static PlistCFType createCFNumberFloat(float value);
    static PlistCFType createCFNumberDouble(double value);
    // UTF-8; a NUL character ends the text.
    static PlistCFType createCFString(const QString& value);
    static PlistCFType createCFData(const QByteArray& value);
    // The wall-clock date and time of `value` taken as UTC. A value without node when
    // `value` is invalid or lies outside what the node holds (about 1932 to 2069).
    static PlistCFType createCFDate(const QDateTime& value);
    static PlistCFType createCFKeyedArchiverUID(long value);
    static PlistCFType createCFDictionary();
    static PlistCFType createCFArray();
    // A deep copy of a dictionary; a new empty dictionary for anything else.
    static PlistCFType createCFDictionaryCreateMutableCopy(const PlistCFType& dict);
    // A new array holding `items` (handed over, in order).
    static PlistCFType createCFArray(const QList<PlistCFType>& items);
    // A new dictionary: put(keys[i].toString(), values[i]) for the common length.
    static PlistCFType createCFDictionary(const QList<PlistCFType>& keys, const QList<PlistCFType>& values);
    // A deep copy of the node; a value without node for one without node.
    static PlistCFType clone(PlistCFType value);

    // Readers: each returns its default unless the node is of its own kind (an integer
    // getter returns the default for a real and the other way round).
    bool CFNumberBool(bool def) const;
    char CFNumberInt8(char def) const;
    short CFNumberInt16(short def) const;
    int CFNumberInt(int def) const;
    long long CFNumberInt64(long long def) const;
    float CFNumberFloat(float def) const;
    double CFNumberDouble(double def) const;
    QString CFStringQString() const;
    int CFStringLength() const;
    QByteArray CFDataBytes() const;
    int CFDataLength() const;
    // The stored seconds counted from 2001-01-01 00:00:00 local time plus `offset`
    // seconds, as a local date and time; null (invalid) for anything but a date.
    QDateTime CFDateToDateTime(int offset) const;
    quint32 CFKeyedArchiverUIDGetValue() const;

    // Arrays.
    int array_size() const;
    // A borrowed view of item `index`; a handle without node outside the array.
    PlistCFType at(int index) const;
    PlistCFType& append(PlistCFType value);
    // Replaces item `index` (libplist frees the old item); nothing outside the array.
    PlistCFType& array_replace(int index, const PlistCFType& value);

    // Dictionaries.
    int dict_size() const;
    // Every key, in libplist's order, as a new owned string value.
    QList<PlistCFType> dict_keys() const;
    // A borrowed view of the item under `key`; a handle without node when missing.
    PlistCFType get(const QString& key) const;
    PlistCFType get(const PlistCFType& key) const;
    // Sets `key` to `value` (an item already under the key is freed by libplist).
    PlistCFType& put(const QString& key, PlistCFType value);
    PlistCFType& put(const PlistCFType& key, PlistCFType value);
    PlistCFType& dict_replace(const PlistCFType& key, const PlistCFType& value);

    // Parses a binary property list (more than 6 bytes beginning "bplist") or else an XML
    // one; a value without node when the data is no property list or exceeds the limits
    // of PlistInputGuard. `refusal`, when given, receives why in words that complete
    // "Cannot read <file>: " ("it is not a property list", or the limit exceeded), or
    // empty for a value with node. `shared` counts the lists of one reading together (see
    // PlistInputGuard::Allowance).
    static PlistCFType createCFPropertyList(const QByteArray& data, QString* refusal = nullptr,
                                            PlistInputGuard::Allowance* shared = nullptr);
    static PlistCFType createCFPropertyListFromFile(const QString& path);
    // XML for kCFPropertyListXMLFormat_v1_0, a binary property list for anything else;
    // empty for a handle without node.
    QByteArray CFPropertyListToBytes(CFPropertyListFormat format) const;
    PlistCFType CFPropertyListToData(CFPropertyListFormat format) const;

    // A text form: "NULL" without node, 1/0, decimal numbers, text, dates, Base64 data,
    // "[a, b]" and "{k : v, ...}".
    QString toString() const;

    // NSKeyedArchiver archives. The fields of the archive's root object, each UID-valued
    // field replaced by the object it names (one level, borrowed views into this tree).
    QHash<QString, PlistCFType> NSKeyedArchiver() const;
    // An archive of `table` as NSDictionary or (mutable) NSMutableDictionary. The values
    // are handed over to the archive; an entry whose value cannot be handed over (no
    // node, or a node already inside a container) is left out.
    static PlistCFType createNSDictionaryStringCFType(const QHash<QString, PlistCFType>& table, bool mutableDict);
    // The entries of the archived dictionary at the root of `archive`, each value a new
    // owned deep copy.
    static QHash<QString, PlistCFType> parseNSDictionaryStringCFType(const PlistCFType& archive);

private:
    plist_type nodeType() const;
    // True when `value` can be attached under this container node.
    bool canAdopt(const PlistCFType& value) const;
    // Records `value` as a child of this handle and clears its ownership.
    void adopt(const PlistCFType& value);

    QSharedPointer<PlistCFTypePrivacy> d;
    QHash<void*, QSharedPointer<PlistCFTypePrivacy> > children;
};
