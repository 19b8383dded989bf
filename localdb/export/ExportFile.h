#pragma once

#include <QSaveFile>
#include <QString>
#include <QTextStream>

// One output file of an export, written under a temporary name in its folder and
// renamed over `path` only by commit(), when whole. Destroyed without commit() (a cancel
// or an error), it removes the temporary file and leaves whatever was at `path` as it was.
class ExportFile {
public:
    // Opens the temporary file; throws std::runtime_error when it cannot.
    explicit ExportFile(const QString& path);
    ExportFile(const ExportFile&) = delete;
    ExportFile& operator=(const ExportFile&) = delete;

    // UTF-8 text output, buffered; with `byteOrderMark` the file begins with one.
    QTextStream& text(bool byteOrderMark = false);
    // The file as a device, for writers that produce bytes (PDF).
    QIODevice& device() { return m_file; }
    // Throws when a write has failed so far (a full disk), so that a long export stops
    // early instead of at the end.
    void checkWritten();
    // Flushes, checks and renames the file to its path; throws on failure.
    void commit();

    QString path() const { return m_path; }

private:
    [[noreturn]] void fail() const;

    QString m_path;
    QSaveFile m_file;
    QTextStream m_text;
    bool m_textStarted = false;
};
