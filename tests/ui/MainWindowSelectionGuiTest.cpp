#include "tests/support/MessageBoxRecorder.h"
#include "tests/ui/MainWindowFixture.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTranslator>
#include <QWebElement>
#include <QWebFrame>
#include <QWebView>

#include <memory>

namespace {

const QString k25 = "abcdefghijklmnopqrstuvwxy";

struct Shown {
    Home home;
    QDir local = QDir(home.data("local_databases").filePath("L"));
    QDir snapshot = QDir(home.data("virtual_ios").filePath("S"));
    std::unique_ptr<TestWindow> window;
    _AbsDBItemNode* localNode = nullptr;
    Shown()
    {
        home.fill(local, {k25, k25 + "z", "c"});
        home.fill(snapshot, {"s"});
        home.junk(QDir(home.data("local_databases").filePath("M")));
        window.reset(new TestWindow);
        localNode = static_cast<_AbsDBItemNode*>(window->treeModel->rootLocalDb()->children.at(0));
    }
    QString title() const { return window->ui->lbChatName->text(); }
    QString count() const { return window->ui->lbSMSCount->text(); }
    QList<_MsgMessage*> list() const { return window->smsModel->messageList(); }
};

void addMessage(const QDir& folder)
{
    SmsDbFixture f(SmsDbFixture::smsDbPath(folder));
    f.addMessage(1, 1, "later", 5000);
}

TEST(MainWindowSelectionTest, LocalDatabasesAreReadOnceSnapshotsOnEverySelection)
{
    Shown s;
    MessageBoxRecorder boxes;
    s.window->setCurrent(s.localNode);
    EXPECT_EQ(childTexts(s.localNode), QStringList({"c", k25 + "z", k25}));
    EXPECT_EQ(s.title(), "All");
    EXPECT_EQ(s.count(), "Messages: 3");
    s.window->setCurrent(s.localNode->children.at(2));
    EXPECT_EQ(s.title(), k25);
    s.window->setCurrent(s.localNode->children.at(1));
    EXPECT_EQ(s.title(), k25 + "...");

    addMessage(s.local);
    addMessage(s.snapshot);
    s.window->setCurrent(s.localNode);
    EXPECT_EQ(s.count(), "Messages: 3");
    s.window->setCurrent(s.window->treeModel->rootDevice()->children.at(0));
    EXPECT_EQ(s.count(), "Messages: 2");

    // A database that cannot be read: one box, the list as it was.
    const QList<_MsgMessage*> before = s.list();
    s.window->setCurrent(s.window->treeModel->rootLocalDb()->children.at(1));
    EXPECT_EQ(boxes.boxes.size(), 1);
    EXPECT_EQ(s.list(), before);

    // The shown conversation's source goes: nothing is shown any more.
    s.window->setCurrent(s.localNode->children.at(0));
    s.window->treeModel->removeNode(s.localNode);
    EXPECT_EQ(s.window->smsModel->rowCount(), 0);
    EXPECT_EQ(s.window->bubbleViewMgr.currentPage(), 0);
    EXPECT_EQ(QStringList({s.title(), s.count()}), QStringList({"", "Messages: 0"}));

    // A node shown from code is selected once back in the event loop, unless it is gone.
    const auto current = [&] { return AbsTreeItemModel::itemNode(s.window->ui->treeViewDS->currentIndex()); };
    auto* device = s.window->treeModel->rootDevice()->children.at(0);
    s.window->iniShowDSNode(device);
    QTest::qWait(20);
    EXPECT_EQ(current(), device);
    auto* junk = s.window->treeModel->rootLocalDb()->children.at(0);
    s.window->iniShowDSNode(junk);
    s.window->treeModel->removeNode(junk);
    QTest::qWait(20);
    EXPECT_EQ(current(), device);
}

TEST(MainWindowSelectionTest, OnlyTheDateColumnSortsAndListAndViewAgree)
{
    std::vector<std::unique_ptr<_MsgMessage>> owner;  // outlives the window that shows them
    Shown s;
    QList<_MsgMessage*> messages;
    for (int i = 0; i < 10000; ++i) {
        owner.emplace_back(new _MsgMessage);
        owner.back()->rowid = owner.back()->sortRowId = 10000 - i;
        owner.back()->date = i < 9990 ? 700 : 700 + (i - 9989) * 1000;  // equal dates, neighbouring rowids
        messages << owner.back().get();
    }
    s.window->showMessages(messages, nullptr);
    QHeaderView* header = s.window->ui->treeViewSMS->header();
    header->setSortIndicator(2, Qt::DescendingOrder);
    EXPECT_EQ(header->sortIndicatorSection(), 0);
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::AscendingOrder);
    EXPECT_EQ(QList<int>({s.list().first()->date, s.list().last()->date}), QList<int>({700, 10700}));
    header->setSortIndicator(0, Qt::DescendingOrder);
    EXPECT_EQ(QList<int>({s.list().first()->date, s.list().last()->date}), QList<int>({10700, 700}));
    EXPECT_EQ(s.window->bubbleViewMgr.currentPage(), 1);
    // Row n of the list is the bubble at position n of the page.
    QStringList rows;
    for (int i = 0; i < 50; ++i)
        rows << QStringLiteral("sms_%1").arg(s.list().at(i)->rowid);
    QStringList bubbles;
    EXPECT_TRUE(QTest::qWaitFor([&] {
        bubbles.clear();
        for (const QWebElement& a : s.window->ui->webViewSMS->page()->mainFrame()->findAllElements("a[name]"))
            bubbles << a.attribute("name");
        return bubbles == rows;
    }, 5000)) << "the page did not show the list's rows in its order";
    EXPECT_EQ(bubbles, rows);
    const QSet<_MsgMessage*> all(messages.begin(), messages.end());
    const QList<_MsgMessage*> shown = s.list();
    EXPECT_EQ(QSet<_MsgMessage*>(shown.begin(), shown.end()), all);
    EXPECT_EQ(shown.size(), messages.size());
}

TEST(MainWindowSelectionTest, SearchesWrapAndReportMisses)
{
    QTranslator translator;
    ASSERT_TRUE(translator.load(":/en.qm"));
    QCoreApplication::installTranslator(&translator);
    Shown s;
    MessageBoxRecorder boxes;
    TestWindow& w = *s.window;
    w.ui->txtSMSKeyword->setText("  hello ");
    w.searchMessages();  // an empty list
    _MsgMessage a, b, c;
    a.text = "HELLO you";
    b.text = "other";
    c.text = "say hello";
    w.showMessages({&a, &b, &c}, nullptr);
    const auto currentRow = [&] { return w.ui->treeViewSMS->currentIndex().row(); };
    w.ui->treeViewSMS->setCurrentIndex(w.smsModel->indexOfPos(2));
    w.searchMessages();
    EXPECT_EQ(currentRow(), 0);  // wrapped
    c.text = "none";
    w.searchMessages();
    EXPECT_EQ(currentRow(), 0);  // the current row is the only match
    w.ui->txtSMSKeyword->setText("   ");
    w.searchMessages();
    w.ui->txtSMSKeyword->setText("<b>absent");
    w.searchMessages();
    ASSERT_EQ(boxes.boxes.size(), 2);
    EXPECT_EQ(boxes.boxes.at(0).text, "Can't find any Message.");
    EXPECT_EQ(boxes.boxes.at(1).text, "Find no Message with keyword &lt;b&gt;absent.");  // shown as typed

    w.setCurrent(s.localNode);  // conversations: "c", k25 + "z", k25
    w.setCurrent(s.localNode->children.at(1));
    w.ui->txtHandleKeyword->setText("ABC");
    w.searchCotnact();
    EXPECT_EQ(AbsTreeItemModel::itemNode(w.ui->treeViewDS->currentIndex()), s.localNode->children.at(2));
    w.searchCotnact();
    EXPECT_EQ(AbsTreeItemModel::itemNode(w.ui->treeViewDS->currentIndex()), s.localNode->children.at(1));
    QCoreApplication::removeTranslator(&translator);
}

}  // namespace
