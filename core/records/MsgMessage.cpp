#include "core/records/MsgMessage.h"

#include "core/records/EmojiReplace.h"
#include "core/records/MsgAttachment.h"
#include "core/records/MsgChat.h"
#include "core/records/MsgHandle.h"
#include "core/records/MsgHashOrder.h"
#include "core/records/MsgIdentity.h"

#include <QDateTime>

namespace {

QString attachmentMarker(const QString& mimeType)
{
    if (mimeType.startsWith(QLatin1String("image/"), Qt::CaseInsensitive))
        return QStringLiteral(" [IMAGE]");
    if (mimeType.startsWith(QLatin1String("video/"), Qt::CaseInsensitive))
        return QStringLiteral(" [VIDEO]");
    if (mimeType.startsWith(QLatin1String("audio/"), Qt::CaseInsensitive))
        return QStringLiteral(" [AUDIO]");
    if (mimeType.compare(QLatin1String("text/x-vCard"), Qt::CaseInsensitive) == 0
        || mimeType.compare(QLatin1String("text/vcard"), Qt::CaseInsensitive) == 0)
        return QStringLiteral(" [VCARD]");
    return QStringLiteral(" [ATTA]");
}

// The contact name of a handle, or its address; "You" without a handle.
QString personName(const _MsgHandle* handle)
{
    if (!handle)
        return QStringLiteral("You");
    return handle->_ct_name.isEmpty() ? handle->id : handle->_ct_name;
}

QString emojiMarker(void*, QString)
{
    return QStringLiteral("[EMOJI]");
}

}  // namespace

QString _MsgMessage::summaryRawEmoji() const
{
    if (item_type == 0) {
        QString summary = text();
        for (const _MsgAttachment* atta : msgValuesByKey(attas))
            summary += attachmentMarker(atta ? atta->mime_type : QString());
        return summary.trimmed();
    }

    // "dd MMM yyyy h:m AP": hour and minute without a leading zero (3:7 PM).
    const QString time = dtFromDate21(date).toString(QStringLiteral("dd MMM yyyy h:m AP"));
    const QString actor = personName(handle);
    switch (item_type) {
    case 1:
        return QStringLiteral("%1 Added %2 to the conversation.\n%3").arg(actor, personName(otherHandle), time);
    case 2:
        return QStringLiteral("%1 named the conversation \"%2\".\n%3").arg(actor, group_title, time);
    case 3:
        return QStringLiteral("%1 left the conversation.\n%2").arg(actor, time);
    case 4:
        return QStringLiteral("%1 %2 sharing location with %3.\n%4")
            .arg(actor, share_status != 0 ? QStringLiteral("stopped") : QStringLiteral("started"),
                 personName(otherHandle), time);
    default:
        return QStringLiteral("System Information.\n%1").arg(time);
    }
}

QString _MsgMessage::summary() const
{
    return emoji_replace(summaryRawEmoji(), emojiMarker, nullptr);
}

QList<_MsgAttachment*> _MsgMessage::attachments() const
{
    QList<_MsgAttachment*> list = attas.values();
    msgSort(list, compareMsgAttachmentAsc);
    return list;
}

QString _MsgMessage::contactInfo() const
{
    if (!chat)
        return QStringLiteral("unknown");
    QString info = chat->displayName(true);
    if (chat->isGroup() && handle)
        info += QStringLiteral(" (%1)").arg(personName(handle));
    return info;
}

bool compareMsgMessageAsc(const _MsgMessage* a, const _MsgMessage* b)
{
    if (a->sortRowId > 0 && b->sortRowId > 0 && a->recycled == 0 && b->recycled == 0) {
        // Both keys are positive, so neither difference can overflow in 64 bits.
        const qint64 rowDistance = qAbs(a->sortRowId - b->sortRowId);
        const qint64 dateDistance = qAbs(qint64(a->date) - qint64(b->date));
        if (rowDistance <= 20 && dateDistance <= 120)
            return a->sortRowId < b->sortRowId;
    }
    return a->date < b->date;
}

bool compareMsgMessageDesc(const _MsgMessage* a, const _MsgMessage* b)
{
    return !compareMsgMessageAsc(a, b);
}
