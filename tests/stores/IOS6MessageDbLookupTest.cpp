// The lookups that a writer asks before it inserts.
#include "core/MsgData.h"
#include "stores/IOS6MessageDb.h"
#include "tests/support/SmsDbFixture.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

using testfixture::SmsDbFixture;
using testfixture::SmsDbLayout;

namespace {

class IOS6MessageDbLookupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        msg.text = "same words";
        msg.date = 500000000;
        msg.is_from_me = 1;
        msg.service = "SMS";

        SmsDbFixture f(SmsDbFixture::smsDbPath(dir()), SmsDbLayout::local());
        h1 = f.addHandle("+15550001", "SMS");
        h2 = f.addHandle("+15550002", "iMessage");
        c1 = f.addChat("+15550001", {h1}, {{"guid", "SMS;-;+15550001"}});
        c2 = f.addChat("+15550002", {h2});
        m1 = f.addMessage(c1, h1, "same words", 500000000, {{"guid", "M-1"}, {"logic_hash", msg.logicalHash()}});
        m2 = f.addMessage(c1, h1, "same words", 500000000, {{"guid", "M-2"}, {"logic_hash", msg.logicalHash()}});
        a1 = f.addAttachment(m1, "~/a.jpg", {{"guid", "A-1"}});
    }
    QDir dir() const { return QDir(tmp.filePath("local")); }

    QTemporaryDir tmp;
    _CountryInfo country;
    _MsgMessage msg;
    long long h1, h2, c1, c2, m1, m2, a1;
};

TEST_F(IOS6MessageDbLookupTest, FindByGuidOpensTheStoreAndMissesWithZero)
{
    IOS6MessageDb db(dir(), country, false);
    EXPECT_FALSE(db.isOpen());
    EXPECT_EQ(db.findChat("SMS;-;+15550001"), c1);
    EXPECT_TRUE(db.isOpen());
    EXPECT_EQ(db.findChat("sms;-;+15550001"), 0);  // letter case counts
    EXPECT_EQ(db.findMessage("M-2"), m2);
    EXPECT_EQ(db.findMessage("M-3"), 0);
    _MsgAttachment atta;
    atta.guid = "A-1";
    EXPECT_EQ(db.findAttachment(atta), a1);
    atta.guid = "";
    EXPECT_EQ(db.findAttachment(atta), 0);
}

TEST_F(IOS6MessageDbLookupTest, HandlesByAddressAndServiceAndTheirChats)
{
    IOS6MessageDb db(dir(), country, false);
    _MsgHandle handle;
    handle.id = "+15550002";
    handle.service = "iMessage";
    EXPECT_EQ(db.findHandle(handle), h2);
    handle.service = "SMS";
    EXPECT_EQ(db.findHandle(handle), 0);
    handle.id = "15550001";  // not in the stored form
    EXPECT_EQ(db.findHandle(handle), 0);

    EXPECT_TRUE(db.isHandleBelong2Chat(c1, h1));
    EXPECT_TRUE(db.isHandleBelong2Chat(c2, h2));
    EXPECT_FALSE(db.isHandleBelong2Chat(c1, h2));  // both exist, not linked
    EXPECT_FALSE(db.isHandleBelong2Chat(-1, h1));
}

TEST_F(IOS6MessageDbLookupTest, LogicalHashFindsTheFirstStoredCopy)
{
    IOS6MessageDb db(dir(), country, false);
    EXPECT_EQ(db.findMessageHash(msg), m1);
    _MsgMessage other = msg;
    other.text = "other words";
    EXPECT_EQ(db.findMessageHash(other), 0);
}

TEST(IOS6MessageDbLookupWithoutHashTest, FileWithoutLogicHashAlwaysMissesWithoutAQuery)
{
    QTemporaryDir tmp;
    const QDir dir(tmp.filePath("device"));
    _MsgMessage msg;
    msg.text = "hello";
    {
        SmsDbFixture f(SmsDbFixture::smsDbPath(dir), SmsDbLayout::device());
        f.addMessage(f.addChat("c"), 0, "hello", 0);
    }
    IOS6MessageDb db(dir, _CountryInfo(), false);
    // A query on the missing column would throw; the lookup answers 0 instead.
    db.openCheck();
    EXPECT_THROW(db.queryThrow("select rowid from message where logic_hash=''").moveNext(), std::exception);
    EXPECT_EQ(db.findMessageHash(msg), 0);

    // Other lookups on tables that the file lacks pass the error on.
    db.executeThrow("drop table attachment");
    _MsgAttachment atta;
    atta.guid = "x";
    EXPECT_THROW(db.findAttachment(atta), std::exception);
}

}  // namespace
