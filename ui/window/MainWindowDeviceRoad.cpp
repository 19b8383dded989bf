// The road of a plugged-in iPhone to a device node: trust, identity, a backup into the
// temporary backup area, the message files cached from it, the node with its
// conversations. Every step that waits (boxes, forms, the password dialog) runs a nested
// event loop, so the device may be unplugged or announced again meanwhile.
#include "ui/window/MainWindow.h"

#include "core/country/CountryLibDb.h"
#include "core/files/LeftOutFiles.h"
#include "core/plist/PlistCFType.h"
#include "core/widgets/ProgressForm.h"
#include "core/widgets/Tips.h"
#include "device/IOSDevice.h"
#include "device/IosBackupTemp.h"
#include "device/link/mobiledevice_pair.h"
#include "device/workers/IOSDeviceConnectThread.h"
#include "device/workers/IOSMobileBackupThread.h"
#include "itunes/BackupManifest.h"
#include "ui/models/ItemModelMain.h"
#include "ui/models/TreeNodes.h"
#include "ui/window/CachedMessageDb.h"
#include "ui/window/DeviceLocale.h"
#include "ui/window/RunWorker.h"

#include <QSharedPointer>
#include <QtDebug>

#include <exception>

MainWindow::DeviceWork::DeviceWork(MainWindow& window, const QString& udid) : m_window(window), m_udid(udid)
{
    m_window.m_roadUdids.insert(udid);
}

MainWindow::DeviceWork::~DeviceWork()
{
    m_window.m_roadUdids.remove(m_udid);
    m_window.m_kickedRoads.remove(m_udid);
    // At once, not queued: an unplug that is already waiting must reach the new road.
    if (m_window.m_replugRoads.remove(m_udid))
        m_window.iosDeviceConnected(m_udid);
}

void MainWindow::iosDeviceConnected(QString devid)
{
    if (m_roadUdids.contains(devid)) {
        // One road per device, and none while a transfer uses its folder: a second one
        // would back up into the same folder and add a second node. A device unplugged
        // and plugged in again meanwhile gets a new road once this work has ended
        // (without a node from this road, since it was unplugged).
        if (m_kickedRoads.contains(devid))
            m_replugRoads.insert(devid);
        return;
    }
    const DeviceWork work(*this, devid);
    const WorkHold hold(*this);
    runDeviceRoad(devid);
}

bool MainWindow::backUpDevice(const QSharedPointer<IOSDevice>& device)
{
    // Only the files outside the containers of the user's own apps reach the disk.
    ProgressForm form(QString(), this);
    IOSMobileBackupThread backup(true, device, true, QStringLiteral("sys"), form, this);
    // A step of the road and of the transfer: a backup that the device ended under a
    // confirmed cancel is kept (the next one sends only what changed), but the cancel
    // holds: no node, no transfer.
    return runStep(form, backup);
}

void MainWindow::runDeviceRoad(const QString& devid)
{
    const auto unplugged = [this, &devid] { return m_kickedRoads.contains(devid); };
    try {
        QSharedPointer<IOSDevice> device(new IOSDevice);
        PlistCFType values;
        QString locale;
        {
            // Trust and identity are asked under a form that can cancel a silent phone.
            mobiledevice_pair pairing(devid);
            for (;;) {
                ProgressForm connectForm(QString(), this);
                IOSDeviceConnectThread connecting(pairing, connectForm, this);
                if (!runStep(connectForm, connecting) || unplugged())
                    return;
                if (connecting.paired) {
                    values = connecting.values;
                    locale = connecting.locale;
                    break;
                }
                // After "Don't Trust" the prompt says so, instead of asking the first time again.
                const QString ask = pairing.refusal.isEmpty()
                    ? tr("You need to allow this computer to access data on your iPhone. Please choose "
                         "<b>\"Trust\"</b> option on your iPhone screen and then click the \"Retry\" button below.")
                    : pairing.refusal;
                const int answer =
                    g_showMessageBox(QMessageBox::Warning, ask + " <br/><br/><img src=\":res/trust_iphone.png\"/>",
                                     QMessageBox::Abort | QMessageBox::Retry, true);
                if (answer == QMessageBox::Abort) {
                    Tips::error(pairing.error);
                    return;
                }
                if (unplugged())
                    return;
            }
        }

        device->UDID = devid;
        device->DeviceName = values.get(QStringLiteral("DeviceName")).CFStringQString();
        device->ProductVersion = values.get(QStringLiteral("ProductVersion")).CFStringQString();
        device->ProductType = values.get(QStringLiteral("ProductType")).CFStringQString();
        device->Country = countryCodeOfLocale(locale);

        if (!device->checkiTunesBackupSettings(true, false))
            return;

        // A transfer that a crash left undecided is settled before the backup builds on
        // the folder: the folder must hold what the device holds.
        if (!settleUnfinishedTransfer(*device))
            return;

        if (!backUpDevice(device) || unplugged())
            return;

        // The backup folder is root() + the UDID; a fresh record has no password yet, so an
        // encrypted backup asks for it.
        const QSharedPointer<BackupManifest> manifest = openDeviceBackup(*device);
        LeftOutFiles leftOut;
        if (!manifest || unplugged() || !cacheITunesBackup(*manifest, device->cacheDir().absolutePath(), &leftOut)
            || unplugged())
            return;

        CountryLibDb countries{QString()};
        const QSharedPointer<AbsMessageDb> db =
            openCachedMessageDb(device->cacheDir(), countries.infoByCode(device->Country, nullptr), true);
        _IOSDeviceItemNode* node = treeModel->addIOSDevice(db, device, false);
        node->leftOut = leftOut;
        db->chats(node->msgData);
        treeModel->listChats(node);
        iniShowDSNode(node);
    } catch (const std::exception& e) {
        qWarning() << e.what();
        Tips::error(QString::fromUtf8(e.what()));
    }
}
