#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

// Reads vCard text (any version: 2.1, 3.0, 4.0) into cards of properties with their
// decoded values, and writes properties back as vCard text. The input may come from
// anyone: reading never fails, it returns what could be read (see parse()).
class QVCardParser {
public:
    // One property of a card.
    struct _Property {
        // The property name as written, group prefix and case included ("item1.TEL").
        QString name;
        // Parameter name -> value; a parameter written without "=" has an empty value.
        QMap<QString, QString> params;
        // The value bytes after the transfer encoding (quoted-printable, Base64) was undone.
        QByteArray value;

        // The value as text in its CHARSET, or in the local 8-bit encoding when there is
        // no CHARSET or no codec of that name.
        QString toString() const;
        // toString() split at ";" into its fields; "\;" and "\\" stand for ";" and "\".
        QStringList values() const;
    };
    using Card = QList<_Property>;

    // The cards of `data` in file order. Properties outside BEGIN ... END are dropped.
    // Malformed input ends the reading: what was read before the fault is returned,
    // and a property whose value was being read keeps an empty value.
    static QList<Card> parse(const QByteArray& data);

    // Quoted-printable: "=", and every byte outside 33..126 (space included), as "=XX";
    // when lineLength is not 0, a soft break "=\r\n " once lineLength - 3 characters
    // have been written since the last one.
    static QByteArray encodeQuoted(const QByteArray& data, int lineLength);
    // Base64 cut into pieces of lineLength characters joined by "\r\n "; a lineLength
    // of 0 or below leaves it in one piece.
    static QByteArray encodeBase64(const QByteArray& data, int lineLength);
    // One card as vCard text. Values are written as they are: a caller encodes a value
    // that holds line breaks first (encodeQuoted, encodeBase64).
    static QByteArray vcard2Bytes(const QList<_Property>& card);
};

// Each property name of `card` mapped to the last property of that name; the pointers
// point into `card` and are valid while it lives unchanged.
QMap<QString, const QVCardParser::_Property*> vCardPropertiesMap(const QList<QVCardParser::_Property>& card);
