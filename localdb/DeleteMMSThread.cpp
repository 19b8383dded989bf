#include "localdb/DeleteMMSThread.h"

#include "core/country/CountryInfo.h"
#include "core/widgets/ProgressForm.h"
#include "core/widgets/ProgressSteps.h"
#include "stores/IOS6MessageDb.h"

#include <QDebug>

DeleteMMSThread::DeleteMMSThread(const QDir& folder, const QList<_MsgMessage*>& messages, ProgressForm& form,
                                 QObject* parent)
    : QThread(parent), m_folder(folder), m_messages(messages), m_form(form)
{
}

void DeleteMMSThread::run()
{
    IOS6MessageDb db(m_folder, _CountryInfo(), false);
    m_form.invokeUpdateProgress(tr("Deleting Messages..."), 0, QString());
    try {
        db.beginEdit();
        ProgressSteps progress(m_form, QStringLiteral("Messages"), m_messages.size());
        for (int i = 0; i < m_messages.size(); ++i) {
            if (m_form.cancelRequested())
                throw 1;
            progress.step(i + 1);
            db.deleteMessage(m_messages.at(i));
        }
        if (m_form.cancelRequested())
            throw 1;
        db.endEdit(true);
    } catch (const std::exception& e) {
        db.endEdit(false);
        m_form.invokeErrorOccurred(QString::fromUtf8(e.what()));
        return;
    } catch (int) {
        db.endEdit(false);
        return;
    }
    try {
        // The deletion is saved; a file that cannot be removed now only takes up room.
        db.deleteAttachmentFiles(m_messages);
    } catch (const std::exception& e) {
        qWarning() << "DeleteMMSThread: attachment files not removed:" << e.what();
    }
    db.close();
    m_form.invokeSucceed(tr("Successfully Deleted %1 Messages.").arg(m_messages.size()));
}
