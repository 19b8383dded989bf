#pragma once

// The keybag password vectors of shared/realdata/keybag-vectors: each row's fields
// ($itunes_backup$*VER*WPKY*ITER*SALT*DPIC*DPSL) laid out as a backup keybag with one
// passcode-wrapped class.

#include "itunes/Keybag.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QList>
#include <QtEndian>

namespace keybagvectors {

struct Vector {
    QString password;
    QByteArray keybag;
    QByteArray classKey;
    quint32 dpic = 0;
};

inline QByteArray number(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToBigEndian<quint32>(value, reinterpret_cast<uchar*>(bytes.data()));
    return bytes;
}

inline QByteArray record(const char* tag, const QByteArray& value)
{
    return QByteArray(tag, 4) + number(quint32(value.size())) + value;
}

inline QList<Vector> load()
{
    QList<Vector> vectors;
    QFile file(testenv::realData("keybag-vectors/itunes_backup_keybag_vectors.tsv"));
    if (!file.open(QIODevice::ReadOnly))
        return vectors;
    while (!file.atEnd()) {
        const QList<QByteArray> columns = file.readLine().trimmed().split('\t');
        if (columns.size() < 5 || columns[0].startsWith('#'))
            continue;
        const QList<QByteArray> f = columns[3].split('*');  // $itunes_backup$, VER, WPKY, ITER, SALT, DPIC, DPSL
        Vector v;
        v.password = QString::fromUtf8(columns[2]);
        v.classKey = QByteArray::fromHex(columns[4]);
        QByteArray bag = record("UUID", QByteArray(16, 'u')) + record("WRAP", number(0))
                         + record("SALT", QByteArray::fromHex(f[4])) + record("ITER", number(f[3].toUInt()));
        if (f[1] == "10") {
            v.dpic = f[5].toUInt();
            bag += record("DPSL", QByteArray::fromHex(f[6])) + record("DPIC", number(v.dpic));
        }
        bag += record("UUID", QByteArray(16, 'c')) + record("CLAS", number(1)) + record("WRAP", number(2))
               + record("KTYP", number(0)) + record("WPKY", QByteArray::fromHex(f[2]));
        v.keybag = bag;
        vectors.append(v);
    }
    return vectors;
}

// Unlocks every vector of the full count (10,000,000) or of the smaller ones and checks
// its class key (and, for the smaller ones, that "wrong" fails); returns how many.
inline int checkVectors(bool fullCount)
{
    int checked = 0;
    for (const Vector& v : load()) {
        if ((v.dpic >= 10000000) != fullCount)
            continue;
        SCOPED_TRACE(v.password.toStdString());
        _KeybagInfo keybag = parseKeybag(v.keybag);
        EXPECT_TRUE(unlockWithPasscode(v.password.toUtf8(), keybag));
        EXPECT_EQ(keybag.classKeys.value(1).value("KEY"), v.classKey);
        _KeybagInfo again = parseKeybag(v.keybag);
        if (!fullCount) {  // a wrong password costs as much as a right one
            EXPECT_FALSE(unlockWithPasscode("wrong", again));
        }
        ++checked;
    }
    return checked;
}

}  // namespace keybagvectors
