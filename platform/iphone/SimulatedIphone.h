#pragma once

#include "platform/iphone/SimDevice.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>

#include <atomic>
#include <list>
#include <memory>
#include <thread>

class SimSocket;

// A usbmuxd on 127.0.0.1 (a free port) with simulated iPhones attached to it.
// libimobiledevice reaches it when USBMUXD_SOCKET_ADDRESS holds address(). Every client
// connection is served on a thread of its own, never on the caller's event loop; the
// destructor cuts every connection and joins every thread.
class SimulatedIphone {
public:
    SimulatedIphone();  // throws std::runtime_error when no port can be opened
    ~SimulatedIphone();
    SimulatedIphone(const SimulatedIphone&) = delete;
    SimulatedIphone& operator=(const SimulatedIphone&) = delete;

    QString address() const;  // "127.0.0.1:<port>"
    quint16 port() const { return m_port; }
    // Sets USBMUXD_SOCKET_ADDRESS of this process to address().
    void exportAddress() const;

    // Attaches a device: the content folder's device, or one already made. A network
    // attach is listed with ConnectionType "Network" (usbmuxd-only lookups skip it).
    std::shared_ptr<SimDevice> attach(const QString& contentFolder, bool network = false);
    void attach(const std::shared_ptr<SimDevice>& device, bool network = false);
    // Removes the device from the list, tells the listeners and cuts its connections;
    // with `cut` false they stay as they are (a link that hangs where the removal is
    // told).
    void detach(const QString& udid, bool cut = true);
    // Sends a "Paired" event for the device to every listener.
    void announcePaired(const QString& udid);

    std::shared_ptr<SimDevice> device(const QString& udid) const;
    QList<std::shared_ptr<SimDevice>> devices() const;
    // Pair records that hosts saved, by UDID (XML property lists).
    QByteArray pairRecord(const QString& udid) const;
    void deletePairRecord(const QString& udid);

private:
    struct Attached {
        std::shared_ptr<SimDevice> device;
        quint32 id;
        bool network;
    };
    struct Listener {
        SimSocket* socket;
        quint32 tag;
    };

    void acceptLoop();
    void serve(int fd);
    bool handle(SimSocket& socket, quint32 tag, plist_t request, bool& keepOpen);
    void serveDevice(SimSocket& socket, const std::shared_ptr<SimDevice>& device, quint16 port);
    void broadcast(plist_t event);
    plist_t attachedEvent(const Attached& a) const;
    const Attached* findById(quint32 id) const;

    int m_listenFd = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::thread m_acceptThread;

    mutable QMutex m_mutex;
    QList<Attached> m_devices;
    quint32 m_nextId = 1;
    QHash<QString, QByteArray> m_pairRecords;
    QString m_buid;
    QList<Listener> m_listeners;
    QList<SimSocket*> m_open;
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::list<Worker> m_threads;
};
