#pragma once

#include <QFile>
#include <QString>

#include <atomic>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

// Turns a reader that waits on the named pipe `path` into one that sees it empty: after
// `seconds`, and until it goes, it opens the pipe for writing now and then (only while
// someone waits on it) and closes it again. A test that must refuse the pipe fast then
// goes on, and unblocked() says it had to step in.
class FifoWatchdog {
public:
    explicit FifoWatchdog(const QString& path, int seconds = 5)
        : worker([this, name = QFile::encodeName(path), seconds] {
            const auto due = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
            while (!done) {
                if (std::chrono::steady_clock::now() >= due) {
                    const int fd = ::open(name.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                    if (fd >= 0) {
                        stepped = true;
                        ::close(fd);
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        })
    {
    }
    ~FifoWatchdog()
    {
        done = true;
        worker.join();
    }

    // Whether someone waited on the pipe past the time given.
    bool unblocked() const { return stepped; }

private:
    std::atomic<bool> done{false}, stepped{false};
    std::thread worker;
};
