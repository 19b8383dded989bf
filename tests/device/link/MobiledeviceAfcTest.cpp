#include "device/link/mobiledevice_afc.h"
#include "device/link/iDevice.h"

#include "tests/device/link/SimPhone.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>

#include <functional>

namespace {

// Input that calls `onSecondRead` when its second chunk is taken.
class InterruptedInput : public QBuffer {
public:
    std::function<void()> onSecondRead;
    int reads = 0;

protected:
    qint64 readData(char* data, qint64 length) override
    {
        if (++reads == 2)
            onSecondRead();
        return QBuffer::readData(data, length);
    }
};

}  // namespace

TEST(MobiledeviceAfc, NothingReachesTheDeviceBeforeTheServiceStarts)
{
    SimPhone phone;
    mobiledevice_afc afc(phone.udid());
    AfcFile file;
    char byte = 0;
    EXPECT_FALSE(afc.del("/iTunesRestore/RestoreApplications.plist") || afc.mkdir("/x") || afc.rename("/a", "/b")
                 || afc.readWriteFile("/a", file) || afc.writeFileContent("/a", QByteArray("x")));
    EXPECT_TRUE(afc.ls("/", false).isEmpty() && afc.ls_finfo("/").isEmpty() && !afc.fileInfo("/").isValid());
    EXPECT_EQ(file.read(&byte, 1), -1);
    EXPECT_TRUE(afc.readFileContent("/a").isEmpty());
    EXPECT_TRUE(phone.device->requests().isEmpty());
}

TEST(MobiledeviceAfc, FileOperationsOnTheDevice)
{
    SimPhone phone;
    mobiledevice_afc afc(phone.udid());
    ASSERT_TRUE(afc.startService());
    const QString local = phone.device->afcFolder() + "/Docs";

    EXPECT_TRUE(afc.mkdir("/Docs"));
    EXPECT_TRUE(afc.writeFileContent("/Docs/a.txt", QByteArray(20000, 'a')));
    EXPECT_TRUE(afc.writeFileContent("/Docs/a.txt", QByteArray("short")));
    EXPECT_EQ(afc.readFileContent("/Docs/a.txt"), "short");
    QBuffer refusing;
    refusing.open(QIODevice::ReadOnly);
    EXPECT_FALSE(afc.readFileContent("/Docs/a.txt", refusing));

    const timespec times[2] = {{0, UTIME_OMIT}, {1500000000, 123456789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(local + "/a.txt"), times, 0), 0);
    const _AfcFileInfo info = afc.fileInfo("/Docs/a.txt");
    EXPECT_TRUE(info.isFile());
    EXPECT_EQ(info.size, 5);
    EXPECT_EQ(info.mtime.toMSecsSinceEpoch(), 1500000000123LL);
    EXPECT_FALSE(afc.fileInfo("/Docs/missing").isValid());

    EXPECT_TRUE(afc.rename("/Docs/a.txt", "/Docs/b.txt"));
    EXPECT_TRUE(afc.writeFileContent("/Docs/c.txt", QByteArray()));
    EXPECT_EQ(QFileInfo(local + "/c.txt").size(), 0);
    EXPECT_EQ(afc.ls("/Docs", true), (QStringList{"b.txt", "c.txt"}));
    EXPECT_EQ(afc.ls("/Docs", false).mid(0, 2), (QStringList{".", ".."}));
    phone.device->failFileInfo("/Docs/c.txt");
    const QList<_AfcFileInfo> infos = afc.ls_finfo("/Docs");
    ASSERT_EQ(infos.size(), 1);
    EXPECT_EQ(infos[0].name, "/Docs/b.txt");

    EXPECT_TRUE(afc.del("/Docs/b.txt"));
    EXPECT_FALSE(afc.del("/Docs/b.txt"));
    EXPECT_FALSE(QFile::exists(local + "/b.txt"));

    // A write that fails part-way stops there and says so.
    InterruptedInput input;
    input.setData(QByteArray(3 * 8192, 'z'));
    input.open(QIODevice::ReadOnly);
    input.onSecondRead = [&] { phone.sim.detach(phone.udid()); };
    EXPECT_FALSE(afc.writeFileContent("/Docs/d.txt", input));
    EXPECT_EQ(input.pos(), 2 * 8192);
}
