#include "itunes/workers/IOSiTunesBKSetPasswordThread.h"

#include "itunes/BackupManifest.h"

#include "core/widgets/ProgressForm.h"

IOSiTunesBKSetPasswordThread::IOSiTunesBKSetPasswordThread(BackupManifest& backup, QString password, ProgressForm& form,
                                                           QObject* parent)
    : QThread(parent), backup(backup), password(std::move(password)), form(form)
{
}

void IOSiTunesBKSetPasswordThread::run()
{
    result = false;
    form.invokeUpdateProgress(tr("Verifying. Please wait..."), 0, QString());
    try {
        result = backup.setPasscodeNoUIThrow(password);
        form.invokeSucceed(QString());
    } catch (const std::exception& e) {
        result = false;
        form.invokeErrorOccurred(QStringLiteral("IOSiTunesBKSetPasswordThread: %1").arg(QString::fromUtf8(e.what())));
    }
}

// The backup object's password check under a progress dialog; it lives here because it
// needs the dialog, which the headless backup library does not link.
bool BackupManifest::setPasscode(const QString& password)
{
    ProgressForm form{QString()};
    form.setCancelable(false);
    IOSiTunesBKSetPasswordThread thread(*this, password, form);
    thread.start();
    form.exec();
    form.waitForThread(thread, true);
    return thread.result;
}
