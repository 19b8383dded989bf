#include "core/DataFolder.h"
#include "core/MsgData.h"
#include "core/MsgIdentity.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QLocale>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace {

_MsgHandle* addHandle(MsgData& data, qint64 rowid, const QString& id, const QString& name = QString())
{
    auto* h = new _MsgHandle;
    h->rowid = rowid;
    h->id = id;
    h->_ct_name = name;
    data.p()->handles.insert(rowid, h);
    return h;
}

_MsgChat* addChat(MsgData& data, qint64 rowid, const QString& identifier, qint32 last)
{
    auto* c = new _MsgChat;
    c->rowid = rowid;
    c->chat_identifier = identifier;
    c->_last = last;
    data.p()->chats.insert(rowid, c);
    return c;
}

_MsgMessage* addMessage(MsgData& data, qint64 rowid, _MsgChat* chat)
{
    auto* m = new _MsgMessage;
    m->rowid = rowid;
    m->sortRowId = rowid;
    m->chat = chat;
    data.p()->messages.insert(rowid, m);
    if (chat)
        chat->messages.insert(QString::number(rowid), m);
    return m;
}

_MsgAttachment* addAtta(MsgData& data, _MsgMessage* m, qint64 rowid, const QString& mime)
{
    auto* a = new _MsgAttachment;
    a->rowid = rowid;
    a->mime_type = mime;
    data.p()->attachments.insert(rowid, a);
    m->attas.insert(QString::number(rowid), a);
    return a;
}

void link(_MsgChat* chat, _MsgHandle* h)
{
    chat->handles.insert(QString::number(h->rowid), h);
}

// The date field of a message shown at the given local time.
qint32 date21(const QDate& day, const QTime& time)
{
    return qint32(QDateTime(day, time, Qt::LocalTime).toSecsSinceEpoch() - kDate21UnixOffset);
}

QString shortTime(qint32 date)
{
    const QDateTime dt = dtFromDate21(date);
    const QLocale loc = QLocale::system();
    return QStringLiteral("%1 %2 %3 %4:%5 %6")
        .arg(dt.date().day(), 2, 10, QLatin1Char('0'))
        .arg(loc.monthName(dt.date().month(), QLocale::ShortFormat))
        .arg(dt.date().year())
        .arg(dt.time().hour() % 12 == 0 ? 12 : dt.time().hour() % 12)
        .arg(dt.time().minute())
        .arg(dt.time().hour() < 12 ? loc.amText() : loc.pmText());
}

}  // namespace

TEST(MsgRecords, DisplayNames)
{
    _MsgHandle named;
    named.id = "+15551234567";
    named._ct_name = "Ann Lee";
    EXPECT_EQ(named.displayName(true), "Ann Lee (+15551234567)");
    EXPECT_EQ(named.displayName(false), "Ann Lee");
    _MsgHandle bare;
    bare.id = "bob@example.com";
    EXPECT_EQ(bare.displayName(true), "bob@example.com");
    EXPECT_EQ(bare.displayName(false), "bob@example.com");

    _MsgChat chat;
    EXPECT_EQ(chat.displayName(true), "Unknown");
    chat.display_name = "Team";
    EXPECT_EQ(chat.displayName(false), "Team");
    chat.handles.insert("2", &named);
    EXPECT_EQ(chat.displayName(true), "Team");
    chat.display_name.clear();
    EXPECT_EQ(chat.displayName(true), "Ann Lee (+15551234567)");
    EXPECT_FALSE(chat.isGroup());

    // Handles are named in ascending rowid order, numerically ("10" after "9"), so the
    // same chat gets the same title in every run.
    _MsgHandle third;
    third.id = "carol";
    chat.handles.insert("10", &third);
    chat.handles.insert("9", &bare);
    EXPECT_TRUE(chat.isGroup());
    EXPECT_EQ(chat.displayName(false), "Ann Lee, bob@example.com, carol");
    EXPECT_EQ(chat.displayName(true), "Ann Lee (+15551234567), bob@example.com, carol");
}

TEST(MsgRecords, TextAndOrdinarySummary)
{
    MsgData data;
    _MsgMessage* m = addMessage(data, 1, nullptr);
    m->text = QString(QChar(0xFFFC));
    addAtta(data, m, 7, "image/jpeg");
    EXPECT_EQ(m->text(), QString());
    EXPECT_EQ(m->text, QString(QChar(0xFFFC)));  // the stored column keeps its placeholder
    EXPECT_EQ(m->summaryRawEmoji(), "[IMAGE]");

    _MsgMessage* n = addMessage(data, 2, nullptr);
    n->text = QString("  see ") + QChar(0xFFFC) + " these" + QChar(0xFFFC) + "  ";
    EXPECT_EQ(n->text(), "  see  these  ");
    // Markers follow the attachments' keys in ascending order; case of the type does not
    // matter; unknown and empty types give [ATTA].
    addAtta(data, n, 12, "text/directory");
    addAtta(data, n, 3, "IMAGE/PNG");
    addAtta(data, n, 4, "text/X-VCARD");
    addAtta(data, n, 5, "Video/mp4");
    addAtta(data, n, 6, "audio/amr");
    addAtta(data, n, 20, "");
    addAtta(data, n, 21, "text/vcard");
    EXPECT_EQ(n->summaryRawEmoji(), "see  these   [IMAGE] [VCARD] [VIDEO] [AUDIO] [ATTA] [ATTA] [VCARD]");

    // attachments() is sorted by rowid, whatever the hash order.
    QList<qint64> rowids;
    for (const _MsgAttachment* a : n->attachments())
        rowids << a->rowid;
    EXPECT_EQ(rowids, (QList<qint64>{3, 4, 5, 6, 12, 20, 21}));

    _MsgMessage* e = addMessage(data, 3, nullptr);
    e->text = QString("hi ") + QString::fromUcs4(U"\U0001F604") + QChar(0xE415) + QChar(0x203C);
    EXPECT_EQ(e->summaryRawEmoji(), e->text());
    EXPECT_EQ(e->summary(), "hi [EMOJI][EMOJI][EMOJI]");
}

TEST(MsgRecords, SystemMessageSummaries)
{
    MsgData data;
    _MsgHandle* ann = addHandle(data, 1, "+15551234567", "Ann");
    _MsgHandle* bob = addHandle(data, 2, "bob@example.com");
    _MsgMessage* m = addMessage(data, 1, nullptr);
    m->date = date21(QDate(2014, 3, 5), QTime(15, 7));
    const QString time = shortTime(m->date);
    // A time of 15:07 reads "3:7 PM": no zero before hour or minute.
    ASSERT_TRUE(time.endsWith(" 3:7 " + QLocale::system().pmText())) << time.toStdString();
    ASSERT_TRUE(time.startsWith("05 ")) << time.toStdString();

    m->item_type = 1;
    m->handle = ann;
    m->otherHandle = bob;
    EXPECT_EQ(m->summaryRawEmoji(), "Ann Added bob@example.com to the conversation.\n" + time);
    m->otherHandle = nullptr;
    EXPECT_EQ(m->summaryRawEmoji(), "Ann Added You to the conversation.\n" + time);

    m->item_type = 2;
    m->group_title = "Trip %1";  // a place marker in the title is not filled again
    EXPECT_EQ(m->summaryRawEmoji(), "Ann named the conversation \"Trip %1\".\n" + time);

    m->item_type = 3;
    m->handle = nullptr;
    EXPECT_EQ(m->summaryRawEmoji(), "You left the conversation.\n" + time);

    m->item_type = 4;
    m->handle = bob;
    m->otherHandle = ann;
    m->share_status = 1;
    EXPECT_EQ(m->summaryRawEmoji(), "bob@example.com stopped sharing location with Ann.\n" + time);
    m->share_status = 0;
    EXPECT_EQ(m->summaryRawEmoji(), "bob@example.com started sharing location with Ann.\n" + time);

    for (int type : {5, -1}) {
        m->item_type = type;
        EXPECT_EQ(m->summaryRawEmoji(), "System Information.\n" + time);
    }
}

TEST(MsgRecords, ContactInfo)
{
    MsgData data;
    _MsgHandle* ann = addHandle(data, 1, "+15551234567", "Ann");
    _MsgHandle* bob = addHandle(data, 2, "bob@example.com");
    _MsgChat* single = addChat(data, 1, "+15551234567", 0);
    link(single, ann);
    _MsgChat* group = addChat(data, 2, "chat1", 0);
    link(group, ann);
    link(group, bob);

    _MsgMessage* m = addMessage(data, 1, nullptr);
    EXPECT_EQ(m->contactInfo(), "unknown");
    m->chat = single;
    m->handle = ann;
    EXPECT_EQ(m->contactInfo(), "Ann (+15551234567)");
    m->chat = group;
    EXPECT_EQ(m->contactInfo(), "Ann (+15551234567), bob@example.com (Ann)");
    m->handle = bob;
    EXPECT_EQ(m->contactInfo(), "Ann (+15551234567), bob@example.com (bob@example.com)");
    m->handle = nullptr;
    EXPECT_EQ(m->contactInfo(), "Ann (+15551234567), bob@example.com");
}

TEST(MsgRecords, CopiesShareThePointedRecords)
{
    MsgData data;
    _MsgHandle* h = addHandle(data, 1, "x");
    _MsgChat* c = addChat(data, 1, "x", 10);
    _MsgMessage* m = addMessage(data, 1, c);
    m->handle = h;
    m->text = "hello";
    addAtta(data, m, 1, "image/png");

    _MsgMessage copy(*m);
    EXPECT_EQ(copy.handle, h);
    EXPECT_EQ(copy.chat, c);
    EXPECT_EQ(copy.attas, m->attas);
    EXPECT_EQ(copy.text(), "hello");
    _MsgMessage assigned;
    assigned = *m;
    assigned.text = "changed";
    EXPECT_EQ(m->text, "hello");
    EXPECT_EQ(assigned.attas.value("1"), m->attas.value("1"));
    // Destroying the copies deletes nothing that they point to (the store does that).
}

TEST(MsgData, SharedStoreAndTeardown)
{
    MsgData empty;
    EXPECT_TRUE(empty.chats().isEmpty());
    EXPECT_TRUE(empty.messages().isEmpty());
    EXPECT_TRUE(empty.chatMergeList().isEmpty());

    _MsgChat* chat = nullptr;
    {
        MsgData outer;
        {
            MsgData inner = outer;
            chat = addChat(inner, 1, "a", 5);
            _MsgHandle* h = addHandle(inner, -3, "a");  // recovered records have negative keys
            link(chat, h);
            _MsgMessage* m = addMessage(inner, 1, chat);
            m->handle = h;
            addAtta(inner, m, 1, "image/png");
            // A null entry and a record entered under two keys are deleted at most once.
            inner.p()->attachments.insert(2, nullptr);
            inner.p()->handles.insert(7, h);
            EXPECT_EQ(outer.p(), inner.p());
        }
        // The records outlive the copy that made them.
        ASSERT_EQ(outer.chats().size(), 1);
        EXPECT_EQ(outer.chats().first(), chat);
        EXPECT_EQ(outer.chats().first()->chat_identifier, "a");

        // A record that the caller takes out and deletes itself is not deleted again.
        _MsgMessage* gone = addMessage(outer, 2, chat);
        chat->messages.remove("2");
        outer.p()->messages.remove(2);
        delete gone;
        EXPECT_EQ(outer.messages().size(), 1);
    }
    // The sanitizer build checks that every record was freed once.
}

TEST(MsgData, ListsAreInRowidOrder)
{
    MsgData data;
    for (qint64 rowid : {40, -2, 7, 1000, 3})
        addMessage(data, rowid, nullptr);
    QList<qint64> order;
    for (const _MsgMessage* m : data.messages())
        order << m->rowid;
    EXPECT_EQ(order, (QList<qint64>{-2, 3, 7, 40, 1000}));
}

TEST(MsgData, ChatMergeList)
{
    MsgData data;
    _MsgChat* a1 = addChat(data, 1, "+1555", 100);
    _MsgChat* other = addChat(data, 2, "chat99", 50);
    _MsgChat* a2 = addChat(data, 3, "+1555", 300);
    _MsgChat* upper = addChat(data, 4, "Chat99", 70);  // case counts
    _MsgChat* empty1 = addChat(data, 5, "", 1);
    _MsgChat* empty2 = addChat(data, 6, "", 2);
    addMessage(data, 10, a1);
    addMessage(data, 11, a2);
    addMessage(data, 12, a1);

    const QList<_MsgChatMerge> groups = data.chatMergeList();
    ASSERT_EQ(groups.size(), 4);
    EXPECT_EQ(groups[0].chats, (QList<_MsgChat*>{a1, a2}));
    EXPECT_EQ(groups[0].last, 300);
    EXPECT_EQ(groups[1].chats, (QList<_MsgChat*>{other}));
    EXPECT_EQ(groups[1].last, 50);
    EXPECT_EQ(groups[2].chats, (QList<_MsgChat*>{upper}));
    EXPECT_EQ(groups[3].chats, (QList<_MsgChat*>{empty1, empty2}));
    EXPECT_EQ(groups[3].last, 2);

    QList<qint64> rowids;
    for (const _MsgMessage* m : groups[0].messages())
        rowids << m->rowid;
    EXPECT_EQ(rowids, (QList<qint64>{10, 12, 11}));  // chat by chat
    EXPECT_TRUE(groups[1].messages().isEmpty());
}

class ThumbnailTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_tmp.isValid());
        m_oldTmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(m_tmp.path() + "/tmp"));
        QDir().mkpath(m_tmp.path() + "/tmp");
    }
    void TearDown() override
    {
        if (m_oldTmp.isEmpty())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", m_oldTmp);
    }
    QString image(const QString& name, int w, int h, const char* format)
    {
        QImage img(w, h, QImage::Format_RGB32);
        img.fill(Qt::darkCyan);
        const QString path = m_tmp.path() + "/" + name;
        EXPECT_TRUE(img.save(path, format));
        return path;
    }
    QTemporaryDir m_tmp;
    QByteArray m_oldTmp;
};

TEST_F(ThumbnailTest, ScalesToTheLongerSideAndKeepsTheFormat)
{
    struct Case {
        int w, h;
        const char* format;
        QSize expected;
    };
    const Case cases[] = {
        {60, 40, "PNG", QSize(120, 80)},
        {300, 600, "JPEG", QSize(60, 120)},
        {500, 500, "PNG", QSize(120, 120)},
    };
    int i = 0;
    for (const Case& c : cases) {
        _MsgAttachment atta;
        // The ending of the name does not choose the format.
        atta.localPath = image(QString("img%1.dat").arg(i++), c.w, c.h, c.format);
        const QString thumb = atta.thumbnail();
        ASSERT_FALSE(thumb.isEmpty());
        EXPECT_TRUE(QFileInfo(thumb).isAbsolute());
        EXPECT_EQ(QFileInfo(thumb).fileName(), g_pathHash(atta.localPath) + ".thumb");
        QImageReader reader(thumb);
        EXPECT_EQ(reader.format(), QByteArray(c.format).toLower());
        EXPECT_EQ(reader.read().size(), c.expected) << c.w << "x" << c.h;
    }
}

TEST_F(ThumbnailTest, CachedInAPrivateFolderAndReused)
{
    _MsgAttachment atta;
    atta.localPath = image("photo.jpg", 240, 100, "JPEG");
    const QString thumb = atta.thumbnail();
    ASSERT_TRUE(QFileInfo::exists(thumb));
    const QString dir = QFileInfo(thumb).absolutePath();
    EXPECT_EQ(QFileInfo(dir).absolutePath(), QDir(m_tmp.path() + "/tmp").absolutePath());
    struct stat st;
    ASSERT_EQ(::lstat(QFile::encodeName(dir).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // The second call reuses the file, even after the attachment has gone.
    QFile::remove(atta.localPath);
    EXPECT_EQ(atta.thumbnail(), thumb);
    EXPECT_EQ(QImage(thumb).size(), QSize(120, 50));

    // A file that is neither JPEG nor PNG, or none at all, gets no thumbnail but a path.
    _MsgAttachment text;
    text.localPath = m_tmp.path() + "/note.txt";
    QFile f(text.localPath);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not an image");
    f.close();
    const QString none = text.thumbnail();
    EXPECT_FALSE(none.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(none));
    _MsgAttachment missing;
    missing.localPath = m_tmp.path() + "/missing.png";
    EXPECT_FALSE(QFileInfo::exists(missing.thumbnail()));
}

TEST_F(ThumbnailTest, WidenedFolderIsMadePrivateAndALinkIsRefused)
{
    _MsgAttachment atta;
    atta.localPath = image("a.png", 10, 10, "PNG");
    const QString dir = QFileInfo(atta.thumbnail()).absolutePath();
    ASSERT_EQ(::chmod(QFile::encodeName(dir).constData(), 0755), 0);
    QFile::remove(atta.thumbnail());
    atta.thumbnail();
    struct stat st;
    ASSERT_EQ(::lstat(QFile::encodeName(dir).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Someone has put a link where the folder belongs: nothing is written through it.
    const QString elsewhere = m_tmp.path() + "/elsewhere";
    QDir().mkpath(elsewhere);
    QDir(dir).removeRecursively();
    ASSERT_TRUE(QFile::link(elsewhere, dir));
    EXPECT_EQ(atta.thumbnail(), QString());
    EXPECT_TRUE(QDir(elsewhere).entryList(QDir::Files).isEmpty());
}
