#include "localdb/export/HtmlExportWriter.h"

#include "core/records/MsgAttachment.h"
#include "localdb/export/ExportConversation.h"
#include "localdb/export/ExportFile.h"
#include "localdb/NewFileCopy.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

#include <stdexcept>

namespace {

const QString kSupport = QStringLiteral("bubble");
const QString kAttachments = QStringLiteral("bubble/attachments");

// The attachment's suffix with its dot when it is a plain one (letters and digits), so
// that a name from the data cannot bring anything else into the path.
QString plainSuffix(const QString& name)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9]{1,10}$"));
    const QString suffix = QFileInfo(name).suffix();
    return plain.match(suffix).hasMatch() ? QLatin1Char('.') + suffix : QString();
}

}  // namespace

HtmlExportWriter::HtmlExportWriter(const QString& path, bool printable) : m_folder(path)
{
    m_options.resourcePath = kSupport + QLatin1Char('/');
    if (printable) {
        m_options.styleSheet = QStringLiteral("print.css");
        m_options.photos = false;
    }
    m_options.attachmentHref = [this](const _MsgAttachment& atta) { return attachmentHref(atta); };
}

HtmlExportWriter::~HtmlExportWriter() = default;

void HtmlExportWriter::beginConversation(const ExportConversation& conversation)
{
    if (!m_supportReady) {
        if (!MessageHtml::copyResources(m_folder.dir().filePath(kSupport)) || !m_folder.dir().mkpath(kAttachments))
            throw std::runtime_error(QStringLiteral("Cannot write the folder %1.")
                                         .arg(QDir::toNativeSeparators(m_folder.dir().filePath(kSupport)))
                                         .toStdString());
        m_supportReady = true;
    }
    m_page = std::make_unique<ExportFile>(m_folder.dir().filePath(m_pageNames.name(conversation.fileTitle, ".html")),
                                          ExportFile::New);
    m_page->text() << MessageHtml::pageBegin(conversation.title, m_options);
}

void HtmlExportWriter::writeMessage(const _MsgMessage& message)
{
    m_message = &message;  // whose attachments the bubble links
    m_page->text() << MessageHtml::bubble(message, m_options) << '\n';
    m_message = nullptr;
}

void HtmlExportWriter::endConversation()
{
    m_page->text() << MessageHtml::pageEnd();
    m_page->commit();
    m_page.reset();
}

void HtmlExportWriter::finish()
{
    m_folder.keep();
}

QString HtmlExportWriter::attachmentHref(const _MsgAttachment& atta)
{
    auto found = m_copied.constFind(&atta);
    if (found != m_copied.constEnd())
        return found.value();
    QString href;
    const QFileInfo source(atta.localPath);
    if (atta.mime_type.startsWith(QLatin1String("image/"), Qt::CaseInsensitive) && source.isFile()) {
        const QString title = MessageHtml::attachmentName(atta);
        const QString name = m_attachmentNames.name(QFileInfo(title).completeBaseName(), plainSuffix(title));
        QString why;
        if (g_copyToNewFile(source.absoluteFilePath(), m_folder.dir().filePath(kAttachments + QLatin1Char('/') + name), &why)) {
            href = kAttachments + QLatin1Char('/') + QString::fromLatin1(QUrl::toPercentEncoding(name));
        } else {
            qWarning() << "export: cannot copy the attachment" << source.absoluteFilePath() << why;
            m_leftOut.addAttachment(*m_message, atta, why);
        }
    }
    m_copied.insert(&atta, href);
    return href;
}
