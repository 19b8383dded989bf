#include "KeybagVectors.h"

#include "itunes/Keybag.h"
#include "itunes/QOpenSSLEVPAES.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>

using keybagvectors::number;
using keybagvectors::record;

TEST(KeybagTest, RealVectorsUnlockToTheirClassKeys)
{
    EXPECT_EQ(keybagvectors::checkVectors(false), 7);
}

TEST(KeybagTest, Rfc3394KeyWrap)
{
    struct Case {
        const char *kek, *data, *wrapped;
    };
    const Case cases[] = {
        {"000102030405060708090A0B0C0D0E0F", "00112233445566778899AABBCCDDEEFF",
         "1FA68B0A8112B447AEF34BD8FB5A7B829D3E862371D2CFE5"},
        {"000102030405060708090A0B0C0D0E0F1011121314151617", "00112233445566778899AABBCCDDEEFF",
         "96778B25AE6CA435F92B5B97C050AED2468AB8A17AD84E5D"},
        {"000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F",
         "00112233445566778899AABBCCDDEEFF000102030405060708090A0B0C0D0E0F",
         "28C9F404C4B810F4CBCCB35CFB87F8263F5786E2D80ED326CBC7F0E71A99F43BFB988B9B7A02DD21"},
    };
    for (const Case& c : cases) {
        const QByteArray kek = QByteArray::fromHex(c.kek);
        const QByteArray wrapped = QByteArray::fromHex(c.wrapped);
        EXPECT_EQ(QOpenSSLEVPAES::aeswrap(kek, QByteArray::fromHex(c.data), true), wrapped);
        EXPECT_EQ(QOpenSSLEVPAES::aeswrap(kek, wrapped, false), QByteArray::fromHex(c.data));
        QByteArray tampered = wrapped;
        tampered[3] = char(tampered[3] ^ 1);
        EXPECT_TRUE(QOpenSSLEVPAES::aeswrap(kek, tampered, false).isEmpty());
    }
    EXPECT_TRUE(QOpenSSLEVPAES::aeswrap(QByteArray(20, 'k'), QByteArray(40, 'w'), false).isEmpty());
}

TEST(KeybagTest, RecordsAndDamagedKeybags)
{
    const QByteArray head = record("UUID", "bag") + record("WRAP", number(0)) + record("SALT", "salt")
                            + record("ITER", number(1));
    const QByteArray classes = record("CLAS", number(7)) + record("WRAP", number(2)) + record("UUID", "c1")
                               + record("CLAS", number(3)) + record("UUID", "c2") + record("CLAS", number(3))
                               + record("KTYP", "x") + record("UUID", "c3") + record("WRAP", number(2));
    const _KeybagInfo keybag = parseKeybag(head + classes);
    EXPECT_EQ(keybag.attributes.value("UUID"), QByteArray("bag"));
    EXPECT_EQ(keybag.classKeys.keys(), (QList<int>{3, 7}));
    EXPECT_EQ(keybag.classKeys.value(7).getInt32("WRAP"), 2u);  // the class before the second UUID
    EXPECT_EQ(keybag.classKeys.value(3).value("UUID"), QByteArray("c2"));  // the later record of class 3

    // Each fails the unlock without reading past the data.
    const QByteArray wpky = record("UUID", "c") + record("CLAS", number(1)) + record("WRAP", number(2))
                            + record("WPKY", QByteArray(40, 'w'));
    const QByteArray damaged[] = {
        head.left(head.size() - 3),                                    // ITER cut short
        record("SALT", "s") + record("ITER", "\x01"),                  // a number under 4 bytes
        record("SALT", "s") + record("ITER", number(0)),               // ITER 0
        record("ITER", number(1)),                                     // no SALT
        head + record("DPSL", "d") + record("DPIC", number(0)),        // DPIC 0
        record("SALT", "s") + record("ITER", number(0x7fffffff)),      // rounds that would take minutes
        head + record("DPSL", "d") + record("DPIC", number(0xfffffffe)),
        // Each count is held to twice its own iOS value (ITER 10,000, DPIC 10,000,000):
        // a sum of the two would let all the rounds be the costlier SHA-1 ones.
        record("SALT", "s") + record("ITER", number(20001)),
        record("SALT", "s") + record("ITER", number(20001)) + record("DPSL", "d") + record("DPIC", number(1)),
        head + record("DPSL", "d") + record("DPIC", number(20000001)),
        head + wpky,                                                   // a key that does not unwrap
    };
    for (const QByteArray& bytes : damaged) {
        _KeybagInfo bag = parseKeybag(bytes);
        EXPECT_FALSE(unlockWithPasscode("pw", bag)) << bytes.toHex().toStdString();
    }

    _KeybagInfo atCap = parseKeybag(record("SALT", "s") + record("ITER", number(20000)) + record("DPSL", "d")
                                    + record("DPIC", number(1)));
    EXPECT_TRUE(unlockWithPasscode("pw", atCap));  // no passcode-wrapped class: any password

    const _KeybagInfo cut = parseKeybag(head + QByteArray("WPKY\xff\xff\xff\xff", 8) + "abc");
    EXPECT_EQ(cut.attributes.keys(), (QList<QString>{"ITER", "SALT", "UUID", "WRAP"}));  // stopped at the long record

    QRandomGenerator random(24);
    const QByteArray whole = head + classes + wpky;
    for (int round = 0; round < 300; ++round) {
        QByteArray bytes = whole.left(int(random.bounded(uint(whole.size()))));
        for (int i = 0; i < 4 && !bytes.isEmpty(); ++i)
            bytes[int(random.bounded(uint(bytes.size())))] = char(random.generate());
        _KeybagInfo bag = parseKeybag(bytes);
        if (bag.attributes.value("ITER") == number(1) && !bag.attributes.contains("DPIC"))
            unlockWithPasscode("pw", bag);  // damaged iteration counts could run for hours
        unwrapKeyForClass(bag, 1, QByteArray(40, 'x'));
    }
}
