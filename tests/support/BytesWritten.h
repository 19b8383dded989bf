#pragma once

// The bytes this process has handed to write(2) and its kin so far ("wchar" of
// /proc/self/io), or -1: a copy that writes only what a file holds shows it here.

#include <QtGlobal>

#include <fstream>
#include <string>

inline qint64 bytesWritten()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    qint64 value = 0;
    while (io >> key >> value) {
        if (key == "wchar:")
            return value;
    }
    return -1;
}
