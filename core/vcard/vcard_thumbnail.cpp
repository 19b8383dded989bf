#include "core/vcard/vcard_thumbnail.h"

#include "core/files/DataFolder.h"
#include "core/files/PrivateTempDir.h"
#include "core/vcard/QVCardParser.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImageReader>
#include <QLocale>
#include <QSaveFile>

namespace {

const int kPhotoSize = 47;
// A photo whose header claims more pixels than this is not decoded: a few bytes of
// compressed image may otherwise ask for gigabytes, and the card shows it at 47 x 47.
const qint64 kMaxPhotoPixels = qint64(4096) * 4096;

QImage readPhoto(const QByteArray& bytes, const char* format)
{
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return QImage();
    QImageReader reader(&buffer, format);
    const QSize size = reader.size();
    if (size.isValid() && qint64(size.width()) * size.height() > kMaxPhotoPixels)
        return QImage();
    return reader.read();
}

// The card's photo when it is a JPEG or PNG image, else the placeholder picture.
QImage photoOf(const QByteArray& bytes)
{
    QImage image;
    if (!bytes.isEmpty()) {
        image = readPhoto(bytes, "JPEG");
        if (image.isNull())
            image = readPhoto(bytes, "PNG");
    }
    if (image.isNull())
        image = QImage(QStringLiteral(":res/contact.png"));
    return image;
}

ct_info contactOf(const QVCardParser::Card& card)
{
    // Properties whose text fills one field; a later one replaces an earlier one.
    static const struct {
        const char* name;
        QString ct_info::*field;
    } texts[] = {{"FN", &ct_info::fn},       {"BDAY", &ct_info::bday},   {"ADR", &ct_info::adr},
                 {"EMAIL", &ct_info::email}, {"TITLE", &ct_info::title}, {"ORG", &ct_info::org}};
    ct_info info;
    for (const QVCardParser::_Property& property : card) {
        // Whole names only: a grouped name such as item1.TEL matches nothing.
        auto is = [&property](const char* wanted) {
            return property.name.compare(QLatin1String(wanted), Qt::CaseInsensitive) == 0;
        };
        if (is("TEL")) {
            info.tels.append(property.toString());
        } else if (is("PHOTO")) {
            info.photo = property.value;
        } else {
            for (const auto& text : texts) {
                if (is(text.name))
                    info.*text.field = property.toString();
            }
        }
    }
    return info;
}

}  // namespace

QString vcard_thumbnail(QString path)
{
    // Kept in this user's private folder: in the shared temporary folder another user
    // could plant a picture under the predictable name.
    const QString dir = privateTempDir();
    if (dir.isEmpty())
        return QString();
    const QString cache = QDir(dir).absoluteFilePath(g_pathHash(path) + QStringLiteral(".jpg"));
    if (QFileInfo::exists(cache))
        return cache;

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    const QByteArray data = file.readAll();
    file.close();

    const QList<QVCardParser::Card> cards = QVCardParser::parse(data);
    if (cards.isEmpty())
        return QString();
    const QImage image = printContact(200, 90, contactOf(cards.first()));
    if (image.isNull())
        return QString();

    // Written whole or not at all: a half-written picture would be reused forever.
    QSaveFile out(cache);
    if (!out.open(QIODevice::WriteOnly))
        return QString();
    if (!image.save(&out, "JPEG")) {
        out.cancelWriting();
        return QString();
    }
    if (!out.commit())
        return QString();
    return cache;
}

QImage printContact(int width, int height, ct_info info)
{
    const int fontSize = 11;
    const int lineSep = 1;
    const int pattern = 5;
    const int borderW = 1;

    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return image;
    QPainter painter(&image);
    painter.fillRect(QRect(0, 0, width, height), QColor(219, 226, 237));

    painter.setPen(QPen(QBrush(QColor(185, 185, 187), Qt::SolidPattern), borderW, Qt::SolidLine, Qt::SquareCap,
                        Qt::BevelJoin));
    painter.drawRect(QRect(0, 0, width - borderW, height - borderW));

    const QImage photo = photoOf(info.photo);
    if (!photo.isNull())
        painter.drawImage(QPoint(pattern, pattern),
                          photo.scaled(kPhotoSize, kPhotoSize, Qt::KeepAspectRatio, Qt::FastTransformation));

    painter.setPen(Qt::black);
    QFont font = QGuiApplication::font();
    font.setPixelSize(fontSize + fontSize / 7);

    const int x = pattern + kPhotoSize + lineSep;
    const int columnWidth = width - kPhotoSize - 2 * pattern - (lineSep + pattern);
    int y = pattern;
    auto entity = [&](const QString& label, const QString& value, bool sameLine) {
        y += drawEntityVal(painter, font, x, y, columnWidth, label, value, sameLine) + lineSep;
    };

    entity(info.fn, QString(), true);
    font.setPixelSize(fontSize);

    if (!info.title.isEmpty() || !info.org.isEmpty()) {
        QString line = info.title;
        if (!info.org.isEmpty())
            line += QLatin1Char(' ') + info.org;
        entity(line.trimmed(), QString(), true);
    }
    if (!info.bday.isEmpty()) {
        const QDate date = QDateTime::fromString(info.bday, Qt::ISODate).date();
        entity(QStringLiteral("Birthday:"), QLocale::system().toString(date, QLocale::ShortFormat), false);
    }
    for (int i = 0; i < info.tels.size() && i < 4; ++i)
        entity(QStringLiteral("Phone:"), info.tels.at(i), true);
    if (!info.email.isEmpty())
        entity(QStringLiteral("E-Mail:"), info.email, true);
    if (!info.adr.isEmpty())
        entity(QStringLiteral("Address:"), info.adr, false);

    painter.end();
    return image;
}

int drawEntityVal(QPainter& painter, QFont& font, int x, int y, int width, QString label, QString value, bool sameLine)
{
    font.setWeight(75);
    font.setItalic(true);
    painter.setFont(font);
    const QRect labelRect = painter.fontMetrics().boundingRect(QRect(x, y, width, 0), Qt::TextSingleLine, label);
    painter.drawText(labelRect, Qt::TextSingleLine, label);
    if (value.isEmpty())
        return labelRect.height();

    font.setWeight(50);
    font.setItalic(false);
    painter.setFont(font);
    if (sameLine) {
        const QRect valueRect(QPoint(labelRect.right() + 3, labelRect.top()),
                              QPoint(labelRect.left() + width - 2, labelRect.bottom()));
        painter.drawText(valueRect, Qt::TextSingleLine, value);
        return labelRect.height();
    }
    const QRect room(QPoint(labelRect.right() + 3, y), QPoint(labelRect.left() + width - 2, y - 1));
    const QRect valueRect = painter.fontMetrics().boundingRect(room, Qt::TextWordWrap, value);
    painter.drawText(valueRect, Qt::TextWordWrap, value);
    return valueRect.height();
}
