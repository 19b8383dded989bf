#pragma once

#include "device/IOSDevice.h"

#include <QDir>
#include <QSharedPointer>
#include <QString>
#include <QThread>

class BackupFolderLock;
class FakeBackup2ToolHook;
class ProgressForm;
class backup2tool;

// Backs a connected iPhone up into its folder of the temporary backup area, under a
// ProgressForm. An earlier finished backup of the same iOS version is reused; only the
// files the selective hook keeps reach the disk. Any failure deletes the device folder
// and reports a help text (and what of the folder stayed); a cancel ends the session and deletes the folder too (its
// files are no longer one backup), unless the device had already ended its backup well:
// that backup is kept and reported. A device folder that is there is held (its
// BackupFolderLock) from before it is judged to the end of the run, removals included; one
// that another run holds is left alone, and the run says so.
class IOSMobileBackupThread : public QThread {
    Q_OBJECT
public:
    IOSMobileBackupThread(bool showTutorialNote, QSharedPointer<IOSDevice> device, bool includeAll,
                          const QString& rootName, ProgressForm& form, QObject* parent);
    ~IOSMobileBackupThread() override;

    // The folder that holds the device folder (root() + UDID).
    const QDir& root() const { return backupRoot; }

    // The help text shown for the text of a failed session.
    static QString errorMessage(const QString& what, bool showTutorialNote);

public slots:
    void backupUpdate(double progress, QString status1, QString status2);

protected:
    void run() override;

private:
    // Empties the held device folder unless an earlier backup in it can be continued:
    // the text that tells what could not be removed, else empty.
    QString reuseOrDelete(const QDir& deviceDir, const BackupFolderLock& held) const;
    // Removes the device folder under `held`, or under a lock of its own when null (one
    // that another run holds meanwhile is that run's), `keepFolder` keeping the folder
    // itself: the text that tells what could not be removed, else empty.
    static QString removeUnfinished(const QDir& deviceDir, const BackupFolderLock* held, bool keepFolder = false);

    bool showTutorialNote;
    QSharedPointer<IOSDevice> device;
    ProgressForm* form;
    QDir backupRoot;
    backup2tool* tool;
    QSharedPointer<FakeBackup2ToolHook> hook;
};
