// Printing: the document's messages oldest first and escaped; the preview's title and page.
#include "core/records/MsgMessage.h"
#include "localdb/MMSPrinter.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QTimer>

TEST(MMSPrinter, DocumentInDateOrderEscapedAndPreviewOnA4Portrait)
{
    _MsgMessage late, early, middle;
    for (auto [m, id] : {std::pair{&late, 900}, {&early, 100}, {&middle, 500}}) {
        m->rowid = m->sortRowId = id;
        m->date = id * 3 + 300;  // in the order of the ids
    }
    late.text = QString("<b>bold</b> & co");
    const QList<_MsgMessage*> messages{&late, &early, &middle};

    const QString html = MMSPrinter::printDocument(messages);
    const int e = html.indexOf("sms_100"), m = html.indexOf("sms_500"), l = html.indexOf("sms_900");
    EXPECT_TRUE(e >= 0 && e < m && m < l) << e << " " << m << " " << l;
    EXPECT_TRUE(html.contains("&lt;b&gt;bold&lt;/b&gt; &amp; co"));
    EXPECT_FALSE(html.contains("<b>bold"));

    QString title;
    QPageLayout layout;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* preview = qobject_cast<QPrintPreviewDialog*>(QApplication::activeModalWidget())) {
            title = preview->windowTitle();
            layout = preview->printer()->pageLayout();
            preview->reject();
        }
    });
    poll.start(10);
    MMSPrinter(nullptr).printMMS(messages);
    EXPECT_EQ(title, "Print Messages");
    EXPECT_EQ(layout.pageSize().id(), QPageSize::A4);
    EXPECT_EQ(layout.orientation(), QPageLayout::Portrait);
}
