#pragma once

#include "platform/iphone/SimContent.h"
#include "platform/iphone/SimContentBuilder.h"
#include "platform/iphone/SimulatedIphone.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QVariant>

#include <memory>
#include <stdexcept>

// A simulated iPhone on a usbmuxd of its own, which libimobiledevice in this process
// reaches. Without `withContent` only the device's profile is written.
struct SimPhone {
    explicit SimPhone(const SimContentSpec& spec = SimContentSpec(), bool withContent = false)
    {
        if (withContent)
            SimContentBuilder::write(dir.path(), spec);
        else
            SimContentBuilder::writeProfile(dir.path(), spec);
        sim.exportAddress();
        device = sim.attach(dir.path());
    }

    QString udid() const { return device->udid(); }
    // The message database the phone holds now (its content's, as a restore leaves it).
    QByteArray smsDb() const
    {
        return SimContent(dir.path(), QString()).extract("HomeDomain", "Library/SMS/sms.db");
    }
    // Writes a backup of `spec` into `root`, for this phone, whose sms.db is not the
    // phone's: a restore that reaches the phone changes smsDb().
    void writeChangedBackup(SimContentSpec spec, const QString& root) const
    {
        spec.files[0].bytes = "the merged sms.db";
        SimContentBuilder::write(QDir(root).filePath(udid()), spec);
    }

    QTemporaryDir dir;
    SimulatedIphone sim;
    std::shared_ptr<SimDevice> device;
};

// Writes `bytes` to `path`, making its folders.
inline void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write a test file");
}

// The message a device ends a session with: an error code and its description.
inline QVariantList processMessage(int code, const QString& description)
{
    return {"DLMessageProcessMessage", QVariantMap{{"ErrorCode", code}, {"ErrorDescription", description}}};
}
