#pragma once

// Builds the records of a small message store in memory for the export tests.

#include "core/records/MsgData.h"

#include <QString>

class ExportRecords {
public:
    // A chat with one handle (`address`, contact name `name`); display name `title`.
    _MsgChat* chat(const QString& title, const QString& address, const QString& name = QString())
    {
        auto* handle = new _MsgHandle;
        handle->rowid = data.p()->handles.size() + 1;
        handle->id = address;
        handle->_ct_name = name;
        data.p()->handles.insert(handle->rowid, handle);
        auto* chat = new _MsgChat;
        chat->rowid = data.p()->chats.size() + 1;
        chat->chat_identifier = address;
        chat->display_name = title;
        chat->handles.insert(QString::number(handle->rowid), handle);
        data.p()->chats.insert(chat->rowid, chat);
        return chat;
    }

    // A message in `chat` at `date` (seconds since 2001), received unless `fromMe`.
    _MsgMessage* message(_MsgChat* chat, int date, const QString& text, bool fromMe = false)
    {
        auto* message = new _MsgMessage;
        message->rowid = data.p()->messages.size() + 1;
        message->sortRowId = message->rowid;
        message->date = date;
        message->text = text;
        message->is_from_me = fromMe ? 1 : 0;
        message->chat = chat;
        if (chat && !fromMe)
            message->handle = chat->handles.begin().value();
        if (chat)
            chat->messages.insert(QString::number(message->rowid), message);
        data.p()->messages.insert(message->rowid, message);
        return message;
    }

    // An image attachment of `message` whose file is `localPath`.
    _MsgAttachment* attachment(_MsgMessage* message, const QString& name, const QString& localPath)
    {
        auto* atta = new _MsgAttachment;
        atta->rowid = data.p()->attachments.size() + 1;
        atta->transfer_name = name;
        atta->mime_type = QStringLiteral("image/jpeg");
        atta->localPath = localPath;
        message->attas.insert(QString::number(atta->rowid), atta);
        data.p()->attachments.insert(atta->rowid, atta);
        return atta;
    }

    MsgData data;
};
