#include "device/backup2/backup2VersionExchange.h"

#include <plist/plist.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

struct PlistFree {
    void operator()(plist_t node) const { plist_free(node); }
};
using Plist = std::unique_ptr<void, PlistFree>;

// The device's DLMessageProcessMessage: its dictionary, or the error that ends the
// exchange.
mobilebackup2_error_t receiveProcessMessage(mobilebackup2_client_t client, Plist& body)
{
    plist_t received = nullptr;
    char* name = nullptr;
    const mobilebackup2_error_t err = mobilebackup2_receive_message(client, &received, &name);
    // A message that is no DeviceLink message is handed out with the error: ours to free.
    const Plist message(received);
    const bool processMessage = name && std::strcmp(name, "DLMessageProcessMessage") == 0;
    std::free(name);
    if (err != MOBILEBACKUP2_E_SUCCESS)
        return err;
    if (!processMessage || plist_array_get_size(message.get()) != 2)
        return MOBILEBACKUP2_E_PLIST_ERROR;
    plist_t item = plist_array_get_item(message.get(), 1);
    if (!item || plist_get_node_type(item) != PLIST_DICT)
        return MOBILEBACKUP2_E_PLIST_ERROR;
    body.reset(plist_copy(item));
    return MOBILEBACKUP2_E_SUCCESS;
}

}  // namespace

mobilebackup2_error_t backup2VersionExchange(mobilebackup2_client_t client, const double* localVersions, int count,
                                             double* remoteVersion)
{
    if (!client || !remoteVersion || count < 0 || (count > 0 && !localVersions))
        return MOBILEBACKUP2_E_INVALID_ARG;
    {
        const Plist hello(plist_new_dict());
        plist_t versions = plist_new_array();
        for (int i = 0; i < count; ++i)
            plist_array_append_item(versions, plist_new_real(localVersions[i]));
        plist_dict_set_item(hello.get(), "SupportedProtocolVersions", versions);
        // The library sends a copy with "MessageName" added; ours is freed once, here.
        const mobilebackup2_error_t sent = mobilebackup2_send_message(client, "Hello", hello.get());
        if (sent != MOBILEBACKUP2_E_SUCCESS)
            return sent;
    }

    Plist response;
    const mobilebackup2_error_t received = receiveProcessMessage(client, response);
    // A link that the device closed reads as an unknown error in the library: any failure
    // to receive but a message of the wrong shape is the link's.
    if (received != MOBILEBACKUP2_E_SUCCESS)
        return received == MOBILEBACKUP2_E_PLIST_ERROR ? received : MOBILEBACKUP2_E_MUX_ERROR;
    plist_t node = plist_dict_get_item(response.get(), "MessageName");
    if (!node)
        return MOBILEBACKUP2_E_PLIST_ERROR;
    char* name = nullptr;
    if (plist_get_node_type(node) == PLIST_STRING)
        plist_get_string_val(node, &name);
    const bool isResponse = name && std::strcmp(name, "Response") == 0;
    std::free(name);
    if (!isResponse)
        return MOBILEBACKUP2_E_REPLY_NOT_OK;

    node = plist_dict_get_item(response.get(), "ErrorCode");
    if (!node || plist_get_node_type(node) != PLIST_UINT)
        return MOBILEBACKUP2_E_PLIST_ERROR;
    uint64_t code = 0;
    plist_get_uint_val(node, &code);
    if (code == 1)
        return MOBILEBACKUP2_E_NO_COMMON_VERSION;
    if (code != 0)
        return MOBILEBACKUP2_E_REPLY_NOT_OK;

    node = plist_dict_get_item(response.get(), "ProtocolVersion");
    if (!node || plist_get_node_type(node) != PLIST_REAL)
        return MOBILEBACKUP2_E_PLIST_ERROR;
    plist_get_real_val(node, remoteVersion);
    return MOBILEBACKUP2_E_SUCCESS;
}
