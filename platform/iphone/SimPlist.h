#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <memory>
#include <plist/plist.h>

// An owned libplist node, freed with its handle. The sim's services build and read their
// messages with it; QVariant conversion lets tests and the program describe values.
struct PlistDeleter {
    void operator()(void* node) const
    {
        if (node)
            plist_free(static_cast<plist_t>(node));
    }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

namespace simplist {

// Parses XML or binary bytes; null when they are no property list.
PlistPtr parse(const QByteArray& bytes);
QByteArray toXml(plist_t node);
QByteArray toBinary(plist_t node);
PlistPtr copy(plist_t node);

// Children of a dictionary or an array, null when absent or of another shape.
plist_t item(plist_t dict, const char* key);
plist_t at(plist_t array, uint32_t index);
uint32_t size(plist_t array);

// Values; the fallback when the node is absent or of another type.
QString string(plist_t node, const QString& fallback = QString());
qint64 integer(plist_t node, qint64 fallback = 0);
bool boolean(plist_t node, bool fallback = false);
QByteArray data(plist_t node);
double real(plist_t node, double fallback = 0);

QString stringAt(plist_t dict, const char* key);

// Maps, lists, texts, booleans, integers (signed values keep their two's complement
// in a plist integer), doubles, byte arrays and date-times; other types give null.
PlistPtr fromVariant(const QVariant& value);
QVariant toVariant(plist_t node);

void set(plist_t dict, const char* key, plist_t value);  // takes ownership of value
void setString(plist_t dict, const char* key, const QString& value);
void setInt(plist_t dict, const char* key, qint64 value);
void setBool(plist_t dict, const char* key, bool value);
void append(plist_t array, plist_t value);               // takes ownership of value

}  // namespace simplist
