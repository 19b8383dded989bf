#include "device/link/DeviceConnections.h"

#include "device/link/iDevice.h"

#include <QCoreApplication>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/crypto.h>

namespace {

// OpenSSL frees its global state at exit unless told otherwise before its first use. A
// step left in a TLS handshake or in the key generation of a pairing would then run on
// freed locks while the program ends.
const bool g_opensslKeptAtExit = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;

// What every owner and every step shares. Never destroyed: a step may still run while the
// program's static objects are destroyed.
struct Steps {
    std::mutex mutex;
    std::condition_variable changed;
    QSet<QString> left;  // the devices with a step left behind that still runs
    QSet<DeviceConnections*> owners;  // every owner that lives
    int running = 0;
};

Steps& steps()
{
    static Steps* const shared = new Steps;
    return *shared;
}

// Quitting waits this long for the steps that still run.
constexpr std::chrono::milliseconds exitWait(2000);

void waitAtExit()
{
    DeviceConnections::waitForSteps(exitWait);
}

}  // namespace

DeviceConnections::DeviceConnections(const QString& udid)
    : m_udid(udid)
{
    (void)g_opensslKeptAtExit;
    std::lock_guard<std::mutex> lock(steps().mutex);
    steps().owners.insert(this);
}

DeviceConnections::~DeviceConnections()
{
    {
        std::lock_guard<std::mutex> lock(steps().mutex);
        m_ending = true;
        steps().owners.remove(this);
        steps().changed.notify_all();
    }
    if (m_deadline.joinable())
        m_deadline.join();
}

void DeviceConnections::interrupt()
{
    std::lock_guard<std::mutex> lock(steps().mutex);
    interruptLocked();
}

void DeviceConnections::interruptLocked()
{
    m_interrupted = true;
    for (const int fd : qAsConst(m_sockets))
        ::shutdown(fd, SHUT_RDWR);
    steps().changed.notify_all();
}

void DeviceConnections::interruptAfter(std::chrono::milliseconds delay)
{
    std::lock_guard<std::mutex> lock(steps().mutex);
    if (m_interrupted || m_deadline.joinable())
        return;
    m_deadline = std::thread([this, delay] {
        Steps& s = steps();
        std::unique_lock<std::mutex> lock(s.mutex);
        if (!s.changed.wait_for(lock, delay, [this] { return m_interrupted || m_ending; }))
            interruptLocked();
    });
}

bool DeviceConnections::isInterrupted() const
{
    std::lock_guard<std::mutex> lock(steps().mutex);
    return m_interrupted;
}

void DeviceConnections::unplug(const QString& udid)
{
    std::lock_guard<std::mutex> lock(steps().mutex);
    for (DeviceConnections* owner : qAsConst(steps().owners)) {
        if (owner->m_udid != udid || owner->m_interrupted)
            continue;
        owner->m_unplugged = true;
        owner->interruptLocked();
    }
}

bool DeviceConnections::isUnplugged() const
{
    std::lock_guard<std::mutex> lock(steps().mutex);
    return m_unplugged;
}

QString DeviceConnections::lostText()
{
    return QStringLiteral("error code:-10. ")
           + QCoreApplication::translate("backup2tool",
                                         "Connection to device lost. Please Keep your iPhone connected and active.");
}

DeviceConnections::Watch DeviceConnections::watch(const void* client, int layers)
{
    const int found = g_serviceSocket(client, layers);
    const int fd = found < 0 ? -1 : ::fcntl(found, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return Watch();
    std::lock_guard<std::mutex> lock(steps().mutex);
    m_sockets.insert(fd);
    if (m_interrupted)
        ::shutdown(fd, SHUT_RDWR);
    return Watch(this, fd);
}

void DeviceConnections::unwatch(int fd)
{
    {
        std::lock_guard<std::mutex> lock(steps().mutex);
        m_sockets.remove(fd);
    }
    ::close(fd);
}

DeviceConnections::Watch::Watch(Watch&& other) noexcept
    : m_owner(std::exchange(other.m_owner, nullptr)), m_fd(std::exchange(other.m_fd, -1))
{
}

DeviceConnections::Watch& DeviceConnections::Watch::operator=(Watch&& other) noexcept
{
    if (this != &other) {
        reset();
        m_owner = std::exchange(other.m_owner, nullptr);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

DeviceConnections::Watch::~Watch()
{
    reset();
}

void DeviceConnections::Watch::reset()
{
    if (m_owner && m_fd >= 0)
        m_owner->unwatch(m_fd);
    m_owner = nullptr;
    m_fd = -1;
}

bool DeviceConnections::runStep(std::function<void()> step, std::function<void()> releaseIfLeft)
{
    Steps& s = steps();
    std::unique_lock<std::mutex> lock(s.mutex);
    s.changed.wait(lock, [&] { return m_interrupted || !s.left.contains(m_udid); });
    if (m_interrupted)
        return false;
    static std::once_flag exitHook;
    std::call_once(exitHook, [] { std::atexit(waitAtExit); });

    struct State {
        bool done = false;
        bool left = false;
    };
    const auto state = std::make_shared<State>();
    ++s.running;
    std::thread([state, udid = m_udid, step = std::move(step), release = std::move(releaseIfLeft)]() mutable {
        step();
        Steps& s = steps();
        std::unique_lock<std::mutex> lock(s.mutex);
        state->done = true;
        const bool left = state->left;
        s.changed.notify_all();
        // What the step made is freed outside the lock: freeing a client says goodbye to
        // the device, which would hold every interrupt() meanwhile.
        lock.unlock();
        if (left)
            release();
        // Nothing of the step may outlive the count that quitting waits for.
        step = nullptr;
        release = nullptr;
        lock.lock();
        if (left)
            s.left.remove(udid);
        udid = QString();
        --s.running;
        s.changed.notify_all();
    }).detach();

    s.changed.wait(lock, [&] { return state->done || m_interrupted; });
    if (state->done)
        return true;
    state->left = true;
    s.left.insert(m_udid);
    return false;
}

bool DeviceConnections::waitForSteps(std::chrono::milliseconds limit)
{
    Steps& s = steps();
    std::unique_lock<std::mutex> lock(s.mutex);
    return s.changed.wait_for(lock, limit, [&] { return s.running == 0; });
}
