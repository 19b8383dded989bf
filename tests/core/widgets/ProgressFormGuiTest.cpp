#include "core/widgets/ProgressForm.h"

#include "tests/support/MessageBoxRecorder.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <functional>
#include <stdexcept>

namespace {

// Spins until `done` holds; a bound keeps a broken dialog from hanging the test run.
void spinUntil(const std::function<bool()>& done)
{
    for (int i = 0; i < 60000 && !done(); ++i)
        QThread::msleep(1);
}

// A worker as the program writes them: it polls `rejected` before each unit, reports
// each unit, ends with one invokeSucceed or invokeErrorOccurred, and unwinds a cancel by
// throwing an integer.
class Worker : public QThread {
public:
    Worker(ProgressForm& form, int units, QString tips) : form(form), units(units), tips(std::move(tips)) {}
    // Runs before each unit; throwing std::runtime_error fails the operation.
    std::function<void(int unit)> beforeUnit;
    // Runs after the worker has seen the cancel or the error (its clean-up).
    std::function<void()> cleanUp;
    std::atomic<int> unitsDone{0};
    std::atomic<bool> cancelled{false}, reachedEnd{false};

protected:
    void run() override
    {
        bool stopped = true;
        try {
            for (int unit = 1; unit <= units; ++unit) {
                if (beforeUnit)
                    beforeUnit(unit);
                if (form.rejected)
                    throw 1;
                form.invokeUpdateProgress(QString("Messages: %1/%2").arg(unit).arg(units), unit * 100 / units, QString());
                ++unitsDone;
            }
            form.invokeSucceed(tips);
            stopped = false;
        } catch (const std::exception& e) {
            form.invokeErrorOccurred(QString::fromUtf8(e.what()));
        } catch (int) {
            cancelled = true;
        }
        if (cleanUp && stopped)
            cleanUp();
        reachedEnd = true;
    }

private:
    ProgressForm& form;
    const int units;
    const QString tips;
};

template <typename T>
T* child(ProgressForm& form, const char* name)
{
    T* widget = form.findChild<T*>(name);
    EXPECT_NE(widget, nullptr) << name;
    return widget;
}

// Presses the cancel button from the dialog's event loop once `ready` holds.
void pressCancelWhen(ProgressForm& form, std::function<bool()> ready)
{
    auto* timer = new QTimer(&form);
    QObject::connect(timer, &QTimer::timeout, &form, [&form, timer, ready] {
        if (ready()) {
            timer->stop();
            QTest::mousePress(child<QPushButton>(form, "btnCancel"), Qt::LeftButton);
        }
    });
    timer->start(1);
}

TEST(ProgressForm, WorkerReportsProgressWaitsForItsTipAndSucceeds)
{
    MessageBoxRecorder boxes;
    ProgressForm form("Backing up messages", nullptr);
    std::atomic<bool> waitingWhileShown{false}, waitedForTip{false};
    boxes.respond = [&](QMessageBox& box) {
        if (box.text() == "Please unlock your iPhone.")
            waitingWhileShown = bool(form.waiting);
        return int(QMessageBox::Ok);
    };
    Worker worker(form, 5, "Backup completed.");
    worker.beforeUnit = [&](int unit) {
        if (unit == 2) {
            form.invokeTipsWait("Please unlock your iPhone.");
            spinUntil([&] { return !form.waiting || form.rejected; });
            waitedForTip = !form.waiting;
        }
    };
    worker.start();
    EXPECT_EQ(form.exec(), 1);
    EXPECT_TRUE(form.waitForThread(worker, true));
    EXPECT_TRUE(worker.isFinished() && !form.rejected && waitingWhileShown && waitedForTip);
    EXPECT_EQ(worker.unitsDone, 5);
    ASSERT_EQ(boxes.boxes.size(), 2);
    EXPECT_EQ(boxes.boxes[1].text, "Backup completed.");
    // An update keeps what it is not given.
    form.updateProgress(QString(), -1, QString());
    EXPECT_EQ(child<QLabel>(form, "lbStatus")->text(), "Messages: 5/5");
    EXPECT_EQ(child<QLabel>(form, "lbProgress")->text(), "Progress:100%");
}

TEST(ProgressForm, CancelAnsweredYesStopsTheWorkerAndNoLeavesItRunning)
{
    for (const bool yes : {true, false}) {
        SCOPED_TRACE(yes ? "Yes" : "No");
        MessageBoxRecorder boxes(yes ? QMessageBox::Yes : QMessageBox::No);
        ProgressForm form("Deleting", nullptr);
        QSignalSpy cancelSpy(&form, &ProgressForm::userCancel);
        std::atomic<bool> toldDirectly{false}, parked{false}, answered{false};
        QObject::connect(&form, &ProgressForm::userCancel, &form, [&] { toldDirectly = true; }, Qt::DirectConnection);
        boxes.respond = [&](QMessageBox&) {
            answered = true;
            return boxes.answer;
        };
        // The worker holds before its third unit until the question has been answered
        // and, on Yes, the form has finished.
        Worker worker(form, 6, "");
        worker.beforeUnit = [&](int unit) {
            if (unit == 3) {
                parked = true;
                spinUntil([&] { return yes ? bool(form.rejected) : bool(answered); });
            }
        };
        worker.start();
        pressCancelWhen(form, [&] { return bool(parked); });
        EXPECT_EQ(form.exec(), yes ? 0 : 1);
        EXPECT_TRUE(form.waitForThread(worker, true));
        EXPECT_TRUE(worker.reachedEnd);
        EXPECT_EQ(bool(form.rejected), yes);
        EXPECT_EQ(bool(worker.cancelled), yes);
        EXPECT_EQ(bool(toldDirectly), yes);
        EXPECT_EQ(worker.unitsDone, yes ? 2 : 6);
        EXPECT_EQ(cancelSpy.count(), yes ? 1 : 0);
        ASSERT_EQ(boxes.boxes.size(), 1);  // only the question: succeed("") shows no box
        EXPECT_EQ(boxes.boxes[0].text, "Are You Sure You Want To Cancel?");
    }
}

// A worker that stops on a cancel or an error and goes on for a while with its clean-up
// (a long rollback, a device that answers late) is waited for to its end, never cut off,
// and the calls it queues on the way are dropped with the form.
TEST(ProgressForm, SlowWorkerIsWaitedForNeverTerminated)
{
    for (const bool byError : {false, true}) {
        SCOPED_TRACE(byError ? "after an error" : "after a cancel");
        MessageBoxRecorder boxes(QMessageBox::Yes);
        auto form = std::make_unique<ProgressForm>("Restoring", nullptr);
        auto worker = std::make_unique<Worker>(*form, 1000000, "never shown");
        ProgressForm* formPtr = form.get();
        worker->beforeUnit = [formPtr, byError](int unit) {
            if (unit == 2 && byError)
                throw std::runtime_error("The device went away.");
            if (unit == 2)
                spinUntil([formPtr] { return bool(formPtr->rejected); });
        };
        // Longer than the old one-second grace period before a kill.
        std::atomic<int> lateCalls{0};
        worker->cleanUp = [formPtr, &lateCalls] {
            for (int i = 0; i < 150; ++i) {
                QThread::msleep(10);
                lateCalls += formPtr->invokeUpdateProgress("Rolling back", -1, QString());
            }
        };
        worker->start();
        if (!byError)
            pressCancelWhen(*form, [] { return true; });
        EXPECT_EQ(form->exec(), 0);
        EXPECT_TRUE(form->waitForThread(*worker, true));
        EXPECT_TRUE(worker->isFinished() && worker->reachedEnd);
        EXPECT_EQ(lateCalls, 150);
        if (byError)
            EXPECT_EQ(worker->unitsDone, 1);
        worker.reset();
        form.reset();
        QApplication::processEvents();
        ASSERT_EQ(boxes.boxes.size(), 1);  // the question, or the error
        EXPECT_EQ(boxes.boxes[0].icon, byError ? QMessageBox::Critical : QMessageBox::Question);
        EXPECT_EQ(boxes.boxes[0].text.contains("The device went away."), byError);
    }
}

TEST(ProgressForm, OnlyItsSlotsEndIt)
{
    MessageBoxRecorder boxes;
    ProgressForm form("Working", nullptr);
    QSignalSpy finished(&form, &QDialog::finished);
    form.show();
    QTest::keyClick(&form, Qt::Key_Escape);
    EXPECT_FALSE(form.close());
    form.accept();
    form.reject();
    // Not cancellable: pressing the button asks nothing and ends nothing.
    form.setCancelable(false);
    QTest::mousePress(child<QPushButton>(form, "btnCancel"), Qt::LeftButton);
    EXPECT_TRUE(form.isVisible() && boxes.boxes.isEmpty());
    EXPECT_EQ(finished.count(), 0);

    // succeed("") ends it without a box; `rejected` follows the result of each finish.
    form.succeed(QString());
    EXPECT_TRUE(!form.isVisible() && boxes.boxes.isEmpty() && !form.rejected);
    EXPECT_EQ(finished.count(), 1);
    form.onFinish(0);
    EXPECT_TRUE(form.rejected);
}

}  // namespace
