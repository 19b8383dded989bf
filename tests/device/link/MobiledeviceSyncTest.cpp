#include "device/link/mobiledevice_sync.h"

#include "tests/device/link/SimPhone.h"

#include <gtest/gtest.h>

TEST(MobiledeviceSync, AClientNeverStartedDoesNothing)
{
    mobiledevice_sync_client none;
    PlistCFType entities, actions;
    EXPECT_NO_THROW(mobiledevice_sync_start_recv_all_records_throw(none));
    EXPECT_NO_THROW(mobiledevice_sync_start_send_to_device_throw(none));
    EXPECT_NO_THROW(mobiledevice_sync_send_finish_throw(none));
    EXPECT_FALSE(mobiledevice_sync_record_next_throw(none, entities, &actions));
    EXPECT_EQ(mobiledevice_sync_send_throw(none, PlistCFType::createCFDictionary(), true, actions).ref(), nullptr);
}

TEST(MobiledeviceSync, ARefusedServiceNamesTheCallAndItsCode)
{
    SimPhone phone;
    phone.device->refuseService("com.apple.mobilesync");
    mobiledevice_sync_client client;
    try {
        mobiledevice_sync_start_throw(phone.udid(), _mobiledevice_sync_ctx("com.apple.Contacts", "a", "b"), client);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(QString(e.what()), QString("mobiledevice_sync_start_throw: start service failed. return %1.")
                                         .arg(MOBILESYNC_E_UNKNOWN_ERROR));
    }
    EXPECT_EQ(client.client, nullptr);
}
