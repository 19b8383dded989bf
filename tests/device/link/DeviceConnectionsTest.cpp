#include "device/link/DeviceConnections.h"
#include "device/link/iDevice.h"
#include "device/link/mobiledevice_afc.h"

#include "tests/device/link/SimPhone.h"

#include <gtest/gtest.h>

#include <libimobiledevice/installation_proxy.h>
#include <libimobiledevice/mobilebackup2.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <functional>
#include <future>
#include <thread>

namespace {

// The address a socket is connected to, as "host:port".
QString peerOf(int fd)
{
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0 || peer.sin_family != AF_INET)
        return QString();
    char host[INET_ADDRSTRLEN] = "";
    ::inet_ntop(AF_INET, &peer.sin_addr, host, sizeof host);
    return QString("%1:%2").arg(host).arg(ntohs(peer.sin_port));
}

// A service client made with `make` (a client_new function of the library), as a pointer.
template <class Client, class Make>
std::function<void*(lockdownd_service_descriptor_t)> maker(idevice_t device, Make make)
{
    return [device, make](lockdownd_service_descriptor_t service) {
        Client client = nullptr;
        make(device, service, &client);
        return static_cast<void*>(client);
    };
}

}  // namespace

// The socket found under each kind of client through the library's own structures is
// that client's connection: a connection to usbmuxd's address whose shutdown fails the
// client's next request, and only that client's (the lockdownd client under a service
// goes on). A library whose structures changed fails here instead of having a cancel
// shut down some other descriptor.
TEST(DeviceConnections, TheSocketFoundUnderAClientIsItsOwn)
{
    SimPhone phone;
    const QString usbmuxd = qEnvironmentVariable("USBMUXD_SOCKET_ADDRESS");
    iDevice dev(phone.udid());
    ASSERT_TRUE(dev.open());
    const auto lockdownWorks = [&] {
        plist_t value = nullptr;
        const bool works = lockdownd_get_value(dev.client, nullptr, "DeviceName", &value) == LOCKDOWN_E_SUCCESS;
        plist_free(value);
        return works;
    };
    // A service client made on a started service: the client, its request, its freeing.
    struct Kind {
        const char* service;
        int layers;
        std::function<void*(lockdownd_service_descriptor_t)> make;
        std::function<bool(void*)> request;
        std::function<void(void*)> free;
    };
    const Kind kinds[] = {
        {"com.apple.afc", 2,
         maker<afc_client_t>(dev.device, afc_client_new),
         [](void* c) {
             char** info = nullptr;
             const bool ok = afc_get_device_info(static_cast<afc_client_t>(c), &info) == AFC_E_SUCCESS;
             afc_dictionary_free(info);
             return ok;
         },
         [](void* c) { afc_client_free(static_cast<afc_client_t>(c)); }},
        {"com.apple.mobile.installation_proxy", 3,
         maker<instproxy_client_t>(dev.device, instproxy_client_new),
         [](void* c) {
             plist_t apps = nullptr;
             const bool ok = instproxy_browse(static_cast<instproxy_client_t>(c), nullptr, &apps) == INSTPROXY_E_SUCCESS;
             plist_free(apps);
             return ok;
         },
         [](void* c) { instproxy_client_free(static_cast<instproxy_client_t>(c)); }},
        {"com.apple.mobilebackup2", 4,
         maker<mobilebackup2_client_t>(dev.device, mobilebackup2_client_new),
         [](void* c) {
             // (Not the version exchange: it frees its message twice when the send fails.)
             plist_t message = nullptr;
             char* name = nullptr;
             const bool ok = mobilebackup2_receive_message(static_cast<mobilebackup2_client_t>(c), &message, &name)
                             == MOBILEBACKUP2_E_SUCCESS;
             plist_free(message);
             free(name);
             return ok;
         },
         [](void* c) { mobilebackup2_client_free(static_cast<mobilebackup2_client_t>(c)); }},
    };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.service);
        lockdownd_service_descriptor_t service = nullptr;
        ASSERT_EQ(lockdownd_start_service(dev.client, kind.service, &service), LOCKDOWN_E_SUCCESS);
        void* client = kind.make(service);
        lockdownd_service_descriptor_free(service);
        ASSERT_TRUE(client);
        const int fd = g_serviceSocket(client, kind.layers);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(peerOf(fd), usbmuxd);
        ::shutdown(fd, SHUT_RDWR);
        EXPECT_FALSE(kind.request(client));
        EXPECT_TRUE(lockdownWorks());
        kind.free(client);
    }

    // And lockdownd's own client.
    const int fd = g_serviceSocket(dev.client, 3);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(peerOf(fd), usbmuxd);
    ::shutdown(fd, SHUT_RDWR);
    EXPECT_FALSE(lockdownWorks());
}

// A step that runs until it is released, on the device of `connections`, interrupted
// once it runs: the step is left behind. `left` counts its release.
struct LeftStep {
    LeftStep(DeviceConnections& connections, std::atomic<int>& left)
    {
        std::promise<void> running;
        auto runs = running.get_future();
        std::shared_future<void> until = released.get_future().share();
        auto& started = running;
        auto ended = std::async(std::launch::async, [&, until] {
            return connections.runStep([&started, until] { started.set_value(); until.wait(); }, [&left] { ++left; });
        });
        runs.wait();
        connections.interrupt();
        wasLeft = !ended.get();
    }
    std::promise<void> released;
    bool wasLeft = false;
};

// A step left behind by an interrupt holds its device: the next step for that device
// starts only once it has ended (or is given up by its own interrupt), another device's
// at once.
TEST(DeviceConnections, ADeviceHasOneStepLeftBehindAtATime)
{
    std::atomic<int> left{0};
    DeviceConnections first("A");
    LeftStep step(first, left);
    EXPECT_TRUE(step.wasLeft);

    DeviceConnections other("B");
    EXPECT_TRUE(other.runStep([] {}, [] {}));

    DeviceConnections same("A");
    std::atomic<bool> started{false};
    auto waiting = std::async(std::launch::async, [&] { return same.runStep([&] { started = true; }, [] {}); });
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    EXPECT_FALSE(started);
    step.released.set_value();
    EXPECT_TRUE(waiting.get());
    EXPECT_TRUE(started);
    EXPECT_EQ(left, 1);

    // Given up while it waits: the step never runs.
    DeviceConnections again("A");
    LeftStep step2(again, left);
    DeviceConnections givenUp("A");
    givenUp.interrupt();
    std::atomic<bool> ran{false};
    EXPECT_FALSE(givenUp.runStep([&] { ran = true; }, [] {}));
    step2.released.set_value();
    EXPECT_TRUE(DeviceConnections::waitForSteps(std::chrono::seconds(10)));
    EXPECT_FALSE(ran);
    EXPECT_EQ(left, 2);
}

// A handshake that an interrupt left behind and that then ends on a phone gone silent is
// shut down: its step ends at once instead of saying goodbye into the silence for the
// library's time-out.
TEST(DeviceConnections, AHandshakeLeftBehindIsShutDown)
{
    SimPhone phone;
    ASSERT_TRUE(iDevice(phone.udid()).open());  // paired: the handshake is QueryType, GetValue, StartSession
    phone.device->clearRequests();
    phone.device->delayAnswers("lockdownd", 200);
    phone.device->stallServiceFrom("lockdownd", 4);
    auto connections = std::make_shared<DeviceConnections>(phone.udid());
    iDevice dev(phone.udid(), connections);
    auto opened = std::async(std::launch::async, [&] { return dev.open(); });
    while (phone.device->requests("lockdownd").isEmpty())
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    connections->interrupt();
    EXPECT_FALSE(opened.get());
    while (phone.device->requests("lockdownd").size() < 3)  // the handshake goes on to its end
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_TRUE(DeviceConnections::waitForSteps(std::chrono::seconds(10)));
    EXPECT_EQ(phone.device->requests("lockdownd").value(2).name, "StartSession");
    phone.device->stallService("lockdownd", false);
    phone.device->dropConnections();
}

// What a step made is freed outside the lock that every job shares: freeing a client says
// goodbye to the device, and meanwhile any job can still be interrupted.
TEST(DeviceConnections, AStepsHandlesAreFreedOutsideTheCommonLock)
{
    std::promise<void> freeing, mayFree;
    struct Handles {
        Handles(std::promise<void>& freeing, std::shared_future<void> mayFree) : freeing(freeing), mayFree(mayFree) {}
        std::promise<void>& freeing;
        std::shared_future<void> mayFree;
        ~Handles()
        {
            freeing.set_value();
            mayFree.wait_for(std::chrono::seconds(10));
        }
    };
    auto handles = std::make_shared<Handles>(freeing, mayFree.get_future().share());
    DeviceConnections job("A");
    auto ran = std::async(std::launch::async, [&job, handles = std::move(handles)]() mutable {
        return job.runStep([handles = std::move(handles)] {}, [] {});
    });
    freeing.get_future().wait();
    DeviceConnections other("B");
    auto interrupted = std::async(std::launch::async, [&] { other.interrupt(); });
    EXPECT_EQ(interrupted.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    mayFree.set_value();
    EXPECT_TRUE(ran.get());
    EXPECT_TRUE(DeviceConnections::waitForSteps(std::chrono::seconds(10)));
}
