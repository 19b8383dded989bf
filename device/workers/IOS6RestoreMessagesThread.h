#pragma once

#include "core/country/CountryInfo.h"
#include "core/files/LeftOutFiles.h"
#include "device/IOS6MessageMerge.h"
#include "itunes/workers/IOSMergeWAFiles2iTunesBKThread.h"

#include <QList>
#include <QString>
#include <QThread>

class IOS6MessageDb;
class ProgressForm;
struct _MsgMessage;

// Merges chosen messages into a copy of a device's cached sms.db under a ProgressForm
// (IOS6MessageMerge). On success `items` names what to put back into the backup: the copy
// as HomeDomain Library/SMS/sms.db, with the stored sms.db and its logs (sms.db-wal,
// sms.db-journal) it was built from as the cache index of the target's folder recorded
// them before the cached files were read (so that the merge refuses a backup whose
// sms.db or log changed since, or that holds a log where the cache run found none), empty
// sms.db-wal and sms.db-shm, and an empty sms.db-journal where the backup holds one (so
// that no log left in the backup is played over the new file), and the chosen messages'
// attachment files (those that are missing counted in `leftOut`). A failure or cancel deletes the copy; after a success the caller
// does (removeCopy) once the items are written, keeping copyHold until then.
class IOS6RestoreMessagesThread : public QThread {
    Q_OBJECT
public:
    IOS6RestoreMessagesThread(const _CountryInfo& country, const QList<_MsgMessage*>& messages, IOS6MessageDb* target,
                              ProgressForm& form, QObject* parent);

    QList<IOSMergeWAFiles2iTunesBKThread::_Item> items;
    _CountryInfo country;
    const QList<_MsgMessage*>& messages;
    IOS6MessageDb* target;
    ProgressForm& form;
    int unknownChatCount = 0;
    int validCount = 0;
    LeftOutFiles leftOut;  // the attachment files that are missing
    // The merged copy, beside which its empty journal file lies; both serve only until
    // the backup holds them.
    QString copyPath;
    FileHold copyHold;
    static void removeCopy(const QString& copyPath);

protected:
    void run() override;

private:
    // The stored files that the copy was built from, as the cache index recorded them.
    struct Read {
        BkCacheDb::FileState db;
        BkCacheDb::FileState wal;
        BkCacheDb::FileState journal;
    };
    // Writes the empty journal file beside the copy; throws when it cannot. The attachment
    // files that are missing go to `missing`.
    QList<IOSMergeWAFiles2iTunesBKThread::_Item> itemsFor(const IOS6MessageMerge& merge, const Read& read,
                                                          LeftOutFiles& missing) const;
};
