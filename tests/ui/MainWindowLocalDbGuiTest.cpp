// Backing up into a local database and deleting messages, conversations and databases
// from the main window, as the menus call them.
#include "core/widgets/ProgressForm.h"
#include "localdb/DeleteMMSThread.h"
#include "localdb/LocalDbSelForm.h"
#include "tests/support/MessageBoxRecorder.h"
#include "tests/ui/MainWindowFixture.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QItemSelectionModel>
#include <QTimer>
#include <QTranslator>
#include <QtTest/QTest>

#include <atomic>

namespace {

class Window : public TestWindow {
public:
    using MainWindow::miBackupAll;
    using MainWindow::miDelAll;
    using MainWindow::miDelChat;
    using MainWindow::miDelSel;
};

// Answers the next database chooser with `name`, keeping the name it proposed.
void answerChooser(const QString& name, QString* proposed)
{
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, name, proposed] {
        if (auto* form = qobject_cast<LocalDbSelForm*>(QApplication::activeModalWidget())) {
            auto* combo = form->findChild<QComboBox*>();
            *proposed = combo->currentText();
            combo->setEditText(name);
            form->accept();
            poll->deleteLater();
        }
    });
    poll->start(5);
}

QStringList localDbs(Window& w)
{
    return childTexts(w.treeModel->rootLocalDb());
}

}  // namespace

TEST(MainWindowLocalDbTest, BackupJoinsANameOfAnyCaseAndDeletionUpdatesTreeAndViews)
{
    Home home;
    const QDir root = home.data("local_databases");
    home.fill(QDir(root.filePath("Work")), {"anna", "bob"}, 3);
    QTemporaryDir outside;
    home.fill(QDir(outside.filePath("db")), {"carl"});
    root.mkpath("Empty");
    ASSERT_TRUE(QFile::link(outside.filePath("db"), root.filePath("Linked")));
    QTranslator translator;
    ASSERT_TRUE(translator.load(":/en.qm"));
    QCoreApplication::installTranslator(&translator);
    MessageBoxRecorder boxes;  // Yes to every question
    Window w;
    auto node = [&](const QString& name) { return w.treeModel->rootLocalDb()->children.at(localDbs(w).indexOf(name)); };

    // Backup of all of Work: "Work_Backup" proposed, a new "New" shown selected; again
    // as "new": it joins New and adds nothing.
    QString proposed;
    for (const char* typed : {"New", "new"}) {
        w.setCurrent(node("Work"));
        answerChooser(typed, &proposed);
        w.miBackupAll();
        QCoreApplication::processEvents();
        EXPECT_EQ(proposed, "Work_Backup");
        EXPECT_EQ(localDbs(w), QStringList({"Empty", "Linked", "Work", "New"}));
        EXPECT_EQ(w.currentTreeNode(), node("New"));
        EXPECT_EQ(w.smsModel->messageList().size(), 6);
    }

    // Two rows of anna's three: anna shown again with the one left.
    const AbsTreeItemModel::_ItemNode* work = node("Work");
    w.setCurrent(work);
    const AbsTreeItemModel::_ItemNode* anna = work->children.at(childTexts(work).indexOf("anna"));
    w.setCurrent(anna);
    QItemSelectionModel* rows = w.ui->treeViewSMS->selectionModel();
    for (int row : {0, 2})
        rows->select(w.smsModel->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    w.miDelSel();
    QCoreApplication::processEvents();
    EXPECT_EQ(w.currentTreeNode(), anna);
    ASSERT_EQ(w.smsModel->messageList().size(), 1);
    EXPECT_EQ(messageTexts(w.smsModel->messageList()), QStringList{"anna 2"});

    // The conversation bob: its node goes, the views are empty.
    w.setCurrent(work->children.at(childTexts(work).indexOf("bob")));
    w.miDelChat();
    EXPECT_EQ(childTexts(work), QStringList{"anna"});
    EXPECT_TRUE(w.smsModel->messageList().isEmpty());
    EXPECT_EQ(SmsDbFixture(SmsDbFixture::smsDbPath(QDir(root.filePath("Work")))).scalar("select count(*) from message"), 1);

    // A database that is a link: only the link goes. An empty one goes. One whose folder
    // stays: an error.
    QFile hidden(root.filePath("Work/.kept"));  // the folder deletion leaves hidden files
    ASSERT_TRUE(hidden.open(QIODevice::WriteOnly));
    for (const char* name : {"Linked", "Empty", "Work"}) {
        w.setCurrent(node(name));
        w.miDelAll();
    }
    EXPECT_EQ(localDbs(w), QStringList({"Work", "New"}));
    EXPECT_TRUE(QFile::exists(SmsDbFixture::smsDbPath(QDir(outside.filePath("db")))));
    EXPECT_FALSE(QFileInfo(root.filePath("Linked")).isSymLink());
    EXPECT_FALSE(QFileInfo::exists(root.filePath("Empty")));
    ASSERT_GE(boxes.boxes.size(), 5);
    EXPECT_EQ(boxes.boxes[boxes.boxes.size() - 5].text, "Successfully Deleted Database Linked.");
    EXPECT_EQ(boxes.boxes[boxes.boxes.size() - 3].text, "Successfully Deleted Database Empty.");
    EXPECT_EQ(boxes.boxes.last().icon, QMessageBox::Critical);
    EXPECT_TRUE(boxes.boxes.last().text.contains("could not be deleted"));
    QCoreApplication::removeTranslator(&translator);
}

namespace {

// Set by the worker's log once the deletion is saved: the worker then waits until the
// cancel question is open.
std::atomic<bool> g_saved{false}, g_asked{false};

void parkAfterTheSave(QtMsgType, const QMessageLogContext&, const QString& text)
{
    if (!text.contains("attachment file not removed"))
        return;
    g_saved = true;
    for (int i = 0; i < 60000 && !g_asked; ++i)
        QThread::msleep(1);
}

}  // namespace

// A deletion that the worker saved before a cancel took effect (its success came while
// the question was open, Yes answered) is told as finished, and the views follow as after
// any deletion: the deleted message is no longer shown.
TEST(MainWindowLocalDbTest, ADeletionSavedBeforeItsCancelLeavesTheViews)
{
    Home home;
    const QDir work(home.data("local_databases").filePath("Work"));
    home.fill(work, {"anna"}, 2);
    // Its attachment lies outside the database's folder: the worker logs that it keeps
    // it once the deletion is saved, the moment at which the question opens.
    SmsDbFixture(SmsDbFixture::smsDbPath(work)).addAttachment(1, "~/../outside.jpg");
    MessageBoxRecorder boxes;
    Window w;
    g_saved = g_asked = false;
    boxes.respond = [&](QMessageBox& box) {
        if (box.text().contains("Cancel?")) {
            g_asked = true;
            auto* worker = w.findChild<DeleteMMSThread*>();
            EXPECT_TRUE(worker && QTest::qWaitFor([worker] { return worker->isFinished(); }, 60000));
        }
        return int(QMessageBox::Yes);
    };
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* form = qobject_cast<ProgressForm*>(QApplication::activeModalWidget());
        if (form && g_saved) {
            poll.stop();
            form->cancel();
        }
    });
    poll.start(5);
    const AbsTreeItemModel::_ItemNode* db = w.treeModel->rootLocalDb()->children.at(0);
    w.setCurrent(db);
    w.setCurrent(db->children.at(0));
    ASSERT_EQ(messageTexts(w.smsModel->messageList()), QStringList({"anna 1", "anna 2"}));
    w.ui->treeViewSMS->selectionModel()->select(w.smsModel->index(0, 0),
                                                QItemSelectionModel::Select | QItemSelectionModel::Rows);
    const QtMessageHandler previous = qInstallMessageHandler(parkAfterTheSave);
    w.miDelSel();
    qInstallMessageHandler(previous);
    QCoreApplication::processEvents();

    ASSERT_EQ(boxes.boxes.size(), 3);  // the deletion's question, the cancel's, and the end
    EXPECT_EQ(boxes.boxes[2].text,
              ProgressForm::finishedBeforeCancelText() + "<br/><br/>Successfully Deleted 1 Messages.");
    EXPECT_EQ(messageTexts(w.smsModel->messageList()), QStringList{"anna 2"});
    EXPECT_EQ(SmsDbFixture(SmsDbFixture::smsDbPath(work)).scalar("select count(*) from message"), 1);
}
