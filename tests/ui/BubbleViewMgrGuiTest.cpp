#include "core/records/MsgData.h"
#include "ui/views/BubbleViewMgr.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QWebElement>
#include <QWebFrame>
#include <QWebView>

#include <memory>

namespace {

struct Shown {
    QWebView view;
    BubbleViewMgr mgr;
    Shown() { mgr.setWebview(&view); }

    // Runs `change` and waits for the page it loads.
    void load(const std::function<void()>& change)
    {
        QSignalSpy loaded(&view, &QWebView::loadFinished);
        change();
        if (loaded.isEmpty())
            ASSERT_TRUE(loaded.wait(5000));
    }
    QStringList anchors() const
    {
        QStringList names;
        for (const QWebElement& a : view.page()->mainFrame()->findAllElements("a[name]"))
            names << a.attribute("name");
        return names;
    }
};

QList<_MsgMessage*> messages(std::vector<std::unique_ptr<_MsgMessage>>& owner, int count)
{
    QList<_MsgMessage*> list;
    for (int i = 0; i < count; ++i) {
        owner.emplace_back(new _MsgMessage);
        owner.back()->rowid = i - 10;  // negative rowids among them
        list << owner.back().get();
    }
    return list;
}

TEST(BubbleViewMgrTest, PagesOfFiftyAndScrollingToAPosition)
{
    std::vector<std::unique_ptr<_MsgMessage>> owner;
    const QList<_MsgMessage*> list = messages(owner, 120);
    Shown shown;
    shown.load([&] { shown.mgr.showBubble(list); });
    QStringList first;
    for (int i = 0; i < 50; ++i)
        first << QStringLiteral("sms_%1").arg(i - 10);
    EXPECT_EQ(shown.anchors(), first);

    shown.load([&] { shown.mgr.scrollToPos(75); });
    EXPECT_EQ(shown.mgr.currentPage(), 2);
    EXPECT_EQ(shown.anchors().size(), 50);
    EXPECT_TRUE(shown.anchors().contains("sms_65"));
    EXPECT_GT(shown.view.page()->mainFrame()->scrollPosition().y(), 0);

    for (int pos : {120, -1}) {
        shown.mgr.scrollToPos(pos);
        EXPECT_EQ(shown.mgr.currentPage(), 2) << pos;
    }
    shown.load([&] { shown.mgr.showBubble({}); });
    EXPECT_EQ(shown.mgr.currentPage(), 0);
    EXPECT_TRUE(shown.anchors().isEmpty());
}

TEST(BubbleViewMgrTest, ForeignTextStaysTextAndRecoveredIsRed)
{
    const QString hostile = QStringLiteral("<script>x()</script><img src=y>");
    _MsgMessage attack, recovered;
    attack.rowid = 1;
    attack.text = hostile;
    recovered.rowid = 2;
    recovered.text = QStringLiteral("gone");
    recovered.recycled = 1;
    Shown shown;
    shown.load([&] { shown.mgr.showBubble({&attack, &recovered}); });

    QWebFrame* frame = shown.view.page()->mainFrame();
    EXPECT_TRUE(frame->toPlainText().contains(hostile));
    EXPECT_TRUE(frame->findAllElements("script").toList().isEmpty());
    for (const QWebElement& img : frame->findAllElements("img"))
        EXPECT_EQ(img.attribute("class"), "photo");

    const QWebElement text = frame->findFirstElement(".recovered .text");
    ASSERT_FALSE(text.isNull());
    EXPECT_EQ(text.styleProperty("color", QWebElement::ComputedStyle), "rgb(255, 0, 0)");
}

}  // namespace
