#pragma once

#include <QString>

#include <cerrno>
#include <cstring>

// The system's words for the error number `error` (by default the last call's).
inline QString g_errnoText(int error = errno)
{
    return QString::fromLocal8Bit(std::strerror(error));
}
