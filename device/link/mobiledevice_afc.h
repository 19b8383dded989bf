#pragma once

#include "device/link/AfcFile.h"
#include "device/link/AfcFileInfo.h"
#include "device/link/iDevice.h"

#include <QByteArray>
#include <QIODevice>
#include <QList>
#include <QString>
#include <QStringList>

// A small client of the device's AFC service ("com.apple.afc"). Paths are absolute device
// paths. Until startService() succeeds, and after closeService(), every operation fails
// at once without talking to the device. Nothing throws: failures are false, empty
// results or -1. Given a job's connections, an interrupt of the job ends every wait of
// it on the device (the client is watched by them).
class mobiledevice_afc {
public:
    explicit mobiledevice_afc(const QString& udid, std::shared_ptr<DeviceConnections> connections = nullptr);
    ~mobiledevice_afc();
    mobiledevice_afc(const mobiledevice_afc&) = delete;
    mobiledevice_afc& operator=(const mobiledevice_afc&) = delete;

    // Opens the device (with the pairing handshake) and the AFC service. Once per object.
    bool startService();
    // Frees the AFC client; the device connection stays until destruction.
    void closeService();

    // The empty record when the path cannot be read.
    _AfcFileInfo fileInfo(const QString& path);
    // The names of a folder in the device's order; "." and ".." left out with skipDots.
    QStringList ls(const QString& dir, bool skipDots);
    // The information of every entry of `dir` (absolute) that can still be read.
    QList<_AfcFileInfo> ls_finfo(const QString& dir);
    bool mkdir(const QString& path);
    // Removes a file, or a folder with all it holds.
    bool del(const QString& path);
    bool rename(const QString& from, const QString& to);

    bool openFile(const QString& path, afc_file_mode_t mode, AfcFile& file);
    bool readFile(const QString& path, AfcFile& file);
    // Creates the file or truncates it.
    bool writeFile(const QString& path, AfcFile& file);
    bool readWriteFile(const QString& path, AfcFile& file);

    // Copies the whole file into `out` (open for writing). False when the file cannot
    // be opened or read, or `out` refuses bytes; the copy stops there.
    bool readFileContent(const QString& path, QIODevice& out);
    // The file's bytes; empty when it cannot be read whole.
    QByteArray readFileContent(const QString& path);
    // Replaces the file with everything readable from `in`. False when the file cannot
    // be opened or a chunk is not written whole; the copy stops at the first failure.
    bool writeFileContent(const QString& path, QIODevice& in);
    bool writeFileContent(const QString& path, const QByteArray& data);

    iDevice dev;
    afc_client_t afc = nullptr;

private:
    DeviceConnections::Watch afcWatch;
};
