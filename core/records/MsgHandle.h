#pragma once

#include <QByteArray>
#include <QString>

// One address: a row of the handle table, plus the contact name and photo found for it
// in the device's address book. A plain record; its store (MsgData) owns it.
struct _MsgHandle {
    qint64 rowid = 0;
    QString id;
    QString country;
    QString service = QStringLiteral("SMS");
    QString uncanonicalized_id;
    QString _ct_name;  // contact name; empty when none
    QByteArray _photo;  // contact photo; empty when none

    // The address's label: the contact name when there is one, else the address. With
    // `withId` the address follows the contact name in parentheses.
    QString displayName(bool withId) const
    {
        if (_ct_name.isEmpty())
            return id;
        return withId ? QStringLiteral("%1 (%2)").arg(_ct_name, id) : _ct_name;
    }
};
