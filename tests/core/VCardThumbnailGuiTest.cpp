#include "core/DataFolder.h"
#include "core/QVCardParser.h"
#include "core/vcard_thumbnail.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <cstdlib>

namespace {

const QColor kBackground(219, 226, 237);
const QColor kBorder(185, 185, 187);
// The placeholder photo: a light figure on a blue-grey square.
const QColor kPlaceholder(150, 163, 184);
const QColor kPlaceholderFigure(236, 240, 245);

QByteArray encoded(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, format)) << format;
    return bytes;
}

QByteArray solidImage(const QColor& colour, int width, int height, const char* format,
                      QImage::Format pixels = QImage::Format_RGB32)
{
    QImage image(width, height, pixels);
    image.fill(colour);
    return encoded(image, format);
}

bool near(const QColor& a, const QColor& b, int tolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// Pixels of `image` inside `area` darker than a mid grey: where text was drawn.
int darkPixels(const QImage& image, const QRect& area)
{
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x)
            count += qGray(image.pixel(x, y)) < 110 ? 1 : 0;
    }
    return count;
}

ct_info named(const QString& fn)
{
    ct_info info;
    info.fn = fn;
    return info;
}

// A card for "Ann" with one more text field set.
ct_info annWith(QString ct_info::*field, const QString& value)
{
    ct_info info = named("Ann");
    info.*field = value;
    return info;
}

QImage card(const ct_info& info)
{
    return printContact(200, 90, info);
}

TEST(ContactCardPicture, SizeFrameBackgroundAndPlaceholder)
{
    const QImage image = card(ct_info());
    ASSERT_EQ(image.size(), QSize(200, 90));
    EXPECT_EQ(image.format(), QImage::Format_ARGB32_Premultiplied);
    // A 1-pixel frame along the edges.
    for (const QPoint& p : {QPoint(0, 0), QPoint(199, 0), QPoint(0, 89), QPoint(199, 89), QPoint(100, 0),
                            QPoint(100, 89), QPoint(0, 45), QPoint(199, 45)})
        EXPECT_EQ(image.pixelColor(p), kBorder) << p.x() << "," << p.y();
    for (const QPoint& p : {QPoint(1, 1), QPoint(198, 88), QPoint(52, 52), QPoint(4, 30), QPoint(150, 45)})
        EXPECT_EQ(image.pixelColor(p), kBackground) << p.x() << "," << p.y();
    // Without a photo the placeholder fills the 47 x 47 box at (5, 5).
    EXPECT_EQ(image.pixelColor(5, 5), kPlaceholder);
    EXPECT_EQ(image.pixelColor(51, 51), kPlaceholder);
    EXPECT_EQ(image.pixelColor(28, 22), kPlaceholderFigure);
    EXPECT_EQ(image.pixelColor(52, 5), kBackground);
    EXPECT_EQ(image.pixelColor(5, 52), kBackground);
    // An empty card has no text.
    EXPECT_EQ(darkPixels(image, QRect(53, 1, 146, 88)), 0);
}

TEST(ContactCardPicture, PhotoIsJpegOrPngScaledIntoItsBox)
{
    ct_info info;
    // A wide PNG keeps its aspect ratio: 47 x 23 or 24 at the top of the box.
    info.photo = solidImage(QColor(255, 0, 0), 40, 20, "PNG");
    QImage image = card(info);
    EXPECT_EQ(image.pixelColor(5, 5), QColor(255, 0, 0));
    EXPECT_EQ(image.pixelColor(51, 27), QColor(255, 0, 0));
    EXPECT_EQ(image.pixelColor(28, 40), kBackground);

    info.photo = solidImage(QColor(0, 0, 255), 30, 30, "JPEG");
    image = card(info);
    EXPECT_TRUE(near(image.pixelColor(28, 28), QColor(0, 0, 255), 12)) << image.pixelColor(28, 28).name().toStdString();
    EXPECT_TRUE(near(image.pixelColor(51, 51), QColor(0, 0, 255), 12));
    // A small photo is enlarged to the box.
    info.photo = solidImage(QColor(0, 128, 0), 4, 4, "PNG");
    EXPECT_EQ(card(info).pixelColor(51, 51), QColor(0, 128, 0));
}

TEST(ContactCardPicture, UnusablePhotosShowThePlaceholder)
{
    ct_info info;
    // A link, another image format, a truncated PNG.
    const QByteArray png = solidImage(QColor(255, 0, 0), 40, 20, "PNG");
    for (const QByteArray& photo : {QByteArray("http://example.com/me.jpg"), solidImage(Qt::red, 8, 8, "BMP"),
                                    png.left(png.size() / 2), QByteArray("\xFF\xD8\xFF", 3)}) {
        info.photo = photo;
        const QImage image = card(info);
        EXPECT_EQ(image.pixelColor(5, 5), kPlaceholder);
        EXPECT_EQ(image.pixelColor(28, 22), kPlaceholderFigure);
    }
}

TEST(ContactCardPicture, HugePhotosAreNotDecoded)
{
    // Large but plausible photos are drawn.
    ct_info info;
    info.photo = solidImage(Qt::black, 1200, 900, "PNG", QImage::Format_Grayscale8);
    EXPECT_EQ(card(info).pixelColor(28, 20), QColor(Qt::black));
    // A few hundred kilobytes that would decode into tens of megabytes are refused.
    info.photo = solidImage(Qt::black, 4200, 4200, "PNG", QImage::Format_Grayscale8);
    ASSERT_LT(info.photo.size(), 1 << 20);
    EXPECT_EQ(card(info).pixelColor(5, 5), kPlaceholder);
}

TEST(ContactCardPicture, NameAndEntitiesAreWrittenInTheTextColumn)
{
    const QImage plain = card(ct_info());
    const QImage withName = card(named("Ann Lee"));
    // The name sits in the first line of the column, to the right of the photo.
    EXPECT_GT(darkPixels(withName, QRect(53, 5, 137, 14)), 20);
    EXPECT_EQ(darkPixels(withName, QRect(53, 22, 137, 60)), 0);
    // (Italic glyphs may lean a pixel to the left of the column.)
    EXPECT_EQ(withName.copy(0, 0, 52, 90), plain.copy(0, 0, 52, 90));

    ct_info full = named("Ann Lee");
    full.tels = QStringList{"+1 555 0100"};
    full.email = "ann@example.com";
    const QImage withMore = card(full);
    EXPECT_GT(darkPixels(withMore, QRect(53, 20, 137, 30)), 40);
}

TEST(ContactCardPicture, AtMostFourPhoneNumbers)
{
    ct_info info = named("Ann");
    info.tels = QStringList{"1111", "2222", "3333"};
    const QImage three = card(info);
    info.tels << "4444";
    const QImage four = card(info);
    EXPECT_NE(three, four);
    info.tels << "5555"
              << "6666";
    EXPECT_EQ(card(info), four);
    // The fifth line would still be inside the picture: the equality means it was not drawn.
    EXPECT_GT(darkPixels(four, QRect(53, 60, 137, 14)), 0);
}

TEST(ContactCardPicture, TitleAndOrganisationShareOneLine)
{
    ct_info both = named("Ann");
    both.title = "Boss";
    both.org = "Acme";
    EXPECT_EQ(card(both), card(annWith(&ct_info::title, "Boss Acme")));
    EXPECT_EQ(card(annWith(&ct_info::org, "Acme")), card(annWith(&ct_info::title, "Acme")));
    EXPECT_EQ(card(annWith(&ct_info::title, "  Boss\t")), card(annWith(&ct_info::title, "Boss")));
    EXPECT_NE(card(annWith(&ct_info::title, "Boss")), card(named("Ann")));
}

TEST(ContactCardPicture, BirthdayNeedsAnIsoDate)
{
    const QImage iso = card(annWith(&ct_info::bday, "1980-04-01"));
    const QImage digits = card(annWith(&ct_info::bday, "19800101"));
    // Eight digits are no ISO date: only the label is drawn, as for any other text.
    EXPECT_EQ(digits, card(annWith(&ct_info::bday, "soon")));
    EXPECT_NE(digits, card(named("Ann")));
    EXPECT_NE(iso, digits);
    EXPECT_EQ(iso, card(annWith(&ct_info::bday, "1980-04-01T10:00:00Z")));
}

class EntityDrawing : public ::testing::Test {
protected:
    void SetUp() override
    {
        image = QImage(300, 120, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        painter.begin(&image);
        painter.setPen(Qt::black);
        font = QGuiApplication::font();
        font.setPixelSize(11);
    }
    QImage finish()
    {
        painter.end();
        return image;
    }
    QImage image;
    QPainter painter;
    QFont font;
};

TEST_F(EntityDrawing, SameLineValueIsCutAtTheColumnEdge)
{
    const int height = drawEntityVal(painter, font, 10, 10, 100, "Phone:",
                                     "+1 555 0100 0200 0300 0400 0500 0600 0700 0800", true);
    EXPECT_FALSE(font.bold());
    EXPECT_FALSE(font.italic());
    EXPECT_EQ(font.weight(), 50);
    const QImage out = finish();
    // One line; the value runs right up to x = 10 + 100 - 2 and is cut there.
    EXPECT_LE(height, 20);
    EXPECT_GT(darkPixels(out, QRect(80, 10, 29, height)), 5);
    EXPECT_EQ(darkPixels(out, QRect(109, 0, 191, 120)), 0);
    EXPECT_EQ(darkPixels(out, QRect(0, 10 + height, 300, 110 - height)), 0);
}

TEST_F(EntityDrawing, OtherLineValueWrapsBesideItsLabel)
{
    // A label alone: one line, and the font is left bold italic.
    QFont labelFont = font;
    const int labelOnly = drawEntityVal(painter, labelFont, 10, 10, 160, "Address:", QString(), false);
    EXPECT_EQ(labelFont.weight(), 75);
    EXPECT_TRUE(labelFont.italic());
    EXPECT_GE(labelOnly, 11);
    EXPECT_LE(labelOnly, 20);
    EXPECT_EQ(darkPixels(image, QRect(0, 10 + labelOnly, 300, 110 - labelOnly)), 0);
    image.fill(Qt::white);
    const int height =
        drawEntityVal(painter, font, 10, 10, 160, "Address:", "1 Infinite Loop Cupertino CA 95014 United States", false);
    EXPECT_FALSE(font.italic());
    const QImage out = finish();
    // Several lines, starting on the label's line, all inside the column that ends at
    // x = 10 + 160 - 2.
    EXPECT_GE(height, 2 * labelOnly);
    EXPECT_GT(darkPixels(out, QRect(70, 10, 99, labelOnly)), 5);
    EXPECT_GT(darkPixels(out, QRect(70, 10 + labelOnly, 99, labelOnly)), 5);
    EXPECT_EQ(darkPixels(out, QRect(169, 0, 131, 120)), 0);
    EXPECT_EQ(darkPixels(out, QRect(0, 10 + height, 300, 110 - height)), 0);
}

// Each test gets its own temporary folder for the cached pictures.
class Thumbnail : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(temp.isValid());
        ASSERT_TRUE(cards.isValid());
        savedTmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", temp.path().toUtf8());
        ASSERT_EQ(QDir(QDir::tempPath()).canonicalPath(), QDir(temp.path()).canonicalPath());
    }
    void TearDown() override { qputenv("TMPDIR", savedTmp); }

    QString writeCard(const QString& name, const QByteArray& content)
    {
        const QString path = cards.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
        return path;
    }
    QString cachePathFor(const QString& path) const
    {
        return QDir(QDir::tempPath()).absoluteFilePath(g_pathHash(path) + ".jpg");
    }
    QStringList tempEntries() const
    {
        return QDir(temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }
    static QByteArray readAll(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QTemporaryDir temp;
    QTemporaryDir cards;
    QByteArray savedTmp;
};

TEST_F(Thumbnail, DrawsTheFirstCardIntoACachedJpeg)
{
    const QByteArray photo = solidImage(QColor(255, 0, 0), 20, 20, "PNG");
    const QByteArray text = "BEGIN:VCARD\r\nVERSION:3.0\r\n"
                            "fn:Old Name\r\n"
                            "fn:Ann Lee\r\n"
                            "title:Boss\r\nORG:Acme\r\n"
                            "BDAY:1980-04-01\r\n"
                            "tel;type=CELL:1111\r\nTEL:2222\r\nTEL:3333\r\nTEL:4444\r\nTEL:5555\r\nTEL:6666\r\n"
                            "item1.TEL:7777\r\n"
                            "EMAIL:ann@example.com\r\n"
                            "ADR:;;1 Main St;Town;;12345;Land\r\n"
                            "PHOTO;ENCODING=b;TYPE=PNG:" +
                            QVCardParser::encodeBase64(photo, 60) +
                            "\r\nEND:VCARD\r\n"
                            "BEGIN:VCARD\r\nFN:Second Card\r\nEND:VCARD\r\n";
    const QString path = writeCard("ann.vcf", text);
    const QString result = vcard_thumbnail(path);
    ASSERT_EQ(result, cachePathFor(path));
    EXPECT_EQ(QFileInfo(result).absolutePath(), QFileInfo(temp.path()).absoluteFilePath());
    EXPECT_EQ(tempEntries(), QStringList{QFileInfo(result).fileName()});

    QImage picture(result, "JPEG");
    ASSERT_EQ(picture.size(), QSize(200, 90));
    EXPECT_TRUE(near(picture.pixelColor(150, 85), kBackground, 8));
    EXPECT_TRUE(near(picture.pixelColor(15, 15), QColor(255, 0, 0), 40));

    // Exactly the picture of the fields read from the first card: names in any case,
    // the later FN, grouped names left out.
    ct_info expected;
    expected.photo = photo;
    expected.fn = "Ann Lee";
    expected.title = "Boss";
    expected.org = "Acme";
    expected.bday = "1980-04-01";
    expected.email = "ann@example.com";
    expected.adr = ";;1 Main St;Town;;12345;Land";
    expected.tels = QStringList{"1111", "2222", "3333", "4444", "5555", "6666"};
    EXPECT_EQ(readAll(result), encoded(printContact(200, 90, expected), "JPEG"));
}

TEST_F(Thumbnail, TheCachedPictureIsReusedWithoutReadingTheCard)
{
    const QString path = writeCard("ann.vcf", "BEGIN:VCARD\nFN:Ann\nEND:VCARD\n");
    const QString first = vcard_thumbnail(path);
    ASSERT_FALSE(first.isEmpty());
    const QByteArray picture = readAll(first);
    ASSERT_FALSE(picture.isEmpty());

    writeCard("ann.vcf", "BEGIN:VCARD\nFN:Somebody Else\nTEL:1234\nEND:VCARD\n");
    EXPECT_EQ(vcard_thumbnail(path), first);
    EXPECT_EQ(readAll(first), picture);
    QFile::remove(path);
    EXPECT_EQ(vcard_thumbnail(path), first);

    // Another path is another picture.
    const QString other = writeCard("bob.vcf", "BEGIN:VCARD\nFN:Bob\nEND:VCARD\n");
    const QString second = vcard_thumbnail(other);
    EXPECT_NE(second, first);
    EXPECT_NE(readAll(second), picture);
}

TEST_F(Thumbnail, FailuresGiveNoPathAndNoFile)
{
    EXPECT_EQ(vcard_thumbnail(cards.filePath("missing.vcf")), QString());
    EXPECT_EQ(vcard_thumbnail(writeCard("empty.vcf", "")), QString());
    EXPECT_EQ(vcard_thumbnail(writeCard("nocard.vcf", "FN:Ann\nTEL:1\n")), QString());
    EXPECT_EQ(vcard_thumbnail(writeCard("binary.vcf", QByteArray("\x00\xFF\x10:;=", 6))), QString());
    EXPECT_TRUE(tempEntries().isEmpty()) << tempEntries().join(",").toStdString();
}

TEST_F(Thumbnail, AnUnwritableCacheGivesNoPath)
{
    const QString path = writeCard("ann.vcf", "BEGIN:VCARD\nFN:Ann\nEND:VCARD\n");
    // The temporary folder is a file: the picture cannot be saved, and no path to a
    // missing file is handed out.
    const QString notAFolder = temp.filePath("plain-file");
    QFile f(notAFolder);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    qputenv("TMPDIR", notAFolder.toUtf8());
    EXPECT_EQ(vcard_thumbnail(path), QString());
    // A temporary folder that does not exist.
    qputenv("TMPDIR", temp.filePath("no/such/folder").toUtf8());
    EXPECT_EQ(vcard_thumbnail(path), QString());
    EXPECT_FALSE(QFile::exists(QDir::current().absoluteFilePath(g_pathHash(path) + ".jpg")));
    EXPECT_EQ(tempEntries(), QStringList{"plain-file"});
}

}  // namespace
