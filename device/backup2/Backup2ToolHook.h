#pragma once

#include "core/plist/PlistCFType.h"
#include "device/backup2/DeviceFolder.h"
#include "device/link/DeviceConnections.h"

#include <QFile>
#include <QList>
#include <QString>

#include <memory>

// The file-system side of a mobilebackup2 run: every effect of the device's messages on
// the computer's files goes through one of these operations. This class is the plain
// folder: it acts on the device's folder directly. Each operation gets the folder the run
// holds and paths relative to it ("Snapshot/ab/abcdef", the empty path for the folder
// itself); the folder resolves them inside itself whenever it acts, so no operation can
// reach outside. Operations returning int give 0, DeviceFolder::Refused, or a QFile error
// number with a text.
class Backup2ToolHook {
public:
    using DirItem = DeviceFolder::Entry;

    // How a run ended, for endRun. Whole: the device finished it, and a backup's folder
    // holds a finished backup. Untouched: it ended otherwise before any operation below
    // that writes (an upload begun, a move, removal, copy or new folder) was asked for:
    // the folder is as the run found it. Mixed: it ended otherwise after one was.
    enum class RunEnd { Whole, Untouched, Mixed };

    virtual ~Backup2ToolHook();

    // Once, before the device is contacted; may throw to end the run. The folder is still
    // closed when it does not exist yet.
    virtual void beginThrow(const DeviceFolder& folder);
    // For every message: false ends the run with `code` and `error`.
    virtual bool onHandleMsgContinue(const DeviceFolder& folder, PlistCFType message, int& code, QString& error);
    virtual int dirContents(const DeviceFolder& folder, QString path, QList<DirItem>& items);
    virtual void recvFileBegin(const DeviceFolder& folder, QString path, QString deviceName);
    // Opens `file` to keep the upload, or leaves it closed to drop its data.
    virtual int recvFileOpenWrite(const DeviceFolder& folder, QString path, DeviceFolder::Upload& file, QString& error);
    virtual void recvFileEnd(const DeviceFolder& folder, QString path, quint64 bytes);
    virtual int moveFile(const DeviceFolder& folder, QString from, QString to, QString& error);
    virtual int removeFile(const DeviceFolder& folder, QString path, QString& error);
    virtual int copyFile(const DeviceFolder& folder, QString from, QString to, QString& error);
    virtual int mkdir(const DeviceFolder& folder, QString path, QString& error);
    // Once, as every run ends, the folder still held. Throws nothing.
    virtual void endRun(const DeviceFolder& folder, RunEnd end);

    // Set by the run: the hook opens its connections to the device through them, so that
    // a cancel of the run ends them too.
    std::shared_ptr<DeviceConnections> connections;
};
