#include "device/backup2/Backup2ToolHook.h"

Backup2ToolHook::~Backup2ToolHook() = default;

void Backup2ToolHook::beginThrow(const DeviceFolder& folder) {}

bool Backup2ToolHook::onHandleMsgContinue(const DeviceFolder& folder, PlistCFType message, int& code, QString& error)
{
    return true;
}

int Backup2ToolHook::dirContents(const DeviceFolder& folder, QString path, QList<DirItem>& items)
{
    return folder.list(path, items);
}

void Backup2ToolHook::recvFileBegin(const DeviceFolder& folder, QString path, QString deviceName) {}

int Backup2ToolHook::recvFileOpenWrite(const DeviceFolder& folder, QString path, DeviceFolder::Upload& file,
                                       QString& error)
{
    return folder.openToWrite(path, file, error);
}

void Backup2ToolHook::recvFileEnd(const DeviceFolder& folder, QString path, quint64 bytes) {}

int Backup2ToolHook::moveFile(const DeviceFolder& folder, QString from, QString to, QString& error)
{
    return folder.move(from, to, error);
}

int Backup2ToolHook::removeFile(const DeviceFolder& folder, QString path, QString& error)
{
    return folder.remove(path, error);
}

int Backup2ToolHook::copyFile(const DeviceFolder& folder, QString from, QString to, QString& error)
{
    return folder.copy(from, to, error);
}

void Backup2ToolHook::endRun(const DeviceFolder& folder, RunEnd end) {}

int Backup2ToolHook::mkdir(const DeviceFolder& folder, QString path, QString& error)
{
    return folder.makeFolder(path);
}
