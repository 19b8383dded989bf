#include "core/records/MsgData.h"

#include "core/records/MsgHashOrder.h"

#include <algorithm>
#include <functional>
#include <vector>

namespace {

// Deletes every record of the hash once, also one entered under two keys. The records
// go in address order, which is about the order in which they were made: the allocator
// frees neighbours one after another instead of jumping through the heap.
template <class T>
void deleteAll(QHash<qint64, T*>& hash)
{
    std::vector<T*> records;
    records.reserve(static_cast<std::size_t>(hash.size()));
    for (T* record : qAsConst(hash)) {
        if (record)
            records.push_back(record);
    }
    hash.clear();
    std::sort(records.begin(), records.end(), std::less<T*>());
    records.erase(std::unique(records.begin(), records.end()), records.end());
    for (T* record : records)
        delete record;
}

}  // namespace

__MsgData::~__MsgData()
{
    deleteAll(attachments);
    deleteAll(messages);
    deleteAll(handles);
    deleteAll(chats);
}

MsgData::MsgData() : m_data(new __MsgData) {}

QList<_MsgChat*> MsgData::chats() const
{
    return msgValuesByKey(m_data->chats);
}

QList<_MsgMessage*> MsgData::messages() const
{
    return msgValuesByKey(m_data->messages);
}

QList<_MsgChatMerge> MsgData::chatMergeList() const
{
    QList<_MsgChatMerge> groups;
    QHash<QString, int> indexByIdentifier;
    for (_MsgChat* chat : chats()) {
        if (!chat)
            continue;
        const auto found = indexByIdentifier.constFind(chat->chat_identifier);
        if (found == indexByIdentifier.constEnd()) {
            indexByIdentifier.insert(chat->chat_identifier, groups.size());
            _MsgChatMerge group;
            group.chats.append(chat);
            group.last = chat->_last;
            groups.append(group);
        } else {
            _MsgChatMerge& group = groups[found.value()];
            group.chats.append(chat);
            if (chat->_last > group.last)
                group.last = chat->_last;
        }
    }
    return groups;
}
