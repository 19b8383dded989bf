#pragma once

#include <QFileDevice>
#include <QString>
#include <QTextStream>

#include <memory>

// One output file of an export. Destroyed without commit() (a cancel or an error), it
// leaves nothing under its path but what was there before.
//
// Replace: written under a temporary name in the file's folder, synced and renamed over
// `path` only by commit(), when whole; for the one file that the user named.
// New: written under `path` itself, which must not exist yet, and removed again when
// not committed; for the files of a folder that the export made, where a rename and a
// sync per file would only cost time.
class ExportFile {
public:
    enum Mode { Replace, New };

    // Opens the file; throws std::runtime_error when it cannot.
    ExportFile(const QString& path, Mode mode);
    ~ExportFile();
    ExportFile(const ExportFile&) = delete;
    ExportFile& operator=(const ExportFile&) = delete;

    // UTF-8 text output, buffered; with `byteOrderMark` the file begins with one.
    QTextStream& text(bool byteOrderMark = false);
    // The file as a device, for writers that produce bytes (PDF).
    QIODevice& device() { return *m_file; }
    // Throws when a write has failed so far (a full disk), so that a long export stops
    // early instead of at the end.
    void checkWritten();
    // Flushes, checks and completes the file under its path; throws on failure.
    void commit();

    QString path() const { return m_path; }

private:
    [[noreturn]] void fail() const;

    QString m_path;
    Mode m_mode;
    std::unique_ptr<QFileDevice> m_file;
    QTextStream m_text;
    bool m_textStarted = false;
    bool m_committed = false;
};
