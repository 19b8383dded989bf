#include "device/link/MobiledeviceSubscribe.h"
#include "device/link/mobiledevice_pair.h"
#include "device/workers/IOSDeviceConnectThread.h"
#include "device/workers/IOSMobileRestoreThread.h"
#include "tests/device/workers/SilentPhone.h"

#include <QSignalSpy>
#include <QTemporaryDir>

// A phone unplugged while its link hangs (it neither reads nor closes; only its removal
// is told) ends the job at once with the lost connection, wherever the job waits: on a
// watched connection or in a step of its own (pairing, handshake, version exchange).
TEST(UnpluggedJob, EndsWithTheLostConnectionWhereverItsLinkHangs)
{
    // The service silent from its `from`-th request; none: the phone holds the request.
    for (const auto& [pairs, service, from] : {std::make_tuple(false, "", 0), {false, "mobilebackup2", 1},
                                               {false, "lockdownd", 2}, {true, "lockdownd", 2}}) {
        SCOPED_TRACE(service);
        const SimContentSpec spec = SimContentBuilder::typical();
        SimPhone phone(spec, !pairs);
        MobiledeviceSubscribe watcher;
        QSignalSpy added(&watcher, &MobiledeviceSubscribe::newDevice);
        ASSERT_TRUE(watcher.start() && QTest::qWaitFor([&] { return added.count() == 1; }, 5000));
        QTemporaryDir root;
        phone.writeChangedBackup(spec, root.path());
        auto device = QSharedPointer<IOSDevice>::create();
        device->UDID = phone.udid();
        mobiledevice_pair pairing(phone.udid());
        ProgressForm form(QString(), nullptr);
        std::unique_ptr<QThread> worker(pairs ? static_cast<QThread*>(new IOSDeviceConnectThread(pairing, form, nullptr))
                                              : new IOSMobileRestoreThread(false, device, QDir(root.path()), true, form, nullptr));
        *service ? phone.device->stallServiceFrom(service, from) : phone.device->contentMutex().lock();
        const auto silent = [&, lockdownd = QString(service) == "lockdownd", from = from] {
            return lockdownd ? lockdowndRequests(*phone.device) == from : !phone.device->requests("mobilebackup2").isEmpty();
        };
        MessageBoxRecorder boxes;
        worker->start();
        EXPECT_TRUE(QTest::qWaitFor(silent, 30000));
        QTest::qWait(300);
        phone.sim.detach(phone.udid(), false);
        EXPECT_TRUE(worker->wait(10000));
        form.waitForThread(*worker, true);
        EXPECT_TRUE(boxes.boxes.value(0).text.contains("Connection to device lost.")) << boxes.boxes.value(0).text.toStdString();
        *service ? phone.device->stallService(service, false) : phone.device->contentMutex().unlock();
        phone.device->dropConnections();
        EXPECT_TRUE(DeviceConnections::waitForSteps(std::chrono::seconds(30)));
    }
}
