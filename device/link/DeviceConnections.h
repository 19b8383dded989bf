#pragma once

#include <QSet>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

// The owner of the connections one device job opens (a backup, a restore, a read of
// lockdown values, AFC work), and the one way to end them all from another thread.
//
// Every blocking call of the job runs either on a connection whose socket is watched
// here, so that interrupt() shuts it down and the call returns at once, or, where the
// library hands out no connection until the call has ended (lockdownd's handshake, the
// DeviceLink version exchange of mobilebackup2), as a step on a thread of its own that
// interrupt() leaves behind: the job goes on at once, the step ends when the device
// answers or the library gives up, and frees what it made. A device has at most one step
// left behind at a time: a new step for it waits (interruptibly) until that one ended.
// Quitting waits for the steps left behind (waitForSteps, run at exit), and OpenSSL
// keeps its state until the process is gone, so a step still in a TLS handshake at exit
// finds it intact.
class DeviceConnections {
public:
    explicit DeviceConnections(const QString& udid);
    ~DeviceConnections();
    DeviceConnections(const DeviceConnections&) = delete;
    DeviceConnections& operator=(const DeviceConnections&) = delete;

    const QString& udid() const { return m_udid; }

    // From any thread; lasts: every watched socket is shut down, a waiting step is left
    // behind, and no new step starts.
    void interrupt();
    bool isInterrupted() const;
    // From any thread, when the device `udid` has been removed: interrupts the jobs that
    // run on it now, whatever their sockets still do; jobs made later are not touched.
    static void unplug(const QString& udid);
    // The interrupt came from the device's removal, not from the job's owner.
    bool isUnplugged() const;
    // What a job that lost its device ends with, for the user.
    static QString lostText();
    // From any thread: interrupt() once `delay` has passed, unless it came before. The
    // first such call counts; destroying the owner ends the wait without an interrupt.
    void interruptAfter(std::chrono::milliseconds delay);

    // A socket watched while it lives. It holds a duplicate of the descriptor, so that a
    // shutdown never reaches a descriptor the library closed and the system handed out
    // again: destroy it after the library freed its client.
    class Watch {
    public:
        Watch() = default;
        Watch(Watch&& other) noexcept;
        Watch& operator=(Watch&& other) noexcept;
        ~Watch();
        bool isWatching() const { return m_fd >= 0; }

    private:
        friend class DeviceConnections;
        Watch(DeviceConnections* owner, int fd) : m_owner(owner), m_fd(fd) {}
        void reset();
        DeviceConnections* m_owner = nullptr;
        int m_fd = -1;
    };
    // Watches the socket under a client of libimobiledevice (g_serviceSocket(client,
    // layers)); nothing is watched when none is found there.
    [[nodiscard]] Watch watch(const void* client, int layers);

    // Runs `step` on a thread of its own and waits for it. True when it ended: what it
    // made is the caller's. False when the job was interrupted before or during it: the
    // step runs on, and `releaseIfLeft` (on the step's thread) frees what it made once
    // it has ended.
    bool runStep(std::function<void()> step, std::function<void()> releaseIfLeft);

    // Waits until no step runs any more, at most `limit`; true when none runs.
    static bool waitForSteps(std::chrono::milliseconds limit);

private:
    void unwatch(int fd);
    // With the steps' common mutex held.
    void interruptLocked();

    QString m_udid;
    // Guarded by the steps' common mutex (DeviceConnections.cpp).
    bool m_interrupted = false;
    bool m_unplugged = false;
    bool m_ending = false;
    QSet<int> m_sockets;
    std::thread m_deadline;  // interruptAfter's wait
};
