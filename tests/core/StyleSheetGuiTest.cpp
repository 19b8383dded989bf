#include "core/StyleSheet.h"

#include "core/ProgressForm.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>

namespace {

QStringList captured;

void capture(QtMsgType, const QMessageLogContext&, const QString& message)
{
    captured << message;
}

TEST(StyleSheet, IsReadOnceAndNamesOnlyImagesThatExist)
{
    const QString sheet = getStyleSheet();
    ASSERT_FALSE(sheet.isEmpty());
    EXPECT_EQ(getStyleSheet(), sheet);
    for (const char* selector : {"#ProgressForm", "QMessageBox", "#MainWindow", "QPushButton:hover"})
        EXPECT_TRUE(sheet.contains(selector)) << selector;

    QRegularExpressionMatchIterator urls = QRegularExpression("url\\(([^)]*)\\)").globalMatch(sheet);
    int count = 0;
    while (urls.hasNext()) {
        const QString path = urls.next().captured(1).trimmed();
        EXPECT_FALSE(QImage(path).isNull()) << path.toStdString();
        ++count;
    }
    EXPECT_EQ(count, 2);
}

TEST(StyleSheet, ParsesAndDrawsTheDialogFrame)
{
    captured.clear();
    const QtMessageHandler previous = qInstallMessageHandler(capture);
    ProgressForm form("Styled", nullptr);
    form.show();
    const QImage image = form.grab().toImage();
    QMessageBox box;
    box.setStyleSheet(getStyleSheet());
    box.show();
    box.grab();
    qInstallMessageHandler(previous);
    for (const QString& message : captured)
        EXPECT_FALSE(message.contains("parse", Qt::CaseInsensitive)) << message.toStdString();

    ASSERT_EQ(image.size(), QSize(350, 122));
    // The one-pixel black border is the frameless dialog's only frame.
    EXPECT_EQ(QColor(image.pixel(0, 60)), QColor(Qt::black));
    EXPECT_EQ(QColor(image.pixel(175, 121)), QColor(Qt::black));
    // Inside, the background is white (the picture's lower part).
    EXPECT_EQ(QColor(image.pixel(5, 115)), QColor(Qt::white));
    // The cancel button wears the orange border of every push button.
    const QRect button = form.findChild<QPushButton*>("btnCancel")->geometry();
    EXPECT_EQ(QColor(image.pixel(button.center().x(), button.top())), QColor("#FE9516"));
}

}  // namespace
