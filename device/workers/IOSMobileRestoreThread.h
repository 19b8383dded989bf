#pragma once

#include "device/IOSDevice.h"

#include <QDir>
#include <QSharedPointer>
#include <QString>
#include <QThread>

class BackupFolderLock;
class ProgressForm;
class backup2tool;

// Restores the device folder (backupRoot + UDID) to the connected iPhone under a
// ProgressForm, sending the file `manifestDbSubstitute` of that folder, when set, each
// time the device asks for Manifest.db. The folder is deleted only when the device
// reports MBErrorDomain/205; a cancel ends the session (the question holds it before
// each file and before a list of files is closed) and reports nothing, unless the device
// ended the restore well before the cancel took effect: that is reported; or the device
// may have applied a list of files and did not say how it ended: the form tells that.
// The folder is held (its BackupFolderLock) for as long as the restore reads it.
class IOSMobileRestoreThread : public QThread {
    Q_OBJECT
public:
    IOSMobileRestoreThread(bool showTutorialNote, QSharedPointer<IOSDevice> device, const QDir& backupRoot,
                           bool sendOnlyNonDefault, ProgressForm& form, QObject* parent);
    ~IOSMobileRestoreThread() override;

    void setBackupPasscode(const QString& passcode);

    // After the run, what the device holds: as before, what was sent (the device ended
    // the restore well, also after a cancel), or not known (it had the end of a list of
    // files and said nothing more).
    enum class DeviceState { Untouched, Restored, Unknown };
    DeviceState deviceState() const;

    // Set before start().
    QString manifestDbSubstitute;
    // The lock on the device folder that the caller holds across the restore (set before
    // start(), outliving the run): the restore reads and removes the folder under it
    // rather than taking its own, which that one would refuse.
    void useHeldLock(const BackupFolderLock* lock);

public slots:
    void backupUpdate(double progress, QString status1, QString status2);

protected:
    void run() override;

private:
    QString closingNote() const;

    bool showTutorialNote;
    QSharedPointer<IOSDevice> device;
    QDir backupRoot;
    ProgressForm* form;
    backup2tool* tool;
    QString passcode;
    bool sendOnlyNonDefault;
    bool restoreSystemFiles = true;
};
