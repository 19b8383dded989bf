#pragma once

#include <QAtomicInt>
#include <QObject>
#include <QString>

// Watches iPhones arriving and leaving on USB. libimobiledevice's event subscription is
// process-wide (one callback at a time), so the program has one watcher. Devices
// already attached when start() subscribes arrive as ordinary additions.
//
// The library reports on its own event thread; the signals are emitted on the thread of
// this object (the GUI), from its event loop. A removal interrupts the jobs running on
// the device at once (DeviceConnections::unplug), before the signal goes out.
class MobiledeviceSubscribe : public QObject {
    Q_OBJECT
public:
    explicit MobiledeviceSubscribe(QObject* parent = nullptr);
    // Unsubscribes before the object goes, so that no event reaches it afterwards.
    ~MobiledeviceSubscribe() override;

    // Resets the count and subscribes; true when the library accepted the subscription.
    bool start();
    void stop();

    void invokeNewDevice(const QString& udid);
    void invokeKickDevice(const QString& udid);

    // Additions minus removals since the last start(); not clamped.
    QAtomicInt deviceCount;

signals:
    void newDevice(QString devid);
    void kickDevice(QString devid);
};
