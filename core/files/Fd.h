#pragma once

#include <utility>

#include <unistd.h>

// One file descriptor, closed when it goes.
class Fd {
public:
    explicit Fd(int fd = -1)
        : fd(fd)
    {
    }
    Fd(Fd&& other) noexcept
        : fd(std::exchange(other.fd, -1))
    {
    }
    Fd& operator=(Fd&& other) noexcept
    {
        std::swap(fd, other.fd);
        return *this;
    }
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
    int get() const { return fd; }
    bool ok() const { return fd >= 0; }
    int release() { return std::exchange(fd, -1); }

private:
    int fd;
};
