#include "core/files/ConfinedFolder.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <functional>
#include <stdexcept>

namespace {

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
}

// The words that `step` throws; empty when it throws nothing.
QString refusal(const std::function<void()>& step)
{
    try {
        step();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    return QString();
}

}  // namespace

// A folder, reached through a link to it, whose subfolder "sub" and file "leaf" are links
// out of it: whatever is done through "sub", or through a name with "..", is refused in
// words naming it; the link "leaf" is refused as a file to read or rename, and replaced
// as an entry of its own, never followed; nothing outside changes.
TEST(ConfinedFolder, NothingOutsideIsReachedThroughALinkInside)
{
    QTemporaryDir temp;
    writeFile(temp.filePath("outside/f"), "outside");
    writeFile(temp.filePath("real/own"), "own");
    ASSERT_TRUE(QFile::link(temp.filePath("real"), temp.filePath("linked")));
    ASSERT_TRUE(QFile::link("../outside", temp.filePath("real/sub")));
    ASSERT_TRUE(QFile::link("../outside/f", temp.filePath("real/leaf")));
    const ConfinedFolder folder(temp.filePath("linked"));
    ASSERT_TRUE(folder.ok());

    const QString viaSub = folder.pathOf("sub") + " is a link or not a folder";
    for (const auto& step : std::vector<std::function<void()>>{
             [&] { folder.kindThrow("sub/f"); }, [&] { folder.openFileThrow("sub/f"); },
             [&] { folder.createFileThrow("sub/f"); }, [&] { folder.removeThrow("sub/f"); },
             [&] { folder.renameThrow("own", "sub/f"); }, [&] { folder.replaceFileThrow("sub/f", "new"); }})
        EXPECT_TRUE(refusal(step).contains(viaSub)) << refusal(step).toStdString();
    EXPECT_TRUE(refusal([&] { folder.openFileThrow("leaf"); }).contains("it is a link")) << refusal([&] { folder.openFileThrow("leaf"); }).toStdString();
    EXPECT_EQ(folder.kindThrow("leaf"), ConfinedFolder::Other);
    EXPECT_EQ(folder.kindThrow("own"), ConfinedFolder::File);
    EXPECT_EQ(folder.kindThrow("none/x"), ConfinedFolder::Missing);
    EXPECT_TRUE(folder.openFileThrow("none/x").missing());
    EXPECT_FALSE(refusal([&] { folder.renameThrow("leaf", "moved"); }).isEmpty());

    folder.replaceFileThrow("leaf", "written in place of the link");
    EXPECT_EQ(readAll(temp.filePath("real/leaf")), "written in place of the link");
    for (const QString name : {"../outside/g", "own/../../outside/g", "/outside/g"})  // nor by a name leading out
        EXPECT_TRUE(refusal([&] { folder.replaceFileThrow(name, "out"); }).contains("does not lie in the folder")) << name.toStdString();
    EXPECT_TRUE(refusal([&] { folder.nameOfThrow(temp.filePath("outside/f")); }).contains("does not lie in the folder"));
    EXPECT_EQ(readAll(temp.filePath("outside/f")), "outside");
    EXPECT_EQ(QDir(temp.filePath("outside")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{"f"});
}
