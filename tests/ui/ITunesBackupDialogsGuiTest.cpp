// The backup list model, the backup chooser over a home folder of the test's own, and the
// password dialog.
#include "core/files/DataFolder.h"
#include "tests/itunes/BackupFixture.h"
#include "tests/support/MessageBoxRecorder.h"
#include "ui/dialogs/LoadItunesBackupDlg.h"
#include "ui/dialogs/PasscodeDlg.h"

#include <gtest/gtest.h>

#include <QBrush>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTreeView>

namespace {

QSharedPointer<BackupManifest> backupAt(const QString& name, const QDateTime& date)
{
    QSharedPointer<BackupManifest> backup(new BackupManifest(QStringLiteral("/nowhere/") + name));
    backup->displayName = name;
    backup->info.Date = date;
    return backup;
}

TEST(ItemModelLoadBk, NewestFirstTiesInOrderNullDatesLast)
{
    const QDateTime day1(QDate(2020, 1, 1), QTime(8, 0));
    const QDateTime day2 = day1.addDays(1);
    ItemModelLoadBk model;
    for (const auto& [name, date] : std::vector<std::pair<QString, QDateTime>>{
             {"a", day1}, {"nullA", {}}, {"b", day2}, {"a2", day1}, {"nullB", {}}, {"c", day2.addSecs(1)}})
        model.addBackup(backupAt(name, date));

    QStringList names;
    for (int row = 0; row < model.rowCount(); ++row)
        names << model.index(row, 0).data().toString();
    EXPECT_EQ(names, QStringList({"c", "b", "a", "a2", "nullA", "nullB"}));
    EXPECT_EQ(model.index(0, 2).data(Qt::ToolTipRole).toString(), "/nowhere/c");
    EXPECT_EQ(model.index(0, 0).data(Qt::BackgroundRole).value<QBrush>().color(), QColor(250, 250, 250));
    EXPECT_EQ(model.index(1, 1).data(Qt::BackgroundRole).value<QBrush>().color(), QColor(255, 255, 255));
    EXPECT_FALSE(model.index(0, 0).data(Qt::DecorationRole).value<QPixmap>().isNull());
    EXPECT_FALSE(model.index(0, 1).data(Qt::DecorationRole).isValid());
    EXPECT_FALSE(model.index(0, 0).data(Qt::EditRole + 12).isValid());
}

class Chooser : public LoadItunesBackupDlg {
public:
    QString answer;
    QString askFolder() override { return answer; }
};

TEST(LoadItunesBackupDlg, ListsOnlyCompleteBackupsAndRefusesOneListedAgain)
{
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    const QString root = BackupManifest::iTunesBackupDirs().first();
    const QString good = fixture::copyTree(fixture::dir("b-plain-db"), root + "/good");
    QDir(root).mkpath("incomplete");
    QFile::copy(fixture::dir("b-plain-db") + "/Manifest.plist", root + "/incomplete/Manifest.plist");
    QDir(root).mkpath("broken");
    for (const char* name : {"/broken/Manifest.plist", "/broken/Manifest.db"}) {
        QFile file(root + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a plist");
    }

    MessageBoxRecorder boxes;
    Chooser dlg;
    ASSERT_EQ(boxes.boxes.size(), 1);
    EXPECT_EQ(boxes.boxes[0].icon, QMessageBox::Critical);
    const QString damaged = "The backup in " + QDir(root).absoluteFilePath("broken") + " cannot be opened: its summary "
                            "Manifest.plist is damaged or cannot be read. Make a new backup of the iPhone and open that one.";
    EXPECT_TRUE(boxes.boxes[0].text.contains(damaged)) << boxes.boxes[0].text.toStdString();
    auto* list = dlg.findChild<QTreeView*>("listBackups");
    ASSERT_EQ(list->model()->rowCount(), 1);
    EXPECT_EQ(list->model()->index(0, 2).data().toString(), QDir(good).absolutePath());

    // Load with no row: a warning, still open.
    dlg.btnLoadClicked();
    EXPECT_EQ(boxes.boxes.size(), 2);
    EXPECT_EQ(boxes.boxes.last().icon, QMessageBox::Warning);
    EXPECT_TRUE(dlg.selectedBackup.isNull());

    // The listed folder again is refused; cancel adds nothing.
    dlg.answer = good;
    dlg.btnAddOtherClicked({});
    EXPECT_EQ(boxes.boxes.size(), 3);
    EXPECT_EQ(list->model()->rowCount(), 1);
    dlg.answer.clear();
    dlg.btnAddOtherClicked({});
    EXPECT_EQ(boxes.boxes.size(), 3);
    // A folder that is no backup is told in words, with the folder to choose.
    dlg.answer = home.path();
    dlg.btnAddOtherClicked({});
    EXPECT_EQ(boxes.boxes.last().text, "The folder " + home.path() + " is not an iTunes backup: it holds no Manifest.plist. "
              "Please choose the folder of one backup instead, the one named after your iPhone's identifier in " + root + ".");
    // So is one whose Manifest.plist is damaged; it is not listed.
    dlg.answer = root + "/broken";
    dlg.btnAddOtherClicked({});
    EXPECT_EQ(boxes.boxes.size(), 5);
    EXPECT_TRUE(boxes.boxes.last().text.contains(damaged)) << boxes.boxes.last().text.toStdString();
    EXPECT_EQ(list->model()->rowCount(), 1);

    // Another folder is added, made current and loaded.
    const QString other = fixture::copyTree(fixture::dir("d-ios10"), home.path() + "/elsewhere");
    dlg.answer = other;
    dlg.btnAddOtherClicked({});
    ASSERT_EQ(list->model()->rowCount(), 2);
    dlg.btnLoadClicked();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    ASSERT_FALSE(dlg.selectedBackup.isNull());
    EXPECT_EQ(dlg.selectedBackup->dir.absolutePath(), QDir(other).absolutePath());
    EXPECT_TRUE(dlg.selectedBackup->info.IsEncrypted);
}

TEST(PasscodeDlg, OnlyAPasswordThatUnlocksAccepts)
{
    QTemporaryDir temp;
    BackupManifest backup(fixture::copyOf("d-ios10", temp));
    backup.readManifestInfo();
    MessageBoxRecorder boxes;
    PasscodeDlg dlg(&backup);
    auto* field = dlg.findChild<QLineEdit*>("txtPasscode");
    dlg.show();
    // Blanks are a password and go to the check; a wrong one empties the field.
    for (const QString& wrong : {QString("   "), QString("wrong")}) {
        field->setText(wrong);
        dlg.btnOKPressed();
        ASSERT_FALSE(boxes.boxes.isEmpty());
        EXPECT_EQ(boxes.boxes.last().icon, QMessageBox::Warning);
        EXPECT_TRUE(field->text().isEmpty());
        EXPECT_TRUE(dlg.isVisible());
    }
    ASSERT_EQ(boxes.boxes.size(), 2);
    EXPECT_EQ(boxes.boxes[0].text, boxes.boxes[1].text);
    dlg.btnOKPressed();  // empty: refused before any check
    EXPECT_EQ(boxes.boxes.size(), 3);
    EXPECT_NE(boxes.boxes[2].text, boxes.boxes[1].text);

    const QString password = fixture::expected("d-ios10").value("password").toString();
    field->setText(password);
    dlg.btnOKPressed();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.passcode, password);
    EXPECT_EQ(boxes.boxes.size(), 3);
}

}  // namespace
