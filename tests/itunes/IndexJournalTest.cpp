// A journal beside a backup's index that names another file, in any form and by any
// name, is refused in words and never reaches that file.
#include "BackupFixture.h"

#include "itunes/BackupManifest.h"
#include "itunes/MBDBParser.h"
#include "tests/support/CraftedJournal.h"

#include <QDir>
#include <QTemporaryDir>

using namespace testjournal;

namespace {

// Reading the index, and writing a restore's copy of it, each end in the same words; the
// file named and the backup stay as they were.
TEST(IndexJournalTest, AJournalBesideTheIndexNamingAnotherFileIsRefusedInWords)
{
    const QString expected =
        refusal("The backup's index Manifest.db") + " Make a new backup of the iPhone and open that one.";
    for (const Form form : kForms) {
        for (const bool relative : {false, true}) {
            SCOPED_TRACE(std::string(formName(form)) + (relative ? ", relative" : ", absolute"));
            QTemporaryDir temp, elsewhere;
            const WorkingFolder working(elsewhere.path());
            BackupManifest backup(fixture::copyOf("b-plain-db", temp));
            const QString index = backup.dir.absoluteFilePath("Manifest.db"), victim = elsewhere.filePath("victim.txt");
            fixture::writeFile(victim, "mine");
            const QByteArray named = relative ? QByteArray("victim.txt") : QFile::encodeName(victim);
            fixture::writeFile(index + "-journal", namingJournal(form, named, quint32(QFileInfo(index).size() / 4096)));
            const QMap<QString, QByteArray> folder = fixture::folderState(backup.dir.absolutePath());
            for (const bool save : {false, true}) {
                try {
                    if (save)
                        backup.saveManifestDbAsThrow(true, {}, temp.filePath("pruned.db"), nullptr);
                    else
                        MBDBParser::parse(backup);
                    ADD_FAILURE() << "no error, save " << save;
                } catch (const std::exception& e) {
                    EXPECT_EQ(QString::fromUtf8(e.what()), expected) << "save " << save;
                }
            }
            EXPECT_TRUE(QFile::exists(victim));
            EXPECT_EQ(fixture::folderState(backup.dir.absolutePath()), folder);
        }
    }
}

}  // namespace
