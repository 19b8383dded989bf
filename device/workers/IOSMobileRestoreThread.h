#pragma once

#include "device/IOSDevice.h"

#include <QDir>
#include <QSharedPointer>
#include <QString>
#include <QThread>

class ProgressForm;
class backup2tool;

// Restores the device folder (backupRoot + UDID) to the connected iPhone under a
// ProgressForm, sending the file `manifestDbSubstitute` of that folder, when set, each
// time the device asks for Manifest.db. The folder is deleted only when the device
// reports MBErrorDomain/205; a cancel ends the session (the question holds it before
// each file and before a list of files is closed) and reports nothing, unless the device
// ended the restore well before the cancel took effect: that is reported.
class IOSMobileRestoreThread : public QThread {
    Q_OBJECT
public:
    IOSMobileRestoreThread(bool showTutorialNote, QSharedPointer<IOSDevice> device, const QDir& backupRoot,
                           bool sendOnlyNonDefault, ProgressForm& form, QObject* parent);
    ~IOSMobileRestoreThread() override;

    void setBackupPasscode(const QString& passcode);

    // Set before start().
    QString manifestDbSubstitute;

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
