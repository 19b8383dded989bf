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
        if (loaded.isEmpty()) {
            ASSERT_TRUE(loaded.wait(5000));
        }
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

    // Position -> page, first and last anchor of the page shown.
    const struct {
        int pos, page;
        const char *first, *last;
    } moves[] = {{50, 2, "sms_40", "sms_89"}, {49, 1, "sms_-10", "sms_39"},
                 {100, 3, "sms_90", "sms_109"}, {99, 2, "sms_40", "sms_89"}};
    for (const auto& m : moves) {
        shown.load([&] { shown.mgr.scrollToPos(m.pos); });
        EXPECT_EQ(shown.mgr.currentPage(), m.page) << m.pos;
        const QStringList anchors = shown.anchors();
        EXPECT_EQ(QStringList({anchors.value(0), anchors.value(anchors.size() - 1)}), QStringList({m.first, m.last}))
            << m.pos;
    }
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
