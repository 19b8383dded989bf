#include "device/IOSDevice.h"
#include "platform/iphone/SimContentBuilder.h"
#include "platform/iphone/SimulatedIphone.h"
#include "stores/IOS6MessageDb.h"
#include "tests/support/MessageBoxRecorder.h"
#include "tests/ui/MainWindowFixture.h"
#include "ui/models/TreeNodes.h"
#include "ui/window/DeviceLocale.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QMenuBar>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest/QTest>

#include <memory>

namespace {

class DeviceWindow : public TestWindow {
public:
    using MainWindow::deviceSubscribe;
    using MainWindow::iosDeviceDisconnected;
    using MainWindow::WorkHold;
    // A connected device's node on the database in `folder`, selected.
    _IOSDeviceItemNode* plug(const QString& udid, const QDir& folder)
    {
        QSharedPointer<IOSDevice> device(new IOSDevice);
        device->UDID = udid;
        QSharedPointer<AbsMessageDb> db(new IOS6MessageDb(folder, _CountryInfo(), false));
        _IOSDeviceItemNode* node = treeModel->addIOSDevice(db, device, false);
        db->chats(node->msgData);
        treeModel->listChats(node);
        setCurrent(node);
        QCoreApplication::processEvents();
        return node;
    }
    QStringList devices() const
    {
        QStringList udids;
        for (const AbsTreeItemModel::_ItemNode* child : treeModel->rootDevice()->children)
            udids << static_cast<const _IOSDeviceItemNode*>(child)->device->UDID;
        return udids;
    }
};

struct Devices {
    Home home;
    QDir folder = QDir(home.data("cache").filePath("A"));
    std::unique_ptr<DeviceWindow> window;
    Devices()
    {
        home.fill(folder, {"x", "y"}, 2);
        home.fill(QDir(home.data("virtual_ios").filePath("S")), {"s"});
        window.reset(new DeviceWindow);
    }
};

TEST(MainWindowDevicesTest, UnplugWhileWorkRunsRemovesTheNodeWhenTheOutermostWorkEnds)
{
    MessageBoxRecorder boxes;
    Devices d;
    const QString snapshot = d.window->devices().value(0);
    d.window->plug("A", d.folder);
    const _IOSDeviceItemNode* b = d.window->plug("B", d.folder);
    ASSERT_EQ(d.window->smsModel->messageList().size(), 4);

    d.window->iosDeviceDisconnected(snapshot);  // a snapshot's path never matches
    d.window->iosDeviceDisconnected("unknown");
    EXPECT_EQ(d.window->devices(), QStringList({snapshot, "A", "B"}));
    const _IOSDeviceItemNode* again = nullptr;
    {
        DeviceWindow::WorkHold outer(*d.window);
        {
            DeviceWindow::WorkHold inner(*d.window);
            d.window->iosDeviceDisconnected("B");
            d.window->iosDeviceDisconnected("A");
            d.window->iosDeviceDisconnected("A");  // one node of A: removed once
        }
        EXPECT_EQ(d.window->devices(), QStringList({snapshot, "A", "B"}));
        EXPECT_EQ(d.window->smsModel->messageList().size(), 4);  // the shown records live
        again = d.window->plug("A", d.folder);  // plugged in again meanwhile: stays
        d.window->setCurrent(b);
    }
    EXPECT_EQ(d.window->devices(), QStringList({snapshot, "A"}));
    QCoreApplication::processEvents();
    EXPECT_EQ(d.window->currentSourceNode(), again);  // the view moved off the removed node
    EXPECT_EQ(d.window->smsModel->messageList().size(), again ? again->msgData.messages().size() : -1);

    d.window->iosDeviceDisconnected("A");  // nothing runs: at once
    EXPECT_EQ(d.window->devices(), QStringList({snapshot}));
    EXPECT_TRUE(boxes.boxes.isEmpty());
}

// The source is never its own target, a snapshot is none, and an unplug updates the menu
// without a selection change.
TEST(MainWindowDevicesTest, TransferTargetsFollowPlugAndUnplug)
{
    Devices d;
    QAction* i2i = nullptr;
    for (QAction* action : d.window->ui->menuBar->findChildren<QAction*>())
        i2i = action->text() == "Transfer iPhone Messages to other iPhone" ? action : i2i;
    ASSERT_TRUE(i2i);
    const _IOSDeviceItemNode* a = d.window->plug("A", d.folder);
    EXPECT_FALSE(i2i->isEnabled());
    d.window->plug("B", d.folder);
    EXPECT_EQ(d.window->transferTargets(), QList<_IOSDeviceItemNode*>({const_cast<_IOSDeviceItemNode*>(a)}));
    EXPECT_TRUE(i2i->isEnabled());
    d.window->iosDeviceDisconnected("A");
    EXPECT_TRUE(d.window->transferTargets().isEmpty());
    EXPECT_FALSE(i2i->isEnabled());
}

// A phone found and unplugged during its first backup is told as a lost connection, not
// as no phone at all: the advice for a phone never found shows only while none was.
TEST(MainWindowDevicesTest, TheAdviceForNoPhoneShowsOnlyWhileNoneWasFound)
{
    Home home;
    QTemporaryDir temp;
    SimContentBuilder::write(temp.filePath("d"), SimContentBuilder::typical());
    SimulatedIphone sim;
    sim.exportAddress();
    MessageBoxRecorder boxes;
    DeviceWindow w;
    const auto told = [&](const char* words) {
        return std::count_if(boxes.boxes.begin(), boxes.boxes.end(), [&](const auto& box) { return box.text.contains(words); });
    };
    w.androidUsbTips();
    ASSERT_EQ(told("Failed to Detect Your Phone."), 1);

    std::shared_ptr<SimDevice> d = sim.attach(temp.filePath("d"));
    d->setEnding(SimEnding{SimEnding::Stall, 0, QString()});
    bool unplugged = false;
    QTimer poll;  // fires in the road's own event loops
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!unplugged && !d->requests("mobilebackup2").isEmpty()) {
            unplugged = true;
            sim.detach(d->udid());
        }
    });
    // The advice's timer ending in the road, once the phone is gone.
    QObject::connect(&w.deviceSubscribe, &MobiledeviceSubscribe::kickDevice, [&] { w.androidUsbTips(); });
    poll.start(5);
    ASSERT_TRUE(QTest::qWaitFor([&] { return told("Connection to device lost.") == 1; }, 60000));
    w.androidUsbTips();
    EXPECT_EQ(told("Failed to Detect Your Phone."), 1);
    EXPECT_EQ(boxes.boxes.size(), 2);
}

TEST(MainWindowDevicesTest, CountryCodeOfLocale)
{
    const struct {
        QString locale, code;
    } cases[] = {{"en_GB", "gb"}, {"fr_FR", "fr"}, {"en_US", "us"}, {"de", "de"}, {"", ""}, {"zz", ""}, {"C", ""}};
    for (const auto& c : cases)
        EXPECT_EQ(countryCodeOfLocale(c.locale), c.code) << c.locale.toStdString();
}

}  // namespace
