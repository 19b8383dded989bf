#include "tests/support/MessageBoxRecorder.h"
#include "ui/dialogs/DataSourceSelForm.h"

#include <gtest/gtest.h>

#include <QListWidget>
#include <QTimer>

namespace {

// Runs `steps` one after another from the dialog's event loop.
void* run(DataSourceSelForm& form, const QList<DataSourceSelForm::_SelItem>& items,
           QList<std::function<void()>> steps)
{
    // Nothing stays queued once the last step ran, so no step outlives this call.
    std::function<void()> next = [&] {
        const std::function<void()> step = steps.takeFirst();
        if (!steps.isEmpty())
            QTimer::singleShot(0, next);
        step();
    };
    QTimer::singleShot(0, next);
    return form.execSel(QStringLiteral("Choose"), items);
}

TEST(DataSourceSelFormTest, ReturnsTheChosenEntryNullOnCancelAndWarnsOnEmptyOk)
{
    int a = 0, b = 0;
    const QList<DataSourceSelForm::_SelItem> items{{":/res/flag_sent.png", "a", &a}, {"", "b", &b}};
    MessageBoxRecorder boxes;
    DataSourceSelForm form;
    EXPECT_EQ(form.windowTitle(), "Please select a Device.");
    auto* list = form.findChild<QListWidget*>("listItems");
    ASSERT_TRUE(list);

    bool openAfterEmptyOk = false;
    void* chosen = run(form, items, {[&] { form.accept(); },
                                     [&] { openAfterEmptyOk = form.isVisible(); },
                                     [&] { list->setCurrentRow(1); },
                                     [&] { form.accept(); }});
    EXPECT_TRUE(openAfterEmptyOk);
    EXPECT_EQ(chosen, &b);
    ASSERT_EQ(boxes.boxes.size(), 1);
    EXPECT_EQ(boxes.boxes.first().icon, QMessageBox::Warning);

    EXPECT_EQ(run(form, items, {[&] { list->setCurrentRow(0); }, [&] { form.reject(); }}), nullptr);
    // The only entry is chosen already.
    EXPECT_EQ(run(form, items.mid(0, 1), {[&] { form.accept(); }}), &a);
    EXPECT_EQ(boxes.boxes.size(), 1);
}

}  // namespace
