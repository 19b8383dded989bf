#pragma once

#include "core/plist/PlistCFType.h"
#include "device/link/DeviceConnections.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>

#include <memory>

// The file-system side of a mobilebackup2 run: every effect of the device's messages on
// the computer's files goes through one of these operations. This class is the plain
// folder: it acts directly on the backup root. Paths are relative to the root and begin
// with the device's folder (<UDID>/...); the run has confined them to that folder before
// they get here. Operations returning int give 0 or a QFile error number with a text.
class Backup2ToolHook {
public:
    struct DirItem {
        QString name;
        int type = 1;  // 1 a file (anything but a folder), 2 a folder
        qint64 size = 0;
        QDateTime mtime;
    };

    virtual ~Backup2ToolHook();

    // Once, before the device is contacted; may throw to end the run.
    virtual void beginThrow(QDir root, QString udid);
    // For every message: false ends the run with `code` and `error`.
    virtual bool onHandleMsgContinue(QDir root, QString udid, PlistCFType message, int& code, QString& error);
    virtual QList<DirItem> dirContents(QDir root, QString path);
    virtual void recvFileBegin(QDir root, QString udid, QString backupName, QString deviceName);
    // Opens `file` to keep the upload, or leaves it closed to drop its data.
    virtual int recvFileOpenWrite(QDir root, QString backupName, QFile& file, QString& error);
    virtual void recvFileEnd(QDir root, QString backupName, quint64 bytes);
    virtual int moveFile(QDir root, QString from, QString to, QString& error);
    virtual int removeFile(QDir root, QString path, QString& error);
    virtual int copyFile(QDir root, QString from, QString to, QString& error);
    virtual int mkdir(QDir root, QString path, QString& error);

    // Set by the run: the hook opens its connections to the device through them, so that
    // a cancel of the run ends them too.
    std::shared_ptr<DeviceConnections> connections;
};

// Removes a folder tree. A symbolic link is removed as a link, never followed. Hidden
// entries are left, and with them the folders that hold them.
void rmdir_recursive(const QString& path);
// Copies a file or a folder tree; 0 or a QFile error number with `error`. Links in the
// source are not copied, and a link at a destination is replaced, never written through.
int copy_recursive(const QString& src, const QString& dst, QString& error);
