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
// files the selective hook keeps reach the disk. A failure reports a help text, and a
// cancel ends the session; either deletes the device folder (and reports what of it
// stayed) once the run has written into it (its files are no longer one backup) or when
// it holds no reused backup, and leaves a reused backup that the run did not touch as it
// was, with its index. A cancel after the device ended its backup well keeps that backup
// and reports it. A device folder that is there is held (its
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
    // Empties the held device folder unless an earlier backup in it can be continued
    // (then `kept`): the text that tells what could not be removed, else empty.
    QString reuseOrDelete(const QDir& deviceDir, const BackupFolderLock& held, bool& kept) const;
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
