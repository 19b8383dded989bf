#include "core/files/PathUtils.h"

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <map>
#include <string>

namespace {

void writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(content);
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

using Tree = std::map<std::string, std::string>;

// Every entry under `folder` (hidden ones and links included, links not followed),
// relative to it, with the content of each regular file.
Tree snapshot(const QString& folder)
{
    Tree entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        const QByteArray what = info.isSymLink() ? "link:" + info.symLinkTarget().toUtf8()
                                : info.isDir()   ? QByteArray("dir")
                                                 : readFile(path);
        entries[QDir(folder).relativeFilePath(path).toStdString()] = what.toStdString();
    }
    return entries;
}

TEST(PathUtilNames, EncodingsKeepSafeBytesAndRoundTrip)
{
    EXPECT_EQ(pathutil::encodeFileName(QString::fromUtf8("a/b 50% caf\u00e9 `~!@#$^&()-=_+[]{};',.")),
              "a%2Fb 50%25 caf%C3%A9 `~!@#$^&()-=_+[]{};',.");
    EXPECT_EQ(pathutil::encodeFileName(QStringLiteral("\\:*?\"<>|\t\n\x7f")), "%5C%3A%2A%3F%22%3C%3E%7C%09%0A%7F");
    EXPECT_EQ(pathutil::encodeFileNameWin(QString::fromUtf8("%\\/:*?\"<>|\n\r\t caf\u00e9")),
              QString::fromUtf8("%25%5c%2f%3a%2a%3f%22%3c%3e%7c%0a%0d%09 caf\u00e9"));
    // Reserved device names are encoded whole, in any letter case; near misses are not.
    EXPECT_EQ(pathutil::encodeFileName("Com9") + pathutil::encodeFileName("CLOCK$") + pathutil::encodeFileNameWin("Aux"),
              "%43%6F%6D%39%43%4C%4F%43%4B%24%41%75%78");
    for (const char* notReserved : {"CONFIG", "COM0", "LPT2", "CON.txt", "xNUL"}) {
        EXPECT_EQ(pathutil::encodeFileName(notReserved), notReserved);
        EXPECT_EQ(pathutil::encodeFileNameWin(notReserved), notReserved);
    }

    const QStringList names = {
        "a/b\\c:d*e?f\"g<h>i|j", "100% sure; #1 [draft] {x} (y) 'z' `w` ~!@$^&=+,.",
        QString::fromUtf8("Zo\u00eb \u4e2d\u6587 \U0001F600"), QStringLiteral("tab\there\nline\rend\x01\x1f\x7f"),
        "%41%zz%4%", "con", "lpt1", "COM0", QString(), QString(QChar(0xFEFF)) + "a",
        QString(2, QChar(0xFEFF)),  // ../shared/hostile-inputs/filename-leading-bom.bin
    };
    for (const QString& name : names) {
        EXPECT_EQ(pathutil::decodeFileName(pathutil::encodeFileName(name)), name) << name.toStdString();
        EXPECT_EQ(pathutil::decodeFileNameWin(pathutil::encodeFileNameWin(name)), name) << name.toStdString();
    }
    // Text that is no escape stays; decoding ends at a zero byte (dropped by the Windows form).
    EXPECT_EQ(pathutil::decodeFileName(QString::fromUtf8("%c3%A9%zz%4%\u00e9")), QString::fromUtf8("\u00e9%zz%4%\u00e9"));
    EXPECT_EQ(pathutil::decodeFileName("ab%00cd"), "ab");
    EXPECT_EQ(pathutil::decodeFileNameWin("a%3Ab%e9 100% %g1"), QString::fromUtf8("a:b\u00e9 100% %g1"));
    EXPECT_EQ(pathutil::decodeFileNameWin("%2541a%00b"), "%41ab");  // a decoded "%" is not decoded again
}

TEST(PathUtilNames, RxReplaceAgreesWithQStringReplace)
{
    const auto dash = [](const QRegExp&) { return QStringLiteral("-"); };
    for (const char* pattern : {"x", "x+", "[0-9]+", "x*", "^", "$"}) {
        for (const QString text : {"", "abc", "xxaxbxx", "a1b22c333"}) {
            QString expected = text;
            expected.replace(QRegExp(QLatin1String(pattern)), QStringLiteral("-"));
            EXPECT_EQ(rx_replace(text, QRegExp(QLatin1String(pattern)), dash), expected)
                << pattern << " on " << text.toStdString();
        }
    }
    // The handler sees the captures of its match.
    const auto swap = [](const QRegExp& rx) { return rx.cap(2) + rx.cap(1); };
    EXPECT_EQ(rx_replace("ab-cd-e", QRegExp("(\\w)(\\w)"), swap), "ba-dc-e");
}

class PathUtilCopy : public ::testing::Test {
protected:
    QTemporaryDir base;
    QString path(const QString& relative) const { return base.filePath(relative); }
};

TEST_F(PathUtilCopy, CopiesVisibleFilesIntoTheTarget)
{
    writeFile(path("src/a.txt"), "alpha");
    writeFile(path("src/sub/deeper/b.bin"), QByteArray("\0\1\2", 3));
    writeFile(path("src/.hidden"), "secret");
    QDir().mkpath(path("src/empty"));
    writeFile(path("out/src/old.txt"), "old");
    writeFile(path("src/old.txt"), "new");

    QString error;
    ASSERT_TRUE(pathutil::cpr(path("src"), QDir(path("out")), &error)) << error.toStdString();
    // Hidden entries and empty folders stay behind; an existing file is left unchanged.
    const Tree expected = {{"src", "dir"}, {"src/a.txt", "alpha"}, {"src/old.txt", "old"}, {"src/sub", "dir"},
                           {"src/sub/deeper", "dir"}, {"src/sub/deeper/b.bin", std::string("\0\1\2", 3)}};
    EXPECT_EQ(snapshot(path("out")), expected);

    // A single file goes in under its own name; a missing source still makes the target.
    ASSERT_TRUE(pathutil::cpr(QFileInfo(path("src/a.txt")), QDir(path("single")), nullptr));
    EXPECT_EQ(readFile(path("single/a.txt")), "alpha");
    EXPECT_TRUE(pathutil::cpr(path("missing"), QDir(path("t2/deep"))));
    EXPECT_TRUE(QDir(path("t2/deep")).exists());
}

TEST_F(PathUtilCopy, FailuresStopWithTheirTextAndNothingIsCopiedIntoItself)
{
    writeFile(path("src/sub/a.txt"), "a");
    writeFile(path("out/src/sub"), "in the way");  // a file where the copy needs a folder
    QString error;
    EXPECT_FALSE(pathutil::cpr(path("src"), QDir(path("out")), &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(readFile(path("out/src/sub")), "in the way");
    error.clear();
    EXPECT_FALSE(pathutil::cpr(path("missing"), QDir(path("out/src/sub/t")), &error));
    EXPECT_FALSE(error.isEmpty());

    // Into itself, directly or through a link to the tree.
    const Tree before = snapshot(path("src"));
    ASSERT_TRUE(QFile::link(path("src/sub"), path("viaLink")));
    for (const char* target : {"src", "src/sub/into", "viaLink/x"})
        EXPECT_FALSE(pathutil::cpr(path("src"), QDir(path(target)), nullptr)) << target;
    EXPECT_EQ(snapshot(path("src")), before);
}

// A tree holding links to itself, to a folder and a file outside it, and dangling ones:
// the copy ends, copies nothing from outside, and links that stay inside the tree
// count as what they point to.
TEST_F(PathUtilCopy, LinksNeverLeadOutOfTheTreeOrAroundInALoop)
{
    writeFile(path("outside/secret.txt"), "secret");
    writeFile(path("outside/sub/more.txt"), "more");
    writeFile(path("tree/a.txt"), "a");
    writeFile(path("tree/sub/b.txt"), "b");
    const std::pair<const char*, const char*> links[] = {
        {"tree", "tree/self"},           {"tree", "tree/sub/up"},       {"outside", "tree/out"},
        {"outside/secret.txt", "tree/sub/secret.txt"}, {"tree/a.txt", "tree/sub/a-again.txt"},
        {"tree/sub", "tree/sub-again"},  {"tree/nowhere", "tree/dangling"}, {"tree/loop", "tree/loop"},
    };
    for (const auto& l : links)
        ASSERT_TRUE(QFile::link(path(l.first), path(l.second))) << l.second;
    const Tree outsideBefore = snapshot(path("outside"));
    const Tree treeBefore = snapshot(path("tree"));

    QString error;
    ASSERT_TRUE(pathutil::cpr(path("tree"), QDir(path("copy")), &error)) << error.toStdString();
    const Tree expected = {
        {"tree", "dir"},         {"tree/a.txt", "a"},         {"tree/sub", "dir"},
        {"tree/sub/b.txt", "b"}, {"tree/sub/a-again.txt", "a"}, {"tree/sub-again", "dir"},
        {"tree/sub-again/b.txt", "b"}, {"tree/sub-again/a-again.txt", "a"},
    };
    EXPECT_EQ(snapshot(path("copy")), expected);
    EXPECT_EQ(snapshot(path("tree")), treeBefore);
    EXPECT_EQ(snapshot(path("outside")), outsideBefore);

    // The source given as a link to a folder is copied under the link's name.
    ASSERT_TRUE(QFile::link(path("tree/sub"), path("subLink")));
    ASSERT_TRUE(pathutil::cpr(path("subLink"), QDir(path("copy2")), &error)) << error.toStdString();
    // Only what lies inside the folder it points to.
    EXPECT_EQ(snapshot(path("copy2/subLink")), (Tree{{"b.txt", "b"}}));
}

}  // namespace
