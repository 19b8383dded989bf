#pragma once

#include "localdb/export/ExportFile.h"
#include "localdb/export/ExportWriter.h"

// CSV after RFC 4180: one UTF-8 file with a byte-order mark, a header row and one row
// per message (date, conversation, address, direction, text, attachments), rows ended
// by CRLF. A cell holding a comma, a double quote, CR or LF is quoted, its quotes
// doubled. Every cell whose text comes from the data (conversation, address, text,
// attachments) is guarded the same way: a text that a spreadsheet would run as a
// formula (beginning with "=", "+", "-", "@", a tab or CR) gets a leading apostrophe,
// except a plain phone number (digits after an optional "+"), which is written as is.
class CsvExportWriter : public ExportWriter {
public:
    explicit CsvExportWriter(const QString& path);
    void beginConversation(const ExportConversation& conversation) override;
    void writeMessage(const _MsgMessage& message) override;
    void endConversation() override;
    void finish() override;
    QString outputPath() const override { return m_file.path(); }

    // One cell of data text as written, guarded and quoted as described above.
    static QString cell(const QString& value);

private:
    ExportFile m_file;
    QTextStream& m_out;
    QString m_conversation;  // the current conversation's cell
};
