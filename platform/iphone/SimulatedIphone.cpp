#include "platform/iphone/SimulatedIphone.h"

#include "platform/iphone/SimServices.h"
#include "platform/iphone/SimSocket.h"

#include <QMutexLocker>
#include <QRandomGenerator>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// usbmuxd packet header: four little-endian 32-bit fields.
struct MuxHeader {
    quint32 length;   // whole packet, header included
    quint32 version;  // 1 for property-list packets
    quint32 message;  // 8 = property list
    quint32 tag;      // echoed in the reply
};
static_assert(sizeof(MuxHeader) == 16, "usbmuxd header is 16 bytes");

constexpr quint32 kPlistMessage = 8;
constexpr quint32 kMaxPacket = 1 << 20;
constexpr quint16 kLockdownPort = 62078;

// usbmuxd result numbers.
constexpr int kResultOk = 0;
constexpr int kResultBadCommand = 1;
constexpr int kResultBadDevice = 2;
constexpr int kResultRefused = 3;

quint32 le32(quint32 v)
{
    return v;  // x86-64 and every platform Debian 12 ships here are little-endian
}

bool sendPacket(SimSocket& socket, quint32 tag, plist_t body)
{
    const QByteArray xml = simplist::toXml(body);
    MuxHeader h{le32(quint32(sizeof(MuxHeader) + size_t(xml.size()))), le32(1), le32(kPlistMessage), le32(tag)};
    return socket.writeAll(QByteArray(reinterpret_cast<const char*>(&h), sizeof h) + xml);
}

bool sendResult(SimSocket& socket, quint32 tag, int number)
{
    PlistPtr reply(plist_new_dict());
    simplist::setString(reply.get(), "MessageType", "Result");
    simplist::setInt(reply.get(), "Number", number);
    return sendPacket(socket, tag, reply.get());
}

}  // namespace

SimulatedIphone::SimulatedIphone()
{
    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listenFd < 0)
        throw std::runtime_error("simulated iPhone: no socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(m_listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(m_listenFd, 64) != 0
        || ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(m_listenFd);
        throw std::runtime_error("simulated iPhone: cannot listen on 127.0.0.1");
    }
    m_port = ntohs(addr.sin_port);
    m_buid = QString("%1-%2-4%3-8%4-%5")
                 .arg(QRandomGenerator::global()->generate(), 8, 16, QChar('0'))
                 .arg(QRandomGenerator::global()->bounded(0x10000), 4, 16, QChar('0'))
                 .arg(QRandomGenerator::global()->bounded(0x1000), 3, 16, QChar('0'))
                 .arg(QRandomGenerator::global()->bounded(0x1000), 3, 16, QChar('0'))
                 .arg(QRandomGenerator::global()->generate64() & 0xffffffffffffULL, 12, 16, QChar('0'))
                 .toUpper();
    m_acceptThread = std::thread([this] { acceptLoop(); });
}

SimulatedIphone::~SimulatedIphone()
{
    m_stopping = true;
    ::shutdown(m_listenFd, SHUT_RDWR);
    if (m_acceptThread.joinable())
        m_acceptThread.join();
    ::close(m_listenFd);
    {
        QMutexLocker lock(&m_mutex);
        for (SimSocket* s : m_open)
            s->shutdown();
    }
    for (Worker& w : m_threads)
        if (w.thread.joinable())
            w.thread.join();
}

QString SimulatedIphone::address() const
{
    return QString("127.0.0.1:%1").arg(m_port);
}

void SimulatedIphone::exportAddress() const
{
    qputenv("USBMUXD_SOCKET_ADDRESS", address().toLatin1());
}

void SimulatedIphone::acceptLoop()
{
    while (!m_stopping) {
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (m_stopping)
                return;
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return;
        }
        QMutexLocker lock(&m_mutex);
        for (auto it = m_threads.begin(); it != m_threads.end();) {
            if (*it->done) {
                it->thread.join();
                it = m_threads.erase(it);
            } else {
                ++it;
            }
        }
        auto done = std::make_shared<std::atomic<bool>>(false);
        m_threads.push_back(Worker{std::thread([this, fd, done] {
                                       serve(fd);
                                       *done = true;
                                   }),
                                   done});
    }
}

void SimulatedIphone::serve(int fd)
{
    // A host that goes away in the middle of a TLS write must not end the process: the
    // write fails with EPIPE on this thread instead.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    SimSocket socket(fd);
    {
        QMutexLocker lock(&m_mutex);
        if (m_stopping)
            return;
        m_open.append(&socket);
    }
    bool keepOpen = true;
    while (keepOpen && !m_stopping) {
        MuxHeader h;
        if (!socket.readExact(&h, sizeof h))
            break;
        if (h.length < sizeof h || h.length > kMaxPacket)
            break;
        QByteArray body;
        if (!socket.readExact(body, h.length - sizeof h))
            break;
        PlistPtr request = h.message == kPlistMessage ? simplist::parse(body) : PlistPtr();
        if (!request || plist_get_node_type(request.get()) != PLIST_DICT) {
            sendResult(socket, h.tag, kResultBadCommand);
            break;
        }
        if (!handle(socket, h.tag, request.get(), keepOpen))
            break;
    }
    QMutexLocker lock(&m_mutex);
    m_open.removeAll(&socket);
    for (int i = m_listeners.size() - 1; i >= 0; --i)
        if (m_listeners[i].socket == &socket)
            m_listeners.removeAt(i);
}

const SimulatedIphone::Attached* SimulatedIphone::findById(quint32 id) const
{
    for (const Attached& a : m_devices)
        if (a.id == id)
            return &a;
    return nullptr;
}

plist_t SimulatedIphone::attachedEvent(const Attached& a) const
{
    plist_t props = plist_new_dict();
    simplist::setString(props, "ConnectionType", a.network ? "Network" : "USB");
    simplist::setInt(props, "DeviceID", a.id);
    simplist::setString(props, "SerialNumber", a.device->udid());
    if (a.network) {
        // A sockaddr_in for 127.0.0.1 as usbmuxd passes a network device's address.
        const unsigned char sa[16] = {16, AF_INET, 0, 0, 127, 0, 0, 1};
        plist_dict_set_item(props, "NetworkAddress", plist_new_data(reinterpret_cast<const char*>(sa), sizeof sa));
        simplist::setString(props, "EscapedFullServiceName", a.device->udid() + "._apple-mobdev2._tcp.local");
    } else {
        simplist::setInt(props, "ProductID", 0x12a8);
        simplist::setInt(props, "LocationID", 0x1100000 + a.id);
        simplist::setInt(props, "ConnectionSpeed", 480000000);
    }
    plist_t event = plist_new_dict();
    simplist::setString(event, "MessageType", "Attached");
    simplist::setInt(event, "DeviceID", a.id);
    plist_dict_set_item(event, "Properties", props);
    return event;
}

bool SimulatedIphone::handle(SimSocket& socket, quint32 tag, plist_t request, bool& keepOpen)
{
    const QString type = simplist::stringAt(request, "MessageType");
    const QString recordId = simplist::stringAt(request, "PairRecordID");
    auto logFor = [&](const QString& udid, const QString& detail) {
        if (auto d = device(udid))
            d->log("usbmuxd", type, detail, simplist::toVariant(request));
    };

    if (type == "ListDevices") {
        PlistPtr reply(plist_new_dict());
        plist_t list = plist_new_array();
        {
            QMutexLocker lock(&m_mutex);
            for (const Attached& a : m_devices)
                plist_array_append_item(list, attachedEvent(a));
        }
        plist_dict_set_item(reply.get(), "DeviceList", list);
        return sendPacket(socket, tag, reply.get());
    }
    if (type == "Listen") {
        QMutexLocker lock(&m_mutex);
        if (!sendResult(socket, tag, kResultOk))
            return false;
        for (const Attached& a : m_devices) {
            PlistPtr event(attachedEvent(a));
            sendPacket(socket, 0, event.get());
        }
        m_listeners.append(Listener{&socket, tag});
        return true;  // the loop goes on reading until the client closes
    }
    if (type == "ReadBUID") {
        PlistPtr reply(plist_new_dict());
        simplist::setString(reply.get(), "BUID", m_buid);
        return sendPacket(socket, tag, reply.get());
    }
    if (type == "ReadPairRecord") {
        logFor(recordId, recordId);
        const QByteArray record = pairRecord(recordId);
        if (record.isEmpty())
            return sendResult(socket, tag, kResultBadDevice);
        PlistPtr reply(plist_new_dict());
        plist_dict_set_item(reply.get(), "PairRecordData", plist_new_data(record.constData(), uint64_t(record.size())));
        return sendPacket(socket, tag, reply.get());
    }
    if (type == "SavePairRecord") {
        logFor(recordId, recordId);
        const QByteArray record = simplist::data(simplist::item(request, "PairRecordData"));
        if (recordId.isEmpty() || record.isEmpty())
            return sendResult(socket, tag, kResultBadCommand);
        {
            QMutexLocker lock(&m_mutex);
            m_pairRecords.insert(recordId, record);
        }
        return sendResult(socket, tag, kResultOk);
    }
    if (type == "DeletePairRecord") {
        logFor(recordId, recordId);
        deletePairRecord(recordId);
        return sendResult(socket, tag, kResultOk);
    }
    if (type == "Connect") {
        const quint32 id = quint32(simplist::integer(simplist::item(request, "DeviceID")));
        const quint16 port = ntohs(quint16(simplist::integer(simplist::item(request, "PortNumber"))));
        std::shared_ptr<SimDevice> target;
        {
            QMutexLocker lock(&m_mutex);
            if (const Attached* a = findById(id))
                target = a->device;
        }
        if (!target)
            return sendResult(socket, tag, kResultBadDevice);
        target->log("usbmuxd", type, QString::number(port), simplist::toVariant(request));
        if (port != kLockdownPort && target->serviceAt(port).name.isEmpty())
            return sendResult(socket, tag, kResultRefused);
        if (!sendResult(socket, tag, kResultOk))
            return false;
        keepOpen = false;
        serveDevice(socket, target, port);
        return false;
    }
    sendResult(socket, tag, kResultBadCommand);
    return false;
}

void SimulatedIphone::serveDevice(SimSocket& socket, const std::shared_ptr<SimDevice>& device, quint16 port)
{
    device->addConnection(&socket);
    const SimDevice::Service service = device->serviceAt(port);
    if (port == kLockdownPort)
        simservices::serveLockdown(*device, socket);
    else if (!service.ssl || simservices::startTls(*device, socket, service.name.section('.', -1),
                                                        device->pairing(service.hostId)))
        simservices::serve(*device, service.name, socket);
    device->removeConnection(&socket);
}

void SimulatedIphone::broadcast(plist_t event)
{
    for (const Listener& l : m_listeners)
        sendPacket(*l.socket, 0, event);
}

std::shared_ptr<SimDevice> SimulatedIphone::attach(const QString& contentFolder, bool network)
{
    auto d = std::make_shared<SimDevice>(contentFolder);
    attach(d, network);
    return d;
}

void SimulatedIphone::attach(const std::shared_ptr<SimDevice>& device, bool network)
{
    QMutexLocker lock(&m_mutex);
    for (const Attached& a : m_devices)
        if (a.device == device)
            return;
    m_devices.append(Attached{device, m_nextId++, network});
    PlistPtr event(attachedEvent(m_devices.last()));
    broadcast(event.get());
}

void SimulatedIphone::detach(const QString& udid, bool cut)
{
    std::shared_ptr<SimDevice> gone;
    {
        QMutexLocker lock(&m_mutex);
        for (int i = 0; i < m_devices.size(); ++i) {
            if (m_devices[i].device->udid() != udid)
                continue;
            PlistPtr event(plist_new_dict());
            simplist::setString(event.get(), "MessageType", "Detached");
            simplist::setInt(event.get(), "DeviceID", m_devices[i].id);
            broadcast(event.get());
            gone = m_devices[i].device;
            m_devices.removeAt(i);
            break;
        }
    }
    if (gone && cut)
        gone->dropConnections();
}

void SimulatedIphone::announcePaired(const QString& udid)
{
    QMutexLocker lock(&m_mutex);
    for (const Attached& a : m_devices) {
        if (a.device->udid() != udid)
            continue;
        PlistPtr event(plist_new_dict());
        simplist::setString(event.get(), "MessageType", "Paired");
        simplist::setInt(event.get(), "DeviceID", a.id);
        broadcast(event.get());
    }
}

std::shared_ptr<SimDevice> SimulatedIphone::device(const QString& udid) const
{
    QMutexLocker lock(&m_mutex);
    for (const Attached& a : m_devices)
        if (a.device->udid() == udid)
            return a.device;
    return nullptr;
}

QList<std::shared_ptr<SimDevice>> SimulatedIphone::devices() const
{
    QMutexLocker lock(&m_mutex);
    QList<std::shared_ptr<SimDevice>> out;
    for (const Attached& a : m_devices)
        out.append(a.device);
    return out;
}

QByteArray SimulatedIphone::pairRecord(const QString& udid) const
{
    QMutexLocker lock(&m_mutex);
    return m_pairRecords.value(udid);
}

void SimulatedIphone::deletePairRecord(const QString& udid)
{
    QMutexLocker lock(&m_mutex);
    m_pairRecords.remove(udid);
}
