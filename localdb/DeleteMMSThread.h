#pragma once

#include <QDir>
#include <QList>
#include <QThread>

class ProgressForm;
struct _MsgMessage;

// The worker that deletes messages from a local database: every message in one write
// batch (a conversation's chat row goes with its last message), then, once the batch is
// committed, the attachment files that no attachment row names any more. A cancel or an
// error rolls the batch back, so the database and its files stay as they were.
class DeleteMMSThread : public QThread {
    Q_OBJECT
public:
    // Keeps references to the three arguments: the caller keeps them alive until
    // ProgressForm::waitForThread has returned.
    DeleteMMSThread(const QDir& folder, const QList<_MsgMessage*>& messages, ProgressForm& form, QObject* parent);

protected:
    void run() override;

private:
    const QDir& m_folder;
    const QList<_MsgMessage*>& m_messages;
    ProgressForm& m_form;
};
