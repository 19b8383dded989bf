// The device roads of the main window: an iPhone plugged in becomes a device node with
// its conversations; unplugged, its node goes. While a command or a road runs (modal
// forms run nested event loops) an unplugged device's node is kept until the outermost
// one ends, so nothing running points into freed records.
#include "ui/window/MainWindow.h"

#include "core/widgets/Tips.h"
#include "device/IOSDevice.h"
#include "ui/models/ItemModelMain.h"
#include "ui/models/TreeNodes.h"

#include <QTimer>

MainWindow::WorkHold::WorkHold(MainWindow& window) : m_window(window)
{
    ++m_window.m_workHolds;
}

MainWindow::WorkHold::~WorkHold()
{
    if (--m_window.m_workHolds > 0)
        return;
    const QStringList kicked = m_window.m_kickedDuringWork;
    m_window.m_kickedDuringWork.clear();
    for (const QString& udid : kicked)
        m_window.removeDeviceNode(udid);
}

void MainWindow::startDeviceWatch()
{
    // Marked before the road runs: its forms run nested event loops that the advice's
    // timer may fire in.
    connect(&deviceSubscribe, &MobiledeviceSubscribe::newDevice, this, [this] { m_phoneFound = true; });
    connect(&deviceSubscribe, &MobiledeviceSubscribe::newDevice, this, &MainWindow::iosDeviceConnected);
    connect(&deviceSubscribe, &MobiledeviceSubscribe::kickDevice, this, &MainWindow::iosDeviceDisconnected);
    if (!deviceSubscribe.start()) {
        Tips::warning(tr("Failed to detect iPhone. Please launch iTunes (Finder if MacOS 10.15 or above) first and "
                         "then re-connect your iPhone. Once your iPhone is visible in iTunes (Finder if MacOS 10.15 "
                         "or above), please restart Quorvallent software."));
    }
    QTimer::singleShot(10000, this, &MainWindow::androidUsbTips);
}

void MainWindow::androidUsbTips()
{
    if (m_phoneFound || deviceSubscribe.deviceCount.loadAcquire() != 0)
        return;
    Tips::info(tr("<b>Failed to Detect Your Phone.</b>") + QStringLiteral("<br/><br/>") +
               tr("For iPhone, please follow these steps:<br/>1. Use your passcode to unlock iPhone.<br/>2. Connect "
                  "your iPhone with another USB port.<br/>3. Exit Quorvallent and then launch iTunes (Finder  if "
                  "MacOS 10.15 or above) to install USB driver."));
}

_IOSDeviceItemNode* MainWindow::deviceNode(const QString& udid) const
{
    for (AbsTreeItemModel::_ItemNode* child : treeModel->rootDevice()->children) {
        if (child->type != ITEMNODE_IPHONE)
            continue;
        auto* node = static_cast<_IOSDeviceItemNode*>(child);
        if (!node->snapshot && node->device && node->device->UDID == udid)
            return node;
    }
    return nullptr;
}

void MainWindow::removeDeviceNode(const QString& udid)
{
    // The tree reports the deselection before the node goes, which empties the list and
    // the view first.
    if (_IOSDeviceItemNode* node = deviceNode(udid))
        treeModel->removeNode(node);
}

void MainWindow::iosDeviceDisconnected(QString devid)
{
    if (m_roadUdids.contains(devid)) {
        m_kickedRoads.insert(devid);
        m_replugRoads.remove(devid);
    }
    if (m_workHolds > 0) {
        // Only nodes that exist now go later: a node that a road adds meanwhile is of
        // the device plugged in again.
        int nodes = 0;
        for (const AbsTreeItemModel::_ItemNode* child : treeModel->rootDevice()->children) {
            const auto* node = static_cast<const _IOSDeviceItemNode*>(child);
            nodes += child->type == ITEMNODE_IPHONE && !node->snapshot && node->device && node->device->UDID == devid;
        }
        if (m_kickedDuringWork.count(devid) < nodes)
            m_kickedDuringWork << devid;
        return;
    }
    removeDeviceNode(devid);
}
