// The journal check finds the other journal's name wherever SQLite would: a name of any
// bytes, under the checksum SQLite computes, at the end of a journal of any length.
#include "platform/sqlite/Sqlite3Journal.h"
#include "tests/support/CraftedJournal.h"
#include "tests/support/ProcessIo.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>


using namespace testjournal;

namespace {

const QString kShown = QStringLiteral("The phone's file sms.db");
const QByteArray kMagic("\xd9\xd5\x05\xf9\x20\xa1\x63\xd7", 8);

// The text the check throws for the file `dbPath`; empty when it passes.
QString checkError(const QString& dbPath)
{
    try {
        sqlite3files::checkLogsThrow(dbPath, {kShown, QString()});
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    return QString();
}

// A name that is not ASCII: its bytes count as signed characters in SQLite's checksum.
TEST(Sqlite3JournalNamingTest, ANameOfAnyBytesIsFound)
{
    for (const Form form : kForms) {
        SCOPED_TRACE(formName(form));
        QTemporaryDir dir;
        const QString path = dir.filePath("a.db");
        ASSERT_TRUE(writeBytes(path, QByteArray(4096, '\0')));
        const QByteArray victim = QFile::encodeName(dir.filePath(QString::fromUtf8("v\xc3\xaf" "ctim-\xe6\x97\xa5.txt")));
        ASSERT_TRUE(writeBytes(path + "-journal", namingJournal(form, victim)));
        EXPECT_EQ(checkError(path), refusal(kShown));
    }
}

// Journals shorter than any header, down to its first byte, the name and what closes it:
// SQLite reads the name from them all.
TEST(Sqlite3JournalNamingTest, AShortJournalIsSearchedToo)
{
    for (const QByteArray& name : {QByteArray("v"), QByteArray("/tmp/victim.txt"), QByteArray(26, 'n')}) {
        SCOPED_TRACE(name.size());
        QTemporaryDir dir;
        const QString path = dir.filePath("a.db");
        ASSERT_TRUE(writeBytes(path, QByteArray(4096, '\0')));
        quint32 sum = 0;  // of ASCII bytes, signed or not
        for (const char byte : name)
            sum += quint32(byte);
        QByteArray words(8, '\0');
        qToBigEndian(quint32(name.size()), words.data());
        qToBigEndian(sum, words.data() + 4);
        const QByteArray journal = "\x01" + name + words + kMagic;
        ASSERT_LT(journal.size(), 44);
        ASSERT_TRUE(writeBytes(path + "-journal", journal));
        EXPECT_EQ(checkError(path), refusal(kShown));
    }
}

// A journal that states a name of 256 MiB (holes, whose checksum is 0): SQLite reads no
// name that long, and the check does not read through it either; the journal passes.
TEST(Sqlite3JournalNamingTest, ANameStatedOverItsBoundIsNotRead)
{
    const quint32 length = 256u << 20;
    QTemporaryDir dir;
    const QString path = dir.filePath("a.db");
    ASSERT_TRUE(writeBytes(path, QByteArray(4096, '\0')));
    QFile journal(path + "-journal");
    ASSERT_TRUE(journal.open(QIODevice::WriteOnly));
    ASSERT_EQ(journal.write(QByteArray(1, '\x01').leftJustified(512, '\0')), 512);
    QByteArray tail(8, '\0');
    qToBigEndian(length, tail.data());
    ASSERT_TRUE(journal.seek(512 + qint64(length)));
    ASSERT_EQ(journal.write(tail + kMagic), 16);
    journal.close();

    const qint64 before = bytesRead();
    EXPECT_EQ(checkError(path), QString());
    EXPECT_LT(bytesRead() - before, 1 << 20);
}

}  // namespace
