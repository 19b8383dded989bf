#include "core/files/DataFolder.h"
#include "core/records/MsgData.h"
#include "core/records/MsgHashOrder.h"
#include "core/records/MsgIdentity.h"
#include "core/records/MsgSort.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QLocale>
#include <QSet>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <random>
#include <sys/stat.h>

namespace {

// Records added to a store, which owns them.
struct Store {
    MsgData data;
    _MsgHandle* handle(qint64 rowid, const QString& id, const QString& name = QString())
    {
        auto* h = new _MsgHandle;
        h->rowid = rowid;
        h->id = id;
        h->_ct_name = name;
        return data.p()->handles[rowid] = h;
    }
    _MsgChat* chat(qint64 rowid, const QString& identifier, qint32 last, const QList<_MsgHandle*>& handles = {})
    {
        auto* c = new _MsgChat;
        c->rowid = rowid;
        c->chat_identifier = identifier;
        c->_last = last;
        for (_MsgHandle* h : handles)
            c->handles.insert(QString::number(h->rowid), h);
        return data.p()->chats[rowid] = c;
    }
    _MsgMessage* message(qint64 rowid, _MsgChat* chat = nullptr)
    {
        auto* m = new _MsgMessage;
        m->rowid = m->sortRowId = rowid;
        if ((m->chat = chat))
            chat->messages.insert(rowid, m);
        return data.p()->messages[rowid] = m;
    }
    void atta(_MsgMessage* m, qint64 rowid, const QString& mime)
    {
        auto* a = new _MsgAttachment;
        a->rowid = rowid;
        a->mime_type = mime;
        m->attas.insert(QString::number(rowid), data.p()->attachments[rowid] = a);
    }
};

template <class T>
QList<qint64> rowids(const QList<T*>& records)
{
    QList<qint64> out;
    for (const T* r : records)
        out << r->rowid;
    return out;
}

TEST(MsgRecords, NamesAndContactInfo)
{
    Store s;
    _MsgHandle* ann = s.handle(2, "+15551234567", "Ann Lee");
    EXPECT_EQ(ann->displayName(false), "Ann Lee");
    _MsgChat* single = s.chat(1, "+15551234567", 0, {ann});
    EXPECT_EQ(s.chat(2, "x", 0)->displayName(true), "Unknown");
    // Handles are named in ascending rowid order, numerically ("10" after "9").
    _MsgChat* group = s.chat(3, "chat1", 0, {s.handle(10, "carol"), s.handle(9, "bob@example.com"), ann});
    EXPECT_EQ(group->displayName(true), "Ann Lee (+15551234567), bob@example.com, carol");

    _MsgMessage* m = s.message(1);
    EXPECT_EQ(m->contactInfo(), "unknown");
    m->chat = single;
    m->handle = ann;
    EXPECT_EQ(m->contactInfo(), "Ann Lee (+15551234567)");
    m->chat = group;
    group->display_name = "Team";
    EXPECT_EQ(m->contactInfo(), "Team (Ann Lee)");
}

TEST(MsgRecords, Summaries)
{
    Store s;
    _MsgMessage* n = s.message(2);
    n->text = QString("  see ") + QChar(0xFFFC) + " these" + QChar(0xFFFC) + "  ";
    EXPECT_EQ(n->text(), "  see  these  ");
    // Markers follow the attachments' keys in ascending order; the type's case does not
    // matter; unknown and empty types give [ATTA].
    for (const auto& a : {std::make_pair(12, "text/directory"), {3, "IMAGE/PNG"}, {4, "text/X-VCARD"}, {5, "Video/mp4"},
                          {6, "audio/amr"}, {20, ""}, {21, "text/vcard"}})
        s.atta(n, a.first, a.second);
    EXPECT_EQ(n->summaryRawEmoji(), "see  these   [IMAGE] [VCARD] [VIDEO] [AUDIO] [ATTA] [ATTA] [VCARD]");
    EXPECT_EQ(rowids(n->attachments()), (QList<qint64>{3, 4, 5, 6, 12, 20, 21}));
    _MsgMessage* e = s.message(3);
    e->text = QString("hi ") + QString::fromUcs4(U"\U0001F604") + QChar(0xE415) + QChar(0x203C);
    EXPECT_EQ(e->summary(), "hi [EMOJI][EMOJI][EMOJI]");

    // System messages, with the time as "dd MMM yyyy h:m AP" (no zero before hour or minute).
    _MsgHandle* ann = s.handle(1, "+15551234567", "Ann");
    _MsgHandle* bob = s.handle(2, "bob@example.com");
    n->date = qint32(QDateTime(QDate(2014, 3, 5), QTime(15, 7)).toSecsSinceEpoch() - kDate21UnixOffset);
    n->group_title = "Trip %1";  // a marker in the title stays
    const QLocale loc = QLocale::system();
    const QString time = "\n05 " + loc.monthName(3, QLocale::ShortFormat) + " 2014 3:7 " + loc.pmText();
    n->item_type = 1;
    n->handle = ann;
    EXPECT_EQ(n->summaryRawEmoji(), "Ann Added You to the conversation." + time);
    n->item_type = 2;
    n->handle = bob;
    EXPECT_EQ(n->summaryRawEmoji(), "bob@example.com named the conversation \"Trip %1\"." + time);
    n->item_type = 4;
    n->handle = nullptr;
    n->otherHandle = ann;
    n->share_status = 1;
    EXPECT_EQ(n->summaryRawEmoji(), "You stopped sharing location with Ann." + time);
    n->item_type = -1;
    EXPECT_EQ(n->summaryRawEmoji(), "System Information." + time);
}

TEST(MsgData, SharedStoreOrdersGroupsAndTearsDownOnce)
{
    _MsgChat* chat = nullptr;
    {
        Store outer;
        {
            MsgData inner = outer.data;
            EXPECT_EQ(outer.data.p(), inner.p());
            _MsgHandle* h = outer.handle(-3, "a");  // recovered records have negative keys
            chat = outer.chat(1, "+1555", 100, {h});
            for (qint64 rowid : {40, -2, 7})
                outer.message(rowid, chat)->handle = h;
            outer.atta(inner.messages().first(), 1, "image/png");
            // A null entry and a record entered under two keys are deleted at most once.
            inner.p()->attachments.insert(2, nullptr);
            inner.p()->handles.insert(7, h);
        }
        // The records outlive the copy, and come in rowid order.
        EXPECT_EQ(rowids(outer.data.messages()), (QList<qint64>{-2, 7, 40}));

        // Chats merge by identifier (case counts), chat by chat, newest last.
        _MsgChat* other = outer.chat(2, "chat99", 50);
        _MsgChat* again = outer.chat(3, "+1555", 300);
        _MsgChat* upper = outer.chat(4, "Chat99", 70);
        outer.message(11, again);
        const QList<_MsgChatMerge> groups = outer.data.chatMergeList();
        ASSERT_EQ(groups.size(), 3);
        EXPECT_EQ(groups[0].chats, (QList<_MsgChat*>{chat, again}));
        EXPECT_EQ(groups[0].last, 300);
        EXPECT_EQ(rowids(groups[0].messages()), (QList<qint64>{-2, 7, 40, 11}));
        EXPECT_EQ(groups[1].chats, (QList<_MsgChat*>{other}));
        EXPECT_EQ(groups[2].chats, (QList<_MsgChat*>{upper}));

        // A record that the caller takes out and deletes itself is not deleted again.
        delete again->messages.take(11);
        outer.data.p()->messages.remove(11);
    }
    // The sanitizer build checks that every record was freed once.
}

_MsgMessage msg(qint64 sortRowId, qint32 date, quint8 recycled = 0)
{
    _MsgMessage m;
    m.rowid = m.sortRowId = sortRowId;
    m.date = date;
    m.recycled = recycled;
    return m;
}

TEST(MsgOrder, MessagePredicates)
{
    const struct {
        _MsgMessage a, b;
        bool aBeforeB, bBeforeA;
    } cases[] = {
        {msg(5, 100), msg(6, 50), true, false},     // close in rowid and date: storage order
        {msg(5, 130), msg(25, 10), true, false},    // 20 rows and 120 seconds still count as close
        {msg(5, 130), msg(26, 10), false, true},    // 21 rows do not: by date
        {msg(5, 131), msg(25, 10), false, true},    // 121 seconds do not: by date
        {msg(0, 100), msg(1, 50), false, true},     // a non-positive key goes by date
        {msg(5, 100, 1), msg(6, 50), false, true},  // so does a recycled message
        {msg(5, INT32_MIN), msg(6, INT32_MAX), true, false},  // no overflow in the distance
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.a.sortRowId << "@" << c.a.date << " vs " << c.b.sortRowId << "@" << c.b.date);
        EXPECT_EQ(compareMsgMessageAsc(&c.a, &c.b), c.aBeforeB);
        EXPECT_EQ(compareMsgMessageAsc(&c.b, &c.a), c.bBeforeA);
        // The descending predicate is the exact negation, also for equal keys.
        EXPECT_EQ(compareMsgMessageDesc(&c.a, &c.b), !c.aBeforeB);
        EXPECT_TRUE(compareMsgMessageDesc(&c.a, &c.a));
    }
}

// Clustered rowids and dates, many inside each other's window, some recycled or stored
// late: the sort stays inside its memory (the sanitizer build checks), keeps every
// message, makes at most n*ceil(log2 n) comparisons, and leaves every adjacent pair in
// the order the predicate gives it.
TEST(MsgOrder, LargeRandomSortIsSafeAndLocallyOrdered)
{
    const int n = 50000;
    std::mt19937 rng(20240611);
    std::vector<_MsgMessage> store;
    store.reserve(n);
    QList<_MsgMessage*> list;
    for (qint32 i = 1, date = 1000; i <= n; ++i) {
        date += int(rng() % 91);
        store.push_back(msg(i, date + int(rng() % 401) - 200));
        const unsigned kind = rng() % 20;
        if (kind == 0)
            store.back().sortRowId = -i;  // merged in from a recycle database
        else if (kind == 1)
            store.back().recycled = 1;
        else if (kind == 2)
            store.back().date = date - 100000;
        list.append(&store.back());
    }
    std::shuffle(list.begin(), list.end(), rng);
    for (bool ascending : {true, false}) {
        QList<_MsgMessage*> sorted = list;
        long comparisons = 0;
        msgSort(sorted, [&](const _MsgMessage* a, const _MsgMessage* b) {
            ++comparisons;
            return ascending ? compareMsgMessageAsc(a, b) : compareMsgMessageDesc(a, b);
        });
        EXPECT_LE(comparisons, long(n) * long(std::ceil(std::log2(double(n)))));
        ASSERT_EQ(QSet<_MsgMessage*>(sorted.begin(), sorted.end()).size(), n) << "lost or duplicated messages";
        int farPairs = 0, badPairs = 0;
        for (int i = 0; i + 1 < n; ++i) {
            const _MsgMessage* x = sorted[i];
            const _MsgMessage* y = sorted[i + 1];
            const bool close = x->sortRowId > 0 && y->sortRowId > 0 && !x->recycled && !y->recycled &&
                               std::llabs(x->sortRowId - y->sortRowId) <= 20 && std::llabs(qint64(x->date) - y->date) <= 120;
            farPairs += close ? 0 : 1;
            const qint64 order = close ? x->sortRowId - y->sortRowId : qint64(x->date) - y->date;
            badPairs += (ascending ? order > 0 : order < 0) ? 1 : 0;
        }
        EXPECT_GT(farPairs, n / 10);
        EXPECT_EQ(badPairs, 0) << (ascending ? "ascending" : "descending");
    }
}

TEST(MsgOrder, SortIsStableAndHashesGoByKey)
{
    std::vector<std::pair<int, int>> v;
    for (int i = 0; i < 37; ++i)
        v.emplace_back(i % 5, i);
    msgSort(v, [](const auto& a, const auto& b) { return a.first < b.first; });
    EXPECT_TRUE(std::is_sorted(v.begin(), v.end())) << "unsorted, or equal keys changed order";

    // Numbers first by value (equal values by text), then other keys by text.
    int values[6] = {};
    const QHash<QString, int*> byText{{"10", &values[0]}, {"9", &values[1]},  {"-3", &values[2]},
                                      {"B5F0-GUID", &values[3]}, {"A1", &values[4]}, {"09", &values[5]}};
    EXPECT_EQ(msgValuesByKey(byText), (QList<int*>{&values[2], &values[5], &values[1], &values[0], &values[4], &values[3]}));
}

// Thumbnails go into a private folder under TMPDIR.
TEST(ThumbnailTest, ScaledToTheLongerSideInTheSameFormatAndReused)
{
    QTemporaryDir tmp;
    const QByteArray oldTmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(tmp.path()));
    const auto image = [&](const QString& name, int w, int h, const char* format) {
        QImage img(w, h, QImage::Format_RGB32);
        img.fill(Qt::darkCyan);
        EXPECT_TRUE(img.save(tmp.filePath(name), format));
        return tmp.filePath(name);
    };
    for (const auto& c : {std::make_tuple(60, 40, "PNG", QSize(120, 80)), {300, 600, "JPEG", QSize(60, 120)}}) {
        _MsgAttachment atta;  // the ending of the name does not choose the format
        atta.localPath = image(QString("img%1.dat").arg(std::get<0>(c)), std::get<0>(c), std::get<1>(c), std::get<2>(c));
        const QString thumb = atta.thumbnail();
        EXPECT_EQ(QFileInfo(thumb).fileName(), g_pathHash(atta.localPath) + ".thumb");
        EXPECT_EQ(QImageReader(thumb).format(), QByteArray(std::get<2>(c)).toLower());
        QFile::remove(atta.localPath);  // the file is reused after the attachment has gone
        EXPECT_EQ(atta.thumbnail(), thumb);
        EXPECT_EQ(QImage(thumb).size(), std::get<3>(c));
    }
    // A small JPEG whose header (its frame segment) declares `w` x `h`.
    const auto declaring = [&](const QString& name, int w, int h) {
        QFile file(image(name, 16, 16, "JPEG"));
        EXPECT_TRUE(file.open(QIODevice::ReadWrite));
        const QByteArray bytes = file.readAll();
        file.seek(bytes.indexOf("\xFF\xC0") + 5);
        const char size[] = {char(h >> 8), char(h), char(w >> 8), char(w)};
        file.write(size, 4);
        return file.fileName();
    };
    QImage mono(4100, 4000, QImage::Format_Mono);  // a PNG above what is decoded whole
    mono.fill(0);
    ASSERT_TRUE(mono.save(tmp.filePath("mono.png"), "PNG"));
    // A file that is neither JPEG nor PNG, or a picture too large, gets a path but no file;
    // a large JPEG is decoded scaled.
    for (const auto& c : {std::make_pair(image("note.txt", 1, 1, "BMP"), QSize()),
                          {declaring("huge.jpg", 12000, 12000), QSize()},
                          {declaring("wide.jpg", 60000, 60000), QSize()},  // its pixels overflow an int
                          {declaring("big.jpg", 6000, 4000), QSize(120, 80)},
                          {tmp.filePath("mono.png"), QSize()}}) {
        _MsgAttachment atta;
        atta.localPath = c.first;
        const QString thumb = atta.thumbnail();
        EXPECT_FALSE(thumb.isEmpty());
        EXPECT_EQ(QImageReader(thumb).size(), c.second) << c.first.toStdString();
    }
    _MsgAttachment atta;

    // A widened folder is made private again.
    atta.localPath = image("a.png", 10, 10, "PNG");
    const QString dir = QFileInfo(atta.thumbnail()).absolutePath();
    EXPECT_EQ(QFileInfo(dir).absolutePath(), QDir(tmp.path()).absolutePath());
    ASSERT_EQ(::chmod(QFile::encodeName(dir).constData(), 0755), 0);
    QFile::remove(atta.thumbnail());
    atta.thumbnail();
    EXPECT_EQ(QFileInfo(dir).permissions() & 0x0077, 0);
    // Someone has put a link where the folder belongs: nothing is written through it.
    const QString elsewhere = tmp.filePath("elsewhere");
    QDir().mkpath(elsewhere);
    QDir(dir).removeRecursively();
    ASSERT_TRUE(QFile::link(elsewhere, dir));
    EXPECT_EQ(atta.thumbnail(), QString());
    EXPECT_TRUE(QDir(elsewhere).entryList(QDir::Files).isEmpty());
    qputenv("TMPDIR", oldTmp);
}

}  // namespace
