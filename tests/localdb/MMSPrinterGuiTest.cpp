// Printing: pages drawn by a worker, messages oldest first and escaped; the preview's title
// and page; a cancel leaves no preview.
#include "core/records/MsgMessage.h"
#include "core/widgets/ProgressForm.h"
#include "localdb/MMSPrinter.h"
#include "localdb/export/FormMonitor.h"
#include "tests/support/MessageBoxRecorder.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDataStream>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QTimer>

namespace {

// Where `text` is drawn in the recorded pages (their bytes hold drawn text as UTF-16).
int drawnAt(const QList<QPicture>& pages, const QString& text)
{
    QByteArray all, needle;
    for (const QPicture& page : pages)
        all += QByteArray(page.data(), int(page.size()));
    QDataStream stream(&needle, QIODevice::WriteOnly);
    stream << text;
    return all.indexOf(needle.mid(4));
}

}  // namespace

TEST(MMSPrinter, PagesInDateOrderEscapedAndPreviewOnA4Portrait)
{
    std::vector<_MsgMessage> messages(400);
    QList<_MsgMessage*> list;
    for (int i = 0; i < int(messages.size()); ++i) {
        messages[i].rowid = messages[i].sortRowId = 1000 - i;
        messages[i].date = 5000 - i;  // the list is newest first
        messages[i].text = QString("message %1 <b>bold</b> & co").arg(1000 - i);
        list << &messages[i];
    }
    ProgressForm form("", nullptr);
    FormMonitor monitor(form, "");
    const QList<QPicture> pages = MMSPrinter::printPages(list, monitor);
    EXPECT_GT(pages.size(), 5);
    const int first = drawnAt(pages, "message 601"), middle = drawnAt(pages, "message 700");
    EXPECT_TRUE(first >= 0 && first < middle && middle < drawnAt(pages, "message 1000"));
    EXPECT_GE(drawnAt(pages, "<b>bold</b> & co"), 0);

    // The preview of the pages; a cancelled preparation opens none.
    QString title;
    QPageLayout layout;
    QTimer poll;
    int cancelled = 0;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* form = qobject_cast<ProgressForm*>(QApplication::activeModalWidget())) {
            if (cancelled++ == 0)
                form->cancel();  // answered Yes
        } else if (auto* preview = qobject_cast<QPrintPreviewDialog*>(QApplication::activeModalWidget())) {
            title = preview->windowTitle();
            layout = preview->printer()->pageLayout();
            preview->reject();
        }
    });
    poll.start(1);
    MessageBoxRecorder boxes;
    for (int run = 0; run < 2; ++run) {
        MMSPrinter(nullptr).printMMS(list);
        EXPECT_EQ(title, run ? "Print Messages" : "") << run;
    }
    EXPECT_EQ(layout.pageSize().id(), QPageSize::A4);
    EXPECT_EQ(layout.orientation(), QPageLayout::Portrait);
}
