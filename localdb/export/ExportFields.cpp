#include "localdb/export/ExportFields.h"

#include "core/html/MessageHtml.h"
#include "core/records/MsgAttachment.h"
#include "core/records/MsgChat.h"
#include "core/records/MsgHandle.h"
#include "core/records/MsgHashOrder.h"
#include "core/records/MsgMessage.h"

namespace exportfield {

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

QStringList attachmentNames(const _MsgMessage& message)
{
    QStringList names;
    for (const _MsgAttachment* atta : message.attachments()) {
        if (!atta)
            continue;
        const QString name = MessageHtml::attachmentName(*atta);
        names.append(name.isEmpty() ? QStringLiteral("attachment") : name);
    }
    return names;
}

}  // namespace exportfield
