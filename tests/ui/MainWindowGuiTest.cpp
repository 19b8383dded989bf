#include "tests/ui/MainWindowFixture.h"
#include "tests/support/MessageBoxRecorder.h"
#include "ui/window/MenuRules.h"

#include <gtest/gtest.h>

#include <QToolBar>
#include <QTranslator>

namespace {

TEST(MainWindowTest, StartsWithLocalDatabasesUnreadAndSnapshotsListed)
{
    Home home;
    const QDir locals = home.data("local_databases");
    locals.mkpath("B");
    locals.mkpath("A");
    home.fill(QDir(home.data("virtual_ios").filePath("S")), {"older", "newest"});
    home.junk(QDir(home.data("virtual_ios").filePath("T")));

    MessageBoxRecorder boxes;
    static QStringList warnings;  // what the daily log would get
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&,
                                                                const QString& text) { warnings << text; });
    TestWindow window;
    qInstallMessageHandler(previous);
    EXPECT_EQ(childTexts(window.treeModel->rootLocalDb()), QStringList({"A", "B"}));
    EXPECT_FALSE(QFile::exists(SmsDbFixture::smsDbPath(QDir(locals.filePath("A")))));
    const auto* devices = window.treeModel->rootDevice();
    ASSERT_EQ(childTexts(devices), QStringList({"S", "T"}));
    EXPECT_EQ(childTexts(devices->children.at(0)), QStringList({"newest", "older"}));
    EXPECT_TRUE(devices->children.at(1)->children.isEmpty());
    ASSERT_EQ(boxes.boxes.size(), 1);
    EXPECT_EQ(boxes.boxes.first().icon, QMessageBox::Critical);
    EXPECT_EQ(warnings.filter("message box: ").size(), 1) << warnings.join('\n').toStdString();
    // At the default size every tool-bar command shows (none hides behind the extension).
    window.show();
    for (QAction* action : window.ui->mainToolBar->actions()) {
        const QWidget* button = window.ui->mainToolBar->widgetForAction(action);
        EXPECT_TRUE(button && button->isVisible() && button->geometry().right() < window.ui->mainToolBar->width())
            << action->text().toStdString();
    }

    QTranslator translator;
    ASSERT_TRUE(translator.load(":/en.qm"));
    EXPECT_EQ(translator.translate("ItemModelMain", "IDS_ROOT_DEVICE"), "Devices");
}

TEST(MainWindowTest, EnableRulesFollowTheSourceAndTheNumberOfTransferTargets)
{
    using F = CommandFamily;
    const F families[] = {F::Backup, F::I2I, F::Db2I, F::ExtractMedia, F::Export, F::Print, F::Del};
    struct Case {
        int type, targets;
        const char* mainMenu;  // one letter per family above: 1 enabled
        QList<F> tree, list;
    };
    const QList<F> phone{F::Backup, F::I2I, F::ExtractMedia, F::Export, F::Print};
    const QList<F> phoneAlone{F::Backup, F::ExtractMedia, F::Export, F::Print};
    const QList<F> local{F::Export2ITunesBK, F::Db2I, F::ExtractMedia, F::Export, F::Print, F::Del};
    const Case cases[] = {
        {0, 2, "0000000", {}, {}},           {1, 2, "0000000", {}, {}},
        {2, 2, "0000000", {}, {}},           {3, 0, "1001110", phoneAlone, phone},
        {3, 1, "1101110", phone, phone},     {5, 0, "0001111", local, local},
        {5, 1, "0011111", local, local},
    };
    for (const Case& c : cases) {
        QString got;
        for (F family : families)
            got += mainMenuEnabled(family, c.type, c.targets) ? '1' : '0';
        EXPECT_EQ(got, c.mainMenu) << c.type << " " << c.targets;
        EXPECT_EQ(contextFamilies(ContextMenuKind::Tree, c.type, c.targets), c.tree) << c.type;
        EXPECT_EQ(contextFamilies(ContextMenuKind::List, c.type, c.targets), c.list) << c.type;
    }
}

TEST(MainWindowTest, CommandsTakeTheirScopeAndShowReadErrors)
{
    Home home;
    const QDir locals = home.data("local_databases");
    home.fill(QDir(locals.filePath("A")), {"x", "y"}, 2);
    locals.mkpath("B");
    home.junk(QDir(locals.filePath("C")));

    QList<QPair<CommandScope, QStringList>> calls;
    MainWindow::messageOperation(CommandFamily::Print) = [&](MainWindow&, const QList<_MsgMessage*>& list,
                                                             CommandScope scope) { calls << qMakePair(scope, messageTexts(list)); };
    MessageBoxRecorder boxes;
    {
        TestWindow window;
        auto* roots = window.treeModel->rootLocalDb();
        auto* a = static_cast<_AbsDBItemNode*>(roots->children.at(0));
        window.setCurrent(a);
        window.smsModel->loadSMS(window.curAllMessages());
        for (int row : {0, 2})
            window.ui->treeViewSMS->selectionModel()->select(
                window.smsModel->indexOfPos(row), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        window.miPrint();  // rows selected: Sel, those rows' messages
        window.ui->treeViewSMS->clearSelection();
        window.setCurrent(a->children.at(0));
        window.miPrint();  // a conversation: Chat, with the shown list
        window.setCurrent(a);
        window.miPrint();  // a source: All
        window.setCurrent(roots->children.at(1));
        window.miPrint();  // an empty source: nothing
        window.setCurrent(roots);
        window.miPrint();  // a root: nothing
        window.setCurrent(roots->children.at(2));  // the selection's own read error
        ASSERT_EQ(boxes.boxes.size(), 1);
        window.miPrint();  // the command's read error: one more box
    }
    MainWindow::messageOperation(CommandFamily::Print) = nullptr;
    const QList<QPair<CommandScope, QStringList>> expected{{CommandScope::Sel, {"x 1", "y 1"}},
                                                           {CommandScope::Chat, {"y 1", "y 2"}},
                                                           {CommandScope::All, {"x 1", "x 2", "y 1", "y 2"}}};
    EXPECT_EQ(calls, expected);
    ASSERT_EQ(boxes.boxes.size(), 2);
    EXPECT_EQ(boxes.boxes.last().icon, QMessageBox::Critical);
}

}  // namespace
