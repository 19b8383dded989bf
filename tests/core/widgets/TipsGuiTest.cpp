#include "core/widgets/Tips.h"

#include "core/widgets/StyleSheet.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/MessageBoxRecorder.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QRegularExpression>
#include <QTest>

namespace {

const QString kHeader = "<nobr><b>Parvellix for Mac v3.2.52</b></nobr><br/><br/>";

QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

TEST(Tips, EachKindShowsItsIconAndButtonsAndQuestionIsTrueOnlyForYes)
{
    qunsetenv("PARVELLIX_SERVER");
    MessageBoxRecorder boxes(QMessageBox::Yes);
    Tips::info("i");
    Tips::warning("w");
    EXPECT_TRUE(Tips::question("q"));
    const QMessageBox::Icon icons[] = {QMessageBox::Information, QMessageBox::Warning, QMessageBox::Question};
    ASSERT_EQ(boxes.boxes.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(boxes.boxes[i].icon, icons[i]);
        EXPECT_EQ(sorted(boxes.boxes[i].buttonTexts), (i == 2 ? QStringList{"No", "Yes"} : QStringList{"OK"}));
    }
    // No, or ended without any of its buttons (as by a close request).
    for (int answer : {int(QMessageBox::No), int(QMessageBox::Cancel), 0}) {
        boxes.respond = [answer](QMessageBox&) { return answer; };
        EXPECT_FALSE(Tips::question("q")) << answer;
    }
    // Only the six known buttons are honoured; the pressed one is returned.
    boxes.respond = [](QMessageBox&) { return int(QMessageBox::Retry); };
    const int six = QMessageBox::Yes | QMessageBox::No | QMessageBox::Ok | QMessageBox::Cancel | QMessageBox::Abort |
                    QMessageBox::Retry;
    EXPECT_EQ(g_showMessageBox(QMessageBox::Warning, "x", six | QMessageBox::Ignore | QMessageBox::Save, true),
              QMessageBox::Retry);
    EXPECT_EQ(int(boxes.boxes.last().buttons), six);
    EXPECT_EQ(sorted(boxes.boxes.last().buttonTexts), (QStringList{"Abort", "Cancel", "No", "OK", "Retry", "Yes"}));
    EXPECT_EQ(boxes.boxes.last().text, kHeader + "x");
}

TEST(Tips, ErrorSendsTheReportAfterTheBoxIsClosed)
{
    LoopbackHttpServer server;
    ASSERT_TRUE(server.isListening());
    qputenv("PARVELLIX_SERVER", server.hostAndPort().toUtf8());
    MessageBoxRecorder boxes;
    int requestsWhileShown = -1;
    boxes.respond = [&](QMessageBox&) {
        QTest::qWait(50);  // give a premature request the chance to arrive
        requestsWhileShown = server.requests.size();
        return int(QMessageBox::Ok);
    };
    const QString text = "Cannot write <b>sms.db</b>.<BR />Please restart your iPhone to try again.";
    Tips::error(text);
    qunsetenv("PARVELLIX_SERVER");
    ASSERT_EQ(boxes.boxes.size(), 1);
    EXPECT_EQ(boxes.boxes[0].icon, QMessageBox::Critical);
    // The box shows the text unchanged, as rich text.
    EXPECT_EQ(boxes.boxes[0].text, kHeader + "An Error Occurred. <br/><br/>" + text +
                                       "<br/><br/> Or you can contact support@parvellix.example for help.");
    EXPECT_EQ(requestsWhileShown, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !server.requests.isEmpty(); }, 20000));
    EXPECT_EQ(server.requests.first().path, "/err_report.php");
}

TEST(StyleSheet, NamesOnlyImagesThatExist)
{
    const QString sheet = getStyleSheet();
    ASSERT_TRUE(sheet.contains("QPushButton"));
    QRegularExpressionMatchIterator urls = QRegularExpression("url\\(([^)]*)\\)").globalMatch(sheet);
    while (urls.hasNext()) {
        const QString path = urls.next().captured(1).trimmed();
        EXPECT_FALSE(QImage(path).isNull()) << path.toStdString();
    }
}

}  // namespace
