#include "core/PathUtils.h"

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QSet>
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
        QByteArray what = info.isSymLink() ? "link:" + info.symLinkTarget().toUtf8()
                          : info.isDir()   ? QByteArray("dir")
                                           : readFile(path);
        entries[QDir(folder).relativeFilePath(path).toStdString()] = what.toStdString();
    }
    return entries;
}

const QStringList kNames = {
    QStringLiteral("plain name.txt"),
    QStringLiteral("a/b\\c:d*e?f\"g<h>i|j"),
    QStringLiteral("100% sure; #1 [draft] {x} (y) 'z' `w` ~!@$^&=+,."),
    QString::fromUtf8("Zo\u00eb \u00e9t\u00e9 \u4e2d\u6587 \U0001F600"),
    QStringLiteral("tab\there\nline\rend\x01\x1f\x7f"),
    QStringLiteral("%41%zz%4%"),
    QStringLiteral("con"),
    QStringLiteral("Aux"),
    QStringLiteral("CLOCK$"),
    QStringLiteral("lpt1"),
    QStringLiteral("COM0"),
    QStringLiteral("CONFIG"),
    QString(),
};

}  // namespace

TEST(PathUtilNames, EncodeFileNameKeepsSafeBytesOnly)
{
    EXPECT_EQ(pathutil::encodeFileName("My Photos"), "My Photos");
    EXPECT_EQ(pathutil::encodeFileName("a/b"), "a%2Fb");
    EXPECT_EQ(pathutil::encodeFileName("50%"), "50%25");
    EXPECT_EQ(pathutil::encodeFileName(QString::fromUtf8("caf\u00e9")), "caf%C3%A9");
    EXPECT_EQ(pathutil::encodeFileName(" `~!@#$^&()-=_+[]{};',."), " `~!@#$^&()-=_+[]{};',.");
    EXPECT_EQ(pathutil::encodeFileName("\\:*?\"<>|"), "%5C%3A%2A%3F%22%3C%3E%7C");
    EXPECT_EQ(pathutil::encodeFileName(QStringLiteral("\t\n\x7f")), "%09%0A%7F");
    // Reserved device names are encoded whole, in any letter case.
    EXPECT_EQ(pathutil::encodeFileName("con"), "%63%6F%6E");
    EXPECT_EQ(pathutil::encodeFileName("CLOCK$"), "%43%4C%4F%43%4B%24");
    EXPECT_EQ(pathutil::encodeFileName("Com9"), "%43%6F%6D%39");
    EXPECT_EQ(pathutil::encodeFileName("LPT1"), "%4C%50%54%31");
    for (const char* notReserved : {"CONFIG", "COM0", "LPT2", "CON.txt", "xNUL"})
        EXPECT_EQ(pathutil::encodeFileName(notReserved), notReserved);
}

TEST(PathUtilNames, DecodeFileNameReversesEncoding)
{
    for (const QString& name : kNames)
        EXPECT_EQ(pathutil::decodeFileName(pathutil::encodeFileName(name)), name) << name.toStdString();
    EXPECT_EQ(pathutil::decodeFileName("%c3%A9"), QString::fromUtf8("\u00e9"));
    // Text that is not an escape stays as it is.
    EXPECT_EQ(pathutil::decodeFileName("%zz%4%"), "%zz%4%");
    EXPECT_EQ(pathutil::decodeFileName(QString::fromUtf8("\u00e9%2F")), QString::fromUtf8("\u00e9/"));
    // The decoded bytes end at the first zero byte.
    EXPECT_EQ(pathutil::decodeFileName("ab%00cd"), "ab");
}

TEST(PathUtilNames, EncodeFileNameWinEscapesWindowsForbiddenCharacters)
{
    EXPECT_EQ(pathutil::encodeFileNameWin(QStringLiteral("%\\/:*?\"<>|\n\r\t")),
              "%25%5c%2f%3a%2a%3f%22%3c%3e%7c%0a%0d%09");
    EXPECT_EQ(pathutil::encodeFileNameWin(QString::fromUtf8("12:30 caf\u00e9")), QString::fromUtf8("12%3a30 caf\u00e9"));
    EXPECT_EQ(pathutil::encodeFileNameWin("Aux"), "%41%75%78");
    EXPECT_EQ(pathutil::encodeFileNameWin("clock$"), "%63%6c%6f%63%6b%24");
    for (const char* notReserved : {"COM0", "LPT2", "prn2", "a;b#c"})
        EXPECT_EQ(pathutil::encodeFileNameWin(notReserved), notReserved);
}

TEST(PathUtilNames, DecodeFileNameWinReversesEncoding)
{
    for (const QString& name : kNames)
        EXPECT_EQ(pathutil::decodeFileNameWin(pathutil::encodeFileNameWin(name)), name) << name.toStdString();
    EXPECT_EQ(pathutil::decodeFileNameWin("a%3Ab%3ac"), "a:b:c");
    EXPECT_EQ(pathutil::decodeFileNameWin("%41"), "A");
    EXPECT_EQ(pathutil::decodeFileNameWin("%e9"), QString(QChar(0xE9)));
    EXPECT_EQ(pathutil::decodeFileNameWin("100% %4 %g1"), "100% %4 %g1");
    // The search goes on after a replaced escape: a decoded percent sign is not decoded again.
    EXPECT_EQ(pathutil::decodeFileNameWin("%2541"), "%41");
    EXPECT_EQ(pathutil::decodeFileNameWin("a%00b"), "ab");
}

TEST(PathUtilNames, RxReplaceAgreesWithQStringReplace)
{
    const auto dash = [](const QRegExp&) { return QStringLiteral("-"); };
    const QStringList texts = {"", "abc", "xxaxbxx", "a1b22c333"};
    for (const char* pattern : {"x", "x+", "[0-9]+", "x*", "^", "$"}) {
        for (const QString& text : texts) {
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

TEST(PathUtilFolders, SysDataDirIsUnderHome)
{
    const QDir dir = pathutil::sysDataDir();
    EXPECT_TRUE(QDir::isAbsolutePath(dir.path()));
    EXPECT_EQ(dir.absolutePath(), QDir::homePath() + "/Library/Application Support");
}

TEST(PathUtilFolders, RmpathRemovesVisibleEntriesOnly)
{
    QTemporaryDir base;
    pathutil::rmpath(base.filePath("never-there"));
    EXPECT_TRUE(QDir(base.path()).exists());

    const QString tree = base.filePath("tree");
    writeFile(tree + "/a.txt", "a");
    writeFile(tree + "/sub/deeper/b.txt", "b");
    pathutil::rmpath(tree);
    EXPECT_FALSE(QFileInfo::exists(tree));

    writeFile(tree + "/visible.txt", "v");
    writeFile(tree + "/sub/x.txt", "x");
    writeFile(tree + "/.hidden", "h");
    pathutil::rmpath(tree);
    EXPECT_EQ(QDir(tree).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{".hidden"});

    // A file is not a folder: nothing happens.
    writeFile(base.filePath("file.txt"), "f");
    pathutil::rmpath(base.filePath("file.txt"));
    EXPECT_TRUE(QFile::exists(base.filePath("file.txt")));
}

class PathUtilCopy : public ::testing::Test {
protected:
    QTemporaryDir base;
    QString path(const QString& relative) const { return base.filePath(relative); }
};

TEST_F(PathUtilCopy, CopiesATreeIntoTheTarget)
{
    writeFile(path("src/a.txt"), "alpha");
    writeFile(path("src/sub/b.bin"), QByteArray("\0\1\2", 3));
    writeFile(path("src/sub/deeper/c.txt"), "gamma");
    writeFile(path("src/.hidden"), "secret");
    QDir().mkpath(path("src/empty"));

    QString error;
    ASSERT_TRUE(pathutil::cpr(path("src"), QDir(path("out/nested")), &error)) << error.toStdString();
    const Tree copied = snapshot(path("out/nested"));
    const Tree expected = {
        {"src", "dir"},
        {"src/a.txt", "alpha"},
        {"src/sub", "dir"},
        {"src/sub/b.bin", std::string("\0\1\2", 3)},
        {"src/sub/deeper", "dir"},
        {"src/sub/deeper/c.txt", "gamma"},
    };
    // Hidden entries stay behind; a folder is made only for something copied into it,
    // so the empty folder is not reproduced.
    EXPECT_EQ(copied, expected);

    // A single file goes into the target under its own name.
    ASSERT_TRUE(pathutil::cpr(QFileInfo(path("src/a.txt")), QDir(path("single")), nullptr));
    EXPECT_EQ(readFile(path("single/a.txt")), "alpha");
}

TEST_F(PathUtilCopy, EdgeCasesOfTheTarget)
{
    // An existing destination file is left unchanged and counts as copied.
    writeFile(path("src/a.txt"), "new");
    writeFile(path("out/src/a.txt"), "old");
    EXPECT_TRUE(pathutil::cpr(path("src"), QDir(path("out"))));
    EXPECT_EQ(readFile(path("out/src/a.txt")), "old");

    // An empty folder creates the target only.
    QDir().mkpath(path("emptysrc"));
    EXPECT_TRUE(pathutil::cpr(path("emptysrc"), QDir(path("t1"))));
    EXPECT_TRUE(QDir(path("t1")).exists());
    EXPECT_FALSE(QFileInfo::exists(path("t1/emptysrc")));

    // A source that does not exist still creates the target.
    EXPECT_TRUE(pathutil::cpr(path("missing"), QDir(path("t2/deep"))));
    EXPECT_TRUE(QDir(path("t2/deep")).exists());
}

TEST_F(PathUtilCopy, StopsAtTheFirstFailureWithItsText)
{
    writeFile(path("src/sub/a.txt"), "a");
    // A file stands where the copy needs the folder "sub".
    writeFile(path("out/src/sub"), "in the way");
    QString error;
    EXPECT_FALSE(pathutil::cpr(path("src"), QDir(path("out")), &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(pathutil::cpr(path("src"), QDir(path("out")), nullptr));
    EXPECT_EQ(readFile(path("out/src/sub")), "in the way");

    // The target itself cannot be created.
    writeFile(path("blocker"), "x");
    error.clear();
    EXPECT_FALSE(pathutil::cpr(path("missing"), QDir(path("blocker/t")), &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST_F(PathUtilCopy, RefusesToCopyAFolderIntoItself)
{
    writeFile(path("src/a.txt"), "a");
    writeFile(path("src/sub/b.txt"), "b");
    const Tree before = snapshot(path("src"));
    QString error;
    EXPECT_FALSE(pathutil::cpr(path("src"), QDir(path("src/sub/into")), &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(pathutil::cpr(path("src"), QDir(path("src")), &error));
    // Reached through a link to the tree, too.
    ASSERT_TRUE(QFile::link(path("src/sub"), path("viaLink")));
    EXPECT_FALSE(pathutil::cpr(path("src"), QDir(path("viaLink/x")), &error));
    EXPECT_EQ(snapshot(path("src")), before);
}

// A tree holding a link to itself, a link to a folder outside it and a link to a file
// outside it: the copy ends, copies nothing from outside, and links that stay inside
// the tree count as what they point to.
TEST_F(PathUtilCopy, LinksNeverLeadOutOfTheTreeOrAroundInALoop)
{
    writeFile(path("outside/secret.txt"), "secret");
    writeFile(path("outside/sub/more.txt"), "more");
    writeFile(path("tree/a.txt"), "a");
    writeFile(path("tree/sub/b.txt"), "b");
    ASSERT_TRUE(QFile::link(path("tree"), path("tree/self")));
    ASSERT_TRUE(QFile::link(path("tree"), path("tree/sub/up")));
    ASSERT_TRUE(QFile::link(path("outside"), path("tree/out")));
    ASSERT_TRUE(QFile::link(path("outside/secret.txt"), path("tree/sub/secret.txt")));
    ASSERT_TRUE(QFile::link(path("tree/a.txt"), path("tree/sub/a-again.txt")));
    ASSERT_TRUE(QFile::link(path("tree/sub"), path("tree/sub-again")));
    ASSERT_TRUE(QFile::link(path("tree/nowhere"), path("tree/dangling")));
    ASSERT_TRUE(QFile::link(path("tree/loop"), path("tree/loop")));
    const Tree outsideBefore = snapshot(path("outside"));
    const Tree treeBefore = snapshot(path("tree"));

    QString error;
    ASSERT_TRUE(pathutil::cpr(path("tree"), QDir(path("copy")), &error)) << error.toStdString();
    const Tree expected = {
        {"tree", "dir"},
        {"tree/a.txt", "a"},
        {"tree/sub", "dir"},
        {"tree/sub/b.txt", "b"},
        {"tree/sub/a-again.txt", "a"},
        {"tree/sub-again", "dir"},
        {"tree/sub-again/b.txt", "b"},
        {"tree/sub-again/a-again.txt", "a"},
    };
    EXPECT_EQ(snapshot(path("copy")), expected);
    EXPECT_EQ(snapshot(path("tree")), treeBefore);
    EXPECT_EQ(snapshot(path("outside")), outsideBefore);

    // The source given as a link to a folder is copied under the link's name.
    ASSERT_TRUE(QFile::link(path("tree/sub"), path("subLink")));
    ASSERT_TRUE(pathutil::cpr(path("subLink"), QDir(path("copy2")), &error)) << error.toStdString();
    EXPECT_EQ(readFile(path("copy2/subLink/b.txt")), "b");
    EXPECT_FALSE(QFileInfo::exists(path("copy2/subLink/up")));
    EXPECT_FALSE(QFileInfo::exists(path("copy2/subLink/secret.txt")));

    pathutil::rmpath(path("tree"));
    EXPECT_FALSE(QFileInfo::exists(path("tree")));
    EXPECT_EQ(snapshot(path("outside")), outsideBefore);
}
