// The local database chooser: names that cannot be a database folder keep it open.
#include "localdb/LocalDbSelForm.h"
#include "tests/support/MessageBoxRecorder.h"

#include <gtest/gtest.h>

#include <QTimer>

TEST(LocalDbSelForm, RefusesNamesThatAreNoFolderOfTheirOwnAndTrimsTheRest)
{
    const struct {
        QString typed;
        QString result;  // empty: refused
    } cases[] = {{"", ""}, {"  ", ""}, {".", ""}, {"..", ""}, {" ... ", ""}, {"a/b", ""}, {"a\\b", ""},
                 {"a\tb", ""}, {"a\nb", ""}, {"a:b", ""}, {" Work ", "Work"}, {"my.db", "my.db"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        MessageBoxRecorder boxes;
        LocalDbSelForm form({"Work", "Home"}, c.typed, nullptr);
        bool stayedOpen = false;
        QTimer::singleShot(0, &form, [&] {
            form.accept();
            stayedOpen = form.isVisible();
            if (stayedOpen)
                form.reject();
        });
        EXPECT_EQ(form.execGetDbName(), c.result);
        EXPECT_EQ(stayedOpen, c.result.isEmpty());
        EXPECT_EQ(boxes.boxes.size(), c.result.isEmpty() ? 1 : 0);
        if (!boxes.boxes.isEmpty()) {
            EXPECT_EQ(boxes.boxes[0].icon, QMessageBox::Warning);
        }
    }
}
