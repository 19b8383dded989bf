#pragma once

#include "core/records/MsgText.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

struct _MsgAttachment;
struct _MsgChat;
struct _MsgHandle;

// One message: the columns of a message row, in the order in which a reader fills them,
// then the fields that the program adds. A plain record; its store (MsgData) owns it.
// Copies share the handle, chat and attachments they point to; nothing a record points
// to is ever copied or deleted by it. Fields marked "set by the reader" start at 0.
struct _MsgMessage {
    qint64 rowid = 0;
    QString guid;
    _MsgText text;  // attachments stand in it as U+FFFC; text() drops them
    qint32 replace = 0;
    QString service_center;
    qint64 handle_id = 0;  // set by the reader
    QString subject;
    QString country;
    QByteArray attributedBody;
    qint32 version = 10;
    qint32 type = 0;  // set by the reader
    QString service;
    QString account;
    QString account_guid;
    qint32 error = 0;           // set by the reader
    qint32 date = 0;            // seconds since 2001-01-01 UTC; set by the reader
    qint32 date_read = 0;       // set by the reader
    qint32 date_delivered = 0;  // set by the reader
    // Flags, set by the reader.
    qint32 is_delivered = 0;
    qint32 is_finished = 0;
    qint32 is_emote = 0;
    qint32 is_from_me = 0;  // non-zero for a sent message
    qint32 is_empty = 0;
    qint32 is_delayed = 0;
    qint32 is_auto_reply = 0;
    qint32 is_prepared = 0;
    qint32 is_read = 0;
    qint32 is_system_message = 0;
    qint32 is_sent = 0;
    qint32 has_dd_results = 0;
    qint32 is_service_message = 0;
    qint32 is_forward = 0;
    qint32 was_downgraded = 0;
    qint32 is_archive = 0;
    qint32 cache_has_attachments = 0;
    QString cache_roomnames;
    qint32 was_data_detected = 0;  // set by the reader
    qint32 was_deduplicated = 0;   // set by the reader
    // 1 for a message read back from a recycle database, 0 for a live one. Such a
    // message is always ordered by date.
    quint8 recycled = 0;
    // Ordering key of compareMsgMessageAsc/Desc: the rowid, negated for messages merged
    // in from a recycle database. Used only when both messages have a value above 0.
    qint64 sortRowId = 0;
    qint32 is_audio_message = 0;
    qint32 is_played = 0;
    qint32 date_played = 0;  // as stored, never scaled
    qint32 item_type = 0;  // 0 ordinary; 1 added, 2 named, 3 left, 4 location sharing
    qint32 other_handle = -1;  // rowid of the second address of a system message
    QString group_title;
    qint32 group_action_type = 0;
    qint32 share_status = 0;  // item_type 4: non-zero stopped, 0 started
    qint32 share_direction = 0;
    qint32 is_expirable = 0;
    qint32 expire_state = 0;
    qint32 message_action_type = 0;
    _MsgHandle* handle = nullptr;       // the handle whose rowid is handle_id
    _MsgChat* chat = nullptr;           // null for a message without a conversation
    QHash<QString, _MsgAttachment*> attas;  // key: the attachment's rowid in decimal
    _MsgHandle* otherHandle = nullptr;  // the handle that other_handle names

    // The summary: text() with a marker per attachment (" [IMAGE]", " [VIDEO]",
    // " [AUDIO]", " [VCARD]", " [ATTA]"), trimmed; for a system message a sentence and
    // its time. Emoji are left as they are.
    QString summaryRawEmoji() const;
    // summaryRawEmoji() with every emoji written "[EMOJI]".
    QString summary() const;
    // The attachments by rowid, lowest first.
    QList<_MsgAttachment*> attachments() const;
    // The contact column of the message list: the chat's title with addresses, and in a
    // group the sender in parentheses; "unknown" without a chat.
    QString contactInfo() const;
    // 32 lower-case hexadecimal digits that identify the same message in any database.
    QString logicalHash() const;
};

// Oldest message first: by date, except that two messages whose sortRowId values are
// both above 0 and at most 20 apart, dated at most 120 seconds apart and neither of them
// recycled, keep their storage order. Not a strict weak ordering: sort only with msgSort.
bool compareMsgMessageAsc(const _MsgMessage* a, const _MsgMessage* b);
// Newest message first: the exact negation of compareMsgMessageAsc (true for equal
// keys). Sort only with msgSort.
bool compareMsgMessageDesc(const _MsgMessage* a, const _MsgMessage* b);
