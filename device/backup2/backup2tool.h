#pragma once

#include "core/plist/PlistCFType.h"
#include "device/backup2/Backup2ToolHook.h"
#include "device/backup2/TransferBar.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QWaitCondition>
#include <QObject>
#include <QSharedPointer>
#include <QString>

#include <functional>
#include <memory>

#include <libimobiledevice/mobilebackup2.h>

enum backup2tool_op : qint32 {
    backup2tool_backup = 0,
    backup2tool_restore = 1,
};

// What one run asks of the device. The options are sent only with a restore.
struct _backup2tool_req {
    explicit _backup2tool_req(backup2tool_op op);

    backup2tool_op op;
    // Send RestoreShouldReboot only when false, RestoreDontCopyBackup and
    // RemoveItemsNotRestored only when true.
    bool onlyNonDefaultOptions = false;
    bool RestoreSystemFiles = true;
    bool RestoreShouldReboot = true;
    bool RestoreDontCopyBackup = true;
    bool RestorePreserveSettings = true;
    bool RemoveItemsNotRestored = false;
    QString Password;
};

// The mobilebackup2 client of one device: one runThrow() is one whole backup into, or
// restore from, the device's folder under the backup root. Every effect on the
// computer's files goes through the hook and the device's folder, which the run holds
// open and which keeps every path the device names inside itself.
class backup2tool : public QObject {
    Q_OBJECT
public:
    backup2tool(const QString& udid, const QDir& root, QSharedPointer<Backup2ToolHook> hook,
                QObject* parent = nullptr);
    ~backup2tool() override;

    // Returns when the run ends with 0 (success or cancel); otherwise throws
    // std::runtime_error with the HTML message for the user.
    void runThrow(_backup2tool_req req);
    // The run itself: its result code, with the device's or the hook's text in `error`.
    int innerRunThrow(_backup2tool_req req, QString& error);

    // Whether the device's folder holds a whole backup: Status.plist with SnapshotState
    // "finished", Manifest.plist and Manifest.db or Manifest.mbdb. A folder that is a
    // link holds none.
    static bool isFinishedBackup(const DeviceFolder& folder);
    static bool isFinishedBackup(const QDir& deviceDir);

    void setCancel();
    bool isCancel();
    // At a point where stopping is safe (before a file is sent or written, before the
    // request, before a download list is closed): waits while the run is held, then
    // true when it is cancelled.
    bool stopAtSafePoint();
    // The device ended the last run with ErrorCode 0: a cancel after that point no
    // longer undoes it.
    bool finished() const { return deviceFinished; }
    // A restore's list of files was ended and the device said nothing since: it may have
    // applied it.
    bool mayHaveApplied() const { return unsettled; }
    // The last run asked the hook to write into the device's folder (an upload begun,
    // kept or dropped, a move, removal, copy or new folder): one that did not left the
    // folder as it found it.
    bool changedFolder() const { return folderWritten; }
    double progress() const { return m_progress; }

    // The DL message handlers; each answers the device itself.
    void sendFilesThrow(mobilebackup2_client_t client, PlistCFType message);
    void sendFileThrow(mobilebackup2_client_t client, const QString& path, PlistCFType& errors);
    void recvFilesThrow(mobilebackup2_client_t client, PlistCFType message);
    QString recvFileNameThrow(mobilebackup2_client_t client);
    // `backupName` is a path below the device's folder.
    int recvFileThrow(mobilebackup2_client_t client, const QString& deviceName, const QString& backupName,
                      QString& error);
    void sendDirContentsThrow(mobilebackup2_client_t client, PlistCFType message);
    void moveFilesThrow(mobilebackup2_client_t client, PlistCFType message);
    void removeFilesThrow(mobilebackup2_client_t client, PlistCFType message);
    void copyItemThrow(mobilebackup2_client_t client, PlistCFType message);

    // The start of every failure of the link to the device during a transfer.
    static constexpr const char* attachAdvice =
        "Error attaching to device. Please Keep your iPhone connected and active. ";

    // A text of the form "%0.1f MB" for a byte count.
    static QString sizeText(quint64 size);

    // Names above this length are refused.
    static constexpr quint32 maxNameLength = 4096;
    // Once the host has ended a list of files the device asked for, the device may be
    // applying what it received: a cancel then waits this long for the device's word, so
    // that a transfer that ended is told as ended, not as cancelled, and then interrupts
    // the connections whatever of the word has arrived.
    static constexpr int verdictGraceMs = 1500;
    // Bytes of an upload between two progress texts while it is received.
    static constexpr quint64 progressStep = 1 << 20;
    // Empty receives tolerated while waiting for bytes of a frame: each is the library's
    // receive time-out (5 s), or an ended connection, which returns at once.
    static constexpr int maxEmptyReceives = 12;
    // Entries of the device's folder counted for what a restore may send.
    static constexpr int maxCountedEntries = 1000000;

    QMutex mutex;
    QString udid;
    QDir root;
    QDir deviceDir;
    // The device's folder while a run holds it.
    DeviceFolder folder;
    QSharedPointer<Backup2ToolHook> hook;
    QString manifestDbSubstitute;
    QString lastFileError;
    // The lock on the device's folder that the caller holds across the run and more (set
    // before the run): the run's folder uses it rather than taking its own.
    const BackupFolderLock* heldLock = nullptr;
    // Every connection of a run is opened through these (the hook's and the worker's
    // too), so that a cancel ends it.
    const std::shared_ptr<DeviceConnections> connections;

public slots:
    void cancel();
    // The user is asked whether to cancel: the run stops at its next safe point until
    // release() or cancel().
    void hold();
    void release();

signals:
    void update(double pg, QString status1, QString status2);
    // A cancel stopped a restore after a list of files was ended and before the device
    // said anything more: the device may already have applied it.
    void outcomeUnknown();

private:
    struct Handles;
    // The hook, for an operation that writes into the device's folder: every such
    // operation is asked through here, which notes that the run changed the folder.
    Backup2ToolHook& writer();
    int messageLoop(mobilebackup2_client_t client, Handles& handles, QString& error);

    // DLMessageCreateDirectory.
    void createDirectory(mobilebackup2_client_t client, const QString& path);
    // One move or copy between two device paths: 0 or the hook's result, with `error`.
    int moveOrCopy(const QString& from, const QString& to, bool move, QString& error);
    bool sendFrame(mobilebackup2_client_t client, const QByteArray& body, int& result);
    // Receives exactly `length` bytes (in as many receives as they take); false when
    // the connection gives no more.
    bool receiveWhole(mobilebackup2_client_t client, char* buffer, quint32 length);
    void setListEnded(bool ended);
    // At the end of a cancelled run: outcomeUnknown() when the device may be changed.
    void tellIfUnsettled();
    // Before the next message: false when the run is to stop for a cancel. After a list
    // of files ended, a cancel still lets the device's word in for verdictGraceMs.
    bool awaitNextMessage(mobilebackup2_client_t client);
    // The local file, below the device's folder, that is sent for the device's `path`;
    // false for a path outside it.
    bool localFileOf(const QString& path, QString& local) const;
    // A transfer of files begins: an upload of `total` bytes as its message gives it
    // (`files` 0), or a list of `files` files to send of `total` bytes, with the most the
    // rest of the run sends (0: not known).
    void beginTransfer(quint64 total, int files, quint64 runRest = 0);
    // The bytes of the files that a restore may send: every file in the device's folder,
    // its index counted once.
    quint64 bytesToSend() const;
    // Counts content bytes of the current transfer; each progressStep tells how far it is.
    void noteTransferred(quint64 count);
    // Tells how far the current transfer is, in the text and on the bar, which its bytes
    // move within the device's step.
    void showTransfer();
    void sendStatus(mobilebackup2_client_t client, int code, const QString& description, const PlistCFType& dict,
                    const char* failure);

    // The device's own figure; the bar shown, which follows it and the bytes of the
    // current transfer of files.
    double m_progress = 0;
    TransferBar bar;
    // Of the current transfer: the bytes last shown. Of the run: the files of the lists
    // to send and the one being sent (counted from 1), the bytes sent, and what a restore
    // may send in all (-1: not counted yet).
    quint64 transferShown = 0;
    int filesToSend = 0;
    int fileSent = 0;
    quint64 sentInRun = 0;
    qint64 toSendInRun = -1;
    bool deviceFinished = false;
    bool folderWritten = false;
    // The run is a restore, and a list of files it sent was ended with no message from
    // the device since. Only the run's thread writes these; the window reads
    // `deviceFinished` and `unsettled` (finished(), mayHaveApplied(), through the restore
    // worker's deviceState()) only once that thread has ended.
    bool restoring = false;
    bool unsettled = false;
    bool cancelled = false;
    bool held = false;
    // A list of files was ended and the device has said nothing since; with `mutex`.
    bool listEnded = false;
    QWaitCondition released;  // with `mutex`: `held` or `cancelled` changed
};

namespace detail {
// Test hook: runs once a list of files that the device asked for is ended, before its
// status is sent (empty: nothing).
void setListEndStepForTest(std::function<void()> step);
}  // namespace detail
