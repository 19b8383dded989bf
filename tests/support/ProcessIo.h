#pragma once

// What this process has moved through read(2), write(2) and their kin so far, as
// /proc/self/io counts it: a copy that writes only what a file holds, or a check that
// reads only what it needs, shows it here. -1 when the count cannot be read.

#include <QtGlobal>

#include <fstream>
#include <string>

inline qint64 processIoCount(const std::string& field)
{
    std::ifstream io("/proc/self/io");
    std::string key;
    qint64 value = 0;
    while (io >> key >> value) {
        if (key == field + ":")
            return value;
    }
    return -1;
}

// The bytes handed to write(2) and its kin ("wchar").
inline qint64 bytesWritten()
{
    return processIoCount("wchar");
}

// The bytes asked of read(2) and its kin ("rchar").
inline qint64 bytesRead()
{
    return processIoCount("rchar");
}
