#pragma once

// Builds the records of a small message store in memory for the export tests.

#include "core/records/MsgData.h"

#include <QString>

struct ExportRecords {
    // A chat titled `title` with one handle (`address`, contact name `name`).
    _MsgChat* chat(const QString& title, const QString& address, const QString& name = QString())
    {
        auto* handle = add(data.p()->handles, new _MsgHandle);
        handle->id = address;
        handle->_ct_name = name;
        auto* chat = add(data.p()->chats, new _MsgChat);
        chat->chat_identifier = address;
        chat->display_name = title;
        chat->handles.insert(QString::number(handle->rowid), handle);
        return chat;
    }

    // A message in `chat` (may be null) at `date` (seconds since 2001), received unless `fromMe`.
    _MsgMessage* message(_MsgChat* chat, int date, const QString& text, bool fromMe = false)
    {
        auto* message = add(data.p()->messages, new _MsgMessage);
        message->sortRowId = message->rowid;
        message->date = date;
        message->text = text;
        message->is_from_me = fromMe ? 1 : 0;
        message->chat = chat;
        if (chat)
            chat->messages.insert(message->rowid, message);
        if (chat && !fromMe)
            message->handle = chat->handles.begin().value();
        return message;
    }

    // An image attachment of `message` named `name` whose file is `localPath`.
    void attachment(_MsgMessage* message, const QString& name, const QString& localPath)
    {
        auto* atta = add(data.p()->attachments, new _MsgAttachment);
        atta->transfer_name = name;
        atta->mime_type = QStringLiteral("image/jpeg");
        atta->localPath = localPath;
        message->attas.insert(QString::number(atta->rowid), atta);
    }

    template <class T>
    static T* add(QHash<qint64, T*>& hash, T* record)
    {
        record->rowid = hash.size() + 1;
        hash.insert(record->rowid, record);
        return record;
    }

    MsgData data;
};
