#include "device/link/MobiledeviceSubscribe.h"

#include "tests/device/link/SimPhone.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <QtTest/QTest>

TEST(MobiledeviceSubscribe, ReportsUsbArrivalsAndRemovalsOnTheGuiThread)
{
    SimPhone phone;
    SimContentSpec second;
    second.udid = "00008030-00112233445566AA";
    QTemporaryDir secondDir;
    SimContentBuilder::writeProfile(secondDir.path(), second);
    phone.sim.attach(secondDir.path());

    MobiledeviceSubscribe watcher;
    QObject receiver;
    QStringList added, kicked;
    bool offGuiThread = false;
    QObject::connect(&watcher, &MobiledeviceSubscribe::newDevice, &receiver, [&](QString udid) {
        added << udid;
        offGuiThread |= QThread::currentThread() != QCoreApplication::instance()->thread();
    }, Qt::DirectConnection);
    QObject::connect(&watcher, &MobiledeviceSubscribe::kickDevice, &receiver, [&](QString udid) {
        kicked << udid;
        offGuiThread |= QThread::currentThread() != QCoreApplication::instance()->thread();
    }, Qt::DirectConnection);
    ASSERT_TRUE(watcher.start());
    EXPECT_TRUE(QTest::qWaitFor([&] { return added.size() == 2; }, 5000));
    EXPECT_EQ(watcher.deviceCount.loadAcquire(), 2);

    // A device seen over the network and a paired event change nothing; the events come
    // in order, so they have been seen when the removal arrives.
    SimContentSpec network;
    network.udid = "00008030-00112233445566BB";
    QTemporaryDir networkDir;
    SimContentBuilder::writeProfile(networkDir.path(), network);
    phone.sim.attach(networkDir.path(), true);
    phone.sim.announcePaired(phone.udid());
    phone.sim.detach(phone.udid());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !kicked.isEmpty(); }, 5000));
    QCoreApplication::processEvents();

    EXPECT_EQ(kicked, QStringList{phone.udid()});
    added.sort();
    EXPECT_EQ(added, (QStringList{phone.udid(), second.udid}));
    EXPECT_EQ(watcher.deviceCount.loadAcquire(), 1);
    EXPECT_FALSE(offGuiThread);
}
