#include "core/plist/PlistCFType.h"

#include "core/plist/PlistInputGuard.h"
#include "core/plist/PlistNodeWalk.h"

#include <QFile>
#include <QStringList>
#include <QVector>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// Seconds between 1970-01-01 and 2001-01-01, both UTC.
const qint64 unixTo2001 = 978307200;

// Seconds of a date node exactly as stored. libplist 2.2's plist_get_date_val loses
// precision and sign: it truncates the microseconds (half of all whole milliseconds read
// back one millisecond short), turns -0.5 into +0.5 and values beyond 32 bits into
// INT32_MIN. The value is therefore taken from the node's own binary form: "bplist00",
// then the date object (marker 0x33 and a big-endian double) as the first object.
bool storedDateSeconds(plist_t node, double& seconds)
{
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(node, &bytes, &length);
    const bool ok = bytes && length >= 17 && static_cast<uchar>(bytes[8]) == 0x33;
    if (ok) {
        quint64 bits = 0;
        for (int i = 9; i < 17; ++i)
            bits = (bits << 8) | static_cast<uchar>(bytes[i]);
        std::memcpy(&seconds, &bits, sizeof seconds);
    }
    if (bytes)
        plist_to_bin_free(bytes);
    return ok;
}

// A dictionary of the single key "CF$UID" holding an integer: the form in which XML
// property lists store keyed-archiver UIDs (libplist 2.2 writes UIDs so but reads the
// dictionary back as it stands).
bool isXmlUid(plist_t node, uint64_t& value)
{
    if (plist_get_node_type(node) != PLIST_DICT || plist_dict_get_size(node) != 1)
        return false;
    plist_t item = plist_dict_get_item(node, "CF$UID");
    if (!item || plist_get_node_type(item) != PLIST_UINT)
        return false;
    plist_get_uint_val(item, &value);
    return true;
}

// Turns every "CF$UID" dictionary of a freshly parsed XML tree into a UID node and
// returns the (possibly replaced) root.
plist_t convertXmlUids(plist_t root)
{
    uint64_t value = 0;
    if (isXmlUid(root, value)) {
        plist_free(root);
        return plist_new_uid(value);
    }
    struct Replacement {
        plist_t parent;
        QByteArray key;  // in a dictionary
        int index;       // in an array
        uint64_t value;
    };
    QVector<Replacement> replacements;
    QVector<plist_t> pending{root};
    while (!pending.isEmpty()) {
        plist_t node = pending.takeLast();
        if (plist_get_node_type(node) == PLIST_ARRAY) {
            const QVector<plist_t> items = PlistNodeWalk::arrayItems(node);
            for (int i = 0; i < items.size(); ++i) {
                if (isXmlUid(items[i], value))
                    replacements.append({node, QByteArray(), i, value});
                else
                    pending.append(items[i]);
            }
        } else if (plist_get_node_type(node) == PLIST_DICT) {
            for (const auto& item : PlistNodeWalk::dictItems(node)) {
                if (isXmlUid(item.second, value))
                    replacements.append({node, item.first, -1, value});
                else
                    pending.append(item.second);
            }
        }
    }
    // No replaced dictionary contains another one, so each replacement frees only its own.
    for (const Replacement& r : replacements) {
        if (r.index >= 0)
            plist_array_set_item(r.parent, plist_new_uid(r.value), uint32_t(r.index));
        else
            plist_dict_set_item(r.parent, r.key.constData(), plist_new_uid(r.value));
    }
    return root;
}

QString render(const PlistCFType& value)
{
    plist_t node = value.ref();
    if (!node)
        return QStringLiteral("NULL");
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN:
        return value.CFNumberBool(false) ? QStringLiteral("1") : QStringLiteral("0");
    case PLIST_UINT:
        return QString::number(value.CFNumberInt64(0));
    case PLIST_REAL:
        return QString::number(value.CFNumberDouble(0), 'g', 6);
    case PLIST_STRING:
    case PLIST_KEY:
        return value.CFStringQString();
    case PLIST_DATE:
        return value.CFDateToDateTime(0).toString(Qt::TextDate);
    case PLIST_DATA:
        return QString::fromLatin1(value.CFDataBytes().toBase64());
    case PLIST_UID:
        return QString::number(qint32(value.CFKeyedArchiverUIDGetValue()));
    case PLIST_ARRAY: {
        QStringList parts;
        for (plist_t item : PlistNodeWalk::arrayItems(node))
            parts.append(render(PlistCFType(item, false)));
        return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    case PLIST_DICT: {
        QStringList parts;
        for (const auto& item : PlistNodeWalk::dictItems(node))
            parts.append(QStringLiteral("%1 : %2").arg(QString::fromUtf8(item.first), render(PlistCFType(item.second, false))));
        return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
    }
    default:
        return QStringLiteral("NULL");
    }
}

}  // namespace

PlistCFType::PlistCFType() = default;

PlistCFType::PlistCFType(void* node, bool owned) : d(new PlistCFTypePrivacy(node, owned)) {}

PlistCFType::PlistCFType(const PlistCFType& other) = default;

PlistCFType PlistCFType::view(void* node) const
{
    if (!node)
        return PlistCFType();
    PlistCFType handle(node, false);
    handle.d->keeper = d;
    return handle;
}

PlistCFType& PlistCFType::operator=(const PlistCFType& other) = default;

PlistCFType::~PlistCFType()
{
    // The child table goes first, then this handle's share of the record.
    children.clear();
    d.reset();
}

plist_t PlistCFType::ref() const
{
    return d ? static_cast<plist_t>(d->p()) : nullptr;
}

plist_type PlistCFType::nodeType() const
{
    plist_t node = ref();
    return node ? plist_get_node_type(node) : PLIST_NONE;
}

quint64 PlistCFType::typeId() const
{
    switch (nodeType()) {
    case PLIST_BOOLEAN:
        return 21;
    case PLIST_UINT:
    case PLIST_REAL:
        return 22;
    case PLIST_STRING:
    case PLIST_KEY:
        return 7;
    case PLIST_ARRAY:
        return 19;
    case PLIST_DICT:
        return 18;
    case PLIST_DATE:
        return 37;
    case PLIST_DATA:
        return 20;
    case PLIST_UID:
        return 35;
    default:
        return 16;
    }
}

bool PlistCFType::isCFBoolean() const { return nodeType() == PLIST_BOOLEAN; }
bool PlistCFType::isCFNumber() const { return nodeType() == PLIST_UINT || nodeType() == PLIST_REAL; }
bool PlistCFType::isCFString() const { return nodeType() == PLIST_STRING || nodeType() == PLIST_KEY; }
bool PlistCFType::isCFData() const { return nodeType() == PLIST_DATA; }
bool PlistCFType::isCFDate() const { return nodeType() == PLIST_DATE; }
bool PlistCFType::isCFDictionary() const { return nodeType() == PLIST_DICT; }
bool PlistCFType::isCFArray() const { return nodeType() == PLIST_ARRAY; }
bool PlistCFType::isCFKeyedArchiverUID() const { return nodeType() == PLIST_UID; }

// ---- creating values

PlistCFType PlistCFType::createCFBoolean(bool value)
{
    return PlistCFType(plist_new_bool(value ? 1 : 0), true);
}

PlistCFType PlistCFType::createCFNumberInt8(char value)
{
    return createCFNumberInt64(static_cast<signed char>(value));
}

PlistCFType PlistCFType::createCFNumberInt16(short value)
{
    return createCFNumberInt64(value);
}

PlistCFType PlistCFType::createCFNumberInt32(int value)
{
    return createCFNumberInt64(value);
}

PlistCFType PlistCFType::createCFNumberInt64(long long value)
{
    return PlistCFType(plist_new_uint(static_cast<uint64_t>(value)), true);
}

PlistCFType PlistCFType::createCFNumberCFIndex(long value)
{
    return createCFNumberInt64(value);
}

PlistCFType PlistCFType::createCFNumberFloat(float value)
{
    return createCFNumberDouble(static_cast<double>(value));
}

PlistCFType PlistCFType::createCFNumberDouble(double value)
{
    return PlistCFType(plist_new_real(value), true);
}

PlistCFType PlistCFType::createCFString(const QString& value)
{
    const QByteArray utf8 = value.toUtf8();
    return PlistCFType(plist_new_string(utf8.constData()), true);
}

PlistCFType PlistCFType::createCFData(const QByteArray& value)
{
    return PlistCFType(plist_new_data(value.constData(), static_cast<uint64_t>(value.size())), true);
}

PlistCFType PlistCFType::createCFDate(const QDateTime& value)
{
    if (!value.isValid())
        return PlistCFType(nullptr, true);
    // The wall-clock time is read as UTC, not converted.
    const QDateTime asUtc(value.date(), value.time(), Qt::UTC);
    const qint64 ms = asUtc.toMSecsSinceEpoch();
    const qint64 sec = ms / 1000;
    const qint64 rem = ms - sec * 1000;
    const qint64 since2001 = sec - unixTo2001;
    if (since2001 > INT32_MAX || since2001 < INT32_MIN || (since2001 == INT32_MIN && rem < 0))
        return PlistCFType(nullptr, true);
    return PlistCFType(plist_new_date(int32_t(since2001), int32_t(rem * 1000)), true);
}

PlistCFType PlistCFType::createCFKeyedArchiverUID(long value)
{
    return PlistCFType(plist_new_uid(static_cast<uint64_t>(value)), true);
}

PlistCFType PlistCFType::createCFDictionary()
{
    return PlistCFType(plist_new_dict(), true);
}

PlistCFType PlistCFType::createCFArray()
{
    return PlistCFType(plist_new_array(), true);
}

PlistCFType PlistCFType::createCFDictionaryCreateMutableCopy(const PlistCFType& dict)
{
    if (dict.isCFDictionary())
        return PlistCFType(PlistNodeWalk::copy(dict.ref()), true);
    return createCFDictionary();
}

PlistCFType PlistCFType::createCFArray(const QList<PlistCFType>& items)
{
    PlistCFType array = createCFArray();
    for (const PlistCFType& item : items)
        array.append(item);
    return array;
}

PlistCFType PlistCFType::createCFDictionary(const QList<PlistCFType>& keys, const QList<PlistCFType>& values)
{
    PlistCFType dict = createCFDictionary();
    const int count = qMin(keys.size(), values.size());
    for (int i = 0; i < count; ++i)
        dict.put(keys[i].toString(), values[i]);
    return dict;
}

PlistCFType PlistCFType::clone(PlistCFType value)
{
    plist_t node = value.ref();
    return PlistCFType(PlistNodeWalk::copy(node), true);
}

// ---- reading values

bool PlistCFType::CFNumberBool(bool def) const
{
    if (nodeType() != PLIST_BOOLEAN)
        return def;
    uint8_t value = 0;
    plist_get_bool_val(ref(), &value);
    return value != 0;
}

char PlistCFType::CFNumberInt8(char def) const
{
    return nodeType() == PLIST_UINT ? static_cast<char>(static_cast<qint8>(CFNumberInt64(0) & 0xFF)) : def;
}

short PlistCFType::CFNumberInt16(short def) const
{
    return nodeType() == PLIST_UINT ? static_cast<short>(static_cast<qint16>(CFNumberInt64(0) & 0xFFFF)) : def;
}

int PlistCFType::CFNumberInt(int def) const
{
    return nodeType() == PLIST_UINT ? static_cast<int>(static_cast<qint32>(CFNumberInt64(0) & 0xFFFFFFFF)) : def;
}

long long PlistCFType::CFNumberInt64(long long def) const
{
    if (nodeType() != PLIST_UINT)
        return def;
    uint64_t value = 0;
    plist_get_uint_val(ref(), &value);
    return static_cast<long long>(value);
}

float PlistCFType::CFNumberFloat(float def) const
{
    return nodeType() == PLIST_REAL ? static_cast<float>(CFNumberDouble(0)) : def;
}

double PlistCFType::CFNumberDouble(double def) const
{
    if (nodeType() != PLIST_REAL)
        return def;
    double value = 0;
    plist_get_real_val(ref(), &value);
    return value;
}

QString PlistCFType::CFStringQString() const
{
    const plist_type type = nodeType();
    if (type == PLIST_STRING) {
        // Not plist_get_string_val: libplist 2.2 aborts in it on a string that holds a NUL
        // byte, which its XML parser accepts inside CDATA. The text ends at the NUL.
        uint64_t length = 0;
        const char* text = plist_get_string_ptr(ref(), &length);
        return QString::fromUtf8(text ? text : "");
    }
    if (type != PLIST_KEY)
        return QString();
    char* text = nullptr;
    plist_get_key_val(ref(), &text);
    const QString result = QString::fromUtf8(text ? text : "");
    free(text);
    return result;
}

int PlistCFType::CFStringLength() const
{
    return CFStringQString().length();
}

QByteArray PlistCFType::CFDataBytes() const
{
    if (nodeType() != PLIST_DATA)
        return QByteArray();
    char* bytes = nullptr;
    uint64_t length = 0;
    plist_get_data_val(ref(), &bytes, &length);
    QByteArray result;
    if (bytes && length <= uint64_t(INT_MAX))
        result = QByteArray(bytes, int(length));
    free(bytes);
    return result;
}

int PlistCFType::CFDataLength() const
{
    return CFDataBytes().size();
}

QDateTime PlistCFType::CFDateToDateTime(int offset) const
{
    if (nodeType() != PLIST_DATE)
        return QDateTime();
    qint64 whole = 0;  // seconds since 2001 (rounded down) ...
    qint64 micro = 0;  // ... and the microseconds after them, 0 to 999,999
    double stored = 0;
    if (storedDateSeconds(ref(), stored)) {
        // Far beyond any real date; keeps the sums below in range.
        const double limit = 1e12;
        if (!std::isfinite(stored) || std::fabs(stored) > limit)
            return QDateTime();
        const qint64 total = std::llround(stored * 1e6);
        whole = total / 1000000;
        micro = total % 1000000;
        if (micro < 0) {
            whole -= 1;
            micro += 1000000;
        }
    } else {
        int32_t sec = 0;
        int32_t usec = 0;
        plist_get_date_val(ref(), &sec, &usec);
        whole = sec;
        micro = qBound(0, usec, 999999);
    }
    // Counted from 2001-01-01 00:00 local time, in 64 bits (no wrap after 2038).
    const qint64 base = QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::LocalTime).toSecsSinceEpoch();
    const qint64 seconds = base + offset + whole;
    return QDateTime::fromMSecsSinceEpoch(seconds * 1000 + micro / 1000, Qt::LocalTime);
}

quint32 PlistCFType::CFKeyedArchiverUIDGetValue() const
{
    if (nodeType() != PLIST_UID)
        return 0;
    uint64_t value = 0;
    plist_get_uid_val(ref(), &value);
    return static_cast<quint32>(value);
}

// ---- containers

bool PlistCFType::canAdopt(const PlistCFType& value) const
{
    plist_t self = ref();
    plist_t child = value.ref();
    if (!self || !child || !value.d->owned || plist_get_parent(child))
        return false;
    for (plist_t node = self; node; node = plist_get_parent(node))
        if (node == child)
            return false;
    return true;
}

void PlistCFType::adopt(const PlistCFType& value)
{
    children.insert(value.ref(), value.d);
    value.d->owned = false;
    value.d->keeper = d;
}

int PlistCFType::array_size() const
{
    return nodeType() == PLIST_ARRAY ? int(qMin<uint32_t>(plist_array_get_size(ref()), INT_MAX)) : 0;
}

PlistCFType PlistCFType::at(int index) const
{
    if (nodeType() != PLIST_ARRAY || index < 0 || index >= array_size())
        return PlistCFType();
    return view(plist_array_get_item(ref(), uint32_t(index)));
}

PlistCFType& PlistCFType::append(PlistCFType value)
{
    if (nodeType() == PLIST_ARRAY && canAdopt(value)) {
        adopt(value);
        plist_array_append_item(ref(), value.ref());
    }
    return *this;
}

PlistCFType& PlistCFType::array_replace(int index, const PlistCFType& value)
{
    if (nodeType() == PLIST_ARRAY && index >= 0 && index < array_size() && canAdopt(value)) {
        adopt(value);
        plist_array_set_item(ref(), value.ref(), uint32_t(index));
    }
    return *this;
}

int PlistCFType::dict_size() const
{
    return nodeType() == PLIST_DICT ? int(qMin<uint32_t>(plist_dict_get_size(ref()), INT_MAX)) : 0;
}

QList<PlistCFType> PlistCFType::dict_keys() const
{
    QList<PlistCFType> keys;
    for (const auto& item : PlistNodeWalk::dictItems(ref()))
        keys.append(createCFString(QString::fromUtf8(item.first)));
    return keys;
}

PlistCFType PlistCFType::get(const QString& key) const
{
    if (nodeType() != PLIST_DICT)
        return PlistCFType();
    return view(plist_dict_get_item(ref(), key.toUtf8().constData()));
}

PlistCFType PlistCFType::get(const PlistCFType& key) const
{
    return get(key.toString());
}

PlistCFType& PlistCFType::put(const QString& key, PlistCFType value)
{
    if (nodeType() == PLIST_DICT && canAdopt(value)) {
        adopt(value);
        plist_dict_set_item(ref(), key.toUtf8().constData(), value.ref());
    }
    return *this;
}

PlistCFType& PlistCFType::put(const PlistCFType& key, PlistCFType value)
{
    if (key.ref())
        put(key.toString(), value);
    return *this;
}

PlistCFType& PlistCFType::dict_replace(const PlistCFType& key, const PlistCFType& value)
{
    return put(key, value);
}

// ---- parsing and writing

PlistCFType PlistCFType::createCFPropertyList(const QByteArray& data, QString* refusal,
                                              PlistInputGuard::Allowance* shared)
{
    const bool isBinary = data.size() > 6 && data.startsWith("bplist");
    QString why = isBinary ? PlistInputGuard::binaryRefusal(data, shared) : PlistInputGuard::xmlRefusal(data);
    plist_t root = nullptr;
    if (why.isEmpty()) {
        if (isBinary) {
            plist_from_bin(data.constData(), uint32_t(data.size()), &root);
        } else {
            plist_from_xml(data.constData(), uint32_t(data.size()), &root);
            if (root)
                root = convertXmlUids(root);
        }
        if (!root)
            why = QStringLiteral("it is not a property list");
    }
    if (refusal)
        *refusal = why;
    return PlistCFType(root, true);
}

PlistCFType PlistCFType::createCFPropertyListFromFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return PlistCFType(nullptr, true);
    return createCFPropertyList(file.readAll());
}

QByteArray PlistCFType::CFPropertyListToBytes(CFPropertyListFormat format) const
{
    plist_t node = ref();
    if (!node)
        return QByteArray();
    char* bytes = nullptr;
    uint32_t length = 0;
    QByteArray result;
    if (format == kCFPropertyListXMLFormat_v1_0) {
        plist_to_xml(node, &bytes, &length);
        if (bytes && length <= uint32_t(INT_MAX))
            result = QByteArray(bytes, int(length));
        if (bytes)
            plist_to_xml_free(bytes);
    } else {
        plist_to_bin(node, &bytes, &length);
        if (bytes && length <= uint32_t(INT_MAX))
            result = QByteArray(bytes, int(length));
        if (bytes)
            plist_to_bin_free(bytes);
    }
    return result;
}

PlistCFType PlistCFType::CFPropertyListToData(CFPropertyListFormat format) const
{
    return createCFData(CFPropertyListToBytes(format));
}

QString PlistCFType::toString() const
{
    return render(*this);
}
