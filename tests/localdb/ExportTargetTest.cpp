// The output path and format of an export, from the save dialog's path and filter.
#include "localdb/ExportTarget.h"

#include <gtest/gtest.h>

#include <stdexcept>

TEST(ExportTarget, EachFilterNamesItsFileOrFolderFromTheFileNameOnly)
{
    const struct {
        QString path, filter, expected;
        int format;
    } cases[] = {
        {"/h/messages(20240305-070809)", "PDF Files(*.pdf)", "/h/messages(20240305-070809)-pdf", 2},
        {"/h/a.b/notes.final.txt", "HTML Files(*.html)", "/h/a.b/notes-html", 3},
        {"/h/a.b/notes.final.txt", "Print Files(*.html)", "/h/a.b/notes-html", 5},
        {"/h/list.txt", "CSV Files(*.csv)", "/h/list.txt", 1},
        {"/h/chat", "Doc Files(*.doc)", "/h/chat.doc", 0},
        {"/h/a.b/chat", "Text Files(*.txt)", "/h/a.b/chat.txt", 0},
        {"/h/.hidden", "Text Files(*.txt)", "/h/.hidden.txt", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString() + " " + c.filter.toStdString());
        const ExportTarget target = exportTarget(c.path, c.filter);
        EXPECT_EQ(target.path.toStdString(), c.expected.toStdString());
        EXPECT_EQ(int(target.format), c.format);
    }
    EXPECT_THROW(exportTarget("/h/x", "All Files(*)"), std::runtime_error);
}
