#include "device/link/mobiledevice_info.h"
#include "device/link/mobiledevice_pair.h"

#include "device/link/iDevice.h"
#include "tests/device/link/SimPhone.h"

#include <gtest/gtest.h>

namespace {

const QString help = "Please launch iTunes (Finder if MacOS 10.15 or above) first and then re-connect your iPhone. "
                     "Once your iPhone is visible in iTunes (Finder if MacOS 10.15 or above), please restart "
                     "Quorvallent software.<br/><br/>Error detail: ";

SimContentSpec withTrust(const char* trust)
{
    SimContentSpec spec;
    spec.trust = trust;
    return spec;
}

}  // namespace

TEST(MobiledevicePair, TrustedPendingRefusedAndMissingDevices)
{
    {
        SimPhone phone;
        mobiledevice_pair pair(phone.udid());
        EXPECT_TRUE(pair.pair());
        EXPECT_EQ(pair.error, "");
    }
    {
        SimPhone phone(withTrust("pending"));
        mobiledevice_pair pair(phone.udid());
        EXPECT_FALSE(pair.pair());
        EXPECT_FALSE(pair.pair());
        phone.device->setTrust(SimTrust::Trusted);
        EXPECT_TRUE(pair.pair());
    }
    // Each refusal names its reason.
    for (const auto& c : {std::make_pair("denied", LOCKDOWN_E_USER_DENIED_PAIRING),
                          std::make_pair("pending", LOCKDOWN_E_PAIRING_DIALOG_RESPONSE_PENDING),
                          std::make_pair("passcode", LOCKDOWN_E_PASSWORD_PROTECTED)}) {
        SimPhone phone(withTrust(c.first));
        mobiledevice_pair pair(phone.udid());
        EXPECT_FALSE(pair.pair());
        EXPECT_EQ(pair.error, help + mobiledevice_pair::pairingDetail(c.second));
    }
    SimPhone phone;
    mobiledevice_pair missing("00008030-0000000000000000");
    for (int attempt = 0; attempt < 3; ++attempt) {
        EXPECT_FALSE(missing.pair());
        EXPECT_EQ(missing.error, help + "No device found.");
    }
    EXPECT_TRUE(phone.device->requests("lockdownd").isEmpty());
}

TEST(MobiledeviceInfo, ReadsAndSetsLockdownValues)
{
    SimPhone phone;
    const PlistCFType all = mobiledevice_info(phone.udid(), "", "");
    for (const char* key : {"DeviceName", "ProductVersion", "ProductType"})
        EXPECT_TRUE(all.get(key).isCFString()) << key;
    EXPECT_EQ(mobiledevice_info(phone.udid(), "com.apple.international", "Locale").CFStringQString(), "en_US");
    EXPECT_EQ(mobiledevice_info(phone.udid(), "", "NoSuchValue").ref(), nullptr);

    const PlistCFType on = PlistCFType::createCFBoolean(true);
    EXPECT_TRUE(mobiledevice_set(phone.udid(), "com.apple.mobile.backup", "WillEncrypt", on));
    EXPECT_TRUE(mobiledevice_info(phone.udid(), "com.apple.mobile.backup", "WillEncrypt").CFNumberBool(false));
    EXPECT_TRUE(on.CFNumberBool(false));

    phone.device->clearRequests();
    iDevice unopened(phone.udid());
    EXPECT_FALSE(mobiledevice_set(nullptr, "", "DeviceName", on));
    EXPECT_FALSE(mobiledevice_set(&unopened, "", "DeviceName", on));
    EXPECT_EQ(mobiledevice_info(&unopened, "", "").ref(), nullptr);
    EXPECT_TRUE(phone.device->requests().isEmpty());
}

// A phone that holds another certificate for the host than the one the host presents
// refuses the TLS handshake: the pairing road asks the phone to pair again, and shows its
// pairing error when the phone does not trust the host, without waiting on anything.
TEST(MobiledevicePair, RefusedHandshakeGivesThePairingError)
{
    for (const SimTrust trust : {SimTrust::Denied, SimTrust::Trusted}) {
        SimPhone phone;
        mobiledevice_pair pair(phone.udid());
        ASSERT_TRUE(pair.pair());
        QString host;
        for (const SimRequest& r : phone.device->requests("lockdownd"))
            host = r.name == "StartSession" ? r.detail : host;
        const QByteArray device = phone.device->pairing(host).deviceCertificate;
        phone.device->pair(host, SimPairing{device, device, device});
        phone.device->setTrust(trust);
        EXPECT_EQ(pair.pair(), trust == SimTrust::Trusted);
        EXPECT_EQ(pair.error, trust == SimTrust::Trusted
                                  ? QString()
                                  : help + mobiledevice_pair::pairingDetail(LOCKDOWN_E_USER_DENIED_PAIRING));
        QString said;
        for (const SimRequest& r : phone.device->requests("lockdownd"))
            said += r.name + " ";
        EXPECT_TRUE(said.contains("TLSRefused")) << said.toStdString();
    }
}
