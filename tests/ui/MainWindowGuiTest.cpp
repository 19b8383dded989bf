#include "core/files/DataFolder.h"
#include "tests/support/MessageBoxRecorder.h"
#include "tests/support/SmsDbFixture.h"
#include "ui/models/ItemModelMain.h"
#include "ui/models/ItemModelSms.h"
#include "ui/window/MainWindow.h"
#include "ui/window/MenuRules.h"
#include "ui/window/Ui_MainWindow.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTranslator>
#include <QTreeView>

#include "core/widgets/MyTreeView.h"

using testfixture::SmsDbFixture;
using testfixture::SmsDbLayout;

namespace {

class TestWindow : public MainWindow {
public:
    using MainWindow::miPrint;
    using MainWindow::smsModel;
    using MainWindow::treeModel;
    using MainWindow::ui;
    void setCurrent(const AbsTreeItemModel::_ItemNode* node)
    {
        ui->treeViewDS->setCurrentIndex(treeModel->indexOfItemNode(node));
    }
};

// A fresh data folder under a home of its own.
struct Home {
    QTemporaryDir dir;
    Home()
    {
        qputenv("HOME", dir.path().toUtf8());
        detail::resetDataSaveDirForTest();
    }
    QDir data(const QString& sub) const
    {
        QDir folder(g_dataSaveDir().filePath(sub));
        folder.mkpath(".");
        return folder;
    }
    // A database folder with conversations named by `chats`, dated in that order.
    void fill(const QDir& folder, const QStringList& chats, int messagesEach = 1) const
    {
        SmsDbFixture f(SmsDbFixture::smsDbPath(folder), SmsDbLayout::local());
        int date = 1000;
        for (const QString& name : chats) {
            const long long h = f.addHandle(name);
            const long long chat = f.addChat(name, {h}, {{"_last", date + messagesEach}});
            for (int i = 0; i < messagesEach; ++i)
                f.addMessage(chat, h, name, ++date);
        }
    }
    void junk(const QDir& folder) const
    {
        QDir().mkpath(QFileInfo(SmsDbFixture::smsDbPath(folder)).absolutePath());
        QFile file(SmsDbFixture::smsDbPath(folder));
        file.open(QIODevice::WriteOnly);
        file.write(QByteArray(3000, 'x'));
    }
};

QStringList childTexts(const AbsTreeItemModel::_ItemNode* node)
{
    QStringList texts;
    for (const AbsTreeItemModel::_ItemNode* child : node->children)
        texts << child->text;
    return texts;
}

TEST(MainWindowTest, StartsWithLocalDatabasesUnreadAndSnapshotsListed)
{
    Home home;
    const QDir locals = home.data("local_databases");
    locals.mkpath("B");
    locals.mkpath("A");
    home.fill(QDir(home.data("virtual_ios").filePath("S")), {"older", "newest"});
    home.junk(QDir(home.data("virtual_ios").filePath("T")));

    MessageBoxRecorder boxes;
    TestWindow window;
    EXPECT_EQ(childTexts(window.treeModel->rootLocalDb()), QStringList({"A", "B"}));
    EXPECT_FALSE(QFile::exists(SmsDbFixture::smsDbPath(QDir(locals.filePath("A")))));
    const auto* devices = window.treeModel->rootDevice();
    ASSERT_EQ(childTexts(devices), QStringList({"S", "T"}));
    EXPECT_EQ(childTexts(devices->children.at(0)), QStringList({"newest", "older"}));
    EXPECT_TRUE(devices->children.at(1)->children.isEmpty());
    ASSERT_EQ(boxes.boxes.size(), 1);
    EXPECT_EQ(boxes.boxes.first().icon, QMessageBox::Critical);

    QTranslator translator;
    ASSERT_TRUE(translator.load(":/en.qm"));
    EXPECT_EQ(translator.translate("ItemModelMain", "IDS_ROOT_DEVICE"), "Devices");
}

TEST(MainWindowTest, EnableRulesFollowTheSourceAndTheNumberOfIphones)
{
    using F = CommandFamily;
    const F families[] = {F::Backup, F::I2I, F::Db2I, F::ExtractMedia, F::Export, F::Print, F::Del};
    struct Case {
        int type, iphones;
        const char* mainMenu;  // one letter per family above: 1 enabled
        QList<F> tree, list;
    };
    const QList<F> phone{F::Backup, F::I2I, F::ExtractMedia, F::Export, F::Print};
    const QList<F> phoneAlone{F::Backup, F::ExtractMedia, F::Export, F::Print};
    const QList<F> local{F::Export2ITunesBK, F::Db2I, F::ExtractMedia, F::Export, F::Print, F::Del};
    const Case cases[] = {
        {0, 2, "0000000", {}, {}},           {1, 2, "0000000", {}, {}},
        {2, 2, "0000000", {}, {}},           {3, 1, "1001110", phoneAlone, phone},
        {3, 2, "1101110", phone, phone},     {5, 0, "0001111", local, local},
        {5, 1, "0011111", local, local},
    };
    for (const Case& c : cases) {
        QString got;
        for (F family : families)
            got += mainMenuEnabled(family, c.type, c.iphones) ? '1' : '0';
        EXPECT_EQ(got, c.mainMenu) << c.type << " " << c.iphones;
        EXPECT_EQ(contextFamilies(ContextMenuKind::Tree, c.type, c.iphones), c.tree) << c.type;
        EXPECT_EQ(contextFamilies(ContextMenuKind::List, c.type, c.iphones), c.list) << c.type;
    }
}

TEST(MainWindowTest, CommandsTakeTheirScopeAndShowReadErrors)
{
    Home home;
    const QDir locals = home.data("local_databases");
    home.fill(QDir(locals.filePath("A")), {"x", "y"}, 2);
    locals.mkpath("B");
    home.junk(QDir(locals.filePath("C")));

    QList<QPair<CommandScope, int>> calls;
    MainWindow::messageOperation(CommandFamily::Print) = [&](MainWindow&, const QList<_MsgMessage*>& list,
                                                             CommandScope scope) { calls << qMakePair(scope, list.size()); };
    MessageBoxRecorder boxes;
    {
        TestWindow window;
        auto* roots = window.treeModel->rootLocalDb();
        auto* a = static_cast<_AbsDBItemNode*>(roots->children.at(0));
        window.setCurrent(a);
        window.smsModel->loadSMS(window.curAllMessages());
        window.ui->treeViewSMS->selectionModel()->select(
            window.smsModel->indexOfPos(0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        window.ui->treeViewSMS->selectionModel()->select(
            window.smsModel->indexOfPos(3), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        window.miPrint();  // rows selected: Sel
        window.ui->treeViewSMS->clearSelection();
        window.treeModel->listChats(a);
        window.setCurrent(a->children.at(0));
        window.miPrint();  // a conversation: Chat, with the shown list
        window.setCurrent(a);
        window.miPrint();  // a source: All
        window.setCurrent(roots->children.at(1));
        window.miPrint();  // an empty source: nothing
        window.setCurrent(roots);
        window.miPrint();  // a root: nothing
        window.setCurrent(roots->children.at(2));
        window.miPrint();  // a read error: one box
    }
    MainWindow::messageOperation(CommandFamily::Print) = nullptr;
    const QList<QPair<CommandScope, int>> expected{
        {CommandScope::Sel, 2}, {CommandScope::Chat, 4}, {CommandScope::All, 4}};
    EXPECT_EQ(calls, expected);
    ASSERT_EQ(boxes.boxes.size(), 1);
    EXPECT_EQ(boxes.boxes.first().icon, QMessageBox::Critical);
}

}  // namespace
