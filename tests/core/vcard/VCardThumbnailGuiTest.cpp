#include "core/files/DataFolder.h"
#include "core/files/PrivateTempDir.h"
#include "core/vcard/QVCardParser.h"
#include "core/vcard/vcard_thumbnail.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

// The placeholder photo: a light figure on a blue-grey square.
const QColor kPlaceholder(150, 163, 184);

QByteArray encoded(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, format)) << format;
    return bytes;
}

QByteArray solidImage(const QColor& colour, int width, int height, const char* format)
{
    QImage image(width, height, QImage::Format_Grayscale8);
    image.fill(colour);
    return encoded(image, format);
}

QImage card(const QByteArray& photo, const QStringList& tels = {})
{
    ct_info info;
    info.fn = "Ann";
    info.photo = photo;
    info.tels = tels;
    return printContact(200, 90, info);
}

TEST(ContactCardPicture, UnusableOrHugePhotosShowThePlaceholder)
{
    // JPEG and PNG photos fill the 47 x 47 box at (5, 5), small ones enlarged.
    for (const char* format : {"JPEG", "PNG"})
        EXPECT_LT(qGray(card(solidImage(Qt::black, 4, 4, format)).pixel(50, 50)), 20) << format;
    // A link, another image format, a truncated PNG, a bare JPEG header, and a few
    // hundred kilobytes that would decode into tens of megabytes.
    const QByteArray png = solidImage(Qt::black, 40, 20, "PNG");
    const QByteArray huge = solidImage(Qt::black, 4200, 4200, "PNG");
    ASSERT_LT(huge.size(), 1 << 20);
    for (const QByteArray& photo : {QByteArray("http://example.com/me.jpg"), solidImage(Qt::black, 8, 8, "BMP"),
                                    png.left(png.size() / 2), QByteArray("\xFF\xD8\xFF", 3), huge})
        EXPECT_EQ(card(photo).pixelColor(5, 5), kPlaceholder);
    EXPECT_EQ(card(solidImage(Qt::black, 1200, 900, "PNG")).pixelColor(28, 20), QColor(Qt::black));
}

TEST(ContactCardPicture, AtMostFourPhoneNumbers)
{
    const QImage three = card({}, {"1111", "2222", "3333"});
    const QImage four = card({}, {"1111", "2222", "3333", "4444"});
    EXPECT_NE(three, four);
    // The fifth line would still be inside the picture: the equality means it was not drawn.
    EXPECT_EQ(card({}, {"1111", "2222", "3333", "4444", "5555", "6666"}), four);
}

QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Each test gets its own temporary folder for the cached pictures.
class Thumbnail : public ::testing::Test {
protected:
    void SetUp() override { qputenv("TMPDIR", temp.path().toUtf8()); }
    void TearDown() override { qputenv("TMPDIR", savedTmp); }
    QString writeCard(const QString& name, const QByteArray& content)
    {
        QFile f(cards.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(content) == content.size());
        return cards.filePath(name);
    }
    QTemporaryDir temp, cards;
    const QByteArray savedTmp = qgetenv("TMPDIR");
};

TEST_F(Thumbnail, DrawsTheFirstCardIntoACachedJpegThatIsReused)
{
    const QByteArray photo = solidImage(Qt::darkGray, 20, 20, "PNG");
    const QByteArray text = "BEGIN:VCARD\r\nVERSION:3.0\r\nfn:Old Name\r\nfn:Ann Lee\r\ntitle:Boss\r\nORG:Acme\r\n"
                            "BDAY:1980-04-01\r\ntel;type=CELL:1111\r\nTEL:2222\r\nitem1.TEL:7777\r\n"
                            "EMAIL:ann@example.com\r\nADR:;;1 Main St;Town;;12345;Land\r\n"
                            "PHOTO;ENCODING=b;TYPE=PNG:" + QVCardParser::encodeBase64(photo, 60) +
                            "\r\nEND:VCARD\r\nBEGIN:VCARD\r\nFN:Second Card\r\nEND:VCARD\r\n";
    const QString path = writeCard("ann.vcf", text);
    // A picture planted under that name in the shared temporary folder is not shown: the
    // picture goes into this user's 0700 folder.
    QFile plant(temp.filePath(g_pathHash(path) + ".jpg"));
    ASSERT_TRUE(plant.open(QIODevice::WriteOnly) && plant.write(solidImage(Qt::red, 200, 90, "JPEG")) > 0);
    plant.close();
    const QString result = vcard_thumbnail(path);
    ASSERT_EQ(result, QDir(privateTempDir()).absoluteFilePath(g_pathHash(path) + ".jpg"));
    EXPECT_EQ(int(QFile::permissions(QFileInfo(result).absolutePath())) & 0x7077, 0x7000);  // the owner's only
    EXPECT_EQ(entries(QFileInfo(result).absolutePath()), QStringList{QFileInfo(result).fileName()});
    // Exactly the picture of the fields of the first card: names in any case, the later
    // FN, grouped names left out.
    ct_info expected;
    expected.photo = photo;
    expected.fn = "Ann Lee";
    expected.title = "Boss";
    expected.org = "Acme";
    expected.bday = "1980-04-01";
    expected.email = "ann@example.com";
    expected.adr = ";;1 Main St;Town;;12345;Land";
    expected.tels = QStringList{"1111", "2222"};
    const QByteArray picture = readAll(result);
    EXPECT_EQ(picture, encoded(printContact(200, 90, expected), "JPEG"));

    // Reused without reading the card again, even once it has gone.
    writeCard("ann.vcf", "BEGIN:VCARD\nFN:Somebody Else\nEND:VCARD\n");
    EXPECT_EQ(vcard_thumbnail(path), result);
    QFile::remove(path);
    EXPECT_EQ(vcard_thumbnail(path), result);
    EXPECT_EQ(readAll(result), picture);
}

TEST_F(Thumbnail, FailuresGiveNoPathAndNoFile)
{
    EXPECT_EQ(vcard_thumbnail(cards.filePath("missing.vcf")), QString());
    for (const QByteArray& content : {QByteArray(), QByteArray("FN:Ann\nTEL:1\n"), QByteArray("\x00\xFF\x10:;=", 6)})
        EXPECT_EQ(vcard_thumbnail(writeCard("bad.vcf", content)), QString()) << content.toHex().constData();
    const QString folder = QFileInfo(privateTempDir()).fileName();
    EXPECT_TRUE(entries(temp.filePath(folder)).isEmpty());

    // A temporary folder that is a file, or that does not exist: no picture and no path
    // to a missing file, nor a folder in the working folder.
    ASSERT_TRUE(QDir(temp.filePath(folder)).removeRecursively());
    const QString path = writeCard("ann.vcf", "BEGIN:VCARD\nFN:Ann\nEND:VCARD\n");
    ASSERT_TRUE(QFile(temp.filePath("plain-file")).open(QIODevice::WriteOnly));
    for (const QString& tmp : {temp.filePath("plain-file"), temp.filePath("no/such/folder")}) {
        qputenv("TMPDIR", tmp.toUtf8());
        EXPECT_EQ(vcard_thumbnail(path), QString()) << tmp.toStdString();
    }
    EXPECT_FALSE(QFile::exists(QDir::current().absoluteFilePath(folder)));
    EXPECT_EQ(entries(temp.path()), QStringList{"plain-file"});
}

}  // namespace
