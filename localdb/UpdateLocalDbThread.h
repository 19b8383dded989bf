#pragma once

#include <QDir>
#include <QStringList>
#include <QThread>

class ProgressForm;

// Converts the local databases that are still a single file "mms.db" into the current
// layout. A folder of "local_databases" or of "data" (in the data folder) holding an
// "mms.db" that is a message database the stores read (the iOS 6 or the iOS 5 layout)
// gets its messages written into the sms.db of a local database (the folder itself, or
// for a folder of "data" a new local database of its name, "name(n)" when taken), the
// attachment files copied beside, and the old file renamed "mms.db-bak", unchanged. A
// conversion that fails leaves every file as it was. Any other "mms.db" is left alone
// and reported once; a small state file in the data folder remembers it by path, size
// and time, and later runs only log it.
class UpdateLocalDbThread : public QThread {
    Q_OBJECT
public:
    UpdateLocalDbThread(ProgressForm& form, QObject* parent = nullptr);

    // The folders whose "mms.db" waits for conversion: those of "local_databases", then
    // those of "data", without the ones already reported as not convertible (logged).
    static QStringList pendingFolders();

protected:
    void run() override;

private:
    // The layout of `path`: 6 or 5, 0 when it is no message database the stores read.
    static int messageDbKind(const QString& path);
    // Converts one folder; throws, with every file as it was, on failure.
    void convertFolder(const QString& folder, int kind);
    static QDir targetFolder(const QString& folder, bool* created);

    ProgressForm& form;
};
