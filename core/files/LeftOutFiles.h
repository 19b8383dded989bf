#pragma once

#include <QHash>
#include <QString>

struct _MsgAttachment;
struct _MsgMessage;

// The files an import or export could not read and went on without: how many, and which
// was the first and why it could not be read, for the words beside the operation's
// success.
//
// Each file is counted once by its path, whichever step left it out: the cache of a
// backup that could not read an attachment's stored file, and the backup into a local
// database that then finds the attachment's file missing, tell one file. A later step
// names a file it counts again as the user knows it there (an attachment of a
// conversation rather than a backup's path); the first reason stays, as it says best why
// the file is missing.
class LeftOutFiles {
public:
    // One more file left out: `file` is its path, `shown` names it as the user knows it
    // (see attachmentName), `why` says in the user's words why it could not be read ("it
    // is missing"), without the file's name.
    void add(const QString& file, const QString& shown, const QString& why);
    // The attachment `atta` of `message`, whose file could not be read, left out.
    void addAttachment(const _MsgMessage& message, const _MsgAttachment& atta, const QString& why);
    // Names the file of `atta` as the attachment of `message` when it is counted already
    // (an earlier step left it out); counts nothing.
    void nameAttachment(const _MsgMessage& message, const _MsgAttachment& atta);
    // The files `more` counts as well, after those of this one.
    void add(const LeftOutFiles& more);
    int count() const { return m_files.size() + m_unnamed; }
    // " 1 file could not be read and was left out: <first>; <why>." (HTML, with a blank
    // before it), or for several " <n> files could not be read and were left out: <first>;
    // <why>. So were <n - 1> other files."; empty when none was left out.
    QString sentence() const;

    // "\"IMG_0001.jpg\" of the conversation with <the chat's title>", or "... of a
    // message without a conversation".
    static QString attachmentName(const _MsgMessage& message, const _MsgAttachment& atta);
    // The words for a file that is not there.
    static QString missingText();

private:
    // Names the counted file at the clean path `path` as `shown`.
    void name(const QString& path, const QString& shown);

    struct File {
        QString shown;
        QString why;
    };
    QHash<QString, File> m_files;  // by path
    int m_unnamed = 0;             // files added without a path, each counted
    File m_first;                  // the first file added
    QString m_firstPath;           // its path; empty when it came without one
};
