// The journal check finds the other journal's name wherever SQLite would: a name of any
// bytes, under the checksum SQLite computes, at the end of a journal of any length.
#include "platform/sqlite/Sqlite3Journal.h"
#include "tests/support/CraftedJournal.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

using namespace testjournal;

namespace {

const QString kShown = QStringLiteral("The phone's file sms.db");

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
    const QByteArray magic("\xd9\xd5\x05\xf9\x20\xa1\x63\xd7", 8);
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
        const QByteArray journal = "\x01" + name + words + magic;
        ASSERT_LT(journal.size(), 44);
        ASSERT_TRUE(writeBytes(path + "-journal", journal));
        EXPECT_EQ(checkError(path), refusal(kShown));
    }
}

}  // namespace
