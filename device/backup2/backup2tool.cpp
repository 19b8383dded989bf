#include "device/backup2/backup2tool.h"

#include "core/files/Product.h"
#include "device/backup2/backup2VersionExchange.h"
#include "device/link/iDevice.h"

#include <QDebug>
#include <QFileInfo>
#include <QMutexLocker>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include <poll.h>
#include <sys/socket.h>
#include <stdexcept>

namespace {

const char* const serviceName = "com.apple.mobilebackup2";

[[noreturn]] void fail(const QString& text)
{
    throw std::runtime_error(text.toStdString());
}

// The progress a message carries: item 3 of the transfers and removals, item 2 of an
// upload; 0 for every other message. An integer counts as well as a real.
double progressOf(const QString& name, const PlistCFType& message)
{
    int item = -1;
    if (name == "DLMessageUploadFiles")
        item = 2;
    else if (name == "DLMessageDownloadFiles" || name == "DLMessageMoveFiles" || name == "DLMessageMoveItems"
             || name == "DLMessageRemoveFiles" || name == "DLMessageRemoveItems")
        item = 3;
    if (item < 0)
        return 0;
    const PlistCFType value = message.at(item);
    double real = value.CFNumberDouble(-1);
    if (real < 0)
        real = static_cast<double>(value.CFNumberInt64(0));
    // Whatever the device sends (NaN, infinities, 1e300) stays a percentage.
    return std::isnan(real) ? 0 : std::clamp(real, 0.0, 100.0);
}

PlistCFType restoreOptions(const _backup2tool_req& req)
{
    PlistCFType options = PlistCFType::createCFDictionary();
    const auto flag = [&](const char* key, bool value) { options.put(key, PlistCFType::createCFBoolean(value)); };
    flag("RestoreSystemFiles", req.RestoreSystemFiles);
    flag("RestorePreserveSettings", req.RestorePreserveSettings);
    if (!req.onlyNonDefaultOptions || !req.RestoreShouldReboot)
        flag("RestoreShouldReboot", req.RestoreShouldReboot);
    if (!req.onlyNonDefaultOptions || req.RestoreDontCopyBackup)
        flag("RestoreDontCopyBackup", req.RestoreDontCopyBackup);
    // Items not restored are never removed from the device: a restore must not lose what
    // the backup lacks.
    if (!req.onlyNonDefaultOptions)
        flag("RemoveItemsNotRestored", false);
    if (!req.Password.isEmpty())
        options.put("Password", PlistCFType::createCFString(req.Password));
    return options;
}

}  // namespace

// The connection of one run, released once, in this order, whichever way the run ends.
// Every client is opened through the run's connections and watched by them while held,
// so that a cancel ends whatever the run waits for.
struct backup2tool::Handles {
    explicit Handles(backup2tool& tool)
        : dev(tool.udid, tool.connections)
    {
    }
    iDevice dev;
    lockdownd_service_descriptor_t service = nullptr;
    // Made on dev.device.
    mobilebackup2_client_t client = nullptr;
    DeviceConnections::Watch clientWatch;

    ~Handles() { release(); }
    void release()
    {
        if (service)
            lockdownd_service_descriptor_free(service);
        service = nullptr;
        dev.closeClient();
        if (client)
            mobilebackup2_client_free(client);
        client = nullptr;
        clientWatch = DeviceConnections::Watch();
        if (dev.device)
            idevice_free(dev.device);
        dev.device = nullptr;
    }
};

namespace {

// mobilebackup2_client_new exchanges the DeviceLink versions before it hands out the
// client: a step of the run. The protocol versions are exchanged in the same step, by
// backup2VersionExchange (the library's own exchange frees its Hello twice when the send
// fails). `exchanged` is the result of that exchange.
// `device` is the handle that ran lockdownd's handshake: only a handle that has asked
// the device its version gets a TLS stream of more than TLS 1.0 from libimobiledevice
// 1.3. The step takes it, and hands it back with the client when it ended.
bool newBackupClient(DeviceConnections& connections, const lockdownd_service_descriptor_t service,
                     idevice_t& device, mobilebackup2_client_t& client, int& exchanged)
{
    struct Made {
        std::string identifier;
        lockdownd_service_descriptor service{};
        idevice_t device = nullptr;
        mobilebackup2_client_t client = nullptr;
        int exchanged = MOBILEBACKUP2_E_INVALID_ARG;
        ~Made()
        {
            if (client)
                mobilebackup2_client_free(client);
            if (device)
                idevice_free(device);
        }
    };
    const auto made = std::make_shared<Made>();
    made->identifier = service->identifier ? service->identifier : "";
    made->service = *service;
    made->service.identifier = service->identifier ? &made->identifier[0] : nullptr;
    made->device = std::exchange(device, nullptr);
    const bool ended = connections.runStep(
        [made] {
            // Its result is not tested: a client that was not made fails the exchange.
            mobilebackup2_client_new(made->device, &made->service, &made->client);
            double versions[2] = {2.0, 2.1};
            double remote = 0;
            if (made->client)
                made->exchanged = backup2VersionExchange(made->client, versions, 2, &remote);
        },
        [made] {
            if (made->client)
                ::shutdown(g_serviceSocket(made->client, 4), SHUT_RDWR);
        });
    if (!ended)
        return false;
    device = std::exchange(made->device, nullptr);
    client = std::exchange(made->client, nullptr);
    exchanged = made->exchanged;
    return true;
}

}  // namespace

_backup2tool_req::_backup2tool_req(backup2tool_op op)
    : op(op)
{
}

backup2tool::backup2tool(const QString& udid, const QDir& root, QSharedPointer<Backup2ToolHook> hook, QObject* parent)
    : QObject(parent)
    , udid(udid)
    , root(root)
    , deviceDir(root.absoluteFilePath(udid))
    , hook(std::move(hook))
    , connections(std::make_shared<DeviceConnections>(udid))
{
    if (!this->hook)
        this->hook.reset(new Backup2ToolHook);
    this->hook->connections = connections;
}

backup2tool::~backup2tool() = default;

void backup2tool::cancel()
{
    setCancel();
}

void backup2tool::setCancel()
{
    bool grace;
    {
        QMutexLocker lock(&mutex);
        cancelled = true;
        released.wakeAll();
        grace = listEnded;
    }
    // Whatever the run waits for on the device ends at once instead of after the
    // library's time-out, or never while the device stays silent. After a list of files
    // the device's word is let in first, but only for the grace, whatever of it has
    // begun to arrive: a message begun and never finished ends there too.
    if (grace)
        connections->interruptAfter(std::chrono::milliseconds(verdictGraceMs));
    else
        connections->interrupt();
}

void backup2tool::setListEnded(bool ended)
{
    QMutexLocker lock(&mutex);
    listEnded = ended;
}

void backup2tool::tellIfUnsettled()
{
    if (unsettled && isCancel())
        emit outcomeUnknown();
}

bool backup2tool::awaitNextMessage(mobilebackup2_client_t client)
{
    for (;;) {
        bool stop, ended;
        {
            QMutexLocker lock(&mutex);
            stop = cancelled;
            ended = listEnded;
        }
        // A list of files has ended: the device is waited for in short slices, so that a
        // cancel meanwhile lets its word in until the grace interrupts the connections.
        if (!ended || (stop && connections->isInterrupted()))
            return !stop;
        pollfd socket{g_serviceSocket(client, 4), POLLIN, 0};
        const int ready = socket.fd < 0 ? -1 : ::poll(&socket, 1, 100);
        // A message, the connection's end, or no socket to wait on: the receive tells.
        if (ready != 0)
            return ready > 0 || !stop;
    }
}

void backup2tool::hold()
{
    QMutexLocker lock(&mutex);
    held = true;
}

void backup2tool::release()
{
    QMutexLocker lock(&mutex);
    held = false;
    released.wakeAll();
}

bool backup2tool::stopAtSafePoint()
{
    QMutexLocker lock(&mutex);
    while (held && !cancelled)
        released.wait(&mutex);
    return cancelled;
}

bool backup2tool::isCancel()
{
    QMutexLocker lock(&mutex);
    return cancelled;
}

int backup2tool::innerRunThrow(_backup2tool_req req, QString& error)
{
    m_progress = 0;
    bar.restart();
    filesToSend = fileSent = 0;
    sentInRun = 0;
    toSendInRun = -1;
    deviceFinished = false;
    folderWritten = false;
    restoring = req.op == backup2tool_restore;
    unsettled = false;
    setListEnded(false);
    // A cancel given before the run is kept: the device is not contacted at all.
    if (isCancel())
        return 0;
    // Held for the whole run; a device's folder that is a link ends the run here, before
    // anything is read or written through it. The hook ends its run while it is held.
    struct Closing {
        backup2tool& tool;
        bool whole = false;
        ~Closing()
        {
            using End = Backup2ToolHook::RunEnd;
            tool.hook->endRun(tool.folder, whole ? End::Whole : tool.folderWritten ? End::Mixed : End::Untouched);
            tool.folder.close();
        }
    } closing{*this};
    // Held while open, so that the sweep takes only what no live run of the program writes.
    folder.openThrow(root, udid, false, heldLock);
    // What uploads of a run that did not unwind left goes first; what stays is only space.
    QString leftOver;
    if (!folder.removeTemporaries(leftOver))
        qWarning().noquote() << "backup2tool: temporaries of an earlier run stay in" << folder.displayPath(QString()) << leftOver;
    hook->beginThrow(folder);

    Handles handles(*this);
    iDevice& dev = handles.dev;
    if (!dev.open() && isCancel())
        return 0;
    if (!dev.device)
        fail("backup2tool: No device found. Please restart your iPhone to try again.");
    if (dev.handshakeResult)
        fail(QString("backup2tool: open device failed, return %1. Please restart your iPhone to try again.")
                 .arg(dev.handshakeResult));
    if (req.op == backup2tool_backup && !folder.isOpen())
        folder.openThrow(root, udid, true, heldLock);

    const int started = lockdownd_start_service_with_escrow_bag(dev.client, serviceName, &handles.service);
    dev.closeClient();
    if (started != LOCKDOWN_E_SUCCESS || !handles.service || handles.service->port == 0)
        fail("backup2tool: start service com.apple.mobilebackup2 failed. Please restart your iPhone to try again.");
    int exchanged = 0;
    if (!newBackupClient(*connections, handles.service, dev.device, handles.client, exchanged))
        return 0;
    handles.clientWatch = connections->watch(handles.client, 4);
    lockdownd_service_descriptor_free(handles.service);
    handles.service = nullptr;
    // A link that broke off before the device's answer is a lost connection.
    if (exchanged)
        fail(QString(exchanged == MOBILEBACKUP2_E_MUX_ERROR ? attachAdvice : "")
             + QString("Could not perform backup protocol version exchange, error code %1").arg(exchanged));

    // The last moment at which the device has been asked for nothing.
    if (stopAtSafePoint())
        return 0;
    const QByteArray target = udid.toLatin1();
    int sent;
    if (req.op == backup2tool_backup) {
        sent = mobilebackup2_send_request(handles.client, "Backup", target.constData(), target.constData(), nullptr);
        if (sent == MOBILEBACKUP2_E_BAD_VERSION)
            fail("ERROR: Could not start backup process: backup protocol version mismatch!");
        if (sent == MOBILEBACKUP2_E_REPLY_NOT_OK)
            fail("Please restart your iPhone to try again. ERROR: Could not start backup process: device refused to "
                 "start the backup process.");
        if (sent != MOBILEBACKUP2_E_SUCCESS)
            fail("Please restart your iPhone to try again. ERROR: Could not start backup process: unspecified error "
                 "occurred");
    } else if (req.op == backup2tool_restore) {
        const PlistCFType options = restoreOptions(req);
        sent = mobilebackup2_send_request(handles.client, "Restore", target.constData(), target.constData(),
                                          options.ref());
        if (sent == MOBILEBACKUP2_E_BAD_VERSION)
            fail("ERROR: Could not start restore process: backup protocol version mismatch!");
        if (sent == MOBILEBACKUP2_E_REPLY_NOT_OK)
            fail("ERROR: Could not start restore process: device refused to start the restore process. Please "
                 "restart your iPhone to try again.");
        if (sent != MOBILEBACKUP2_E_SUCCESS)
            fail("ERROR: Could not start restore process: unspecified error occurred. Please restart your iPhone "
                 "to try again.");
    } else {
        fail("backup2tool: invalid op.");
    }
    const int code = messageLoop(handles.client, handles, error);
    // A cancel after the device's own good end keeps the run: what it made is whole.
    if (code != 0 || (isCancel() && !deviceFinished))
        return code;
    // Only the device's own word ends a run well; a backup also needs its finished
    // Status.plist and manifests, as libimobiledevice's backup client requires.
    const QString what = req.op == backup2tool_backup ? tr("backup") : tr("restore");
    if (!deviceFinished) {
        error = tr("The iPhone ended the %1 before it was complete.").arg(what);
        return -10;
    }
    if (req.op == backup2tool_backup && !isFinishedBackup(folder)) {
        error = tr("The iPhone ended the backup without a finished Status.plist and its manifests. Please restart "
                   "your iPhone to try again.");
        return -1;
    }
    closing.whole = true;
    return 0;
}

Backup2ToolHook& backup2tool::writer()
{
    folderWritten = true;
    return *hook;
}

bool backup2tool::isFinishedBackup(const DeviceFolder& folder)
{
    DeviceFolder::Entry entry;
    const auto has = [&](const char* name) { return folder.info(name, entry) && entry.type == 1; };
    QFile status;
    QString error;
    return has("Manifest.plist") && (has("Manifest.db") || has("Manifest.mbdb"))
           && folder.openToRead("Status.plist", status, error) == 0 && status.isOpen()
           && PlistCFType::createCFPropertyList(status.readAll()).get("SnapshotState").CFStringQString()
                  == "finished";
}

bool backup2tool::isFinishedBackup(const QDir& deviceDir)
{
    DeviceFolder folder;
    try {
        folder.openUnlockedThrow(QDir(QFileInfo(deviceDir.absolutePath()).absolutePath()), deviceDir.dirName());
    } catch (const std::exception&) {
        return false;
    }
    return isFinishedBackup(folder);
}

int backup2tool::messageLoop(mobilebackup2_client_t client, Handles& handles, QString& error)
{
    for (;;) {
        if (!awaitNextMessage(client))
            return 0;
        emit update(bar.at(m_progress), "", tr("This may take a few minutes. Please wait..."));

        plist_t node = nullptr;
        char* rawName = nullptr;
        const int received = mobilebackup2_receive_message(client, &node, &rawName);
        if (received != MOBILEBACKUP2_E_RECEIVE_TIMEOUT)
            setListEnded(false);
        // Only a message says what the device did with a list: a connection that ends
        // says nothing.
        if (received == MOBILEBACKUP2_E_SUCCESS)
            unsettled = false;
        const PlistCFType message(node, true);
        const QString name = QString::fromUtf8(rawName ? rawName : "");
        std::free(rawName);
        if (received == MOBILEBACKUP2_E_RECEIVE_TIMEOUT)
            continue;
        if (received != MOBILEBACKUP2_E_SUCCESS)
            fail(QString("ERROR: Could not receive from mobilebackup2 (%1). Please restart your iPhone to try again.")
                     .arg(received));

        const double progress = progressOf(name, message);
        if (progress > 0)
            m_progress = progress;

        int code = 0;
        if (!hook->onHandleMsgContinue(folder, message, code, error))
            return code;

        if (name == "DLMessageDownloadFiles") {
            sendFilesThrow(client, message);
        } else if (name == "DLMessageUploadFiles") {
            recvFilesThrow(client, message);
        } else if (name == "DLMessageGetFreeDiskSpace") {
            // The computer's real free space is never told: 2^40 bytes.
            sendStatus(client, 0, QString(), PlistCFType::createCFNumberInt64(1LL << 40), nullptr);
        } else if (name == "DLContentsOfDirectory") {
            sendDirContentsThrow(client, message);
        } else if (name == "DLMessageCreateDirectory") {
            createDirectory(client, message.at(1).CFStringQString());
        } else if (name == "DLMessageMoveFiles" || name == "DLMessageMoveItems") {
            moveFilesThrow(client, message);
        } else if (name == "DLMessageRemoveFiles" || name == "DLMessageRemoveItems") {
            removeFilesThrow(client, message);
        } else if (name == "DLMessageCopyItem") {
            copyItemThrow(client, message);
        } else if (name == "DLMessageDisconnect") {
            return 0;
        } else if (name == "DLMessageProcessMessage") {
            const PlistCFType result = message.at(1);
            const int errorCode = result.get("ErrorCode").CFNumberInt(0);
            deviceFinished = errorCode == 0;
            error = result.get("ErrorDescription").CFStringQString();
            if (error.isEmpty())
                error = result.get("Content").CFStringQString();
            if (!lastFileError.isEmpty())
                error += ' ' + lastFileError;
            handles.release();
            return errorCode;
        } else if (name == "DLMessagePurgeDiskSpace") {
            error = "Error: DLMessagePurgeDiskSpace(Insufficient free disk space).";
            return -36;
        } else {
            fail(QString("Message can not handle: %1").arg(name.toHtmlEscaped()));
        }
    }
}

void backup2tool::runThrow(_backup2tool_req req)
{
    QString error;
    int code = 0;
    try {
        code = innerRunThrow(req, error);
    } catch (const std::exception& e) {
        // A connection shut down by a cancel fails wherever the run was: still a cancel.
        if (isCancel()) {
            tellIfUnsettled();
            return;
        }
        const QString what = QString::fromUtf8(e.what());
        // A link that broke off (a phone unplugged, locked or restarted) is told in the
        // user's words, wherever the removal of the device stopped the run; the handler's
        // own account goes to the log.
        if (connections->isUnplugged() || what.startsWith(attachAdvice)
            || what.startsWith("ERROR: Could not receive from mobilebackup2")) {
            qWarning().noquote() << "backup2tool: the connection to" << udid << "broke off:" << what;
            fail(DeviceConnections::lostText());
        }
        // A device that could not be reached at all: the reason, without the tool's name.
        const QString unreached = "backup2tool: ";
        if (what.startsWith(unreached))
            fail(what.mid(unreached.size()));
        throw;
    }
    // A step that the removal of the device gave up ends the run without a word.
    if (code == 0 && !deviceFinished && !isCancel() && connections->isUnplugged()) {
        qWarning().noquote() << "backup2tool:" << udid << "was unplugged during a step of the run";
        fail(DeviceConnections::lostText());
    }
    if (code == 0) {
        tellIfUnsettled();
        return;
    }
    error = error.trimmed().toHtmlEscaped();
    if (!error.isEmpty()) {
        if (error.contains("Find My iPhone must be disabled"))
            code = -37;
        else if (error.contains("could not send") || error.contains("could only send") || error.contains("Could not receive"))
            code = -10;
        else if (code == 100 || error.contains("Insufficient free"))
            code = -36;
        else if (error.contains("Failed to move the incomplete restore directory into place at path"))
            error = tr("Please restart your iPhone first.") + "<br/><br/>" + error;
    }
    QString message = QString("error code:%1. ").arg(code);
    if (code == -37)
        message += tr("Please follow %1 to disable \"Find my iPhone\" first and then restart your iPhone to try again.")
                       .arg(g_serverLink(QStringLiteral("/guides/how-to-disable-find-my-iphone.html"), tr("this tutorial")));
    else if (code == -36 && req.op == backup2tool_restore)
        message += tr("Insufficient free disk space on device to back up. Not enough free disk space on your Device.");
    else if (code == -36)
        message += tr("Insufficient free disk space on drive to back up. Not enough free disk space on your computer.");
    else if (code == -10)
        message += tr("Error attaching to device. Please Keep your iPhone connected and active.");
    else if (error.isEmpty())
        message += tr("Please restart your iPhone to try again.");
    if (!error.isEmpty())
        message += "<br/><br/>" + error;
    fail(message);
}

void backup2tool::sendStatus(mobilebackup2_client_t client, int code, const QString& description,
                             const PlistCFType& dict, const char* failure)
{
    const QByteArray text = description.toUtf8();
    const int result = mobilebackup2_send_status_response(client, code, description.isEmpty() ? nullptr : text.constData(),
                                                          dict.ref());
    if (result != MOBILEBACKUP2_E_SUCCESS && failure)
        fail(QString(failure).arg(result));
}
