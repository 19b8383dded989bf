#include "stores/AbsIOSMessageDb.h"
#include "tests/support/SmsDbFixture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

using testfixture::SmsDbFixture;
using testfixture::SmsDbLayout;

namespace {

class CheckDbTypeTest : public ::testing::Test {
protected:
    QString makeDb(const QString& name, const QStringList& tables)
    {
        const QString path = dir.filePath(name);
        Sqlite3DB db;
        db.openThrow(path, Sqlite3DB::ReadWriteCreate);
        for (const QString& t : tables)
            db.executeThrow(Sqlite3Sql(QStringLiteral("create table \"%1\" (x)").arg(t)));
        return path;
    }
    QTemporaryDir dir;
};

TEST_F(CheckDbTypeTest, EveryGenerationOfTheNewLayoutIsSix)
{
    for (const auto& [name, layout] : {std::make_pair("device.db", SmsDbLayout::device()),
                                       std::make_pair("ios6.db", SmsDbLayout::deviceIOS6()),
                                       std::make_pair("old-local.db", SmsDbLayout::localBeforeUpgrade()),
                                       std::make_pair("local.db", SmsDbLayout::local())}) {
        const QString path = dir.filePath(name);
        SmsDbFixture(path, layout).close();
        const QByteArray before = SmsDbFixture::fileHash(path);
        EXPECT_EQ(AbsIOSMessageDb::checkDbType(path), 6) << name;
        EXPECT_EQ(SmsDbFixture::fileHash(path), before) << name << ": the file was written";
        EXPECT_FALSE(QFileInfo::exists(path + "-journal"));
    }
}

TEST_F(CheckDbTypeTest, AnyMissingTableOrOtherCaseGivesFive)
{
    const QStringList all{"chat", "handle", "chat_handle_join", "message", "chat_message_join"};
    EXPECT_EQ(AbsIOSMessageDb::checkDbType(makeDb("all.db", all + QStringList{"extra", "attachment"})), 6);
    for (int i = 0; i < all.size(); ++i) {
        QStringList less = all;
        less.removeAt(i);
        EXPECT_EQ(AbsIOSMessageDb::checkDbType(makeDb(QStringLiteral("less%1.db").arg(i), less)), 5) << qPrintable(all[i]);
    }
    QStringList upper = all;
    upper[3] = "Message";
    EXPECT_EQ(AbsIOSMessageDb::checkDbType(makeDb("upper.db", upper)), 5);

    // An iOS 5 sms.db: message and msg_group, no chat tables.
    EXPECT_EQ(AbsIOSMessageDb::checkDbType(makeDb("ios5.db", {"message", "msg_group", "group_member"})), 5);
    EXPECT_EQ(AbsIOSMessageDb::checkDbType(makeDb("empty.db", {})), 5);

    const QString zero = dir.filePath("zero.db");
    QFile(zero).open(QIODevice::WriteOnly);
    EXPECT_EQ(AbsIOSMessageDb::checkDbType(zero), 5);
    EXPECT_EQ(QFileInfo(zero).size(), 0);
}

TEST_F(CheckDbTypeTest, MissingFileOrTextFileThrowsAndCreatesNothing)
{
    const QString missing = dir.filePath("nowhere/sms.db");
    EXPECT_THROW(AbsIOSMessageDb::checkDbType(missing), std::exception);
    EXPECT_FALSE(QFileInfo::exists(missing));
    const QString missingHere = dir.filePath("sms.db");
    EXPECT_THROW(AbsIOSMessageDb::checkDbType(missingHere), std::exception);
    EXPECT_FALSE(QFileInfo::exists(missingHere));

    const QString text = dir.filePath("notes.txt");
    QFile file(text);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray("these are not the bytes of a database, only a plain text file.\n").repeated(40));
    file.close();
    EXPECT_THROW(AbsIOSMessageDb::checkDbType(text), std::exception);
}

// Descriptors of this process that refer to `path` (Linux /proc).
int openDescriptors(const QString& path)
{
    const QString target = QFileInfo(path).canonicalFilePath();
    int count = 0;
    for (const QString& fd : QDir("/proc/self/fd").entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        if (QFile::symLinkTarget("/proc/self/fd/" + fd) == target)
            ++count;
    }
    return count;
}

TEST_F(CheckDbTypeTest, NoConnectionStaysOpenAfterTheCall)
{
    const QString path = dir.filePath("sms.db");
    SmsDbFixture(path, SmsDbLayout::device()).close();
    ASSERT_EQ(AbsIOSMessageDb::checkDbType(path), 6);
    EXPECT_EQ(openDescriptors(path), 0);

    {
        Sqlite3DB held;  // the check itself sees an open connection
        held.openThrow(path, Sqlite3DB::ReadOnly);
        held.queryThrow("select count(*) from sqlite_master").moveNext();
        EXPECT_EQ(openDescriptors(path), 1);
    }
    EXPECT_EQ(openDescriptors(path), 0);
}

}  // namespace
