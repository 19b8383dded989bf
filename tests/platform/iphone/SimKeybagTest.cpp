#include "platform/iphone/SimKeybag.h"
#include "platform/iphone/SimSocket.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <QFile>

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

QByteArray record(const char* tag, const QByteArray& value)
{
    return QByteArray(tag, 4) + be32(quint32(value.size())) + value;
}

// A keybag holding what a "$itunes_backup$*VER*WPKY*ITER*SALT*DPIC*DPSL" line carries:
// the keybag's salt and counts and one passcode-wrapped class key (class 1).
QByteArray keybagOf(const QStringList& f)
{
    QByteArray bag = record("UUID", QByteArray(16, 'u')) + record("WRAP", be32(0))
                     + record("SALT", QByteArray::fromHex(f[4].toLatin1())) + record("ITER", be32(f[3].toUInt()));
    if (f[1] == "10")
        bag += record("DPIC", be32(f[5].toUInt())) + record("DPSL", QByteArray::fromHex(f[6].toLatin1()));
    return bag + record("UUID", QByteArray(16, 'c')) + record("CLAS", be32(1)) + record("WRAP", be32(2))
           + record("KTYP", be32(0)) + record("WPKY", QByteArray::fromHex(f[2].toLatin1()));
}

TEST(SimKeybagTest, PasswordsOfRealAndPublishedKeybagsGiveTheirClassKeys)
{
    QFile tsv(testenv::realData("keybag-vectors/itunes_backup_keybag_vectors.tsv"));
    ASSERT_TRUE(tsv.open(QIODevice::ReadOnly));
    int checked = 0;
    for (const QByteArray& line : tsv.readAll().split('\n')) {
        const QList<QByteArray> cols = line.split('\t');
        if (line.startsWith('#') || cols.size() < 5)
            continue;
        const QStringList f = QString::fromLatin1(cols[3]).split('*');
        ASSERT_GE(f.size(), 7) << line.toStdString();
        // Of the two ten-million-round rows only the real one runs (a few seconds), and
        // not under the sanitizers, where it takes half a minute.
        if (f[1] == "10" && f[5].toUInt() > 1000000 && (!cols[1].startsWith("real") || kSanitized))
            continue;
        SimKeybag bag;
        ASSERT_TRUE(bag.parse(keybagOf(f)));
        ASSERT_TRUE(bag.unlock(cols[2])) << line.toStdString();
        EXPECT_EQ(bag.classKey(1).toHex(), cols[4].trimmed()) << line.toStdString();
        if (f[1] == "9") {
            EXPECT_FALSE(bag.unlock("wrong"));
            EXPECT_TRUE(bag.classKey(1).isEmpty());
        }
        ++checked;
    }
    EXPECT_EQ(checked, kSanitized ? 7 : 8);
}

TEST(SimKeybagTest, CutRecordsAndHugeCountsAreRefused)
{
    const QByteArray good = record("UUID", "u") + record("SALT", "s") + record("ITER", be32(1)) + record("UUID", "c")
                            + record("CLAS", be32(1)) + record("WRAP", be32(2)) + record("WPKY", QByteArray(40, 'k'));
    SimKeybag bag;
    EXPECT_TRUE(bag.parse(good));
    EXPECT_FALSE(bag.parse(good.left(good.size() - 3)));
    EXPECT_FALSE(bag.parse(good + QByteArray("WPKY\xff\xff\xff\xff", 8)));
    ASSERT_TRUE(bag.parse(record("UUID", "u") + record("SALT", "s") + record("ITER", be32(0xffffffff))
                          + record("UUID", "c") + record("CLAS", be32(1))));
    EXPECT_FALSE(bag.unlock("x"));
}

}  // namespace
