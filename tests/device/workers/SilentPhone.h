#pragma once

#include "core/widgets/ProgressForm.h"
#include "device/link/DeviceConnections.h"
#include "tests/device/link/SimPhone.h"
#include "tests/support/MessageBoxRecorder.h"

#include <QElapsedTimer>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>

// The requests lockdownd has had (its log also notes each TLS start).
inline int lockdowndRequests(SimDevice& device)
{
    int count = 0;
    for (const SimRequest& request : device.requests("lockdownd"))
        count += !request.name.startsWith("TLS");
    return count;
}

// Runs `worker` under `form` on a phone that falls silent as `silence` told it to; once
// `fellSilent`, waits 1.5 s, cancels as the form's Yes does, and checks that the worker
// ends long before the library's own receive time-out (30 s) would let it go, and that
// it reports nothing a box would show. Then the phone lets its connections go, so that
// a step left behind ends too.
inline void cancelOnceSilent(SimPhone& phone, ProgressForm& form, QThread& worker, const QString& service,
                             const std::function<bool()>& fellSilent)
{
    MessageBoxRecorder boxes;
    worker.start();
    QElapsedTimer waited;
    waited.start();
    while (!fellSilent() && !worker.isFinished() && waited.elapsed() < 30000)
        QTest::qWait(10);
    EXPECT_TRUE(fellSilent());
    QTest::qWait(1500);
    form.cancelNow();
    EXPECT_TRUE(worker.wait(10000));
    form.waitForThread(worker, true);  // and shows what it reported
    EXPECT_TRUE(boxes.boxes.isEmpty()) << boxes.boxes.value(0).text.toStdString();
    phone.device->stallService(service, false);
    phone.device->dropConnections();
    EXPECT_TRUE(DeviceConnections::waitForSteps(std::chrono::seconds(30)));
}
