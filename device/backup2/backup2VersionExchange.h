#pragma once

#include <libimobiledevice/mobilebackup2.h>

// The protocol version exchange of a mobilebackup2 client: "Hello" with the versions
// this host speaks, then the device's "Response". The same bytes and the same results
// as libimobiledevice's mobilebackup2_version_exchange, which frees its Hello twice when
// the send fails (a phone unplugged right after the client was made): MUX_ERROR when the
// link fails, also before the device's answer (where the library says UNKNOWN_ERROR for a
// link the device closed), PLIST_ERROR for a reply of the wrong shape, REPLY_NOT_OK for another
// message or an error code, NO_COMMON_VERSION for error code 1. `remoteVersion` is set
// only on success.
mobilebackup2_error_t backup2VersionExchange(mobilebackup2_client_t client, const double* localVersions, int count,
                                             double* remoteVersion);
