#include "core/ProgressForm.h"

#include "tests/support/LoopbackHttpServer.h"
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
    // Runs before each unit; throwing std::runtime_error fails the operation.
    std::function<void(int unit)> beforeUnit;
    // Runs after the worker has seen the cancel, before it ends (its clean-up).
    std::function<void()> onCancelled;

    Worker(ProgressForm& form, int units, QString tips)
        : form(form), units(units), tips(std::move(tips))
    {
    }

    // Holds the worker before `unit` until `release` holds; `parked` tells it is there.
    void holdBefore(int unit, std::function<bool()> release)
    {
        beforeUnit = [this, unit, release](int current) {
            if (current != unit)
                return;
            parked = true;
            spinUntil(release);
        };
    }

    std::atomic<bool> parked{false};
    std::atomic<int> unitsDone{0};
    std::atomic<bool> cancelled{false};
    std::atomic<bool> reachedEnd{false};

protected:
    void run() override
    {
        try {
            for (int unit = 1; unit <= units; ++unit) {
                if (beforeUnit)
                    beforeUnit(unit);
                if (form.rejected)
                    throw 1;
                form.invokeUpdateProgress(QString("Messages: %1/%2").arg(unit).arg(units), unit * 100 / units,
                                          QString());
                ++unitsDone;
            }
            form.invokeSucceed(tips);
        } catch (const std::exception& e) {
            form.invokeErrorOccurred(QString::fromUtf8(e.what()));
            if (onCancelled)
                onCancelled();
        } catch (int) {
            cancelled = true;
            if (onCancelled)
                onCancelled();
        }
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
        if (!ready())
            return;
        timer->stop();
        QTest::mousePress(child<QPushButton>(form, "btnCancel"), Qt::LeftButton);
    });
    timer->start(1);
}

TEST(ProgressForm, WorkerReportsProgressAndSucceeds)
{
    MessageBoxRecorder boxes;
    ProgressForm form("Backing up messages", nullptr);
    Worker worker(form, 5, "Backup completed.");
    worker.start(QThread::InheritPriority);
    EXPECT_EQ(form.exec(), 1);
    EXPECT_TRUE(form.waitForThread(worker, true));
    EXPECT_TRUE(worker.isFinished());
    EXPECT_FALSE(form.rejected);
    EXPECT_EQ(worker.unitsDone, 5);

    EXPECT_EQ(child<QLabel>(form, "lbStatus")->text(), "Messages: 5/5");
    EXPECT_EQ(child<QProgressBar>(form, "progressBar")->value(), 100);
    EXPECT_EQ(child<QLabel>(form, "lbProgress")->text(), "Progress:100%");
    ASSERT_EQ(boxes.boxes.size(), 1);
    EXPECT_EQ(boxes.boxes[0].icon, QMessageBox::Information);
    EXPECT_EQ(boxes.boxes[0].text, "Backup completed.");
}

TEST(ProgressForm, WorkerFailureShowsTheErrorAndReportsIt)
{
    LoopbackHttpServer server;
    ASSERT_TRUE(server.isListening());
    qputenv("PARVELLIX_SERVER", server.hostAndPort().toUtf8());
    MessageBoxRecorder boxes;
    ProgressForm form("Exporting", nullptr);
    Worker worker(form, 10, "never shown");
    worker.beforeUnit = [](int unit) {
        if (unit == 3)
            throw std::runtime_error("Cannot write the file.<br/>Please check the disk.");
    };
    worker.start(QThread::InheritPriority);
    EXPECT_EQ(form.exec(), 0);
    EXPECT_TRUE(form.rejected);
    EXPECT_TRUE(form.waitForThread(worker, true));
    qunsetenv("PARVELLIX_SERVER");
    EXPECT_EQ(worker.unitsDone, 2);
    EXPECT_FALSE(worker.cancelled);

    ASSERT_EQ(boxes.boxes.size(), 1);
    EXPECT_EQ(boxes.boxes[0].icon, QMessageBox::Critical);
    EXPECT_TRUE(boxes.boxes[0].text.contains("Cannot write the file.<br/>Please check the disk."));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !server.requests.isEmpty(); }, 20000));
    EXPECT_EQ(server.requests.first().path, "/err_report.php");
}

TEST(ProgressForm, CancelAnsweredYesStopsTheWorker)
{
    MessageBoxRecorder boxes(QMessageBox::Yes);
    ProgressForm form("Deleting", nullptr);
    QSignalSpy cancelSpy(&form, &ProgressForm::userCancel);
    std::atomic<bool> toldDirectly{false};
    QObject::connect(&form, &ProgressForm::userCancel, &form, [&] { toldDirectly = true; }, Qt::DirectConnection);

    // The worker has far more units than it will run: it stops on the cancel.
    Worker worker(form, 1000000, "never shown");
    worker.holdBefore(3, [&] { return bool(form.rejected); });
    worker.start(QThread::InheritPriority);
    pressCancelWhen(form, [&] { return bool(worker.parked); });
    EXPECT_EQ(form.exec(), 0);
    EXPECT_TRUE(form.waitForThread(worker, true));

    EXPECT_TRUE(form.rejected);
    EXPECT_TRUE(worker.cancelled);
    EXPECT_TRUE(worker.reachedEnd);
    EXPECT_EQ(worker.unitsDone, 2);
    EXPECT_EQ(cancelSpy.count(), 1);
    EXPECT_TRUE(toldDirectly);
    ASSERT_EQ(boxes.boxes.size(), 1);
    EXPECT_EQ(boxes.boxes[0].icon, QMessageBox::Question);
    EXPECT_EQ(boxes.boxes[0].text, "Are You Sure You Want To Cancel?");
}

TEST(ProgressForm, CancelAnsweredNoLeavesTheWorkerRunning)
{
    MessageBoxRecorder boxes(QMessageBox::No);
    ProgressForm form("Deleting", nullptr);
    QSignalSpy cancelSpy(&form, &ProgressForm::userCancel);

    // The worker holds before its third unit until the question has been answered.
    std::atomic<bool> answered{false};
    boxes.respond = [&](QMessageBox&) {
        answered = true;
        return int(QMessageBox::No);
    };
    Worker worker(form, 6, "");
    worker.holdBefore(3, [&] { return bool(answered); });
    worker.start(QThread::InheritPriority);
    pressCancelWhen(form, [&] { return bool(worker.parked); });
    EXPECT_EQ(form.exec(), 1);
    EXPECT_TRUE(form.waitForThread(worker, true));

    EXPECT_TRUE(answered);
    EXPECT_FALSE(form.rejected);
    EXPECT_FALSE(worker.cancelled);
    EXPECT_EQ(worker.unitsDone, 6);
    EXPECT_EQ(cancelSpy.count(), 0);
    // Only the question: succeed("") shows no box.
    ASSERT_EQ(boxes.boxes.size(), 1);
    EXPECT_EQ(boxes.boxes[0].icon, QMessageBox::Question);
}

// A worker that goes on for a while after the cancel or the error (a long rollback,
// a device that answers late) is waited for to its end, never cut off, and the calls it
// queues on the way are dropped with the form.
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
        worker->onCancelled = [formPtr, &lateCalls] {
            for (int i = 0; i < 150; ++i) {
                QThread::msleep(10);
                if (formPtr->invokeUpdateProgress("Rolling back", -1, QString()))
                    ++lateCalls;
            }
        };
        worker->start(QThread::InheritPriority);
        if (!byError)
            pressCancelWhen(*form, [] { return true; });
        EXPECT_EQ(form->exec(), 0);
        EXPECT_TRUE(form->waitForThread(*worker, true));
        EXPECT_TRUE(worker->isFinished());
        EXPECT_TRUE(worker->reachedEnd);
        EXPECT_EQ(lateCalls, 150);
        worker.reset();
        form.reset();
        QApplication::processEvents();
        EXPECT_EQ(boxes.boxes.size(), 1);
    }
}

TEST(ProgressForm, WorkerWaitsForItsTipToBeClosed)
{
    MessageBoxRecorder boxes;
    ProgressForm form("Backing up the iPhone", nullptr);
    std::atomic<bool> waitingWhileShown{false};
    boxes.respond = [&](QMessageBox& box) {
        if (box.icon() == QMessageBox::Information && box.text() == "Please unlock your iPhone.")
            waitingWhileShown = bool(form.waiting);
        return int(QMessageBox::Ok);
    };
    std::atomic<bool> waitedForTip{false};
    Worker worker(form, 4, "");
    worker.beforeUnit = [&](int unit) {
        if (unit != 2)
            return;
        form.invokeTipsWait("Please unlock your iPhone.");
        spinUntil([&] { return !form.waiting || form.rejected; });
        waitedForTip = !form.waiting;
    };
    worker.start(QThread::InheritPriority);
    EXPECT_EQ(form.exec(), 1);
    EXPECT_TRUE(form.waitForThread(worker, true));
    EXPECT_TRUE(waitingWhileShown);
    EXPECT_TRUE(waitedForTip);
    EXPECT_EQ(worker.unitsDone, 4);
    EXPECT_EQ(boxes.boxes.size(), 1);
}

TEST(ProgressForm, UpdateProgressKeepsWhatItIsNotGiven)
{
    ProgressForm form("Start", nullptr);
    QLabel* status = child<QLabel>(form, "lbStatus");
    QLabel* text = child<QLabel>(form, "lbProgress");
    QProgressBar* bar = child<QProgressBar>(form, "progressBar");

    // From the GUI thread the call runs at once.
    EXPECT_TRUE(form.invokeUpdateProgress("Reading", 40, QString()));
    EXPECT_EQ(status->text(), "Reading");
    EXPECT_EQ(bar->value(), 40);
    EXPECT_EQ(text->text(), "Progress:40%");

    form.updateProgress(QString(), -1, QString());
    EXPECT_EQ(status->text(), "Reading");
    EXPECT_EQ(bar->value(), 40);
    EXPECT_EQ(text->text(), "Progress:40%");

    form.updateProgress(QString(), 55, "Messages: 3/7");
    EXPECT_EQ(status->text(), "Reading");
    EXPECT_EQ(bar->value(), 55);
    EXPECT_EQ(text->text(), "Messages: 3/7");

    EXPECT_TRUE(form.invokeSetCancelBtnText("Stop"));
    EXPECT_EQ(child<QPushButton>(form, "btnCancel")->text(), "Stop");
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
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(finished.count(), 0);

    // Not cancellable: pressing the button asks nothing and ends nothing.
    form.setCancelable(false);
    QPushButton* cancel = child<QPushButton>(form, "btnCancel");
    EXPECT_FALSE(cancel->isEnabled());
    QTest::mousePress(cancel, Qt::LeftButton);
    EXPECT_TRUE(boxes.boxes.isEmpty());
    EXPECT_TRUE(form.isVisible());

    // succeed("") ends it without a box; `rejected` follows the result of each finish.
    form.succeed(QString());
    EXPECT_FALSE(form.isVisible());
    EXPECT_TRUE(boxes.boxes.isEmpty());
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished.at(0).at(0).toInt(), 1);
    EXPECT_FALSE(form.rejected);
    form.onFinish(0);
    EXPECT_TRUE(form.rejected);
    form.onFinish(2);
    EXPECT_FALSE(form.rejected);
}

}  // namespace
