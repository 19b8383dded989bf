#include "core/widgets/ProgressSteps.h"

#include "core/widgets/ProgressForm.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>

#include <vector>

namespace {

// One call of the steps: 's' step(n), 'b' bytes(done, size), 'f' finish().
struct Call {
    char kind;
    qint64 first = 0;
    qint64 second = 0;
};

}  // namespace

// Called from the GUI thread, each report reaches the form at once: the bar after each
// call, in turn. Work that has not finished never shows 100, however far its items and
// bytes have gone (the last byte of the last item, bytes past an item's size, an item
// past the count, a run without items); finish() does.
TEST(ProgressSteps, TheBarStaysBelowTheEndUntilTheWorkFinishes)
{
    const struct {
        const char* name;
        int total;
        std::vector<Call> calls;
        std::vector<int> bars;
    } cases[] = {
        {"items", 4, {{'s', 1}, {'s', 2}, {'s', 3}, {'s', 4}, {'f'}}, {0, 25, 50, 75, 100}},
        {"bytes of the last item", 2, {{'s', 1}, {'s', 2}, {'b', 50, 100}, {'b', 100, 100}, {'f'}}, {0, 50, 75, 99, 100}},
        {"one item, its one byte", 1, {{'s', 1}, {'b', 1, 1}}, {0, 99}},
        {"bytes past the size", 3, {{'s', 3}, {'b', 7, 5}}, {66, 99}},
        {"an item past the count", 2, {{'s', 3}}, {99}},
        {"no items", 0, {{'s', 1}, {'f'}}, {99, 100}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgressForm form(QString(), nullptr);
        const QProgressBar* bar = form.findChild<QProgressBar*>("progressBar");
        ProgressSteps steps(form, "SMS", c.total);
        std::vector<int> bars;
        for (const Call& call : c.calls) {
            if (call.kind == 's')
                steps.step(int(call.first));
            else if (call.kind == 'b')
                steps.bytes(call.first, call.second);
            else
                steps.finish();
            bars.push_back(bar->value());
        }
        EXPECT_EQ(bars, c.bars);
    }
}
