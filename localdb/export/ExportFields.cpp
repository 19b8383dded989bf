#include "localdb/export/ExportFields.h"

#include "core/html/LocalTimeText.h"
#include "core/records/MsgAttachment.h"
#include "core/records/MsgChat.h"
#include "core/records/MsgHandle.h"
#include "core/records/MsgHashOrder.h"
#include "core/records/MsgMessage.h"

#include <QFileInfo>

namespace exportfield {

QString dateTime(const _MsgMessage& message)
{
    return localTimeText(message.date);
}

QString sender(const _MsgMessage& message)
{
    if (message.is_from_me)
        return QStringLiteral("Me");
    if (!message.handle)
        return QStringLiteral("Unknown");
    return message.handle->displayName(false);
}

QString address(const _MsgMessage& message)
{
    if (message.handle)
        return message.handle->id;
    if (!message.chat)
        return QString();
    QStringList ids;
    for (const _MsgHandle* handle : msgValuesByKey(message.chat->handles)) {
        if (handle)
            ids.append(handle->id);
    }
    return ids.join(QStringLiteral(", "));
}

QString direction(const _MsgMessage& message)
{
    return message.is_from_me ? QStringLiteral("Sent") : QStringLiteral("Received");
}

QString body(const _MsgMessage& message)
{
    return message.item_type == 0 ? message.text() : message.summaryRawEmoji();
}

QStringList attachmentNames(const _MsgMessage& message)
{
    QStringList names;
    for (const _MsgAttachment* atta : message.attachments()) {
        if (!atta)
            continue;
        QString name = atta->transfer_name;
        if (name.isEmpty())
            name = QFileInfo(atta->filename).fileName();
        names.append(name.isEmpty() ? QStringLiteral("attachment") : name);
    }
    return names;
}

}  // namespace exportfield
