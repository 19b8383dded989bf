#pragma once

#include <QDir>
#include <QString>

// The new folder that receives a per-conversation export. It never reuses a folder or
// file that is already there: it makes `path` itself when free, else the first free
// "path(n)". Unless keep() was called, the destructor removes the folder with everything
// written into it, so a cancel or an error leaves nothing behind.
class ExportFolder {
public:
    // Throws std::runtime_error when no folder can be made (a missing parent folder, no
    // permission).
    explicit ExportFolder(const QString& path);
    ~ExportFolder();
    ExportFolder(const ExportFolder&) = delete;
    ExportFolder& operator=(const ExportFolder&) = delete;

    const QDir& dir() const { return m_dir; }
    void keep() { m_keep = true; }

private:
    QDir m_dir;
    bool m_keep = false;
};
