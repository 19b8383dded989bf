#include "localdb/BackupSMSThread.h"

#include "core/records/MsgMessage.h"
#include "core/records/MsgSort.h"
#include "core/widgets/ProgressForm.h"
#include "localdb/AttachmentFileCopy.h"
#include "core/widgets/ProgressSteps.h"
#include "stores/IOS6MessageDb.h"

#include <QDebug>

#include <memory>

namespace {

// Leaves the database and the folder as they were before the run.
void rollBack(IOS6MessageDb& db, AttachmentFileCopy* files)
{
    try {
        db.endEdit(false);
    } catch (const std::exception& e) {
        qWarning() << "BackupSMSThread: rollback:" << e.what();
    }
    db.close();
    if (files)
        files->rollback();
}

}  // namespace

BackupSMSThread::BackupSMSThread(const QList<_MsgMessage*>& messages, QDir folder, const _CountryInfo& country,
                                 ProgressForm& form, QObject* parent)
    : QThread(parent), m_messages(messages), m_folder(std::move(folder)), m_country(country), m_form(form)
{
    msgSort(m_messages, compareMsgMessageAsc);
}

void BackupSMSThread::run()
{
    m_form.invokeUpdateProgress(tr("Backing up Messages to Local Database..."), 0, QString());
    IOS6MessageDb db(m_folder, m_country, true);
    std::unique_ptr<AttachmentFileCopy> files;
    int skipped = 0;
    LeftOutFiles told = leftOut;  // and the attachment files found missing
    try {
        db.openCheck();  // creates a new database, and with it the folder
        files = std::make_unique<AttachmentFileCopy>(QDir(m_folder.absoluteFilePath(QStringLiteral("file-relay"))),
                                                     [this] { return m_form.cancelRequested(); });
        ProgressSteps progress(m_form, QStringLiteral("SMS"), m_messages.size());
        db.beginEdit();
        const IOS6MessageDb::RememberedRows remembered(db);
        for (int i = 0; i < m_messages.size(); ++i) {
            if (m_form.cancelRequested())
                throw 1;
            progress.step(i + 1);
            const _MsgMessage& msg = *m_messages.at(i);
            if (!msg.chat) {
                qWarning().noquote() << "BackupSMSThread: message without a conversation skipped:" << msg.guid;
                ++skipped;
                continue;
            }
            db.writeMessage(msg, IOS6MessageDb::MessageLookup::HashThenGuid);
            files->copy({m_messages.at(i)}, &told);
        }
        if (m_form.cancelRequested())
            throw 1;
        db.endEdit(true);
        db.close();
    } catch (const std::exception& e) {
        rollBack(db, files.get());
        if (!m_form.rejected)  // a copy stopped by the cancel is the cancel, not an error
            m_form.invokeErrorOccurred(QString::fromUtf8(e.what()));
        return;
    } catch (int) {
        rollBack(db, files.get());
        return;
    }
    QString text = tr("Successfully Backup %1 Messages to local Database.").arg(m_messages.size());
    if (skipped > 0)
        text += QLatin1Char(' ') + tr("%1 Messages without a conversation were skipped.").arg(skipped);
    m_form.invokeSucceed(text + told.sentence());
}
