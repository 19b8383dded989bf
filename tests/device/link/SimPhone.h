#pragma once

#include "platform/iphone/SimContentBuilder.h"
#include "platform/iphone/SimulatedIphone.h"

#include <QTemporaryDir>

#include <memory>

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

    QTemporaryDir dir;
    SimulatedIphone sim;
    std::shared_ptr<SimDevice> device;
};
