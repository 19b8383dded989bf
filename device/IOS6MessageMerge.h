#pragma once

#include "core/country/CountryInfo.h"
#include "core/files/FileHold.h"
#include "stores/IOS6MessageDb.h"

#include <QHash>
#include <QList>
#include <QString>

#include <functional>

struct _MsgMessage;

// One entry of the merge list: a message row of the device's database (`existing`) or a
// chosen message.
struct _MsgInsertData {
    qint64 sortRowId = 0;
    qint32 date = 0;             // seconds since 2001
    const void* data = nullptr;  // a row of the device known to the merge when existing, else const _MsgMessage*
    bool existing = false;
    bool marker = false;  // a recycled message: always ordered by date
};

// The merge order: entries close in rowid (20) and in time (120 seconds) keep their rowid
// order, all others go by date; at a full tie the device's own row goes first. Not a
// strict weak ordering: sort only with msgSort.
bool compareInsertDataLess(const _MsgInsertData& a, const _MsgInsertData& b);

// The merge of chosen messages into a copy of a device's cached sms.db (the work of
// IOS6RestoreMessagesThread, without its dialog): the copy's messages are written again
// together with the chosen ones in one time order, so that the chosen messages take
// rowids among the device's own (1, 2, ...); chats, handles and attachments keep theirs.
class IOS6MessageMerge {
public:
    IOS6MessageMerge(const _CountryInfo& country, const QList<_MsgMessage*>& messages, IOS6MessageDb* target);

    // Closes `target` and copies its file, through SQLite (what a write-ahead log beside
    // it holds is copied too), to copyPath: a temporary name (g_newTemporaryName) beside
    // it, held (copyHold) from before its first byte, so that another run's sweep of the
    // cache spares it, and its logs and empty file beside it, while the hold lives and
    // removes it once a run that did not unwind left it. False when the copy fails
    // (nothing is left then; copyError says why, when it is known).
    bool makeCopy();
    // Empties the copy, then merges into it in one transaction. `cancelled` is asked
    // before each merge entry (true throws the integer -1); `progress` gets the per cent
    // done when it changes. Any exception deletes the copy and is passed on.
    void mergeThrow(const std::function<bool()>& cancelled, const std::function<void(int)>& progress);
    // Deletes the copy and lets it go.
    void discard();

    QString copyPath;
    FileHold copyHold;  // to be kept, moved along, until the copy is deleted
    QString copyError;
    int unknownChatCount = 0;
    int validCount = 0;
    // The chosen messages with attachments that were merged, in the caller's order.
    QList<_MsgMessage*> withAttachments;

private:
    void merge(IOS6MessageDb& db);
    // Other tables of the device that name messages by message_id follow the renumbering.
    static void renumberMessageIds(IOS6MessageDb& db, const QHash<qint64, qint64>& newRowids);

    _CountryInfo country;
    const QList<_MsgMessage*>& messages;
    IOS6MessageDb* target;
    std::function<bool()> cancelled;
    std::function<void(int)> progress;
};
