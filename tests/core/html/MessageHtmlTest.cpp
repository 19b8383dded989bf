#include "core/html/MessageHtml.h"
#include "core/records/MsgAttachment.h"
#include "core/records/MsgHandle.h"
#include "core/records/MsgMessage.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

namespace {

TEST(MessageHtmlTest, EscapesMarkupAndWritesLineBreaks)
{
    const char* const cases[][2] = {
        {"<script>x()</script><img src=y>", "&lt;script&gt;x()&lt;/script&gt;&lt;img src=y&gt;"},
        {"a & \"b\" 'c'", "a &amp; &quot;b&quot; &#39;c&#39;"},
        {"1\r\n2\r3\n4\xe2\x80\xa8", "1<br/>2<br/>3<br/>4<br/>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MessageHtml::escape(QString::fromUtf8(c[0])), QString::fromUtf8(c[1])) << c[0];
}

TEST(MessageHtmlTest, BubbleEscapesEveryForeignTextAndMarksRecovered)
{
    _MsgHandle handle;
    handle.id = QStringLiteral("+1<555>");
    handle._ct_name = QStringLiteral("<b>Eve</b>");
    handle._photo = QByteArray("not a picture");
    _MsgAttachment atta;
    atta.rowid = 3;
    atta.transfer_name = QStringLiteral("<iframe>.pdf");
    atta.mime_type = QStringLiteral("application/pdf");
    _MsgMessage msg;
    msg.rowid = -2047483650;
    msg.handle = &handle;
    msg.text = QStringLiteral("hi<script>\nthere");
    msg.subject = QStringLiteral("<i>s</i>");
    msg.recycled = 1;
    msg.attas.insert(QStringLiteral("3"), &atta);

    MessageHtml::Options options;
    options.resourcePath = QStringLiteral("res \"dir\"/");
    options.attachmentHref = [](const _MsgAttachment&) { return QStringLiteral("a\"b.pdf"); };
    const QString html = MessageHtml::bubble(msg, options);

    const char* const expected[] = {
        "<div class=\"msg received recovered\"><a name=\"sms_-2047483650\"></a>", "&lt;b&gt;Eve&lt;/b&gt;",
        "hi&lt;script&gt;<br/>there", "&lt;i&gt;s&lt;/i&gt;", "&lt;iframe&gt;.pdf", "href=\"a&quot;b.pdf\"",
        // a photo that is no picture gives the empty-photo picture
        "src=\"res &quot;dir&quot;/empty_photo.png\""};
    for (const char* part : expected)
        EXPECT_TRUE(html.contains(QString::fromUtf8(part))) << part;
    for (const char* tag : {"<script", "<b>", "<i>", "<iframe"})
        EXPECT_FALSE(html.contains(QLatin1String(tag))) << tag;
}

TEST(MessageHtmlTest, PhotoAndThumbnailAreEmbeddedPictures)
{
    QTemporaryDir dir;
    const QString imagePath = dir.filePath(QStringLiteral("p.png"));
    QImage image(300, 200, QImage::Format_RGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(imagePath, "PNG"));
    QFile file(imagePath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));

    _MsgHandle handle;
    handle._photo = file.readAll();
    _MsgAttachment atta;
    atta.rowid = 1;
    atta.mime_type = QStringLiteral("image/png");
    atta.localPath = imagePath;
    _MsgMessage msg;
    msg.handle = &handle;
    msg.attas.insert(QStringLiteral("1"), &atta);

    const QString html = MessageHtml::bubble(msg);
    EXPECT_EQ(html.count(QStringLiteral("src=\"data:image/png;base64,")), 2);
    EXPECT_FALSE(html.contains(imagePath));
}

TEST(MessageHtmlTest, PageLinksStyleSheetAndResourcesCopyOut)
{
    MessageHtml::Options options;
    options.resourcePath = QStringLiteral("bubble/");
    const QString html = MessageHtml::page({}, QStringLiteral("A & B"), options);
    EXPECT_TRUE(html.contains(QStringLiteral("<title>A &amp; B</title>")));
    EXPECT_TRUE(html.contains(QStringLiteral("href=\"bubble/style.css\"")));

    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("out/bubble"));
    ASSERT_TRUE(MessageHtml::copyResources(target));
    ASSERT_TRUE(MessageHtml::copyResources(target));  // replaces its own read-only copies
    for (const char* name : {"style.css", "empty_photo.png"})
        EXPECT_TRUE(QFile::exists(QDir(target).filePath(QLatin1String(name)))) << name;
}

}  // namespace
