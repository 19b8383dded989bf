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

// A worker as the program writes them: it asks cancelRequested() before each unit,
// reports each unit, ends with one invokeSucceed or invokeErrorOccurred, and unwinds a
// cancel by throwing an integer; after a cancel or an error it runs `cleanUp`.
class Worker : public QThread {
public:
    Worker(ProgressForm& form, int units, QString tips) : form(form), units(units), tips(std::move(tips)) {}
    std::function<void(int unit)> beforeUnit;  // may throw std::runtime_error
    std::function<void()> cleanUp;
    std::function<void()> beforeReport;  // after the last unit
    std::atomic<int> unitsDone{0};
    std::atomic<bool> cancelled{false};

protected:
    void run() override
    {
        try {
            for (int unit = 1; unit <= units; ++unit) {
                if (beforeUnit)
                    beforeUnit(unit);
                if (form.cancelRequested())
                    throw 1;
                form.invokeUpdateProgress(QString("Messages: %1/%2").arg(unit).arg(units), unit * 100 / units, QString());
                ++unitsDone;
            }
            if (beforeReport)
                beforeReport();
            form.invokeSucceed(tips);
            return;
        } catch (const std::exception& e) {
            form.invokeErrorOccurred(QString::fromUtf8(e.what()));
        } catch (int) {
            cancelled = true;
        }
        if (cleanUp)
            cleanUp();
    }

private:
    ProgressForm& form;
    const int units;
    const QString tips;
};

QPushButton* cancelButton(ProgressForm& form)
{
    return form.findChild<QPushButton*>("btnCancel");
}

// Each run shows a tip at its second unit and waits until it is closed; then the cancel
// question opens before its third unit (or it fails there), and holds the worker at its
// next poll until it is answered: one that only polls (Polls) writes nothing more until
// No. A tip asked for while the question is open waits for the answer instead of
// covering the question: shown after No, dropped after Yes. A worker that ends after its
// last poll while the question is open (Late) is told as ended, although Yes was
// answered. A worker that stops goes on with a clean-up longer than the old one-second
// grace period before a kill: it is waited for to its end, never cut off, and the calls
// it queues on the way are dropped with the form.
TEST(ProgressForm, CancelAnsweredYesStopsTheWorkerAndNoLeavesItRunning)
{
    const QString tip = "Please unlock your iPhone.";
    enum End { CancelYes, CancelNo, Error, Late, Polls };
    for (const End end : {CancelYes, CancelNo, Error, Late, Polls}) {
        SCOPED_TRACE(end);
        const bool no = end == CancelNo || end == Polls;  // answered No
        MessageBoxRecorder boxes(no ? QMessageBox::No : QMessageBox::Yes);
        auto form = std::make_unique<ProgressForm>("Restoring", nullptr);
        ProgressForm* formPtr = form.get();
        QSignalSpy cancelSpy(formPtr, &ProgressForm::userCancel);
        std::atomic<bool> parked{false}, asked{false}, waitingWhileShown{false}, waitedForTip{false};
        std::atomic<bool> tipWhileAsked{false}, boxOverQuestion{false};
        std::atomic<int> doneWhenAnswered{-1};
        auto worker = std::make_unique<Worker>(*form, 6, "Restore completed.");
        boxes.respond = [&](QMessageBox& box) {
            if (box.text() == tip) {
                waitingWhileShown = bool(formPtr->waiting);
                return int(QMessageBox::Ok);
            }
            if (!box.text().contains("Cancel?"))
                return int(QMessageBox::Ok);
            asked = true;
            const int shown = boxes.boxes.size();
            // Long enough for a worker that is not held to run all its units.
            if (end == Late) {
                EXPECT_TRUE(QTest::qWaitFor([&] { return worker->isFinished(); }, 60000)) << "the worker did not finish";
            } else if (end == Polls) {
                QTest::qWait(300);
            } else {
                (void)QTest::qWaitFor([&] { return bool(tipWhileAsked); }, 60000);
                QTest::qWait(300);
            }
            boxOverQuestion = boxes.boxes.size() != shown;
            doneWhenAnswered = worker->unitsDone.load();
            return boxes.answer;
        };
        worker->beforeUnit = [&, formPtr, end](int unit) {
            if (unit == 2) {
                formPtr->invokeTipsWait(tip);
                spinUntil([&] { return !formPtr->waiting || formPtr->rejected; });
                waitedForTip = !formPtr->waiting;
            } else if (unit == 3 && end == Error) {
                throw std::runtime_error("The device went away.");
            } else if (unit == 3 && end != Late) {
                parked = true;
                spinUntil([&] { return bool(asked); });
                if (end == Polls)  // straight on to its poll
                    return;
                formPtr->invokeTipsWait(tip);
                tipWhileAsked = true;
                spinUntil([&] { return !formPtr->waiting || formPtr->rejected; });
            }
        };
        if (end == Late)
            worker->beforeReport = [&] {
                parked = true;
                spinUntil([&] { return bool(asked); });
            };
        std::atomic<int> lateCalls{0};
        worker->cleanUp = [formPtr, &lateCalls] {
            for (int i = 0; i < 150; ++i) {
                QThread::msleep(10);
                lateCalls += formPtr->invokeUpdateProgress("Rolling back", -1, QString());
            }
        };
        worker->start();
        QTimer press;
        QObject::connect(&press, &QTimer::timeout, formPtr, [&] {
            if (parked) {
                press.stop();
                QTest::mousePress(cancelButton(*formPtr), Qt::LeftButton);
            }
        });
        press.start(1);
        EXPECT_EQ(form->exec(), no ? 1 : 0);
        if (end != Error) {
            EXPECT_EQ(doneWhenAnswered, end == Late ? 6 : 2);
        }
        EXPECT_TRUE(form->waitForThread(*worker, true));
        EXPECT_TRUE(worker->isFinished() && waitingWhileShown && waitedForTip && !boxOverQuestion);
        EXPECT_FALSE(form->waiting);
        EXPECT_EQ(bool(form->rejected), !no);
        EXPECT_EQ(bool(worker->cancelled), end == CancelYes);
        EXPECT_EQ(worker->unitsDone, no || end == Late ? 6 : 2);
        EXPECT_EQ(lateCalls, no || end == Late ? 0 : 150);
        EXPECT_EQ(cancelSpy.count(), end == CancelYes || end == Late ? 1 : 0);
        if (end == CancelNo) {  // an update keeps what it is not given
            form->updateProgress(QString(), -1, QString());
            EXPECT_EQ(form->findChild<QLabel*>("lbStatus")->text(), "Messages: 6/6");
            EXPECT_EQ(form->findChild<QLabel*>("lbProgress")->text(), "Progress:100%");
        }
        worker.reset();
        form.reset();
        QApplication::processEvents();
        ASSERT_EQ(boxes.boxes.size(), end == CancelNo ? 4 : end == Late || end == Polls ? 3 : 2);
        if (end == CancelNo) {
            EXPECT_EQ(boxes.boxes[2].text, tip);
        }
        EXPECT_EQ(boxes.boxes[1].icon, end == Error ? QMessageBox::Critical : QMessageBox::Question);
        EXPECT_TRUE(boxes.boxes[1].text.contains(end == Error ? "The device went away." : "Are You Sure You Want To Cancel?"));
        const QString told = no              ? "Restore completed."
                           : end == Late     ? ProgressForm::finishedBeforeCancelText() + "<br/><br/>Restore completed."
                                             : boxes.boxes[1].text;
        EXPECT_EQ(boxes.boxes.last().text, told);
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
    QTest::mousePress(cancelButton(form), Qt::LeftButton);
    EXPECT_TRUE(form.isVisible() && boxes.boxes.isEmpty());
    EXPECT_EQ(finished.count(), 0);

    // succeed("") ends it without a box; `rejected` follows the result of each finish.
    form.succeed(QString());
    EXPECT_TRUE(!form.isVisible() && boxes.boxes.isEmpty() && !form.rejected);
    EXPECT_EQ(finished.count(), 1);
    form.onFinish(0);
    EXPECT_TRUE(form.rejected);
}

QStringList g_logged;

// A detail text wider than the form is shortened in its long words, never cut at its
// ends: its counts show whole and the whole text is the tip. A cancel is logged with the
// job's name, where its bar stood and its last detail.
TEST(ProgressForm, TheDetailShowsItsCountsAndACancelIsLogged)
{
    MessageBoxRecorder boxes;
    ProgressForm form(QString(), nullptr);
    const QLabel* detail = form.findChild<QLabel*>("lbProgress");
    const QString name = "a_picture_from_the_long_summer_holiday_by_the_sea_with_everyone_IMG_0001.JPG";
    const struct {
        QString text;
        QStringList whole;
    } cases[] = {
        {"Sending file 5 of 6 to device (489.8 MB of 1.2 GB)...", {"5 of 6", "(489.8 MB of 1.2 GB)..."}},
        {"Extracting 3 of 9: " + name + " (12.5 MB of 40.0 MB)", {"3 of 9:", "(12.5 MB of 40.0 MB)"}},
        {"Copying " + name + " (3 of 9) to /home/somebody/Documents/Parvellix/Attachments/Everyone", {"(3 of 9)"}},
    };
    for (const auto& c : cases) {
        form.updateProgress("Transferring data to Device...", 40, c.text);
        EXPECT_LE(detail->fontMetrics().horizontalAdvance(detail->text()), detail->contentsRect().width()) << detail->text().toStdString();
        for (const QString& whole : c.whole)
            EXPECT_TRUE(detail->text().contains(whole)) << detail->text().toStdString();
        EXPECT_EQ(detail->toolTip(), c.text);
    }
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) { g_logged << text; });
    form.cancelNow();
    qInstallMessageHandler(previous);
    EXPECT_EQ(g_logged, QStringList("ProgressForm: \"Transferring data to Device...\" cancelled at 40% (" + cases[2].text + ")"));
}

// Counts the texts a label is given (each shown text sets its tip).
class TipChanges : public QObject {
public:
    int count = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        count += event->type() == QEvent::ToolTipChange;
        return false;
    }
};

// A burst of reports to a shown form: the bar takes each at once, the detail line only
// the first until the interval has passed, and then the latest; a report just before the
// form ends shows at its end.
TEST(ProgressForm, TheDetailShowsTheLatestOfABurstOnce)
{
    MessageBoxRecorder boxes;
    ProgressForm form(QString(), nullptr);
    QLabel* detail = form.findChild<QLabel*>("lbProgress");
    const QProgressBar* bar = form.findChild<QProgressBar*>("progressBar");
    form.show();
    TipChanges changes;
    detail->installEventFilter(&changes);
    for (int i = 1; i <= 1000; ++i)
        form.updateProgress(QString(), i / 10, QString("Saving IMG_%1.JPG...").arg(i));
    EXPECT_EQ(bar->value(), 100);
    EXPECT_NE(detail->toolTip(), "Saving IMG_1000.JPG...");
    EXPECT_TRUE(QTest::qWaitFor([&] { return detail->toolTip() == "Saving IMG_1000.JPG..."; }, 10000));
    EXPECT_LE(changes.count, 3);  // the first, the latest, and the second only after a long pause
    EXPECT_EQ(detail->text(), "Saving IMG_1000.JPG...");

    form.updateProgress(QString(), 100, "Saving AddressBook.sqlitedb...");
    form.updateProgress(QString(), 100, "Saving AddressBookImages.sqlitedb...");
    form.succeed(QString());
    EXPECT_EQ(detail->toolTip(), "Saving AddressBookImages.sqlitedb...");
    EXPECT_TRUE(boxes.boxes.isEmpty());
}

// A success that comes while the cancel question is open, or after Yes: the form of the
// last or only step of a job tells that it had finished; that of a step of a longer job
// only logs it, since the job was cancelled. Both know that the worker succeeded.
TEST(ProgressForm, ALateSuccessIsToldOnlyByTheLastStep)
{
    enum When { WhileAsked, AfterYes };
    for (const bool step : {false, true}) {
        for (const When when : {WhileAsked, AfterYes}) {
            SCOPED_TRACE(testing::Message() << step << when);
            MessageBoxRecorder boxes;  // Yes
            ProgressForm form("Backing up", nullptr);
            form.setStep(step);
            const std::unique_ptr<QThread> worker(QThread::create([&form] { form.invokeSucceed("Done."); }));
            const auto finish = [&] {
                worker->start();
                worker->wait();
            };
            if (when == WhileAsked)
                boxes.respond = [&](QMessageBox& box) {
                    if (box.text().contains("Cancel?"))
                        finish();
                    return int(QMessageBox::Yes);
                };
            else
                QObject::connect(&form, &ProgressForm::userCancel, finish);
            QTimer::singleShot(0, &form, &ProgressForm::cancel);
            g_logged.clear();
            const QtMessageHandler previous =
                qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) { g_logged << text; });
            EXPECT_EQ(form.exec(), 0);
            form.waitForThread(*worker, true);
            qInstallMessageHandler(previous);

            EXPECT_TRUE(form.succeeded() && form.rejected);
            QStringList told;
            for (const ShownBox& box : boxes.boxes)
                told << box.text;
            EXPECT_EQ(told, step ? QStringList("Are You Sure You Want To Cancel?")
                                 : QStringList({"Are You Sure You Want To Cancel?",
                                                ProgressForm::finishedBeforeCancelText() + "<br/><br/>Done."}));
            EXPECT_EQ(g_logged.filter("finished before the cancel of its job").size(), step ? 1 : 0);
        }
    }
}

}  // namespace
