// Listing, moving, removing and copying items of the backup folder at the device's
// request. The hook gets only the locations localPath() gives; a path that leaves the
// device's folder is refused with an error status. Each handler answers with one status
// response.
#include "device/backup2/backup2tool.h"

#include <stdexcept>

namespace {

// A path that would leave the device's folder: a result no hook gives, and the status
// the device gets for it (its generic failure; -13 would announce a multi-status).
const int refusedPath = 1000;
const int refusedStatus = -1;

// The device status of a move or copy from the hook's result.
int statusOf(int result)
{
    switch (result) {
    case 0: return 0;
    case 2: return -6;
    case 17: return -7;
    case refusedPath: return refusedStatus;
    default: return -result;
    }
}

QString refusal(const char* what, const QString& path)
{
    return QString("Refused to %1 %2: outside the backup folder.").arg(what, path);
}

}  // namespace

void backup2tool::sendDirContentsThrow(mobilebackup2_client_t client, PlistCFType message)
{
    const QString path = message.at(1).CFStringQString();
    if (path.isEmpty())
        throw std::runtime_error("ERROR: Malformed DLContentsOfDirectory message");
    const QString local = localPath(path);
    if (local.isEmpty())
        return sendStatus(client, refusedStatus, refusal("list", path), PlistCFType::createCFDictionary(),
                          "backup2tool::sendDirContentsThrow, Could not send status response, error %1");
    PlistCFType listing = PlistCFType::createCFDictionary();
    for (const Backup2ToolHook::DirItem& item : hook->dirContents(root, local)) {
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
        last = moveOrCopy(from, to, true, error);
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
    int status = 0;
    for (int i = 0; i < paths.array_size(); ++i) {
        const QString path = paths.at(i).CFStringQString();
        if (path.isEmpty())
            continue;
        const QString local = localPath(path);
        if (local.isEmpty() || local == udid) {
            error = refusal("remove", path);
            status = refusedStatus;
        } else {
            hook->removeFile(root, local, error);
        }
    }
    confinedFolders.clear();
    sendStatus(client, status, error, PlistCFType::createCFDictionary(),
               "backup2tool::removeFilesThrow: Could not send status response, error %1.");
}

void backup2tool::copyItemThrow(mobilebackup2_client_t client, PlistCFType message)
{
    const QString from = message.at(1).CFStringQString();
    const QString to = message.at(2).CFStringQString();
    if (from.isEmpty() || to.isEmpty())
        throw std::runtime_error("backup2tool::copyItemThrow: invalid message.");
    QString error;
    const int result = moveOrCopy(from, to, false, error);
    confinedFolders.clear();
    sendStatus(client, statusOf(result), error, PlistCFType::createCFDictionary(),
               "backup2tool::copyItemThrow: Could not send status response, error %1.");
}

int backup2tool::moveOrCopy(const QString& from, const QString& to, bool move, QString& error)
{
    const QString source = localPath(from);
    const QString target = localPath(to);
    // A copy or move of a folder into itself never ends.
    if (source.isEmpty() || target.isEmpty() || within(target, source) || (move && source == udid)) {
        error = refusal(move ? "move" : "copy", from + " to " + to);
        return refusedPath;
    }
    return move ? hook->moveFile(root, source, target, error) : hook->copyFile(root, source, target, error);
}

void backup2tool::createDirectory(mobilebackup2_client_t client, const QString& path)
{
    const QString local = localPath(path);
    if (local.isEmpty())
        return sendStatus(client, refusedStatus, refusal("create", path), PlistCFType(), nullptr);
    QString scratch;
    hook->mkdir(root, local, scratch);
    confinedFolders.clear();
    sendStatus(client, 0, QString(), PlistCFType(), nullptr);
}
