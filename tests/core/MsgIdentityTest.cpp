#include "core/MsgData.h"
#include "core/MsgIdentity.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QRegularExpression>
#include <QtEndian>

#include <climits>

namespace {

// The fingerprint of an ordinary message, assembled here byte by byte.
QString expectedHash(const QByteArray& lowerId, qint32 date, char fromMe, const QString& text,
                     const QByteArray& sortedNames)
{
    QByteArray bytes = lowerId;
    char le[4];
    qToLittleEndian<qint32>(date, le);
    bytes.append(le, 4);
    bytes.append(fromMe);
    bytes += text.toUtf8();
    bytes += sortedNames;
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

struct Fixture {
    MsgData data;
    _MsgHandle* handle = nullptr;
    _MsgMessage* message = nullptr;

    Fixture(qint64 rowid, const QString& id)
    {
        handle = new _MsgHandle;
        handle->rowid = rowid + 100;
        handle->id = id;
        data.p()->handles.insert(handle->rowid, handle);
        auto* chat = new _MsgChat;
        chat->rowid = rowid + 7;
        data.p()->chats.insert(chat->rowid, chat);
        message = new _MsgMessage;
        message->rowid = rowid;
        message->handle = handle;
        message->chat = chat;
        message->date = 123456789;
        message->is_from_me = 1;
        message->text = QString::fromUtf8("h\xC3\xA9llo ") + QString::fromUcs4(U"\U0001F600") + QChar(0xFFFC) + " ";
        data.p()->messages.insert(rowid, message);
    }
    _MsgAttachment* atta(qint64 rowid, const QString& filename)
    {
        auto* a = new _MsgAttachment;
        a->rowid = rowid;
        a->filename = filename;
        data.p()->attachments.insert(rowid, a);
        message->attas.insert(QString::number(rowid), a);
        return a;
    }
};

}  // namespace

TEST(MsgIdentity, LogicalHashOfAnOrdinaryMessage)
{
    Fixture one(1, "+15551234567");
    one.atta(1, "~/Library/SMS/Attachments/aa/B.png");
    one.atta(2, "/var/mobile/A.JPG");
    const QString hash = one.message->logicalHash();
    // Handle id lower-cased, date LE, direction byte, text without placeholders, then
    // the lower-cased file names in ascending order.
    EXPECT_EQ(hash, expectedHash("+15551234567", 123456789, 1, QString::fromUtf8("h\xC3\xA9llo ") + QString::fromUcs4(U"\U0001F600") + " ",
                                 "a.jpgb.png"));
    // The same bytes hashed by an independent MD5 tool.
    EXPECT_EQ(hash, "6b39b1dedea2d3aa2cb7ad39d66c836a");
    EXPECT_EQ(hash.size(), 32);

    // Another database: other rowids, chat and attachment keys, the handle id in other
    // letter case, the attachments listed the other way round with names in other case.
    Fixture two(900, "+15551234567");
    two.atta(55, "other/dir/a.jpg");
    two.atta(3, "x/b.PNG");
    two.message->service = "iMessage";
    two.message->sortRowId = -900;
    EXPECT_EQ(two.message->logicalHash(), hash);
    two.handle->id = "+15551234567";
    Fixture mail(2, "Bob@Example.com");
    Fixture mail2(3, "bob@example.COM");
    EXPECT_EQ(mail.message->logicalHash(), mail2.message->logicalHash());

    // An attachment without a file name adds nothing.
    two.atta(56, "");
    EXPECT_EQ(two.message->logicalHash(), hash);

    // Date, direction, text and attachment names all count.
    auto changed = [&](auto change) {
        Fixture f(1, "+15551234567");
        f.atta(1, "a.jpg");
        f.atta(2, "b.png");
        change(f);
        return f.message->logicalHash();
    };
    EXPECT_EQ(changed([](Fixture&) {}), hash);
    EXPECT_NE(changed([](Fixture& f) { f.message->date += 1; }), hash);
    EXPECT_NE(changed([](Fixture& f) { f.message->is_from_me = 0; }), hash);
    EXPECT_NE(changed([](Fixture& f) { f.message->text = f.message->text + "!"; }), hash);
    EXPECT_NE(changed([](Fixture& f) { f.atta(9, "c.gif"); }), hash);
    EXPECT_NE(changed([](Fixture& f) { f.message->attas.value("1")->filename = "d.jpg"; }), hash);
    EXPECT_NE(changed([](Fixture& f) { f.message->attas.remove("2"); }), hash);
    EXPECT_NE(changed([](Fixture& f) { f.handle->id = "+15551234568"; }), hash);
}

TEST(MsgIdentity, LogicalHashWithoutHandleAndOfSystemMessages)
{
    Fixture f(1, "ignored");
    f.message->handle = nullptr;
    f.message->text = "ok";
    f.message->date = -5;
    f.message->is_from_me = 0x102;  // only the lowest byte counts
    EXPECT_EQ(f.message->logicalHash(), expectedHash("", -5, 2, "ok", ""));

    Fixture s(2, "x");
    s.message->item_type = 2;
    s.message->guid = "AbC-guid";
    EXPECT_EQ(s.message->logicalHash(),
              QString::fromLatin1(QCryptographicHash::hash("AbC-guid", QCryptographicHash::Md5).toHex()));
    Fixture t(3, "y");
    t.message->item_type = 1;
    t.message->guid = "AbC-guid";
    t.message->date = 1;
    t.message->text = "different";
    EXPECT_EQ(t.message->logicalHash(), s.message->logicalHash());
    t.message->guid = "abc-guid";  // case is kept
    EXPECT_NE(t.message->logicalHash(), s.message->logicalHash());
}

TEST(MsgIdentity, Guids)
{
    EXPECT_EQ(hashUUID("abc"), "90015098-3CD2-4FB0-D696-3F7D28E17F72");
    EXPECT_EQ(hashUUID(QByteArray()), "D41D8CD9-8F00-B204-E980-0998ECF8427E");

    const QRegularExpression shape("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$");
    const QString a = genUUID();
    const QString b = genUUID();
    EXPECT_TRUE(shape.match(a).hasMatch()) << a.toStdString();
    EXPECT_TRUE(shape.match(b).hasMatch()) << b.toStdString();
    EXPECT_NE(a, b);
}

TEST(MsgIdentity, ChatIdentifiers)
{
    // Reference values computed independently from the MD5 rounds.
    EXPECT_EQ(genChatIdentifier("abc"), "chat126849043410737461");
    EXPECT_EQ(genChatIdentifier("+15551234567,+15557654321"), "chat830495157111262929");
    EXPECT_EQ(genChatIdentifier(""), "chat922209552194357126");
    EXPECT_EQ(genChatIdentifier(QString::fromUtf8("Gr\xC3\xBC\xC3\x9F" "e ") + QString::fromUcs4(U"\U0001F600")),
              "chat111423717416266681");
    for (const QString& seed : {QString("x"), QString("group"), QString(300, 'z')}) {
        const QString id = genChatIdentifier(seed);
        EXPECT_EQ(id.size(), 22);
        EXPECT_EQ(id, genChatIdentifier(seed));
        EXPECT_TRUE(id.startsWith("chat"));
    }
    // The one value without an absolute value in 32 bits keeps its sign.
    EXPECT_EQ(detail::chatIdentifierPart(INT_MIN), "-2147483648");
    EXPECT_EQ(detail::chatIdentifierPart(-12), "12");
    EXPECT_EQ(detail::chatIdentifierPart(0), "0");
    EXPECT_EQ(detail::chatIdentifierPart(INT_MAX), "2147483647");
}

TEST(MsgIdentity, AttachmentAttributedBody)
{
    const QString guid = hashUUID("file");
    const QByteArray body = msgAttaAttributeBody(guid);
    ASSERT_EQ(body.size(), 308);
    EXPECT_EQ(body.left(13), QByteArray("\x04\x0Bstreamtyped", 13));
    EXPECT_EQ(body.mid(13, 3), QByteArray("\x81\xE8\x03", 3));
    EXPECT_EQ(body.mid(121, 4), QByteArray("\x03\xEF\xBF\xBC", 4));  // the one U+FFFC
    EXPECT_EQ(body.mid(155 + 5, 34), QByteArray("__kIMFileTransferGUIDAttributeName"));
    EXPECT_EQ(static_cast<unsigned char>(body.at(199)), 36);
    EXPECT_EQ(body.mid(200, 36), guid.toUtf8());
    EXPECT_EQ(body.mid(237 + 5, 29), QByteArray("__kIMMessagePartAttributeName"));
    EXPECT_EQ(body.right(3), QByteArray("\x86\x86\x86", 3));
    EXPECT_EQ(msgAttaAttributeBody(genUUID()).size(), 308);

    // Another length is written as the archive writes lengths, so it still reads back.
    const QByteArray shortBody = msgAttaAttributeBody("ABC");
    ASSERT_EQ(shortBody.size(), 200 + 3 + 72);
    EXPECT_EQ(shortBody.at(199), 3);
    EXPECT_EQ(shortBody.mid(200, 3), QByteArray("ABC"));
    const QByteArray longBody = msgAttaAttributeBody(QString(200, 'G'));
    ASSERT_EQ(longBody.size(), 199 + 3 + 200 + 72);
    EXPECT_EQ(longBody.mid(199, 3), QByteArray("\x81\xC8\x00", 3));
    EXPECT_EQ(longBody.right(72), body.right(72));
}

TEST(MsgIdentity, Dates)
{
    EXPECT_EQ(dtFromDate21(0), QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC));
    EXPECT_EQ(dtFromDate21(0).timeSpec(), Qt::LocalTime);
    EXPECT_EQ(dtFromDate21(86400 + 61).toUTC(), QDateTime(QDate(2001, 1, 2), QTime(0, 1, 1), Qt::UTC));
    // The Unix time is an unsigned 32-bit number: it wraps rather than overflows.
    EXPECT_EQ(dtFromDate21(INT_MAX).toSecsSinceEpoch(), (qint64(INT_MAX) + 978307200) % (qint64(1) << 32));
    EXPECT_EQ(dtFromDate21(-978307201).toSecsSinceEpoch(), 4294967295LL);

    EXPECT_EQ(date21FromStored(0), 0);
    EXPECT_EQ(date21FromStored(416000000), 416000000);
    EXPECT_EQ(date21FromStored(416000000LL * 1000000000LL + 999999999), 416000000);
    EXPECT_EQ(date21FromStored(100000000000000000LL), qint32(100000000000000000LL & 0xFFFFFFFF));  // not divided
    EXPECT_EQ(date21FromStored(100000000000000001LL), 100000000);
    EXPECT_EQ(date21FromStored(-5), -5);
}
