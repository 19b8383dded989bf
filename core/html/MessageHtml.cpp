#include "core/html/MessageHtml.h"

#include "core/html/LocalTimeText.h"
#include "core/records/MsgAttachment.h"
#include "core/records/MsgHandle.h"
#include "core/records/MsgMessage.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>

namespace {

// Appends `text` as MessageHtml::escape writes it.
void appendEscaped(QString& out, const QString& text)
{
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        switch (c.unicode()) {
        case '&': out += QLatin1String("&amp;"); break;
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        case '"': out += QLatin1String("&quot;"); break;
        case '\'': out += QLatin1String("&#39;"); break;
        case '\r':
            if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n'))
                ++i;
            out += QLatin1String("<br/>");
            break;
        case '\n':
        case 0x2028:
        case 0x2029: out += QLatin1String("<br/>"); break;
        default: out += c;
        }
    }
}

const char* const kResourceFolder = ":/bubble/";
const int kPhotoSide = 48;

// An image re-encoded as a PNG data: URL, at most `side` pixels on its longer side; empty
// when the bytes are no image Qt can read. Re-encoding keeps whatever else the bytes
// carry out of the page.
QString imageDataUrl(QImage image, int side)
{
    if (image.isNull())
        return QString();
    if (image.width() > side || image.height() > side)
        image = image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        return QString();
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64());
}

QImage boundedImage(QImageReader& reader)
{
    // A picture that claims a huge size is not decoded at all.
    const QSize size = reader.size();
    if (!size.isValid() || qint64(size.width()) * size.height() > 64LL * 1024 * 1024)
        return QImage();
    return reader.read();
}

QString photoUrl(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return QString();
    QByteArray copy(bytes);
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    return imageDataUrl(boundedImage(reader), kPhotoSide);
}

bool looksLikeImage(const _MsgAttachment& atta)
{
    if (atta.mime_type.startsWith(QLatin1String("image/"), Qt::CaseInsensitive))
        return true;
    if (!atta.mime_type.isEmpty())
        return false;
    const QString suffix = QFileInfo(atta.localPath).suffix().toLower();
    return suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg") || suffix == QLatin1String("png");
}

QString thumbnailUrl(const _MsgAttachment& atta)
{
    // A missing file is common (an attachment never downloaded); asking for its
    // thumbnail would have the image reader try the path with every image suffix.
    if (atta.localPath.isEmpty() || !looksLikeImage(atta) || !QFileInfo(atta.localPath).isFile())
        return QString();
    const QString thumb = atta.thumbnail();
    if (thumb.isEmpty() || !QFileInfo::exists(thumb))
        return QString();
    QImageReader reader(thumb);
    return imageDataUrl(boundedImage(reader), 120);
}

QString attachmentHtml(const _MsgAttachment& atta, const MessageHtml::Options& options)
{
    const QString name = MessageHtml::escape(MessageHtml::attachmentName(atta));
    const QString thumb = thumbnailUrl(atta);
    QString inner = thumb.isEmpty()
                        ? QStringLiteral("<span class=\"name\">%1</span>").arg(name)
                        : QStringLiteral("<img src=\"%1\" alt=\"%2\" title=\"%2\"/>").arg(thumb, name);
    const QString href = options.attachmentHref ? options.attachmentHref(atta) : QString();
    if (!href.isEmpty())
        inner = QStringLiteral("<a href=\"%1\">%2</a>").arg(MessageHtml::escape(href), inner);
    return QStringLiteral("<div class=\"atta\">%1</div>").arg(inner);
}

}  // namespace

QUrl MessageHtml::resourceBaseUrl()
{
    return QUrl(QStringLiteral("qrc:/bubble/"));
}

QStringList MessageHtml::resourceFiles()
{
    return QDir(QString::fromLatin1(kResourceFolder)).entryList(QDir::Files, QDir::Name);
}

bool MessageHtml::copyResources(const QString& folder)
{
    QDir dir(folder);
    if (!dir.mkpath(QStringLiteral(".")))
        return false;
    bool ok = true;
    for (const QString& name : resourceFiles()) {
        const QString target = dir.filePath(name);
        QFile::remove(target);
        if (!QFile::copy(QString::fromLatin1(kResourceFolder) + name, target)) {
            ok = false;
            continue;
        }
        // Copies out of the resource tree are read-only; a later export must replace them.
        QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    }
    return ok;
}

QString MessageHtml::resourceText(const QString& name)
{
    QFile file(QString::fromLatin1(kResourceFolder) + name);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

QString MessageHtml::escape(const QString& text)
{
    QString out;
    out.reserve(text.size() + text.size() / 8);
    appendEscaped(out, text);
    return out;
}

QString MessageHtml::pageBegin(const QString& title, const Options& options)
{
    return QStringLiteral(
               "<!DOCTYPE html>\n<html><head>"
               "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\"/>"
               "<title>%1</title>"
               "<link rel=\"stylesheet\" type=\"text/css\" href=\"%2%3\"/>"
               "</head><body>\n")
        .arg(escape(title), escape(options.resourcePath), escape(options.styleSheet));
}

QString MessageHtml::pageEnd()
{
    return QStringLiteral("</body></html>\n");
}

QString MessageHtml::senderName(const _MsgMessage& message)
{
    if (message.is_from_me)
        return QStringLiteral("Me");
    if (!message.handle)
        return QStringLiteral("Unknown");
    return message.handle->displayName(false);
}

QString MessageHtml::timeText(qint32 date21)
{
    return localTimeText(date21);
}

QString MessageHtml::bodyText(const _MsgMessage& message)
{
    return message.item_type == 0 ? message.text() : message.summaryRawEmoji();
}

QString MessageHtml::attachmentName(const _MsgAttachment& atta)
{
    if (!atta.transfer_name.isEmpty())
        return atta.transfer_name;
    if (!atta.filename.isEmpty())
        return QFileInfo(atta.filename).fileName();
    return QFileInfo(atta.localPath).fileName();
}

bool MessageHtml::isPicture(const _MsgAttachment& atta)
{
    return looksLikeImage(atta);
}

QString MessageHtml::bubble(const _MsgMessage& message, const Options& options)
{
    // Built by appending, not with arg(): an export draws every message of a database.
    const QString body = bodyText(message);
    QString html;
    html.reserve(400 + body.size() + body.size() / 8);
    html += QLatin1String(message.is_from_me ? "<div class=\"msg sent" : "<div class=\"msg received");
    if (message.recycled == 1)
        html += QLatin1String(" recovered");
    html += QLatin1String("\"><a name=\"sms_");
    html += QString::number(message.rowid);
    html += QLatin1String("\"></a>");
    if (options.photos) {
        QString photo;
        if (!message.is_from_me && message.handle)
            photo = photoUrl(message.handle->_photo);
        html += QLatin1String("<img class=\"photo\" src=\"");
        if (photo.isEmpty()) {
            appendEscaped(html, options.resourcePath);
            html += QLatin1String("empty_photo.png");
        } else {
            html += photo;
        }
        html += QLatin1String("\" alt=\"\"/>");
    }
    html += QLatin1String("<div class=\"bubble\"><div class=\"head\"><span class=\"sender\">");
    appendEscaped(html, senderName(message));
    html += QLatin1String("</span> <span class=\"time\">");
    html += timeText(message.date);
    html += QLatin1String("</span></div>");
    if (!message.subject.isEmpty()) {
        html += QLatin1String("<div class=\"subject\" dir=\"auto\">");
        appendEscaped(html, message.subject);
        html += QLatin1String("</div>");
    }
    html += QLatin1String("<div class=\"text\" dir=\"auto\">");
    appendEscaped(html, body);
    html += QLatin1String("</div>");

    if (!message.attas.isEmpty()) {
        html += QLatin1String("<div class=\"attas\">");
        for (const _MsgAttachment* atta : message.attachments()) {
            if (atta)
                html += attachmentHtml(*atta, options);
        }
        html += QLatin1String("</div>");
    }
    html += QLatin1String("</div></div>\n");
    return html;
}

QString MessageHtml::page(const QList<_MsgMessage*>& messages, const QString& title, const Options& options)
{
    QString html = pageBegin(title, options);
    for (const _MsgMessage* message : messages) {
        if (message)
            html += bubble(*message, options);
    }
    html += pageEnd();
    return html;
}
