#pragma once

#include "core/files/AbsDb.h"
#include "core/records/MsgHandle.h"
#include "recovery/RecycleMsg.h"

#include <QList>
#include <QString>

class MsgData;
struct _MsgMessage;

// The recycle database of one message store ("recycle.db" in the store's folder): the
// deleted messages and handles that the recovery rebuilds from the free space of the
// store's sms.db, kept from run to run. Constructing it touches no file; the first
// operation opens the file, or creates it with its schema (":/res/recycle_ddl.sql").
// Failures are std::exception; nothing here begins or ends a transaction.
class MessageRecycleDb : public AbsDb {
public:
    explicit MessageRecycleDb(QString path);
    ~MessageRecycleDb() override;

    void openCheck() override;
    const QString& path() const { return m_path; }

    // Messages. findMessage: the rowid of a stored message with the same guid, or with
    // the same date, is_from_me and text (a missing text matches a missing text); 0 when
    // none. insertMessage stores one (a guid without the 8-4-4-4-12 shape is replaced by
    // a new one) and returns its rowid; `srcRowId` is kept only when positive.
    long long findMessage(const _MsgMessage* msg);
    long long insertMessage(const _MsgMessage* msg, const QString& chatIdentifier, const QString& handle,
                            long long srcRowId);

    // Handles. findHandle: by id and service (exact); 0 when none. insertHandle stores a
    // new handle (a stored id and service throws) and returns its rowid; `srcRowId` is
    // kept only when positive. setHandleSrcRowId gives a stored handle that has no source
    // rowid yet (a copy carved without it) the rowid found later.
    long long findHandle(const _MsgHandle* handle);
    long long insertHandle(const _MsgHandle* handle, long long srcRowId);
    void setHandleSrcRowId(const _MsgHandle* handle, long long srcRowId);
    QList<_MsgHandle> handles();
    // The handle stored with that source rowid (its rowid is the source rowid), or a
    // default handle with an empty id.
    _MsgHandle handleBySrcRowId(long long srcRowId);
    void updateMessageChat(const _MsgMessage* msg, const QString& chatIdentifier, const QString& handle);

    // Every stored message not marked skipped, with the marker flag set and the id
    // -2047483648 minus its rowid.
    QList<RecycleMsg> messages();
    // Adds `list` to the store: each message joins the loaded conversation of its chat
    // identifier and kind of service, or a conversation made for it.
    static void mergeMessages(MsgData& data, const QList<RecycleMsg>& list);

    // The 8-4-4-4-12 shape of letters and digits that a stored guid keeps.
    static bool isUuidShaped(const QString& guid);

private:
    QString m_path;
};
