// Export to files, attachment extraction and printing.
#include "ui/window/MainWindow.h"

#include "core/files/DataFolder.h"
#include "core/widgets/ProgressForm.h"
#include "localdb/AttachmentExtractThread.h"
#include "localdb/ExportTarget.h"
#include "localdb/MMSPrinter.h"
#include "ui/models/TreeNodes.h"

#include <QDir>
#include <QFileDialog>

namespace {

const char* const kStampFormat = "yyyyMMdd-hhmmss";

}  // namespace

QString MainWindow::askPath(PathDialog dialog, const QString& caption, const QString& start, const QString& filters,
                            QString* selectedFilter)
{
    if (dialog == PathDialog::Folder)
        return QFileDialog::getExistingDirectory(this, caption, start, QFileDialog::ShowDirsOnly);
    return QFileDialog::getSaveFileName(this, caption, start, filters, selectedFilter);
}

QDateTime MainWindow::currentTime() const
{
    return QDateTime::currentDateTime();
}

void MainWindow::exportMessages(const QList<_MsgMessage*>& messages)
{
    const _AbsDBItemNode* source = currentSourceNode();
    const LeftOutFiles leftOut = source ? source->leftOut : LeftOutFiles();  // the node may go meanwhile
    const QString start =
        QDir::home().absoluteFilePath(QStringLiteral("messages(%1)").arg(currentTime().toString(kStampFormat)));
    QString filter;
    const QString chosen = askPath(PathDialog::SaveFile, tr("IDS_SEL_EXPORT_MESSAGES_PATH"), start,
                                   exportFilters().join(QStringLiteral(";;")), &filter);
    if (chosen.isEmpty())
        return;
    ExportTarget target = exportTarget(chosen, filter);
    // The dialog asked about replacing the name it returned, never about one made here.
    const bool file = target.format == ExportMessagesThread::Text || target.format == ExportMessagesThread::Csv;
    if (file && target.path != chosen)
        target.path = g_getValidFilePath(target.path);

    ProgressForm form(QString(), this);
    ExportMessagesThread worker(messages, target.path, target.format, form, this);
    worker.leftOut = leftOut;
    worker.start(QThread::InheritPriority);
    form.exec();
    form.waitForThread(worker, true);
}

void MainWindow::extractMediaFiles(const QList<_MsgMessage*>& messages)
{
    const QString folder = askPath(PathDialog::Folder, tr("IDS_TITLE_SEL_OUTPUT_FOLDER_EXTRACT_MEDIA_FILES"),
                                   QDir::homePath(), QString(), nullptr);
    if (folder.isEmpty())
        return;
    const QString target =
        QDir(folder).absoluteFilePath(QStringLiteral("attachments(%1)").arg(currentTime().toString(kStampFormat)));
    ProgressForm form(tr("IDS_TITLE_EXTRACT_MEDIA_FILES"), this);
    AttachmentExtractThread worker(&form, messages, target, nullptr);
    worker.start(QThread::InheritPriority);
    form.exec();
    form.waitForThread(worker, true);
}

void MainWindow::printMMS(QList<_MsgMessage*> messages)
{
    MMSPrinter printer(this);
    printer.printMMS(messages);
}
