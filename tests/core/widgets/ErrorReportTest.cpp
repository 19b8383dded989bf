#include "core/widgets/ErrorReport.h"

#include "tests/support/LoopbackHttpServer.h"

#include <gtest/gtest.h>

#include <QNetworkReply>
#include <QPointer>
#include <QTcpServer>
#include <QTest>

namespace {

// The decoded values of a body's fields "prod", "ver" and "err", undoing the variant's
// two substitutions.
QList<QByteArray> formValues(const QByteArray& body)
{
    QList<QByteArray> values;
    const QList<QByteArray> parts = body.split('&');
    for (int i = 0; i < parts.size(); ++i) {
        EXPECT_TRUE(parts[i].startsWith(QList<QByteArray>{"prod=", "ver=", "err="}.value(i))) << parts[i].constData();
        values << QByteArray::fromBase64(parts[i].mid(parts[i].indexOf('=') + 1).replace('!', '/').replace('-', '='),
                                         QByteArray::AbortOnBase64DecodingErrors);
    }
    return values;
}

TEST(ErrorReport, BodyCarriesProductVersionAndPreparedText)
{
    // "/" becomes "!", "=" becomes "-", "+" stays; the text is taken as UTF-8.
    const std::pair<QString, QString> answers[] = {{"ab", "YWI-"}, {"???", "Pz8!"}, {"a>>", "YT4+"},
                                                   {QString::fromUtf8("\xC3\xBC?"), "w7w!"}};
    for (const auto& a : answers)
        EXPECT_EQ(base64_var(a.first), a.second);
    const QString err = QString::fromUtf8("Cannot open <b>sms.db</b><br/>Two<BR />three< br/>four<br>five<brx>\xE2\x82\xAC");
    EXPECT_EQ(formValues(g_errorReportBody(err)),
              (QList<QByteArray>{"Parvellix for Mac", "3.2.52(72)",
                                 QString::fromUtf8("Cannot open &lt;b&gt;sms.db&lt;/b&gt;\r\nTwo\r\nthree\r\nfour\r\n"
                                                   "five&lt;brx&gt;\xE2\x82\xAC").toUtf8()}));
}

class ErrorReportPost : public ::testing::Test {
protected:
    void TearDown() override { qunsetenv("PARVELLIX_SERVER"); }
};

TEST_F(ErrorReportPost, ReportIsPostedAsAFormAndReleasedOnceAnswered)
{
    LoopbackHttpServer server;
    ASSERT_TRUE(server.isListening());
    qputenv("PARVELLIX_SERVER", server.hostAndPort().toUtf8());
    QPointer<QNetworkReply> reply = g_sendErrorReport("Disk full<br/>Free some space.");
    ASSERT_FALSE(reply.isNull());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !server.requests.isEmpty(); }, 20000));
    const RecordedHttpRequest& request = server.requests.first();
    EXPECT_EQ(request.method + " " + request.path, "POST /err_report.php");
    EXPECT_EQ(request.headers.value("content-type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(formValues(request.body).value(2), "Disk full\r\nFree some space.");
    // Nothing reads the answer; the request frees itself when it is over.
    EXPECT_TRUE(QTest::qWaitFor([&] { return reply.isNull(); }, 20000));
}

TEST_F(ErrorReportPost, UnreachableOrMissingServerIsIgnored)
{
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    qputenv("PARVELLIX_SERVER", "127.0.0.1:" + QByteArray::number(probe.serverPort()));
    probe.close();
    QPointer<QNetworkReply> reply = g_sendErrorReport("x");
    ASSERT_FALSE(reply.isNull());
    EXPECT_TRUE(QTest::qWaitFor([&] { return reply.isNull(); }, 20000));  // freed after the failure
    for (const char* host : {"not a host name", ""}) {
        qputenv("PARVELLIX_SERVER", host);
        EXPECT_EQ(g_sendErrorReport("x"), nullptr) << host;
    }
}

}  // namespace
