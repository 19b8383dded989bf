#include "device/workers/IOSDeviceConnectThread.h"

#include "device/link/mobiledevice_pair.h"
#include "tests/device/workers/SilentPhone.h"

#include <gtest/gtest.h>

// A phone met for the first time is paired and read; wherever its lockdownd falls silent
// on the way (from its k-th request, for every request of the pairing and the reads), a
// cancel 1.5 s later ends the worker at once, and the user is not told that it ended.
TEST(IOSDeviceConnectThread, PairsAndReadsAndACancelEndsItWhereverLockdowndFallsSilent)
{
    int requests = 0;
    {
        SimContentSpec spec;
        spec.locale = "de_CH";
        SimPhone phone(spec);
        mobiledevice_pair pairing(phone.udid());
        ProgressForm form(QString(), nullptr);
        IOSDeviceConnectThread connecting(pairing, form, nullptr);
        connecting.start();
        EXPECT_EQ(form.exec(), 1);
        form.waitForThread(connecting, true);
        EXPECT_TRUE(connecting.paired);
        EXPECT_EQ(connecting.values.get("DeviceName").CFStringQString(), spec.deviceName);
        EXPECT_EQ(connecting.locale, "de_CH");
        requests = lockdowndRequests(*phone.device);
        ASSERT_GE(requests, 10);
    }
    for (int k = 1; k <= requests; ++k) {
        SCOPED_TRACE(k);
        SimPhone phone;
        phone.device->stallServiceFrom("lockdownd", k);
        mobiledevice_pair pairing(phone.udid());
        ProgressForm form(QString(), nullptr);
        IOSDeviceConnectThread connecting(pairing, form, nullptr);
        cancelOnceSilent(phone, form, connecting, "lockdownd", [&] { return lockdowndRequests(*phone.device) == k; });
    }
}
