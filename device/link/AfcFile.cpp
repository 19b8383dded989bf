#include "device/link/AfcFile.h"

AfcFile::~AfcFile()
{
    close();
}

bool AfcFile::isOpen() const
{
    return client && handle;
}

int AfcFile::read(char* buffer, int length)
{
    uint32_t count = 0;
    if (!isOpen() || length < 0
        || afc_file_read(client, handle, buffer, static_cast<uint32_t>(length), &count) != AFC_E_SUCCESS)
        return -1;
    return static_cast<int>(count);
}

int AfcFile::write(const char* buffer, int length)
{
    uint32_t count = 0;
    if (!isOpen() || length < 0
        || afc_file_write(client, handle, buffer, static_cast<uint32_t>(length), &count) != AFC_E_SUCCESS)
        return -1;
    return static_cast<int>(count);
}

int AfcFile::lock(afc_lock_op_t operation)
{
    if (!isOpen())
        return AFC_E_UNKNOWN_ERROR;
    return afc_file_lock(client, handle, operation);
}

void AfcFile::close()
{
    if (!isOpen())
        return;
    afc_file_close(client, handle);
    handle = 0;
}
