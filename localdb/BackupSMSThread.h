#pragma once

#include "core/country/CountryInfo.h"
#include "core/files/LeftOutFiles.h"

#include <QDir>
#include <QList>
#include <QThread>

class ProgressForm;
struct _MsgMessage;

// The worker of a backup into a local database: writes the messages, oldest first, with
// their chats, handles and attachments into the database of `folder` in one write batch
// (a message the database holds already is only linked again, so a second backup of the
// same messages adds nothing), and copies their attachment files into the folder's
// "file-relay" tree. A cancel or an error rolls the batch back and removes the files the
// run copied: the database keeps nothing of a run that did not finish. A message without
// a conversation cannot be stored; it is skipped and counted. An attachment whose file is
// missing is stored without it and told beside the success, with what the source left out.
class BackupSMSThread : public QThread {
    Q_OBJECT
public:
    // Copies the list of pointers and sorts it by date; the records must live until the
    // thread has finished.
    BackupSMSThread(const QList<_MsgMessage*>& messages, QDir folder, const _CountryInfo& country, ProgressForm& form,
                    QObject* parent);

    // The files that the messages' source left out (a backup's attachments its cache could
    // not read), told beside the success.
    LeftOutFiles leftOut;

protected:
    void run() override;

private:
    QList<_MsgMessage*> m_messages;
    const QDir m_folder;
    const _CountryInfo m_country;
    ProgressForm& m_form;
};
