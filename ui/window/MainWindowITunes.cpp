// Imports from an iTunes backup and from the Mac's Messages into a local database, and
// the steps that every iTunes backup road shares.
#include "ui/window/MainWindow.h"

#include "core/country/CountryInfo.h"
#include "core/files/LeftOutFiles.h"
#include "core/records/MsgData.h"
#include "core/widgets/ProgressForm.h"
#include "core/widgets/Tips.h"
#include "itunes/MBDBParser.h"
#include "itunes/workers/ITunesCacheSMSThread.h"
#include "stores/IOS5MessageDb.h"
#include "stores/IOS6MessageDb.h"
#include "stores/MacMessagingDb.h"
#include "ui/dialogs/LoadItunesBackupDlg.h"
#include "ui/dialogs/PasscodeDlg.h"
#include "ui/window/CachedMessageDb.h"
#include "ui/window/RunWorker.h"

#include <QSharedPointer>
#include <QtDebug>

#include <exception>

QSharedPointer<AbsMessageDb> openCachedMessageDb(const QDir& cacheFolder, const _CountryInfo& country,
                                                 bool fromDevice)
{
    const Sqlite3FileName shown =
        fromDevice ? Sqlite3FileName{QStringLiteral("The message database sms.db of this iPhone"),
                                     QStringLiteral("Connect the iPhone again to read a fresh copy of it.")}
                   : Sqlite3FileName{QStringLiteral("The message database sms.db of this backup"),
                                     MBDBParser::unreadableBackupRemedy()};
    QSharedPointer<AbsMessageDb> db;
    if (AbsIOSMessageDb::checkDbType(AbsIOSMessageDb::smsDbPathIn(cacheFolder), shown) == 5)
        db.reset(new IOS5MessageDb(cacheFolder, country));
    else
        db.reset(new IOS6MessageDb(cacheFolder, country, false));
    db->describeFile(shown);
    return db;
}

QSharedPointer<BackupManifest> MainWindow::chooseITunesBackup()
{
    QSharedPointer<BackupManifest> backup;
    {
        LoadItunesBackupDlg chooser(this);
        if (chooser.exec() != QDialog::Accepted)
            return {};
        backup = chooser.selectedBackup;
    }
    if (backup->info.IsEncrypted) {
        PasscodeDlg passcode(backup.data(), this);
        if (passcode.exec() != QDialog::Accepted)
            return {};
    }
    return backup;
}

bool MainWindow::cacheITunesBackup(BackupManifest& backup, const QString& cacheFolder, LeftOutFiles* leftOut)
{
    try {
        backup.parseInfo();
        ProgressForm form(QString(), this);
        ITunesCacheSMSThread worker(backup, QDir(cacheFolder.isEmpty() ? backup.cacheFolder() : cacheFolder), form);
        const bool cached = runStep(form, worker);  // the messages are shown or merged after it
        if (leftOut)
            *leftOut = worker.leftOut();
        return cached;
    } catch (const std::exception& e) {
        Tips::error(QString::fromUtf8(e.what()));
        return false;
    }
}

void MainWindow::importFromiTunes(QString dbName)
{
    const QSharedPointer<BackupManifest> backup = chooseITunesBackup();
    LeftOutFiles leftOut;
    if (!backup || !cacheITunesBackup(*backup, QString(), &leftOut))
        return;
    try {
        const QSharedPointer<AbsMessageDb> db = openCachedMessageDb(QDir(backup->cacheFolder()), _CountryInfo(), false);
        MsgData data;
        db->messages(data, 0);
        // The device name is the backup's own data: only proposed, the name dialog checks it.
        if (dbName.isEmpty())
            dbName = backup->info.DeviceName + QStringLiteral("_Backup");
        backupMessages(dbName, data.messages(), &leftOut);
    } catch (const std::exception& e) {
        qWarning() << "importFromiTunes:" << e.what();
        Tips::error(QString::fromUtf8(e.what()));
    }
}

void MainWindow::importFromMessaging(QString dbName)
{
    try {
        MacMessagingDb db(QDir(QDir::home().filePath(QStringLiteral("Library/Messages"))));
        MsgData data;
        db.messages(data, 0);
        if (dbName.isEmpty())
            dbName = QStringLiteral("MAC_Messages_Backup");
        backupMessages(dbName, data.messages());
    } catch (const std::exception& e) {
        Tips::error(QString::fromUtf8(e.what()));
    }
}
