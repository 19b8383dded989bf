#pragma once

#include <QByteArray>
#include <QDir>
#include <QString>

// Rollback journals crafted as a file from outside may hold them.
namespace testjournal {

// How the journal begins: its first byte 1 and nothing else of a header; the magic with a
// page size of 0; or a whole header (4,096-byte pages, no records) that says the file
// held `dbPages` pages before the change.
enum class Form { FirstByte, MagicNoPageSize, WholeHeader };
constexpr Form kForms[] = {Form::FirstByte, Form::MagicNoPageSize, Form::WholeHeader};
const char* formName(Form form);

// A journal of `form` whose end names `other` as the other journal of a change to
// several files, as SQLite writes that name: the name, its length, its checksum and the
// magic.
QByteArray namingJournal(Form form, const QByteArray& other, quint32 dbPages = 1);

// A whole header of 512 bytes, no records, stating `dbPages` pages of `pageSize` bytes
// before the change.
QByteArray journalHeader(quint32 dbPages, quint32 pageSize);

// What the user reads of a file (`described`: "The database /a/b.db") beside which such
// a journal lies.
QString refusal(const QString& described);

// The working folder, from which SQLite takes a journal's name that is not a full path,
// for the scope of the object.
struct WorkingFolder {
    explicit WorkingFolder(const QString& folder) { QDir::setCurrent(folder); }
    ~WorkingFolder() { QDir::setCurrent(was); }
    const QString was = QDir::currentPath();
};

// Writes `bytes` to `path`; false when it cannot.
bool writeBytes(const QString& path, const QByteArray& bytes);

}  // namespace testjournal
