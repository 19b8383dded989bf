#include "core/records/MsgData.h"
#include "core/records/MsgIdentity.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QRegularExpression>

#include <climits>

namespace {

QString md5(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

// One message with its handle in a store of its own.
struct Fixture {
    MsgData data;
    _MsgHandle* handle = new _MsgHandle;
    _MsgMessage* message = new _MsgMessage;

    Fixture(qint64 rowid, const QString& id)
    {
        handle->rowid = rowid + 100;
        handle->id = id;
        data.p()->handles.insert(handle->rowid, handle);
        message->rowid = rowid;
        message->handle = handle;
        message->date = 123456789;
        message->is_from_me = 1;
        message->text = QString::fromUtf8("h\xC3\xA9llo ") + QString::fromUcs4(U"\U0001F600") + QChar(0xFFFC) + " ";
        data.p()->messages.insert(rowid, message);
    }
    void atta(qint64 rowid, const QString& filename)
    {
        auto* a = new _MsgAttachment;
        a->rowid = rowid;
        a->filename = filename;
        data.p()->attachments.insert(rowid, a);
        message->attas.insert(QString::number(rowid), a);
    }
};

TEST(MsgIdentity, LogicalHashOfAnOrdinaryMessage)
{
    Fixture one(1, "+15551234567");
    one.atta(1, "~/Library/SMS/Attachments/aa/B.png");
    one.atta(2, "/var/mobile/A.JPG");
    const QString hash = one.message->logicalHash();
    // Handle id lower-cased, date little-endian, direction byte, text without
    // placeholders, then the lower-cased file names in ascending order; the value is
    // also that of an independent MD5 tool over the same bytes.
    EXPECT_EQ(hash, md5("+15551234567" + QByteArray("\x15\xCD\x5B\x07\x01", 5) + "h\xC3\xA9llo \xF0\x9F\x98\x80 a.jpgb.png"));
    EXPECT_EQ(hash, "6b39b1dedea2d3aa2cb7ad39d66c836a");

    // Another database: other keys, the names in other order and case, an attachment
    // without a name, another service.
    Fixture two(900, "+15551234567");
    two.atta(55, "other/dir/a.jpg");
    two.atta(3, "x/b.PNG");
    two.atta(56, "");
    two.message->service = "iMessage";
    two.message->sortRowId = -900;
    EXPECT_EQ(two.message->logicalHash(), hash);
    EXPECT_EQ(Fixture(2, "Bob@Example.com").message->logicalHash(), Fixture(3, "bob@example.COM").message->logicalHash());

}

TEST(MsgIdentity, LogicalHashWithoutHandleAndOfSystemMessages)
{
    Fixture f(1, "ignored");
    f.message->handle = nullptr;
    f.message->text = "ok";
    f.message->date = -5;
    f.message->is_from_me = 0x102;  // only the lowest byte counts
    EXPECT_EQ(f.message->logicalHash(), md5(QByteArray("\xFB\xFF\xFF\xFF\x02ok", 7)));
    f.message->item_type = 2;  // a system message is its guid, case kept
    f.message->guid = "AbC-guid";
    EXPECT_EQ(f.message->logicalHash(), md5("AbC-guid"));
}

TEST(MsgIdentity, GeneratedIdentifiers)
{
    EXPECT_EQ(hashUUID("abc"), "90015098-3CD2-4FB0-D696-3F7D28E17F72");
    const QRegularExpression shape("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$");
    const QString a = genUUID();
    EXPECT_TRUE(shape.match(a).hasMatch()) << a.toStdString();
    EXPECT_NE(a, genUUID());

    // Reference values computed independently from the MD5 rounds.
    EXPECT_EQ(genChatIdentifier("abc"), "chat126849043410737461");
    EXPECT_EQ(genChatIdentifier("+15551234567,+15557654321"), "chat830495157111262929");
    EXPECT_EQ(genChatIdentifier(""), "chat922209552194357126");
    EXPECT_EQ(genChatIdentifier(QString::fromUtf8("Gr\xC3\xBC\xC3\x9F" "e ") + QString::fromUcs4(U"\U0001F600")),
              "chat111423717416266681");
    // The one value without an absolute value in 32 bits keeps its sign.
    EXPECT_EQ(detail::chatIdentifierPart(INT_MIN), "-2147483648");
    EXPECT_EQ(detail::chatIdentifierPart(-12), "12");
}

TEST(MsgIdentity, AttachmentAttributedBody)
{
    const QString guid = hashUUID("file");
    const QByteArray body = msgAttaAttributeBody(guid);
    ASSERT_EQ(body.size(), 308);
    EXPECT_EQ(body.left(16), QByteArray("\x04\x0Bstreamtyped\x81\xE8\x03", 16));
    EXPECT_EQ(body.mid(121, 4), QByteArray("\x03\xEF\xBF\xBC", 4));  // the one U+FFFC
    EXPECT_EQ(body.mid(199, 37), "$" + guid.toUtf8());
    EXPECT_EQ(body.mid(242, 29), QByteArray("__kIMMessagePartAttributeName"));
    // Other lengths are written as the archive writes lengths, so they still read back.
    EXPECT_EQ(msgAttaAttributeBody("ABC"), body.left(199) + "\x03" "ABC" + body.right(72));
    EXPECT_EQ(msgAttaAttributeBody(QString(200, 'G')), body.left(199) + QByteArray("\x81\xC8\x00", 3) + QByteArray(200, 'G') + body.right(72));
}

TEST(MsgIdentity, Dates)
{
    EXPECT_EQ(dtFromDate21(0), QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC));
    EXPECT_EQ(dtFromDate21(0).timeSpec(), Qt::LocalTime);
    // The Unix time is an unsigned 32-bit number: it wraps rather than overflows.
    EXPECT_EQ(dtFromDate21(INT_MAX).toSecsSinceEpoch(), (qint64(INT_MAX) + 978307200) % (qint64(1) << 32));
    EXPECT_EQ(dtFromDate21(-978307201).toSecsSinceEpoch(), 4294967295LL);

    // Seconds, or nanoseconds beyond 10^17.
    EXPECT_EQ(date21FromStored(416000000), 416000000);
    EXPECT_EQ(date21FromStored(416000000LL * 1000000000LL + 999999999), 416000000);
    EXPECT_EQ(date21FromStored(100000000000000000LL), qint32(100000000000000000LL & 0xFFFFFFFF));
    EXPECT_EQ(date21FromStored(100000000000000001LL), 100000000);
    EXPECT_EQ(date21FromStored(-5), -5);
}

}  // namespace
