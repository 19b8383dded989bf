#pragma once

#include <libimobiledevice/afc.h>

#include <cstdint>

// One open file on the device, opened by mobiledevice_afc::openFile. Closed by close()
// or the destructor; the AFC client stays with its owner.
class AfcFile {
public:
    AfcFile() = default;
    ~AfcFile();
    AfcFile(const AfcFile&) = delete;
    AfcFile& operator=(const AfcFile&) = delete;

    // The count read or written, or -1 when the file is not open or the call fails.
    int read(char* buffer, int length);
    int write(const char* buffer, int length);
    // afc_error_t; AFC_E_UNKNOWN_ERROR when the file is not open.
    int lock(afc_lock_op_t operation);
    void close();

    afc_client_t client = nullptr;
    uint64_t handle = 0;

private:
    bool isOpen() const;
};
