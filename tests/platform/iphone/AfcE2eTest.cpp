#include "platform/iphone/SimContentBuilder.h"
#include "platform/iphone/SimulatedIphone.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <libimobiledevice/afc.h>
#include <libimobiledevice/libimobiledevice.h>

namespace {

QStringList strings(char** list)
{
    QStringList out;
    for (char** p = list; p && *p; ++p)
        out.append(QString::fromUtf8(*p));
    afc_dictionary_free(list);
    return out;
}

// AFC through libimobiledevice's own client: the operations work inside the device's
// folder, and no path leads out of it.
TEST(AfcE2eTest, OperationsStayInsideTheDevicesFolder)
{
    QTemporaryDir dir;
    SimContentSpec spec;
    SimContentBuilder::writeProfile(dir.path(), spec);
    SimulatedIphone sim;
    sim.exportAddress();
    auto device = sim.attach(dir.path());
    idevice_t phone = nullptr;
    ASSERT_EQ(idevice_new_with_options(&phone, spec.udid.toUtf8().constData(), IDEVICE_LOOKUP_USBMUX), 0);
    afc_client_t afc = nullptr;
    ASSERT_EQ(afc_client_start_service(phone, &afc, "test"), AFC_E_SUCCESS);

    EXPECT_EQ(afc_make_directory(afc, "/a/b"), AFC_E_SUCCESS);
    uint64_t handle = 0;
    uint32_t written = 0, read = 0;
    ASSERT_EQ(afc_file_open(afc, "/a/b/f", AFC_FOPEN_WR, &handle), AFC_E_SUCCESS);
    EXPECT_EQ(afc_file_write(afc, handle, "hello", 5, &written), AFC_E_SUCCESS);
    EXPECT_EQ(afc_file_lock(afc, handle, AFC_LOCK_EX), AFC_E_SUCCESS);
    afc_file_close(afc, handle);
    char buffer[16] = {};
    ASSERT_EQ(afc_file_open(afc, "/a/b/f", AFC_FOPEN_RDONLY, &handle), AFC_E_SUCCESS);
    EXPECT_EQ(afc_file_read(afc, handle, buffer, sizeof buffer, &read), AFC_E_SUCCESS);
    afc_file_close(afc, handle);
    EXPECT_EQ(QByteArray(buffer, int(read)), "hello");
    char** info = nullptr;
    ASSERT_EQ(afc_get_file_info(afc, "/a/b/f", &info), AFC_E_SUCCESS);
    const QStringList fields = strings(info);
    EXPECT_EQ(fields.value(fields.indexOf("st_size") + 1), "5");
    EXPECT_EQ(fields.value(fields.indexOf("st_ifmt") + 1), "S_IFREG");
    EXPECT_EQ(afc_rename_path(afc, "/a/b/f", "/a/g"), AFC_E_SUCCESS);

    // An entry whose information fails is still listed.
    device->failFileInfo("/a/g");
    EXPECT_NE(afc_get_file_info(afc, "/a/g", &info), AFC_E_SUCCESS);
    char** names = nullptr;
    ASSERT_EQ(afc_read_directory(afc, "/a", &names), AFC_E_SUCCESS);
    EXPECT_EQ(strings(names), (QStringList{".", "..", "b", "g"}));

    // Paths that climb out are refused, and nothing appears outside.
    const QString outside = QDir(device->afcFolder()).filePath("../escape");
    EXPECT_NE(afc_file_open(afc, "/../escape", AFC_FOPEN_WR, &handle), AFC_E_SUCCESS);
    EXPECT_NE(afc_make_directory(afc, "/a/../../escape"), AFC_E_SUCCESS);
    EXPECT_NE(afc_rename_path(afc, "/a/g", "/../escape"), AFC_E_SUCCESS);
    EXPECT_NE(afc_get_file_info(afc, "/../../../../etc/passwd", &info), AFC_E_SUCCESS);
    EXPECT_NE(afc_remove_path_and_contents(afc, "/.."), AFC_E_SUCCESS);
    EXPECT_FALSE(QFileInfo::exists(outside));
    EXPECT_TRUE(QFileInfo::exists(device->afcFolder() + "/a/g"));

    EXPECT_EQ(afc_remove_path_and_contents(afc, "/a"), AFC_E_SUCCESS);
    EXPECT_FALSE(QFileInfo::exists(device->afcFolder() + "/a"));
    afc_client_free(afc);
    idevice_free(phone);
}

}  // namespace
