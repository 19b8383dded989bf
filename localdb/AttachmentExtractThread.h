#pragma once

#include <QList>
#include <QString>
#include <QThread>

class ProgressForm;
struct _MsgAttachment;
struct _MsgMessage;

// The worker of attachment extraction: creates the target folder (when a folder of that
// name is there already, the first free "<folder>(n)"), copies into it each attachment
// file of the messages that exists, once even when several messages share it, named by
// its transfer name or file name reduced to one file-name component and made unique as
// "name(n).ext", with its modification and access times; the success names the files
// that are missing. A cancel removes the folder it created, never one that was there
// before.
class AttachmentExtractThread : public QThread {
    Q_OBJECT
public:
    // Copies the list of pointers; the records must live until the thread has finished.
    AttachmentExtractThread(ProgressForm* form, QList<_MsgMessage*> messages, QString folder, QObject* parent);

    // The name an attachment's copy gets before it is made unique: the last component of
    // its transfer name, else of its stored file name, else of its local file, without
    // the characters that no file name may hold; "attachment" when nothing usable is left
    // (an empty name, or one made only of dots).
    static QString copyName(const _MsgAttachment& attachment);

protected:
    void run() override;

private:
    QString createTarget() const;

    ProgressForm& m_form;
    const QList<_MsgMessage*> m_messages;
    const QString m_folder;
};
