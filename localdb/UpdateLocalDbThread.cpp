#include "localdb/UpdateLocalDbThread.h"

#include "core/country/CountryInfo.h"
#include "core/files/DataFolder.h"
#include "core/records/MsgData.h"
#include "core/widgets/ProgressForm.h"
#include "core/widgets/ProgressSteps.h"
#include "localdb/AttachmentFileCopy.h"
#include "stores/IOS5MessageDb.h"
#include "stores/IOS6MessageDb.h"
#include "stores/ReadOnlySource.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryDir>

#include <memory>
#include <stdexcept>

namespace {

const char* const kOldFile = "mms.db";
const char* const kStateFile = "mms-db-not-converted";

// One line of the state file: the file's path, size and modification time.
QString stateLine(const QString& path)
{
    const QFileInfo info(path);
    return QStringLiteral("%1\t%2\t%3").arg(info.size()).arg(info.lastModified().toMSecsSinceEpoch()).arg(info.absoluteFilePath());
}

QString statePath()
{
    return g_dataSaveDir().filePath(QLatin1String(kStateFile));
}

QStringList reportedLines()
{
    QFile file(statePath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void rememberReported(const QStringList& files)
{
    QStringList lines = reportedLines();
    for (const QString& path : files)
        lines << stateLine(path);
    QSaveFile file(statePath());
    if (file.open(QIODevice::WriteOnly)) {
        file.write(lines.join(QLatin1Char('\n')).toUtf8() + '\n');
        file.commit();
    }
}

std::runtime_error failure(const QString& text)
{
    return std::runtime_error(text.toStdString());
}

}  // namespace

UpdateLocalDbThread::UpdateLocalDbThread(ProgressForm& form, QObject* parent) : QThread(parent), form(form) {}

QStringList UpdateLocalDbThread::pendingFolders()
{
    QStringList folders;
    const QStringList reported = reportedLines();
    for (const QDir& root : {g_localDbDir(), QDir(g_dataSaveDir().filePath(QStringLiteral("data")))}) {
        for (const QString& name : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
            const QString folder = root.absoluteFilePath(name);
            const QString file = QDir(folder).filePath(QLatin1String(kOldFile));
            if (!QFileInfo(file).isFile())
                continue;
            if (reported.contains(stateLine(file))) {
                qWarning() << "old local database left unconverted (not a message database):" << file;
                continue;
            }
            folders << folder;
        }
    }
    return folders;
}

int UpdateLocalDbThread::messageDbKind(const QString& path)
{
    try {
        if (AbsIOSMessageDb::checkDbType(path) == 6)
            return 6;
        Sqlite3DB db;
        openUntouchedThrow(db, path);
        return !db.tbInfo(QStringLiteral("message")).isEmpty() && !db.tbInfo(QStringLiteral("msg_group")).isEmpty() ? 5 : 0;
    } catch (const std::exception& e) {
        qWarning() << "not a message database:" << path << e.what();
        return 0;
    }
}

QDir UpdateLocalDbThread::targetFolder(const QString& folder, bool* created)
{
    *created = false;
    const QDir localRoot = g_localDbDir();
    if (QFileInfo(folder).absolutePath() == localRoot.absolutePath())
        return QDir(folder);
    // A folder of "data" becomes a new local database of its name.
    const QString name = QFileInfo(folder).fileName();
    QString candidate = name;
    for (int n = 1; localRoot.exists(candidate); ++n)
        candidate = QStringLiteral("%1(%2)").arg(name).arg(n);
    if (!g_mkPrivatePath(localRoot.absoluteFilePath(candidate)))
        throw failure(QStringLiteral("Can not create the local database folder %1.").arg(localRoot.filePath(candidate)));
    *created = true;
    return QDir(localRoot.absoluteFilePath(candidate));
}

void UpdateLocalDbThread::convertFolder(const QString& folder, int kind)
{
    const QString oldFile = QDir(folder).filePath(QLatin1String(kOldFile));
    QTemporaryDir temp(g_dataSaveDir().filePath(QStringLiteral("mms-update-XXXXXX")));
    if (!temp.isValid())
        throw failure(QStringLiteral("Can not create a temporary folder in %1.").arg(g_dataSaveDir().absolutePath()));
    const QDir readDir(temp.path());
    const QString copy = AbsIOSMessageDb::smsDbPathIn(readDir);
    if (!g_mkPrivatePath(QFileInfo(copy).absolutePath()))
        throw failure(QStringLiteral("Can not read %1.").arg(oldFile));
    // With what its log holds (a change still in its -wal, or one left unfinished undone).
    copyApplyingLogThrow(oldFile, copy, Sqlite3FileName(QStringLiteral("The database %1").arg(oldFile), QString()));

    MsgData data;
    {
        std::unique_ptr<AbsIOSMessageDb> reader;
        if (kind == 6)
            reader.reset(new IOS6MessageDb(readDir, _CountryInfo(), false));
        else
            reader.reset(new IOS5MessageDb(readDir, _CountryInfo()));
        reader->messages(data, 0);
    }
    QList<_MsgMessage*> messages;
    for (_MsgMessage* msg : data.messages()) {
        if (msg->chat)
            messages << msg;
        else
            qWarning() << "message without a conversation not converted:" << msg->rowid << "of" << oldFile;
    }
    msgSort(messages, compareMsgMessageAsc);
    // Attachment files that the old database kept in its own folder's tree.
    const QDir oldRelay(QDir(folder).filePath(QStringLiteral("file-relay")));
    for (_MsgAttachment* atta : data.p()->attachments) {
        if (atta && !QFileInfo::exists(atta->localPath) && !atta->filename.isEmpty())
            atta->localPath = IOS6MessageDb::attachmentLocalPath(oldRelay, atta->filename);
    }

    bool folderCreated = false;
    const QDir target = targetFolder(folder, &folderCreated);
    const QString smsDb = AbsIOSMessageDb::smsDbPathIn(target);
    const bool dbCreated = !QFileInfo::exists(smsDb);
    AttachmentFileCopy files(QDir(target.filePath(QStringLiteral("file-relay"))));
    try {
        const QString status = tr("Updating local database %1 messages...").arg(messages.size());
        form.invokeUpdateProgress(status, 0, QString());
        ProgressSteps steps(form, QStringLiteral("Messages"), messages.size());
        {
            IOS6MessageDb writer(target, _CountryInfo(), true);
            writer.writeMessages(messages, IOS6MessageDb::MessageLookup::HashThenGuid,
                                 [&](int pos) { steps.step(pos + 1); });
            writer.close();
        }
        // The attachment files, message by message: a step of their own.
        form.invokeUpdateProgress(tr("Copying the attachment files of %1 messages...").arg(messages.size()), 0,
                                  QString());
        ProgressSteps copying(form, QStringLiteral("Messages"), messages.size());
        for (int i = 0; i < messages.size(); ++i) {
            copying.step(i + 1);
            files.copy({messages.at(i)});
        }
        QString backup = oldFile + QStringLiteral("-bak");
        for (int n = 1; QFileInfo::exists(backup); ++n)
            backup = QStringLiteral("%1-bak(%2)").arg(oldFile).arg(n);
        if (!QFile::rename(oldFile, backup))
            throw failure(QStringLiteral("Can not rename %1 to %2.").arg(oldFile, backup));
        copying.finish();
    } catch (...) {
        files.rollback();
        if (dbCreated) {
            for (const char* suffix : {"", "-journal", "-wal", "-shm"})
                QFile::remove(smsDb + QLatin1String(suffix));
        }
        if (folderCreated)
            g_delDirCascade(target.absolutePath());
        throw;
    }
}

void UpdateLocalDbThread::run()
{
    try {
        QStringList notConverted;
        int converted = 0;
        for (const QString& folder : pendingFolders()) {
            const QString oldFile = QDir(folder).filePath(QLatin1String(kOldFile));
            const int kind = messageDbKind(oldFile);
            if (kind == 0) {
                qWarning() << "old local database left unconverted (not a message database):" << oldFile;
                notConverted << oldFile;
                continue;
            }
            convertFolder(folder, kind);
            ++converted;
        }
        if (!notConverted.isEmpty()) {
            rememberReported(notConverted);
            QStringList names;
            for (const QString& file : notConverted)
                names << QFileInfo(file).absolutePath().toHtmlEscaped();
            QString text = tr("These folders hold a file \"mms.db\" that is not a message database, so they were "
                              "left as they are:<br/>%1")
                               .arg(names.join(QStringLiteral("<br/>")));
            if (converted > 0)
                text += QStringLiteral("<br/><br/>") + tr("The other local databases were updated. Please restart software.");
            form.invokeErrorOccurred(text);
            return;
        }
        form.invokeSucceed(tr("Successfully updated local database. Please restart software."));
    } catch (const std::exception& e) {
        form.invokeErrorOccurred(QString::fromUtf8(e.what()));
    }
}
