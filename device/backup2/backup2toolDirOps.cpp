// Listing, moving, removing and copying items of the backup folder at the device's
// request. Every path goes to the hook unchanged once it is known to stay inside the
// device's folder; each handler answers with one status response.
#include "device/backup2/backup2tool.h"

#include <stdexcept>

namespace {

// The device status of a move or copy from the hook's result.
int statusOf(int result)
{
    switch (result) {
    case 0: return 0;
    case 2: return -6;
    case 17: return -7;
    default: return -result;
    }
}

// What a move or copy answers for a path that would leave the device's folder.
const int refusedPath = QFile::PermissionsError;

}  // namespace

void backup2tool::sendDirContentsThrow(mobilebackup2_client_t client, PlistCFType message)
{
    const QString path = message.at(1).CFStringQString();
    if (path.isEmpty())
        throw std::runtime_error("ERROR: Malformed DLContentsOfDirectory message");
    PlistCFType listing = PlistCFType::createCFDictionary();
    const QList<Backup2ToolHook::DirItem> items =
        localPath(path).isEmpty() ? QList<Backup2ToolHook::DirItem>() : hook->dirContents(root, path);
    for (const Backup2ToolHook::DirItem& item : items) {
        PlistCFType entry = PlistCFType::createCFDictionary();
        entry.put("DLFileType", PlistCFType::createCFString(item.type == 2 ? "DLFileTypeDirectory" : "DLFileTypeRegular"));
        entry.put("DLFileSize", PlistCFType::createCFNumberInt64(item.size));
        entry.put("DLFileModificationDate", PlistCFType::createCFDate(item.mtime));
        listing.put(item.name, entry);
    }
    sendStatus(client, 0, QString(), listing, "backup2tool::sendDirContentsThrow, Could not send status response, error %1");
}

void backup2tool::moveFilesThrow(mobilebackup2_client_t client, PlistCFType message)
{
    const PlistCFType moves = message.at(1);
    QString error;
    int last = 0;
    for (const PlistCFType& key : moves.dict_keys()) {
        const QString from = key.CFStringQString();
        const QString to = moves.get(key).CFStringQString();
        if (from.isEmpty() || to.isEmpty())
            continue;
        if (localPath(from).isEmpty() || localPath(to).isEmpty()) {
            error = QString("Refused to move %1 to %2: outside the backup folder.").arg(from, to);
            last = refusedPath;
        } else {
            last = hook->moveFile(root, from, to, error);
        }
        if (last != 0)
            break;
    }
    confinedFolders.clear();
    sendStatus(client, statusOf(last), error, PlistCFType::createCFDictionary(),
               "backup2tool::moveFilesThrow: Could not send status response, error %1.");
}

void backup2tool::removeFilesThrow(mobilebackup2_client_t client, PlistCFType message)
{
    const PlistCFType paths = message.at(1);
    QString error;
    for (int i = 0; i < paths.array_size(); ++i) {
        const QString path = paths.at(i).CFStringQString();
        if (path.isEmpty())
            continue;
        if (localPath(path).isEmpty())
            error = QString("Refused to remove %1: outside the backup folder.").arg(path);
        else
            hook->removeFile(root, path, error);
    }
    confinedFolders.clear();
    sendStatus(client, 0, error, PlistCFType::createCFDictionary(),
               "backup2tool::removeFilesThrow: Could not send status response, error %1.");
}

void backup2tool::copyItemThrow(mobilebackup2_client_t client, PlistCFType message)
{
    const QString from = message.at(1).CFStringQString();
    const QString to = message.at(2).CFStringQString();
    if (from.isEmpty() || to.isEmpty())
        throw std::runtime_error("backup2tool::copyItemThrow: invalid message.");
    QString error;
    int result;
    if (localPath(from).isEmpty() || localPath(to).isEmpty()) {
        error = QString("Refused to copy %1 to %2: outside the backup folder.").arg(from, to);
        result = refusedPath;
    } else {
        result = hook->copyFile(root, from, to, error);
    }
    confinedFolders.clear();
    sendStatus(client, statusOf(result), error, PlistCFType::createCFDictionary(),
               "backup2tool::copyItemThrow: Could not send status response, error %1.");
}
