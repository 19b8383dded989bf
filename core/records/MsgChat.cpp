#include "core/records/MsgChat.h"

#include "core/records/MsgHandle.h"
#include "core/records/MsgHashOrder.h"

#include <QStringList>

QString _MsgChat::displayName(bool withId) const
{
    if (!display_name.isEmpty())
        return display_name;
    if (handles.isEmpty())
        return QStringLiteral("Unknown");
    QStringList names;
    for (const _MsgHandle* handle : msgValuesByKey(handles)) {
        if (handle)
            names.append(handle->displayName(withId));
    }
    return names.join(QStringLiteral(", "));
}

bool compareMsgChatLastDesc(const _MsgChat* a, const _MsgChat* b)
{
    return a->_last >= b->_last;
}
