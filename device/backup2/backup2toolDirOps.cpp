// Listing, moving, removing and copying items of the backup folder at the device's
// request. The hook gets the paths below the device's folder that the device's paths
// name; a path that leaves the folder, or that would change the folder itself, is
// refused with an error status, whether its text says so or the folder finds it out when
// it resolves the path. Each handler answers with one status response.
#include "device/backup2/backup2tool.h"

#include <stdexcept>

namespace {

// The status the device gets for a refused path (its generic failure; -13 would
// announce a multi-status).
const int refusedStatus = -1;

// The device status of a move or copy from the hook's result.
int statusOf(int result)
{
    switch (result) {
    case 0: return 0;
    case 2: return -6;
    case 17: return -7;
    case DeviceFolder::Refused: return refusedStatus;
    default: return -result;
    }
}

QString refusal(const char* what, const QString& path)
{
    return QString("Refused to %1 %2: not inside the device's backup folder.").arg(what, path);
}

}  // namespace

void backup2tool::sendDirContentsThrow(mobilebackup2_client_t client, PlistCFType message)
{
    const QString path = message.at(1).CFStringQString();
    if (path.isEmpty())
        throw std::runtime_error("ERROR: Malformed DLContentsOfDirectory message");
    const char* const failure = "backup2tool::sendDirContentsThrow, Could not send status response, error %1";
    QString local;
    QList<Backup2ToolHook::DirItem> items;
    if (!folder.relativeOf(path, true, local) || hook->dirContents(folder, local, items) == DeviceFolder::Refused)
        return sendStatus(client, refusedStatus, refusal("list", path), PlistCFType::createCFDictionary(), failure);
    PlistCFType listing = PlistCFType::createCFDictionary();
    for (const Backup2ToolHook::DirItem& item : items) {
        PlistCFType entry = PlistCFType::createCFDictionary();
        entry.put("DLFileType", PlistCFType::createCFString(item.type == 2 ? "DLFileTypeDirectory" : "DLFileTypeRegular"));
        entry.put("DLFileSize", PlistCFType::createCFNumberInt64(item.size));
        entry.put("DLFileModificationDate", PlistCFType::createCFDate(item.mtime));
        listing.put(item.name, entry);
    }
    sendStatus(client, 0, QString(), listing, failure);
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
        QString local, reason;
        const int result = folder.relativeOf(path, false, local) ? writer().removeFile(folder, local, reason)
                                                                 : DeviceFolder::Refused;
        if (result == DeviceFolder::Refused) {
            error = refusal("remove", path);
            status = refusedStatus;
        } else if (result != 0) {
            error = QString("Could not remove %1: %2").arg(path, reason);
            status = statusOf(result);
        }
    }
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
    sendStatus(client, statusOf(result), error, PlistCFType::createCFDictionary(),
               "backup2tool::copyItemThrow: Could not send status response, error %1.");
}

int backup2tool::moveOrCopy(const QString& from, const QString& to, bool move, QString& error)
{
    QString source, target;
    int result = DeviceFolder::Refused;
    if (folder.relativeOf(from, false, source) && folder.relativeOf(to, false, target))
        result = move ? writer().moveFile(folder, source, target, error) : writer().copyFile(folder, source, target, error);
    if (result == DeviceFolder::Refused)
        error = refusal(move ? "move" : "copy", from + " to " + to);
    return result;
}

void backup2tool::createDirectory(mobilebackup2_client_t client, const QString& path)
{
    QString local, scratch;
    if (!folder.relativeOf(path, false, local) || writer().mkdir(folder, local, scratch) == DeviceFolder::Refused)
        return sendStatus(client, refusedStatus, refusal("create", path), PlistCFType(), nullptr);
    sendStatus(client, 0, QString(), PlistCFType(), nullptr);
}
