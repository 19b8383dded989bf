#pragma once

#include "device/backup2/Backup2ToolHook.h"
#include "device/backup2/FakeDNameDb.h"

#include <QSet>
#include <QString>

// The hook of the backup that runs when an iPhone arrives: the device believes it sent
// everything, while only some files are written. Every file is recorded in the index
// "<UDID>.dname.sqlite" beside the device's folder, and the device's listings are
// answered from it. Kept: the backup's own property lists and manifests, and with `includeAll` every
// file that is not data of an application the user installed.
class FakeBackup2ToolHook : public Backup2ToolHook {
public:
    FakeBackup2ToolHook();

    void beginThrow(const DeviceFolder& folder) override;
    int dirContents(const DeviceFolder& folder, QString path, QList<DirItem>& items) override;
    void recvFileBegin(const DeviceFolder& folder, QString path, QString deviceName) override;
    int recvFileOpenWrite(const DeviceFolder& folder, QString path, DeviceFolder::Upload& file, QString& error) override;
    void recvFileEnd(const DeviceFolder& folder, QString path, quint64 bytes) override;
    int removeFile(const DeviceFolder& folder, QString path, QString& error) override;
    int copyFile(const DeviceFolder& folder, QString from, QString to, QString& error) override;
    int mkdir(const DeviceFolder& folder, QString path, QString& error) override;
    // Saves the index of a whole run at once (the next backup, begun while this hook is
    // still there, lists what this one got); an untouched run's index is closed as it
    // was, still the index of the folder it found; a mixed run's goes.
    void endRun(const DeviceFolder& folder, RunEnd end) override;

    // Whether the file at `path` goes to disk. An empty `deviceName` is looked up in the
    // index.
    bool isFileIncluded(const QString& path, QString deviceName);
    // Fills userAppUuids from the device's installation_proxy; silent on failure.
    void readAppuids(const QString& udid);

    // The upper-case UUID in `text`, or an empty text.
    static QString uuidOf(const QString& text);

    bool includeAll = false;
    FakeDNameDb index;
    QSet<QString> keptNames;
    QSet<QString> userAppUuids;

private:
    void openIndexThrow(const DeviceFolder& folder);

    // The file of the last recvFileBegin and whether it is kept.
    QString begunName;
    bool begunIncluded = false;
};
