#include "stores/MacMessagingDb.h"

#include "core/records/MsgData.h"
#include "core/records/MsgIdentity.h"
#include "stores/ChatDbRows.h"
#include "stores/ConfinedPath.h"
#include "stores/ReadOnlySource.h"

#include <QDebug>
#include <QRegularExpression>

MacMessagingDb::MacMessagingDb(const QDir& dir) : dir(dir), dbPath(dir.absoluteFilePath(QStringLiteral("chat.db"))) {}

MacMessagingDb::~MacMessagingDb() = default;

void MacMessagingDb::openCheck()
{
    if (isOpen())
        return;
    // The Messages application keeps this file open and writes it.
    openSourceReadOnly(*this, dbPath, tableSqls);
}

void MacMessagingDb::chats(MsgData& data)
{
    openCheck();
    requireStoredTablesThrow(chatdbrows::chatTables());
    __MsgData* store = data.p();

    // Every field of a chat is overwritten: none of the record's defaults survives.
    // chat.db has no _last column, so no conversation has a date of its newest message.
    chatdbrows::readChats(*this, store);

    // Addresses as stored: no formatting, and chat.db has no contact columns.
    chatdbrows::readHandles(*this, store, [](_MsgHandle&) {});
}

void MacMessagingDb::fillMessage(Sqlite3Cursor& cursor, _MsgMessage& msg)
{
    chatdbrows::MessageColumns(cursor).fill(cursor, msg, date21FromStored);
}

void MacMessagingDb::messages(MsgData& data, qint64 chatRowId)
{
    openCheck();
    chats(data);
    requireStoredTablesThrow(chatdbrows::messageTables());
    __MsgData* store = data.p();

    // Each date's unit follows its size: chat.db files of one generation hold nanoseconds
    // with or without a ck_record_id column.
    chatdbrows::readMessages(*this, store, chatRowId,
                             tableSqls.value(QStringLiteral("message")).contains(QLatin1String("item_type")),
                             date21FromStored);
    // Attachments of skipped rows are kept too, linked to no message.
    chatdbrows::readAttachments(*this, store, chatRowId, [this](_MsgAttachment& atta, bool created) {
        if (created)
            setPaths(&atta);
    });
}

QString MacMessagingDb::localPathOf(const QString& filename, const QString& home)
{
    static const QRegularExpression leadingHome(QStringLiteral("^~/"));
    QString base = home;
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    QString path = filename;
    return path.replace(leadingHome, base);
}

QString MacMessagingDb::deviceFileName(const QString& guid, const QString& filename)
{
    static const QString folder = QStringLiteral("~/Library/SMS/Attachments/");
    const QString name = filename.mid(filename.lastIndexOf(QLatin1Char('/')) + 1);
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return QString();
    const QString path = folder + guid.left(2).toLower() + QLatin1Char('/') + guid.mid(2, 2).toLower() +
                         QLatin1Char('/') + guid + QLatin1Char('/') + name;
    // The guid comes from the database too: it must not climb out of the folder.
    const QString clean = QDir::cleanPath(path);
    if (!clean.startsWith(folder) || !clean.endsWith(QLatin1Char('/') + name))
        return QString();
    return path;
}

void MacMessagingDb::setPaths(_MsgAttachment* atta) const
{
    if (atta->filename.isEmpty())
        return;
    const QString stored = atta->filename;
    // The file must lie in the Messages folder; a name that leads elsewhere is treated
    // as a missing file.
    atta->localPath = confinedPath(dir, localPathOf(stored, QDir(QDir::homePath()).absolutePath()));
    if (atta->localPath.isEmpty())
        qWarning() << "MacMessagingDb: attachment outside the Messages folder skipped:" << stored;
    atta->filename = deviceFileName(atta->guid, stored);
}
