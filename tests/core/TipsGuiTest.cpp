#include "core/Tips.h"

#include "core/StyleSheet.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/MessageBoxRecorder.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QTest>

namespace {

const QString kHeader = "<nobr><b>Parvellix for Mac v3.2.52</b></nobr><br/><br/>";
const QString kSupportLine = " Or you can contact support@parvellix.example for help.";

QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

QByteArray decodeVariant(QByteArray value)
{
    value.replace('!', '/');
    value.replace('-', '=');
    return QByteArray::fromBase64(value, QByteArray::AbortOnBase64DecodingErrors);
}

TEST(Tips, EachKindShowsItsIconAndButtons)
{
    qunsetenv("PARVELLIX_SERVER");
    MessageBoxRecorder boxes;
    Tips::info("Saved <b>3</b> messages.");
    Tips::warning("Please allow access to the storage.");
    Tips::question("Delete the chosen messages?");
    Tips::error("Cannot read sms.db.");
    ASSERT_EQ(boxes.boxes.size(), 4);
    const QMessageBox::Icon icons[] = {QMessageBox::Information, QMessageBox::Warning, QMessageBox::Question,
                                       QMessageBox::Critical};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(boxes.boxes[i].icon, icons[i]);
        EXPECT_EQ(boxes.boxes[i].title, "Parvellix for Mac");
        EXPECT_EQ(sorted(boxes.boxes[i].buttonTexts), (i == 2 ? QStringList{"No", "Yes"} : QStringList{"OK"}));
    }
    EXPECT_EQ(boxes.boxes[0].text, "Saved <b>3</b> messages.");
    EXPECT_EQ(boxes.boxes[3].text,
              kHeader + "An Error Occurred. <br/><br/>Cannot read sms.db.<br/><br/>" + kSupportLine);
}

TEST(Tips, QuestionIsTrueOnlyForYes)
{
    MessageBoxRecorder boxes(QMessageBox::Yes);
    EXPECT_TRUE(Tips::question("Continue?"));
    boxes.answer = QMessageBox::No;
    EXPECT_FALSE(Tips::question("Continue?"));
    // Ended without any of its buttons (as by a close request).
    boxes.respond = [](QMessageBox&) { return int(QMessageBox::Cancel); };
    EXPECT_FALSE(Tips::question("Continue?"));
    boxes.respond = [](QMessageBox&) { return 0; };
    EXPECT_FALSE(Tips::question("Continue?"));
    EXPECT_EQ(boxes.boxes.size(), 4);
}

TEST(ShowMessageBox, HonoursOnlyTheSixButtonsAndReturnsThePressedOne)
{
    MessageBoxRecorder boxes;
    boxes.respond = [](QMessageBox&) { return int(QMessageBox::Retry); };
    const int all = QMessageBox::Yes | QMessageBox::No | QMessageBox::Ok | QMessageBox::Cancel
                    | QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore | QMessageBox::Save;
    EXPECT_EQ(g_showMessageBox(QMessageBox::Warning, "Trust this computer?", all, false), QMessageBox::Retry);
    ASSERT_EQ(boxes.boxes.size(), 1);
    EXPECT_EQ(boxes.boxes[0].buttons, QMessageBox::Yes | QMessageBox::No | QMessageBox::Ok | QMessageBox::Cancel
                                          | QMessageBox::Abort | QMessageBox::Retry);
    EXPECT_EQ(sorted(boxes.boxes[0].buttonTexts),
              (QStringList{"Abort", "Cancel", "No", "OK", "Retry", "Yes"}));

    boxes.respond = [](QMessageBox&) { return int(QMessageBox::Abort); };
    EXPECT_EQ(g_showMessageBox(QMessageBox::Question, "x", QMessageBox::Abort | QMessageBox::Retry, true),
              QMessageBox::Abort);
    EXPECT_EQ(boxes.boxes[1].text, kHeader + "x");
}

TEST(ShowMessageBox, IsAStyledRichTextBoxThatCanBeDragged)
{
    MessageBoxRecorder boxes;
    QPoint before, after;
    boxes.respond = [&](QMessageBox& box) {
        EXPECT_TRUE(box.isModal());
        EXPECT_EQ(box.textFormat(), Qt::RichText);
        EXPECT_EQ(box.styleSheet(), getStyleSheet());
        before = box.pos();
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(12, 9), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&box, &press);
        QMouseEvent move(QEvent::MouseMove, QPointF(42, 29), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&box, &move);
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(42, 29), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&box, &release);
        after = box.pos();
        return int(QMessageBox::Ok);
    };
    Tips::info("drag me");
    EXPECT_EQ(after - before, QPoint(30, 20));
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
    // The box shows the text unchanged, as rich text.
    EXPECT_EQ(boxes.boxes[0].text, kHeader + "An Error Occurred. <br/><br/>" + text + "<br/><br/>" + kSupportLine);
    EXPECT_EQ(requestsWhileShown, 0);

    ASSERT_TRUE(QTest::qWaitFor([&] { return !server.requests.isEmpty(); }, 20000));
    const RecordedHttpRequest& request = server.requests.first();
    EXPECT_EQ(request.path, "/err_report.php");
    const QList<QByteArray> fields = request.body.split('&');
    ASSERT_EQ(fields.size(), 3);
    ASSERT_TRUE(fields[2].startsWith("err="));
    EXPECT_EQ(decodeVariant(fields[2].mid(4)),
              QByteArray("Cannot write &lt;b&gt;sms.db&lt;/b&gt;.\r\nPlease restart your iPhone to try again."));
}

}  // namespace
