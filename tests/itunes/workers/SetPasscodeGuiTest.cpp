#include "BackupFixture.h"
#include "itunes/BackupManifest.h"

#include "tests/support/MessageBoxRecorder.h"

TEST(SetPasscodeGuiTest, RightWrongAndDamaged)
{
    MessageBoxRecorder boxes;
    QTemporaryDir temp;
    BackupManifest backup(fixture::copyOf("d-ios10", temp));
    backup.readManifestInfo();
    EXPECT_FALSE(backup.setPasscode("wrong"));
    EXPECT_TRUE(backup.setPasscode(fixture::expected("d-ios10").value("password").toString()));
    EXPECT_TRUE(boxes.boxes.isEmpty());

    QFile index(backup.dir.absoluteFilePath("Manifest.db"));
    ASSERT_TRUE(index.resize(index.size() - 5));  // no longer whole cipher blocks
    EXPECT_FALSE(backup.setPasscode(fixture::expected("d-ios10").value("password").toString()));
    ASSERT_EQ(boxes.boxes.size(), 1);
    EXPECT_TRUE(boxes.boxes[0].text.contains("IOSiTunesBKSetPasswordThread: ")) << boxes.boxes[0].text.toStdString();
}
