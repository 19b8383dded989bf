#include "platform/iphone/SimPlist.h"

#include <QDateTime>

#include <cstdlib>

namespace simplist {

namespace {
// Seconds between 1970-01-01 and 2001-01-01, the property-list epoch.
constexpr qint64 kMacEpoch = 978307200;
}

PlistPtr parse(const QByteArray& bytes)
{
    if (bytes.isEmpty() || bytes.size() > 0x7fffffff)
        return PlistPtr();
    plist_t node = nullptr;
    if (plist_is_binary(bytes.constData(), uint32_t(bytes.size())))
        plist_from_bin(bytes.constData(), uint32_t(bytes.size()), &node);
    else
        plist_from_xml(bytes.constData(), uint32_t(bytes.size()), &node);
    return PlistPtr(node);
}

namespace {

// What one of libplist's writers (plist_to_xml, plist_to_bin) makes of `node`.
QByteArray written(plist_t node, void (*write)(plist_t, char**, uint32_t*))
{
    char* bytes = nullptr;
    uint32_t length = 0;
    write(node, &bytes, &length);
    QByteArray out(bytes, int(length));
    free(bytes);
    return out;
}

}  // namespace

QByteArray toXml(plist_t node)
{
    return written(node, plist_to_xml);
}

QByteArray toBinary(plist_t node)
{
    return written(node, plist_to_bin);
}

PlistPtr copy(plist_t node)
{
    return PlistPtr(node ? plist_copy(node) : nullptr);
}

plist_t item(plist_t dict, const char* key)
{
    if (!dict || plist_get_node_type(dict) != PLIST_DICT)
        return nullptr;
    return plist_dict_get_item(dict, key);
}

plist_t at(plist_t array, uint32_t index)
{
    if (!array || plist_get_node_type(array) != PLIST_ARRAY || index >= plist_array_get_size(array))
        return nullptr;
    return plist_array_get_item(array, index);
}

uint32_t size(plist_t array)
{
    if (!array)
        return 0;
    if (plist_get_node_type(array) == PLIST_ARRAY)
        return plist_array_get_size(array);
    if (plist_get_node_type(array) == PLIST_DICT)
        return plist_dict_get_size(array);
    return 0;
}

QString string(plist_t node, const QString& fallback)
{
    if (!node || plist_get_node_type(node) != PLIST_STRING)
        return fallback;
    char* text = nullptr;
    plist_get_string_val(node, &text);
    QString out = QString::fromUtf8(text);
    free(text);
    return out;
}

qint64 integer(plist_t node, qint64 fallback)
{
    if (!node)
        return fallback;
    if (plist_get_node_type(node) == PLIST_UINT) {
        uint64_t value = 0;
        plist_get_uint_val(node, &value);
        return qint64(value);
    }
    if (plist_get_node_type(node) == PLIST_REAL) {
        double value = 0;
        plist_get_real_val(node, &value);
        return qint64(value);
    }
    return fallback;
}

bool boolean(plist_t node, bool fallback)
{
    if (!node || plist_get_node_type(node) != PLIST_BOOLEAN)
        return fallback;
    uint8_t value = 0;
    plist_get_bool_val(node, &value);
    return value != 0;
}

QByteArray data(plist_t node)
{
    if (!node || plist_get_node_type(node) != PLIST_DATA)
        return QByteArray();
    char* bytes = nullptr;
    uint64_t length = 0;
    plist_get_data_val(node, &bytes, &length);
    QByteArray out(bytes, int(length));
    free(bytes);
    return out;
}

double real(plist_t node, double fallback)
{
    if (!node)
        return fallback;
    if (plist_get_node_type(node) == PLIST_REAL) {
        double value = 0;
        plist_get_real_val(node, &value);
        return value;
    }
    if (plist_get_node_type(node) == PLIST_UINT)
        return double(integer(node));
    return fallback;
}

QString stringAt(plist_t dict, const char* key)
{
    return string(item(dict, key));
}

PlistPtr fromVariant(const QVariant& value)
{
    switch (value.userType()) {
    case QMetaType::QVariantMap: {
        PlistPtr dict(plist_new_dict());
        const QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it) {
            PlistPtr child = fromVariant(it.value());
            if (child)
                plist_dict_set_item(dict.get(), it.key().toUtf8().constData(), child.release());
        }
        return dict;
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        PlistPtr array(plist_new_array());
        for (const QVariant& v : value.toList()) {
            PlistPtr child = fromVariant(v);
            if (child)
                plist_array_append_item(array.get(), child.release());
        }
        return array;
    }
    case QMetaType::QString:
        return PlistPtr(plist_new_string(value.toString().toUtf8().constData()));
    case QMetaType::Bool:
        return PlistPtr(plist_new_bool(value.toBool()));
    case QMetaType::Int:
    case QMetaType::LongLong:
        return PlistPtr(plist_new_uint(uint64_t(value.toLongLong())));
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return PlistPtr(plist_new_uint(value.toULongLong()));
    case QMetaType::Double:
        return PlistPtr(plist_new_real(value.toDouble()));
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        return PlistPtr(plist_new_data(bytes.constData(), uint64_t(bytes.size())));
    }
    case QMetaType::QDateTime: {
        const qint64 secs = value.toDateTime().toSecsSinceEpoch() - kMacEpoch;
        return PlistPtr(plist_new_date(int32_t(secs), 0));
    }
    default:
        return PlistPtr();
    }
}

QVariant toVariant(plist_t node)
{
    if (!node)
        return QVariant();
    switch (plist_get_node_type(node)) {
    case PLIST_DICT: {
        QVariantMap map;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        for (;;) {
            char* key = nullptr;
            plist_t child = nullptr;
            plist_dict_next_item(node, it, &key, &child);
            if (!key)
                break;
            map.insert(QString::fromUtf8(key), toVariant(child));
            free(key);
        }
        free(it);
        return map;
    }
    case PLIST_ARRAY: {
        QVariantList list;
        for (uint32_t i = 0; i < plist_array_get_size(node); ++i)
            list.append(toVariant(plist_array_get_item(node, i)));
        return list;
    }
    case PLIST_STRING:
        return string(node);
    case PLIST_BOOLEAN:
        return boolean(node);
    case PLIST_UINT:
        return integer(node);
    case PLIST_REAL:
        return real(node);
    case PLIST_DATA:
        return data(node);
    case PLIST_DATE: {
        int32_t secs = 0, usecs = 0;
        plist_get_date_val(node, &secs, &usecs);
        return QDateTime::fromSecsSinceEpoch(qint64(secs) + kMacEpoch, Qt::UTC);
    }
    default:
        return QVariant();
    }
}

void set(plist_t dict, const char* key, plist_t value)
{
    plist_dict_set_item(dict, key, value);
}

void setString(plist_t dict, const char* key, const QString& value)
{
    plist_dict_set_item(dict, key, plist_new_string(value.toUtf8().constData()));
}

void setInt(plist_t dict, const char* key, qint64 value)
{
    plist_dict_set_item(dict, key, plist_new_uint(uint64_t(value)));
}

void setBool(plist_t dict, const char* key, bool value)
{
    plist_dict_set_item(dict, key, plist_new_bool(value));
}

void append(plist_t array, plist_t value)
{
    plist_array_append_item(array, value);
}

}  // namespace simplist
