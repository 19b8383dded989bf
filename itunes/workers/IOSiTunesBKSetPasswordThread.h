#pragma once

#include <QString>
#include <QThread>

class BackupManifest;
class ProgressForm;

// Checks a backup password (BackupManifest::setPasscodeNoUIThrow) off the GUI thread.
// A wrong password is no failure: the form closes without a message and `result` stays
// false; only a failure of the check shows an error.
class IOSiTunesBKSetPasswordThread : public QThread {
    Q_OBJECT
public:
    IOSiTunesBKSetPasswordThread(BackupManifest& backup, QString password, ProgressForm& form, QObject* parent = nullptr);

    bool result = false;  // read after the thread has finished

protected:
    void run() override;

private:
    BackupManifest& backup;
    QString password;
    ProgressForm& form;
};
