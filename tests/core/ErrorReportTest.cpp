#include "core/ErrorReport.h"

#include "tests/support/LoopbackHttpServer.h"

#include <gtest/gtest.h>

#include <QNetworkReply>
#include <QPointer>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTest>

namespace {

// The bytes a form value stands for, undoing the variant's two substitutions.
QByteArray decodeVariant(QByteArray value)
{
    value.replace('!', '/');
    value.replace('-', '=');
    return QByteArray::fromBase64(value, QByteArray::AbortOnBase64DecodingErrors);
}

// The form fields of a body, in order, as name and raw value.
QList<QPair<QByteArray, QByteArray>> formFields(const QByteArray& body)
{
    QList<QPair<QByteArray, QByteArray>> fields;
    for (const QByteArray& part : body.split('&')) {
        const int eq = part.indexOf('=');
        fields.append({part.left(eq), eq < 0 ? QByteArray() : part.mid(eq + 1)});
    }
    return fields;
}

class ErrorReportPost : public ::testing::Test {
protected:
    void TearDown() override { qunsetenv("PARVELLIX_SERVER"); }
};

TEST(Base64Var, ReplacesSlashAndPaddingAndKeepsPlus)
{
    EXPECT_EQ(base64_var("ab"), "YWI-");
    EXPECT_EQ(base64_var("???"), "Pz8!");
    EXPECT_EQ(base64_var("a>>"), "YT4+");
    EXPECT_EQ(base64_var(QString::fromUtf8("\xC3\xBC?")), "w7w!");  // "ü?": UTF-8, not Latin-1
    EXPECT_EQ(base64_var("3.2.52(72)"), "My4yLjUyKDcyKQ--");
    EXPECT_EQ(base64_var(""), "");
}

TEST(Base64Var, EveryLengthRoundTripsThroughItsBytes)
{
    const QRegularExpression formSafe("^[A-Za-z0-9+!-]*$");
    QString text;
    for (int length = 0; length < 40; ++length) {
        const QString encoded = base64_var(text);
        EXPECT_TRUE(formSafe.match(encoded).hasMatch()) << encoded.toStdString();
        EXPECT_EQ(encoded.size() % 4, 0);
        EXPECT_EQ(decodeVariant(encoded.toLatin1()), text.toUtf8()) << length;
        // Cycle through ASCII, two-byte, three-byte and four-byte UTF-8 characters.
        static const char* const characters[] = {"?", "\xC3\xBF", "\xE2\x82\xAC", "\xF0\x9F\x98\x84", ">"};
        text += QString::fromUtf8(characters[length % 5]);
    }
}

TEST(ErrorReportBody, CarriesProductVersionAndPreparedErrorText)
{
    const QString err = QString::fromUtf8(
        "Cannot open <b>sms.db</b><br/>Line two<BR />three< br/>four<br>five<brx>\xE2\x82\xAC");
    const QByteArray prepared = QString::fromUtf8(
        "Cannot open &lt;b&gt;sms.db&lt;/b&gt;\r\nLine two\r\nthree\r\nfour\r\nfive&lt;brx&gt;\xE2\x82\xAC")
                                    .toUtf8();
    const auto fields = formFields(g_errorReportBody(err));
    ASSERT_EQ(fields.size(), 3);
    EXPECT_EQ(fields[0].first, "prod");
    EXPECT_EQ(decodeVariant(fields[0].second), QByteArray("Parvellix for Mac"));
    EXPECT_EQ(fields[1].first, "ver");
    EXPECT_EQ(fields[1].second, "My4yLjUyKDcyKQ--");
    EXPECT_EQ(fields[2].first, "err");
    EXPECT_EQ(decodeVariant(fields[2].second), prepared);
}

TEST_F(ErrorReportPost, ReportIsPostedAsAFormAndReleasedOnceAnswered)
{
    LoopbackHttpServer server;
    ASSERT_TRUE(server.isListening());
    qputenv("PARVELLIX_SERVER", server.hostAndPort().toUtf8());

    QPointer<QNetworkReply> reply = g_sendErrorReport("Disk full<br/>Free some space.");
    ASSERT_FALSE(reply.isNull());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !server.requests.isEmpty(); }, 20000));
    const RecordedHttpRequest& request = server.requests.first();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/err_report.php");
    EXPECT_EQ(request.version, "HTTP/1.1");
    EXPECT_EQ(request.headers.value("host"), server.hostAndPort().toLatin1());
    EXPECT_EQ(request.headers.value("content-type"), "application/x-www-form-urlencoded");
    const auto fields = formFields(request.body);
    ASSERT_EQ(fields.size(), 3);
    EXPECT_EQ(decodeVariant(fields[0].second), QByteArray("Parvellix for Mac"));
    EXPECT_EQ(decodeVariant(fields[1].second), QByteArray("3.2.52(72)"));
    EXPECT_EQ(decodeVariant(fields[2].second), QByteArray("Disk full\r\nFree some space."));

    // Nothing reads the answer; the request frees itself when it is over.
    EXPECT_TRUE(QTest::qWaitFor([&] { return reply.isNull(); }, 20000));
    EXPECT_EQ(server.requests.size(), 1);
}

TEST_F(ErrorReportPost, UnreachableServerIsIgnoredAndTheRequestFreed)
{
    quint16 closedPort = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    qputenv("PARVELLIX_SERVER", QByteArray("127.0.0.1:") + QByteArray::number(closedPort));
    QPointer<QNetworkReply> reply = g_sendErrorReport("x");
    ASSERT_FALSE(reply.isNull());
    EXPECT_TRUE(QTest::qWaitFor([&] { return reply.isNull(); }, 20000));
}

TEST_F(ErrorReportPost, NothingIsSentWithoutAUsableHost)
{
    qunsetenv("PARVELLIX_SERVER");
    EXPECT_EQ(g_sendErrorReport("x"), nullptr);
    qputenv("PARVELLIX_SERVER", "not a host name");
    EXPECT_EQ(g_sendErrorReport("x"), nullptr);
}

}  // namespace
