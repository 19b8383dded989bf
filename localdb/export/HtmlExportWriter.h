#pragma once

#include "core/html/MessageHtml.h"
#include "localdb/export/ExportFileNamer.h"
#include "localdb/export/ExportFolder.h"
#include "localdb/export/ExportWriter.h"

#include <QHash>

#include <memory>

class ExportFile;

// HTML and printable HTML: a new folder with one page per conversation, each drawn by
// MessageHtml as the conversation view draws it, and one support folder "bubble" beside
// the pages with the style sheet, its pictures and a copy of every image attachment
// ("bubble/attachments"), to which the bubbles link. The printable pages use the plain
// black-on-white print style instead of the bubble style.
class HtmlExportWriter : public ExportWriter {
public:
    HtmlExportWriter(const QString& path, bool printable);
    ~HtmlExportWriter() override;
    void beginConversation(const ExportConversation& conversation) override;
    void writeMessage(const _MsgMessage& message) override;
    void endConversation() override;
    void finish() override;
    QString outputPath() const override { return m_folder.dir().absolutePath(); }
    LeftOutFiles leftOut() const override { return m_leftOut; }
    bool showsPictures() const override { return true; }

private:
    // The link to the attachment's copy in the support folder, made on first use; empty
    // when it is no image or its file is missing.
    QString attachmentHref(const _MsgAttachment& atta);

    ExportFolder m_folder;
    ExportFileNamer m_pageNames;
    ExportFileNamer m_attachmentNames;
    QHash<const _MsgAttachment*, QString> m_copied;
    MessageHtml::Options m_options;
    LeftOutFiles m_leftOut;  // image attachments whose copy failed: bubbles without a link
    const _MsgMessage* m_message = nullptr;  // the message being written
    bool m_supportReady = false;
    std::unique_ptr<ExportFile> m_page;
};
