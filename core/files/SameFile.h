#pragma once

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>

// Whether two looks at files (stat, fstat) saw the same file.
inline bool g_sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the entry `name` of the open folder `dir` (no link followed) is the open file
// `fd`; when not, errno is ENOENT where the name is gone.
inline bool g_namesFile(int dir, const char* name, int fd)
{
    struct stat named {}, open {};
    errno = 0;
    return ::fstatat(dir, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &open) == 0
           && g_sameFile(named, open);
}
