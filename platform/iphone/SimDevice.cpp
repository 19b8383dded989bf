#include "platform/iphone/SimDevice.h"

#include "platform/iphone/SimSocket.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QUuid>

#include <stdexcept>

namespace {

SimTrust trustFromText(const QString& text)
{
    if (text == "pending")
        return SimTrust::Pending;
    if (text == "denied")
        return SimTrust::Denied;
    if (text == "passcode")
        return SimTrust::PasscodeProtected;
    return SimTrust::Trusted;
}

void setDefault(plist_t dict, const char* key, plist_t value)
{
    if (simplist::item(dict, key))
        plist_free(value);
    else
        plist_dict_set_item(dict, key, value);
}

}  // namespace

SimDevice::SimDevice(const QString& contentFolder)
    : m_content(QDir(contentFolder).absolutePath())
{
    QFile file(QDir(m_content).filePath("device.plist"));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(("cannot read " + file.fileName()).toStdString());
    PlistPtr profile = simplist::parse(file.read(1 << 20));
    if (!profile || plist_get_node_type(profile.get()) != PLIST_DICT)
        throw std::runtime_error(("not a property list: " + file.fileName()).toStdString());

    plist_t values = simplist::item(profile.get(), "Values");
    m_values = values && plist_get_node_type(values) == PLIST_DICT ? simplist::copy(values)
                                                                    : PlistPtr(plist_new_dict());
    m_udid = simplist::stringAt(m_values.get(), "UniqueDeviceID");
    if (m_udid.isEmpty() || m_udid.contains('/') || m_udid.startsWith('.') || m_udid.size() > 64)
        throw std::runtime_error(("device.plist has no usable Values/UniqueDeviceID: " + m_content).toStdString());
    setDefault(m_values.get(), "DeviceName", plist_new_string("iPhone"));
    setDefault(m_values.get(), "ProductVersion", plist_new_string("14.3"));
    setDefault(m_values.get(), "ProductType", plist_new_string("iPhone12,1"));
    setDefault(m_values.get(), "BuildVersion", plist_new_string("18C66"));
    setDefault(m_values.get(), "SerialNumber", plist_new_string("F2LSIMULATED"));
    setDefault(m_values.get(), "WiFiAddress", plist_new_string("a4:c3:61:00:00:01"));
    const QByteArray publicKey = SimTls::devicePublicKey();
    setDefault(m_values.get(), "DevicePublicKey", plist_new_data(publicKey.constData(), uint64_t(publicKey.size())));

    plist_t domains = simplist::item(profile.get(), "Domains");
    m_domains = domains && plist_get_node_type(domains) == PLIST_DICT ? simplist::copy(domains)
                                                                       : PlistPtr(plist_new_dict());
    m_trust = trustFromText(simplist::stringAt(profile.get(), "Trust"));
    m_pendingLeft = int(simplist::integer(simplist::item(profile.get(), "PendingAttempts")));
    m_password = simplist::stringAt(profile.get(), "Password");
    m_apps = simplist::toVariant(simplist::item(profile.get(), "Applications")).toList();

    QByteArray bag(32, '\0');
    for (char& c : bag)
        c = char(QRandomGenerator::global()->bounded(256));
    m_escrowBag = bag;
    m_clock.start();
    m_backupDate = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch(), Qt::UTC);
    m_backupUuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

SimDevice::~SimDevice() = default;

QString SimDevice::afcFolder() const
{
    QMutexLocker lock(&m_mutex);
    if (!m_afc) {
        auto* self = const_cast<SimDevice*>(this);
        self->m_afc = std::make_unique<QTemporaryDir>();
    }
    return m_afc->path();
}

PlistPtr SimDevice::domainNode(const QString& domain) const
{
    if (domain.isEmpty())
        return simplist::copy(m_values.get());
    return simplist::copy(simplist::item(m_domains.get(), domain.toUtf8().constData()));
}

QVariant SimDevice::value(const QString& domain, const QString& key) const
{
    QMutexLocker lock(&m_mutex);
    PlistPtr node = domainNode(domain);
    if (key.isEmpty())
        return simplist::toVariant(node.get());
    return simplist::toVariant(simplist::item(node.get(), key.toUtf8().constData()));
}

void SimDevice::setValue(const QString& domain, const QString& key, const QVariant& value)
{
    PlistPtr node = simplist::fromVariant(value);
    if (!node)
        return;
    QMutexLocker lock(&m_mutex);
    plist_t target = m_values.get();
    if (!domain.isEmpty()) {
        const QByteArray name = domain.toUtf8();
        target = simplist::item(m_domains.get(), name.constData());
        if (!target) {
            target = plist_new_dict();
            plist_dict_set_item(m_domains.get(), name.constData(), target);
        }
    }
    if (key.isEmpty()) {
        if (plist_get_node_type(node.get()) != PLIST_DICT)
            return;
        plist_dict_merge(&target, node.get());
        return;
    }
    plist_dict_set_item(target, key.toUtf8().constData(), node.release());
}

void SimDevice::setTrust(SimTrust mode, int pendingAttempts)
{
    QMutexLocker lock(&m_mutex);
    m_trust = mode;
    m_pendingLeft = pendingAttempts;
}

SimTrust SimDevice::trust() const
{
    QMutexLocker lock(&m_mutex);
    return m_trust;
}

bool SimDevice::isPairedHost(const QString& hostId) const
{
    QMutexLocker lock(&m_mutex);
    return !hostId.isEmpty() && m_pairings.contains(hostId);
}

SimPairing SimDevice::pairing(const QString& hostId) const
{
    QMutexLocker lock(&m_mutex);
    return m_pairings.value(hostId);
}

void SimDevice::forgetPairings()
{
    QMutexLocker lock(&m_mutex);
    m_pairings.clear();
}

QString SimDevice::pair(const QString& hostId, const SimPairing& pairing)
{
    QMutexLocker lock(&m_mutex);
    if (m_pendingLeft > 0) {
        --m_pendingLeft;
        return "PairingDialogResponsePending";
    }
    switch (m_trust) {
    case SimTrust::Pending:
        return "PairingDialogResponsePending";
    case SimTrust::Denied:
        return "UserDeniedPairing";
    case SimTrust::PasscodeProtected:
        return "PasswordProtected";
    case SimTrust::Trusted:
        break;
    }
    m_pairings.insert(hostId, pairing);
    return QString();
}

void SimDevice::unpair(const QString& hostId)
{
    QMutexLocker lock(&m_mutex);
    m_pairings.remove(hostId);
}

QString SimDevice::password() const
{
    QMutexLocker lock(&m_mutex);
    return m_password;
}

QVariantList SimDevice::applications() const
{
    QMutexLocker lock(&m_mutex);
    return m_apps;
}

void SimDevice::setMark(QSet<QString>& set, const QString& service, bool on)
{
    QMutexLocker lock(&m_mutex);
    if (on)
        set.insert(service);
    else
        set.remove(service);
}

bool SimDevice::hasMark(const QSet<QString>& set, const QString& service) const
{
    QMutexLocker lock(&m_mutex);
    return set.contains(service);
}

void SimDevice::stallService(const QString& service, bool stalled)
{
    setMark(m_stalled, service, stalled);
    QMutexLocker lock(&m_mutex);
    m_stallCountdown.remove(service);
}

void SimDevice::stallServiceFrom(const QString& service, int request)
{
    QMutexLocker lock(&m_mutex);
    m_stallCountdown.insert(service, request);
}

bool SimDevice::stallsRequest(const QString& service)
{
    QMutexLocker lock(&m_mutex);
    const auto countdown = m_stallCountdown.find(service);
    if (countdown != m_stallCountdown.end() && --*countdown <= 0) {
        m_stallCountdown.erase(countdown);
        m_stalled.insert(service);
    }
    return m_stalled.contains(service);
}

void SimDevice::delayAnswers(const QString& service, int ms)
{
    QMutexLocker lock(&m_mutex);
    m_answerDelays.insert(service, ms);
}

int SimDevice::answerDelay(const QString& service) const
{
    QMutexLocker lock(&m_mutex);
    return m_answerDelays.value(service);
}

void SimDevice::setEnding(const SimEnding& ending)
{
    QMutexLocker lock(&m_mutex);
    m_ending = ending;
}

SimEnding SimDevice::ending() const
{
    QMutexLocker lock(&m_mutex);
    return m_ending;
}

void SimDevice::holdRestores(bool held)
{
    QMutexLocker lock(&m_mutex);
    m_restoresHeld = held;
    m_restoresReleased.wakeAll();
}

void SimDevice::waitWhileRestoresHeld()
{
    QDeadlineTimer bound(60000);
    QMutexLocker lock(&m_mutex);
    while (m_restoresHeld && !bound.hasExpired())
        m_restoresReleased.wait(&m_mutex, bound);
}

void SimDevice::holdBackupEnds(bool held)
{
    QMutexLocker lock(&m_mutex);
    m_backupEndsHeld = held;
    m_restoresReleased.wakeAll();
}

void SimDevice::waitWhileBackupEndsHeld()
{
    {
        QMutexLocker lock(&m_mutex);
        if (!m_backupEndsHeld)
            return;
    }
    log("mobilebackup2", "EndHeld");
    QDeadlineTimer bound(60000);
    QMutexLocker lock(&m_mutex);
    while (m_backupEndsHeld && !bound.hasExpired())
        m_restoresReleased.wait(&m_mutex, bound);
}

void SimDevice::failFileInfo(const QString& afcPath)
{
    QMutexLocker lock(&m_mutex);
    m_failInfo.insert(afcPath);
}

bool SimDevice::isFileInfoFailing(const QString& afcPath) const
{
    QMutexLocker lock(&m_mutex);
    return m_failInfo.contains(afcPath);
}

void SimDevice::setScript(const SimScript& script)
{
    QMutexLocker lock(&m_mutex);
    m_script = script;
    m_scriptReplies.clear();
    ++m_scriptGeneration;
}

SimScript SimDevice::script(quint64* generation) const
{
    QMutexLocker lock(&m_mutex);
    if (generation)
        *generation = m_scriptGeneration;
    return m_script;
}

QList<QByteArray> SimDevice::scriptReplies() const
{
    QMutexLocker lock(&m_mutex);
    return m_scriptReplies;
}

void SimDevice::addScriptReply(quint64 generation, const QByteArray& reply)
{
    QMutexLocker lock(&m_mutex);
    if (generation == m_scriptGeneration)
        m_scriptReplies.append(reply);
}

QList<SimRequest> SimDevice::requests() const
{
    QMutexLocker lock(&m_mutex);
    return m_log;
}

QList<SimRequest> SimDevice::requests(const QString& service) const
{
    QMutexLocker lock(&m_mutex);
    QList<SimRequest> out;
    for (const SimRequest& r : m_log)
        if (r.service == service)
            out.append(r);
    return out;
}

void SimDevice::clearRequests()
{
    QMutexLocker lock(&m_mutex);
    m_log.clear();
}

void SimDevice::log(const QString& service, const QString& name, const QString& detail, const QVariant& body)
{
    QMutexLocker lock(&m_mutex);
    m_log.append(SimRequest{service, name, detail, body, m_clock.elapsed()});
}

QByteArray SimDevice::devicePublicKey() const
{
    QMutexLocker lock(&m_mutex);
    return simplist::data(simplist::item(m_values.get(), "DevicePublicKey"));
}

quint16 SimDevice::openService(const QString& service, const QString& hostId)
{
    QMutexLocker lock(&m_mutex);
    const quint16 port = m_nextPort++;
    if (m_nextPort == 0)
        m_nextPort = 49152;
    m_ports.insert(port, Service{service, hostId, m_sslServices.contains(service)});
    return port;
}

SimDevice::Service SimDevice::serviceAt(quint16 port) const
{
    QMutexLocker lock(&m_mutex);
    return m_ports.value(port);
}

void SimDevice::addConnection(SimSocket* socket)
{
    QMutexLocker lock(&m_mutex);
    m_connections.insert(socket);
}

void SimDevice::removeConnection(SimSocket* socket)
{
    QMutexLocker lock(&m_mutex);
    m_connections.remove(socket);
}

void SimDevice::dropConnections()
{
    QMutexLocker lock(&m_mutex);
    for (SimSocket* s : m_connections)
        s->shutdown();
}

SimSentRecord SimDevice::sentRecord() const
{
    QMutexLocker lock(&m_mutex);
    return m_sent;
}

void SimDevice::setSentRecord(const SimSentRecord& record)
{
    QMutexLocker lock(&m_mutex);
    m_sent = record;
}
