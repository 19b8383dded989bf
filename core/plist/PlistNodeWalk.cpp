#include "core/plist/PlistNodeWalk.h"

#include <cstdlib>
#include <cstring>

QVector<plist_t> PlistNodeWalk::arrayItems(plist_t array)
{
    QVector<plist_t> items;
    if (!array || plist_get_node_type(array) != PLIST_ARRAY)
        return items;
    const uint32_t size = plist_array_get_size(array);
    items.reserve(static_cast<int>(qMin<uint32_t>(size, 1u << 20)));
    plist_array_iter iter = nullptr;
    plist_array_new_iter(array, &iter);
    if (!iter)
        return items;
    for (uint32_t i = 0; i < size; ++i) {
        plist_t item = nullptr;
        plist_array_next_item(array, iter, &item);
        if (!item)
            break;
        items.append(item);
    }
    free(iter);
    return items;
}

QVector<QPair<QByteArray, plist_t> > PlistNodeWalk::dictItems(plist_t dict)
{
    QVector<QPair<QByteArray, plist_t> > items;
    if (!dict || plist_get_node_type(dict) != PLIST_DICT)
        return items;
    const uint32_t size = plist_dict_get_size(dict);
    plist_dict_iter iter = nullptr;
    plist_dict_new_iter(dict, &iter);
    if (!iter)
        return items;
    for (uint32_t i = 0; i < size; ++i) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(dict, iter, &key, &value);
        if (!value) {
            free(key);
            break;
        }
        items.append(qMakePair(QByteArray(key ? key : ""), value));
        free(key);
    }
    free(iter);
    return items;
}

qint64 PlistNodeWalk::countNodes(plist_t root, qint64 limit)
{
    if (!root)
        return 0;
    qint64 count = 1;
    QVector<plist_t> pending{root};
    while (!pending.isEmpty() && count <= limit) {
        plist_t node = pending.takeLast();
        const plist_type type = plist_get_node_type(node);
        if (type == PLIST_ARRAY) {
            plist_array_iter iter = nullptr;
            plist_array_new_iter(node, &iter);
            const uint32_t size = plist_array_get_size(node);
            for (uint32_t i = 0; iter && i < size && count <= limit; ++i) {
                plist_t item = nullptr;
                plist_array_next_item(node, iter, &item);
                if (!item)
                    break;
                pending.append(item);
                ++count;
            }
            free(iter);
        } else if (type == PLIST_DICT) {
            plist_dict_iter iter = nullptr;
            plist_dict_new_iter(node, &iter);
            const uint32_t size = plist_dict_get_size(node);
            for (uint32_t i = 0; iter && i < size && count <= limit; ++i) {
                plist_t value = nullptr;
                plist_dict_next_item(node, iter, nullptr, &value);
                if (!value)
                    break;
                pending.append(value);
                count += 2;
            }
            free(iter);
        }
    }
    return count;
}

plist_t PlistNodeWalk::copy(plist_t node)
{
    if (!node)
        return nullptr;
    plist_t copied = plist_copy(node);
    // The copy's strings hold at most their first NUL-terminated part; where the stored
    // length says more, the string is set again from that part, which fixes the length.
    QVector<plist_t> pending{copied};
    while (!pending.isEmpty()) {
        plist_t item = pending.takeLast();
        switch (plist_get_node_type(item)) {
        case PLIST_STRING: {
            uint64_t length = 0;
            const char* text = plist_get_string_ptr(item, &length);
            if (text && strlen(text) != length)
                plist_set_string_val(item, QByteArray(text).constData());
            break;
        }
        case PLIST_ARRAY:
            pending += arrayItems(item);
            break;
        case PLIST_DICT:
            for (const auto& entry : dictItems(item))
                pending.append(entry.second);
            break;
        default:
            break;
        }
    }
    return copied;
}
