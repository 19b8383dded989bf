#pragma once

#include "core/files/LeftOutFiles.h"

#include <QList>
#include <QString>
#include <QThread>

class ProgressForm;
struct _MsgMessage;

// The worker of the export command: writes messages to a file or a folder of files
// under a modal ProgressForm, reporting "Exporting Messages..." and "Messages: %1/%2",
// stopping at the next message once the form is cancelled, and ending the form with
// "Successfully exported %1 Messages." and where they went (the file, or the folder of
// one file per conversation, under the name actually written) and the files left out,
// or with the error.
class ExportMessagesThread : public QThread {
    Q_OBJECT
public:
    enum FormatType {
        Text = 0,       // plain text, one file (also saved as ".doc")
        Csv = 1,        // one CSV file
        Pdf = 2,        // a folder of one PDF per conversation
        Html = 3,       // a folder of one HTML page per conversation
        LocalDb = 4,    // a local message database: refused, the backup command does it
        PrintHtml = 5,  // as Html, in a plain black-on-white print style
    };

    // Copies the list of pointers; the records must live until the thread has finished.
    ExportMessagesThread(const QList<_MsgMessage*>& messages, QString path, FormatType format, ProgressForm& form,
                         QObject* parent);

    // The files that the messages' source left out (a backup's attachments its cache could
    // not read), told beside the success with those the export itself could not copy.
    LeftOutFiles leftOut;

protected:
    void run() override;

private:
    const QList<_MsgMessage*> m_messages;
    const QString m_path;
    const FormatType m_format;
    ProgressForm& m_form;
};
