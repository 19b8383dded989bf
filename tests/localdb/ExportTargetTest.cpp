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
        {"/h/a.b/notes.final.bak", "HTML Files(*.html)", "/h/a.b/notes-html", 3},
        {"/h/a.b/notes.final.HTML", "Print Files(*.html)", "/h/a.b/notes-html", 5},
        // A typed ending of a known format chooses it; any other gets the filter's.
        {"/h/a.b/notes.final.html", "Text Files(*.txt)", "/h/a.b/notes-html", 3},
        {"/h/all.csv", "Text Files(*.txt)", "/h/all.csv", 1},
        {"/h/list.txt", "CSV Files(*.csv)", "/h/list.txt", 0},
        {"/h/all.Pdf", "Doc Files(*.doc)", "/h/all-pdf", 2},
        {"/h/John.Smith", "CSV Files(*.csv)", "/h/John.Smith.csv", 1},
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
