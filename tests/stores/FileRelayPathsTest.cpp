// The local names of a device's file names in their Unicode forms.
#include "core/files/Utf8Mac.h"
#include "stores/FileRelayPaths.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>

namespace {

QString nfc(const QString& s)
{
    return s.normalized(QString::NormalizationForm_C);
}

std::string codes(const QString& s)
{
    std::string out;
    for (const QChar c : s)
        out += QString::number(c.unicode(), 16).toUpper().rightJustified(4, '0').toStdString() + " ";
    return out;
}

}  // namespace

// Every code point but the surrogates: the character as written, its composed and its
// decomposed form, and the Mac file system's decomposition of each give one local name.
// A code point with neither a canonical nor a Mac decomposition is all of its forms, so
// only the others are named. A composed name keeps the local name that earlier versions
// gave it (its Mac decomposition, composed), so their copies are found where they are;
// ῴ (U+1FF4) alone moves, as the Mac writes it on an omicron.
TEST(FileRelayPathsTest, EveryFormOfEveryCodePointGivesOneLocalName)
{
    const QHash<unsigned short, S4>& mac = utf8mac_tpl();
    int named = 0;
    for (uint cp = 1; cp <= 0x10FFFF; ++cp) {
        if ((cp >= 0xD800 && cp <= 0xDFFF)
            || (QChar::decompositionTag(cp) != QChar::Canonical && !(cp <= 0xFFFF && mac.contains(ushort(cp)))))
            continue;
        ++named;
        const QString written = QString::fromUcs4(&cp, 1);
        const QString composed = nfc(written), decomposed = written.normalized(QString::NormalizationForm_D);
        const QString local = _FileRelayPaths::localName(composed);
        QStringList forms = {written, decomposed, utf8mac_to(composed), utf8mac_to(decomposed)};
        // U+0344 composes to U+0308 U+0301, which the Mac keeps as it is, while it writes
        // U+0344 itself as U+0308 U+030D: a name of its own there too.
        if (cp != 0x0344)
            forms << utf8mac_to(written);
        for (const QString& form : forms) {
            if (_FileRelayPaths::localName(form) != local)
                ADD_FAILURE() << "U+" << QString::number(cp, 16).toStdString() << ": " << codes(form) << "gives "
                              << codes(_FileRelayPaths::localName(form)) << "instead of " << codes(local);
        }
        if (cp != 0x1FF4 && local != nfc(utf8mac_to(composed)))
            ADD_FAILURE() << "U+" << QString::number(cp, 16).toStdString() << " composed moved to " << codes(local);
    }
    EXPECT_GT(named, 13000);  // about 2,000 letters with accents and the 11,172 Hangul syllables
}

// A copy made under one form of a Greek name is found under the others, short and long;
// so are the copies that earlier versions made under the decomposed names and under ῴ.
TEST(FileRelayPathsTest, AGreekNameCopiedUnderOneFormIsFoundUnderTheOthers)
{
    QTemporaryDir tmp;
    const QDir relay(tmp.filePath("file-relay"));
    ASSERT_TRUE(QDir().mkpath(relay.absoluteFilePath("var/mobile")));
    auto make = [&](const QString& local) {
        QFile file(relay.absoluteFilePath("var/mobile/" + local));
        return file.open(QIODevice::WriteOnly) ? file.fileName() : QString();
    };
    const QString word = QString::fromUtf8("Φωτογραφία");
    for (const QString& composed : {word + ".jpg", word.repeated(14) + ".jpg"}) {
        const QString decomposed = composed.normalized(QString::NormalizationForm_D);
        for (const QString& made : {composed, decomposed, utf8mac_to(composed)}) {
            const QString copy = make(_FileRelayPaths(relay).localPath("~/" + made).section('/', -1));
            ASSERT_FALSE(copy.isEmpty());
            for (const QString& asked : {composed, decomposed, utf8mac_to(composed)})
                EXPECT_EQ(_FileRelayPaths(relay).localPath("~/" + asked), copy) << codes(made) << "asked as " << codes(asked);
            ASSERT_TRUE(QFile::remove(copy));
        }
    }

    // The names earlier versions gave: a decomposed name its composed text, a long one
    // that text's digest; ῴ its Mac decomposition composed (an omicron with tonos).
    const QString longName = word.repeated(14);
    const QString digest = QCryptographicHash::hash((longName + ".jpg").toUtf8(), QCryptographicHash::Sha256).toHex().left(32);
    const QString earlierLong = longName.left(81) + ":" + digest + ".jpg";
    const std::pair<QString, QString> earlier[] = {
        {(word + ".jpg").normalized(QString::NormalizationForm_D), word + ".jpg"},
        {(longName + ".jpg").normalized(QString::NormalizationForm_D), earlierLong},
        {QString::fromUtf8("ᾠδῴ.png"), QString::fromUtf8("ᾠδ\u03CC\u0345.png")},
    };
    for (const auto& [name, local] : earlier) {
        const QString copy = make(local);
        ASSERT_FALSE(copy.isEmpty());
        EXPECT_EQ(_FileRelayPaths(relay).localPath("~/" + name), copy) << codes(name);
        ASSERT_TRUE(QFile::remove(copy));
    }
}
