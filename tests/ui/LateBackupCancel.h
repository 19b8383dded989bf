#pragma once

// Cancels the next backup of a simulated phone just as the phone ends it: the phone
// holds the end of its backup (its finished Status.plist and manifests in place on the
// computer); the cancel question opens then; while it is open the phone is let go and
// the backup worker ends with its success; then Yes is answered.

#include "device/workers/IOSMobileBackupThread.h"
#include "platform/iphone/SimDevice.h"
#include "tests/support/MessageBoxRecorder.h"
#include "tests/ui/CancelWhen.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QtTest/QTest>

#include <algorithm>

class LateBackupCancel {
public:
    LateBackupCancel(SimDevice& phone, QObject& window, MessageBoxRecorder& boxes)
        : m_phone(phone), m_held(endsHeld()), m_cancel([this] { return endsHeld() > m_held; })
    {
        phone.holdBackupEnds(true);
        boxes.respond = [this, &window](QMessageBox& box) {
            if (!box.text().contains("Cancel?"))
                return int(QMessageBox::Ok);
            m_phone.holdBackupEnds(false);
            auto* worker = window.findChild<IOSMobileBackupThread*>();
            EXPECT_TRUE(worker && QTest::qWaitFor([worker] { return worker->isFinished(); }, 60000))
                << "the backup did not end while the question was open";
            answered = true;
            return int(QMessageBox::Yes);
        };
    }
    ~LateBackupCancel() { m_phone.holdBackupEnds(false); }
    LateBackupCancel(const LateBackupCancel&) = delete;
    LateBackupCancel& operator=(const LateBackupCancel&) = delete;

    // Yes was answered once the worker had ended.
    bool answered = false;

private:
    long endsHeld() const
    {
        const QList<SimRequest> log = m_phone.requests("mobilebackup2");
        return std::count_if(log.begin(), log.end(), [](const SimRequest& r) { return r.name == "EndHeld"; });
    }

    SimDevice& m_phone;
    const long m_held;
    CancelWhen m_cancel;
};
