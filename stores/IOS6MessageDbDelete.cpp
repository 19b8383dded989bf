// Deleting messages from an sms.db of the iOS 6 and later layout, and the counts and
// column test that go with it.
#include "stores/IOS6MessageDb.h"
#include "stores/ReadOnlySource.h"

#include "core/records/MsgData.h"
#include "stores/FileRelayPaths.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <stdexcept>

bool IOS6MessageDb::isItemTypeEnabled() const
{
    return hasColumn(QStringLiteral("message"), QStringLiteral("item_type"));
}

qint64 IOS6MessageDb::total()
{
    openCheck();
    requireStoredTablesThrow({QStringLiteral("chat_message_join"), QStringLiteral("message")});
    QString sql = QStringLiteral(
        "select count(*) from chat_message_join as j inner join message as m on j.message_id = m.rowid");
    if (isItemTypeEnabled())
        sql += QStringLiteral(" and m.item_type <> 4");
    Sqlite3Cursor cursor = queryThrow(sql);
    return cursor.moveNext() ? cursor.getInt64(0) : 0;
}

void IOS6MessageDb::deleteMessage(const _MsgMessage* msg)
{
    openCheck();
    if (!msg)
        return;
    const qint64 id = msg->rowid;
    executeThrow(QStringLiteral("DELETE FROM message WHERE rowid=%1").arg(id));
    executeThrow(QStringLiteral("DELETE FROM chat_message_join where message_id=%1").arg(id));
    executeThrow(QStringLiteral("DELETE FROM message_attachment_join where message_id=%1").arg(id));
    if (!msg->chat)
        return;
    const qint64 chat = msg->chat->rowid;
    executeThrow(QStringLiteral("DELETE FROM chat WHERE rowid=%1 and (SELECT 1 from chat_message_join WHERE "
                                "chat_id=%2 LIMIT 1) IS NULL")
                     .arg(chat)
                     .arg(chat));
    // Links of a chat that is gone would keep its handles (and their contact names) in
    // the file for ever; without them the local schema's trigger removes the handles
    // that no chat and no message uses any more.
    executeThrow(QStringLiteral("DELETE FROM chat_handle_join WHERE chat_id=%1 and (SELECT 1 FROM chat WHERE "
                                "rowid=%2) IS NULL")
                     .arg(chat)
                     .arg(chat));
}

namespace {

// The files under the store's folder that an attachment name may reach but that are
// never attachments: the message database with its journals, and the address book.
class _KeptFiles {
public:
    _KeptFiles(const QString& dbPath, const QDir& fileRelay)
    {
        const QString db = QDir::cleanPath(QFileInfo(dbPath).absoluteFilePath());
        for (const char* suffix : {"", "-journal", "-wal", "-shm"})
            m_files.insert((db + QLatin1String(suffix)).toLower());
        m_addressBook =
            QDir::cleanPath(fileRelay.absoluteFilePath(QStringLiteral("var/mobile/Library/AddressBook"))).toLower() +
            QLatin1Char('/');
    }
    // Letter case is ignored, so that no spelling of these names gets through on a file
    // system that ignores it.
    bool contains(const QString& path) const
    {
        const QString lower = path.toLower();
        return m_files.contains(lower) || lower.startsWith(m_addressBook);
    }

private:
    QSet<QString> m_files;
    QString m_addressBook;
};

}  // namespace

int IOS6MessageDb::deleteAttachmentFiles(const QList<_MsgMessage*>& messages)
{
    if (inEdit)
        throw std::runtime_error("Attachment files can be removed only after the deletion has been saved.");
    openCheck();
    _FileRelayPaths paths(fileRelayDir);
    QSet<QString> inUse;
    Sqlite3Cursor rows = queryThrow("select filename from attachment");
    while (rows.moveNext()) {
        const QString path = paths.localPath(rows.getText(0));
        if (!path.isEmpty())
            inUse.insert(path);
    }
    const _KeptFiles kept(iosDbPath, fileRelayDir);
    int removed = 0;
    for (const _MsgMessage* msg : messages) {
        if (!msg)
            continue;
        for (const _MsgAttachment* atta : msg->attas) {
            if (!atta || atta->filename.isEmpty())
                continue;
            // The path is made again from the stored name, so that only this store's
            // own folder can be reached, whatever the record says.
            const QString path = paths.localPath(atta->filename);
            if (path.isEmpty() || kept.contains(path)) {
                qWarning().noquote() << "IOS6MessageDb: attachment file not removed:" << atta->filename;
                continue;
            }
            if (!inUse.contains(path) && QFile::remove(path))
                ++removed;
        }
    }
    return removed;
}
