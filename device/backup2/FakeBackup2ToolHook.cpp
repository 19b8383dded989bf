#include "device/backup2/FakeBackup2ToolHook.h"

#include "device/link/iDevice.h"

#include <QDebug>
#include <QFileInfo>
#include <QRegularExpression>

#include <libimobiledevice/installation_proxy.h>

#include <stdexcept>

namespace {

// The index is the program's own file: it lies beside the device's folder, where no
// device message reaches it, and is made and opened by the program alone.
const char* const indexSuffix = ".dname.sqlite";
// Where older versions kept it, inside the device's folder: now a file like the device's
// others, never opened.
const char* const formerIndexName = "dname.sqlite";

QString fileNameOf(const QString& path)
{
    return path.section('/', -1);
}

}  // namespace

FakeBackup2ToolHook::FakeBackup2ToolHook()
    : keptNames{"info.plist", "status.plist", "manifest.mbdb", "manifest.mbdx", "manifest.db", "manifest.plist",
                "80fa782261261e54bb73c0253e5b6beefb6a2f39"}
{
}

QString FakeBackup2ToolHook::uuidOf(const QString& text)
{
    static const QRegularExpression pattern("([a-f0-9]{8}-[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{12})",
                                            QRegularExpression::CaseInsensitiveOption);
    return pattern.match(text).captured(1).toUpper();
}

void FakeBackup2ToolHook::openIndexThrow(const DeviceFolder& folder)
{
    QString error;
    if (!index.open(folder.besidePath(indexSuffix), &error))
        throw std::runtime_error(QString("open dname.sqlite failed. %1").arg(error).toStdString());
}

void FakeBackup2ToolHook::beginThrow(const DeviceFolder& folder)
{
    const QString indexPath = folder.besidePath(indexSuffix);
    DirItem found;
    // An index without the manifest in the folder belongs to no usable backup.
    if (!folder.info("Manifest.db", found))
        FakeDNameDb::removeFiles(indexPath);
    const QFileInfo indexFile(indexPath);
    QString error;
    if (indexFile.exists() || indexFile.isSymLink()) {
        // One that cannot be opened (damaged, say) goes: the backup goes on without it,
        // the device sending every file, rather than fail on it run after run beside a
        // backup that a failed run keeps.
        if (!index.open(indexPath, &error)) {
            qWarning().noquote() << "The index" << indexPath << "cannot be opened and is made again:" << error;
            FakeDNameDb::removeFiles(indexPath);
        }
    } else {  // the first run since an older version: its index in the folder goes
        folder.remove(formerIndexName, error);
    }
    readAppuids(folder.udid());
}

void FakeBackup2ToolHook::recvFileBegin(const DeviceFolder& folder, QString path, QString deviceName)
{
    if (!index.isOpen())
        openIndexThrow(folder);
    begunName = path;
    begunIncluded = isFileIncluded(path, deviceName);
    index.insert(fileNameOf(path), deviceName, begunIncluded, QDateTime::currentDateTime());
}

int FakeBackup2ToolHook::recvFileOpenWrite(const DeviceFolder& folder, QString path, DeviceFolder::Upload& file,
                                           QString& error)
{
    // The file just begun was judged with the device's name, which the index now holds.
    const bool included = path == begunName ? begunIncluded : isFileIncluded(path, QString());
    if (included)
        return Backup2ToolHook::recvFileOpenWrite(folder, path, file, error);
    return 0;
}

void FakeBackup2ToolHook::recvFileEnd(const DeviceFolder& folder, QString path, quint64 bytes)
{
    index.update(fileNameOf(path), QDateTime::currentDateTime(), static_cast<qint64>(bytes));
}

int FakeBackup2ToolHook::dirContents(const DeviceFolder& folder, QString path, QList<DirItem>& items)
{
    QString name = fileNameOf(path);
    if (name.compare("Snapshot", Qt::CaseInsensitive) == 0)
        return Backup2ToolHook::dirContents(folder, path, items);
    if (name.size() > 2)
        name.clear();
    const QList<DirItem> indexed = index.items(name);
    if (name.isEmpty()) {
        items = indexed;
        return 0;
    }
    for (const DirItem& item : indexed) {
        const QString itemPath = path + '/' + item.name;
        if (!isFileIncluded(itemPath, QString())) {
            items.append(item);
            continue;
        }
        DirItem onDisk;
        if (folder.info(itemPath, onDisk))
            items.append({item.name, 1, onDisk.size, onDisk.mtime});
    }
    return 0;
}

int FakeBackup2ToolHook::removeFile(const DeviceFolder& folder, QString path, QString& error)
{
    const int removed = Backup2ToolHook::removeFile(folder, path, error);
    const QString name = fileNameOf(path);
    if (removed == 0 && !path.contains("snapshot", Qt::CaseInsensitive) && name.size() >= 3)
        index.remove(name);
    return removed;
}

int FakeBackup2ToolHook::copyFile(const DeviceFolder& folder, QString from, QString to, QString& error)
{
    return 0;
}

int FakeBackup2ToolHook::mkdir(const DeviceFolder& folder, QString path, QString& error)
{
    return 0;
}

void FakeBackup2ToolHook::endRun(const DeviceFolder& folder, RunEnd end)
{
    if (!index.isOpen())
        return;
    // Only the operations that change the folder write the index: an untouched run has
    // nothing to commit, and the index stays that of the backup the folder still holds.
    if (end == RunEnd::Untouched) {
        index.close();
        return;
    }
    const QString indexPath = folder.besidePath(indexSuffix);
    if (end == RunEnd::Whole && index.save())
        return;
    // A mixed run leaves its files beside the last backup's, and its folder is removed
    // (the backup worker does so); what its index committed every commitEvery files
    // cannot be taken back. Without an index the next backup gets every file again.
    if (end == RunEnd::Whole)
        qWarning().noquote() << "The index" << indexPath << "could not be saved; the next backup sends every file";
    index.close();
    FakeDNameDb::removeFiles(indexPath);
}

bool FakeBackup2ToolHook::isFileIncluded(const QString& path, QString deviceName)
{
    const QString name = fileNameOf(path);
    if (keptNames.contains(name.toLower()))
        return true;
    if (deviceName.isEmpty())
        deviceName = index.getDName(name);
    const QString uuid = uuidOf(deviceName);
    if (!includeAll)
        return false;
    return uuid.isEmpty() || !userAppUuids.contains(uuid);
}

void FakeBackup2ToolHook::readAppuids(const QString& udid)
{
    iDevice dev(udid, connections);
    lockdownd_service_descriptor_t service = nullptr;
    if (!dev.open()
        || lockdownd_start_service(dev.client, "com.apple.mobile.installation_proxy", &service) != LOCKDOWN_E_SUCCESS) {
        if (service)
            lockdownd_service_descriptor_free(service);
        return;
    }
    instproxy_client_t client = nullptr;
    const instproxy_error_t made = instproxy_client_new(dev.device, service, &client);
    lockdownd_service_descriptor_free(service);
    if (made != INSTPROXY_E_SUCCESS)
        return;
    DeviceConnections::Watch watched;
    if (connections)
        watched = connections->watch(client, 3);
    plist_t options = instproxy_client_options_new();
    instproxy_client_options_add(options, "ApplicationType", "User", nullptr);
    instproxy_client_options_set_return_attributes(options, "CFBundleIdentifier", "Container", "GroupContainers",
                                                   nullptr);
    plist_t result = nullptr;
    const instproxy_error_t browsed = instproxy_browse(client, options, &result);
    instproxy_client_options_free(options);
    instproxy_client_free(client);
    const PlistCFType apps(result, true);
    if (browsed != INSTPROXY_E_SUCCESS)
        return;
    const auto add = [this](const QString& path) {
        const QString uuid = uuidOf(path);
        if (!uuid.isEmpty())
            userAppUuids.insert(uuid);
    };
    for (int i = 0; i < apps.array_size(); ++i) {
        const PlistCFType app = apps.at(i);
        add(app.get("Container").CFStringQString());
        const PlistCFType groups = app.get("GroupContainers");
        for (const PlistCFType& key : groups.dict_keys())
            add(groups.get(key).CFStringQString());
    }
}
