#pragma once

#include "core/plist/PlistCFType.h"

#include <QString>

#include <libimobiledevice/mobilesync.h>

// Thin wrappers over libimobiledevice's mobilesync client. Each failed library call
// throws std::runtime_error naming the call and ending in "return <code>.".
//
// One synchronisation: mobiledevice_sync_start_throw; then either
// mobiledevice_sync_start_recv_all_records_throw and mobiledevice_sync_record_next_throw
// until it returns false, or mobiledevice_sync_start_send_to_device_throw and
// mobiledevice_sync_send_throw per batch (the last with isLastRecord); then
// mobiledevice_sync_send_finish_throw.

// What to synchronise.
class _mobiledevice_sync_ctx {
public:
    _mobiledevice_sync_ctx(const QString& dataClass, const QString& deviceAnchor, const QString& computerAnchor);

    QString dataClass;
    QString deviceAnchor;
    QString computerAnchor;
};

// The caller's mobilesync connection; null until started. Freed with the object.
class mobiledevice_sync_client {
public:
    mobiledevice_sync_client() = default;
    ~mobiledevice_sync_client();
    mobiledevice_sync_client(const mobiledevice_sync_client&) = delete;
    mobiledevice_sync_client& operator=(const mobiledevice_sync_client&) = delete;

    mobilesync_client_t client = nullptr;
};

// Tells the device that the computer is ready to send its changes; a mobilesync error
// code, 0 on success.
mobilesync_error_t mobilesync_ready_to_send_changes_from_computer_nocheck(mobilesync_client_t client);

void mobiledevice_sync_start_throw(const QString& udid, const _mobiledevice_sync_ctx& ctx,
                                   mobiledevice_sync_client& client);
// The calls below do nothing (false, an empty value) on a client that was never started.
void mobiledevice_sync_start_recv_all_records_throw(mobiledevice_sync_client& client);
void mobiledevice_sync_start_send_to_device_throw(mobiledevice_sync_client& client);
// Receives and acknowledges one batch; true while more batches follow.
bool mobiledevice_sync_record_next_throw(mobiledevice_sync_client& client, PlistCFType& entities,
                                         PlistCFType* actions);
// Sends one batch and returns the device's identifier mapping (empty when none).
PlistCFType mobiledevice_sync_send_throw(mobiledevice_sync_client& client, const PlistCFType& entities,
                                         bool isLastRecord, const PlistCFType& actions);
void mobiledevice_sync_send_finish_throw(mobiledevice_sync_client& client);
// Sets "DisableTethered" of `key` in the tethered-sync domain; false when it fails.
bool mobiledevice_sync_set_tethered_throw(const QString& udid, const QString& key, bool disable);
