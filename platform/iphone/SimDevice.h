#pragma once

#include "platform/iphone/SimPlist.h"
#include "platform/iphone/SimSentRecord.h"
#include "platform/iphone/SimTls.h"
#include "platform/iphone/SimTypes.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QWaitCondition>

#include <memory>

class SimSocket;

// One simulated iPhone: its content folder (an iTunes-format backup folder with
// "device.plist" beside Manifest.db), its profile (lockdown values, trust, user apps,
// backup password), the fault knobs and the log of every request it received.
// Thread-safe: the services run on the server's threads, tests call in from theirs.
class SimDevice {
public:
    // Reads `contentFolder`/device.plist; throws std::runtime_error naming the problem.
    explicit SimDevice(const QString& contentFolder);
    ~SimDevice();
    SimDevice(const SimDevice&) = delete;
    SimDevice& operator=(const SimDevice&) = delete;

    QString udid() const { return m_udid; }
    QString contentFolder() const { return m_content; }
    // The folder that AFC serves as "/", private to this device.
    QString afcFolder() const;

    // Lockdown values: an empty domain is the default domain; an empty key the whole domain.
    QVariant value(const QString& domain, const QString& key) const;
    void setValue(const QString& domain, const QString& key, const QVariant& value);

    // Pairing: `pendingAttempts` Pair requests answer "pending" before the mode applies.
    void setTrust(SimTrust mode, int pendingAttempts = 0);
    SimTrust trust() const;
    bool isPairedHost(const QString& hostId) const;
    SimPairing pairing(const QString& hostId) const;
    void forgetPairings();

    // The backup password of an encrypted content (empty for a plain one).
    QString password() const;
    // User apps: maps of "CFBundleIdentifier", "Container", "GroupContainers" (group id to path).
    QVariantList applications() const;

    // Knobs.
    void refuseService(const QString& service, bool refused = true) { setMark(m_refused, service, refused); }
    bool isServiceRefused(const QString& service) const { return hasMark(m_refused, service); }
    // StartService answers EnableServiceSSL true for the service and its connections run
    // TLS from the first byte. Off for every service by default, as a phone on USB
    // answers for the services served here.
    void setServiceSsl(const QString& service, bool ssl = true) { setMark(m_sslServices, service, ssl); }
    bool isServiceSsl(const QString& service) const { return hasMark(m_sslServices, service); }
    // lockdownd (and afc) reads each request and answers nothing until the host closes (a
    // phone that has gone silent in the handshake); mobilebackup2 says nothing on a new
    // connection.
    // stallServiceFrom: silent from the `request`-th request (mobilebackup2: connection)
    // from now on (1 the next one), and every later one. Turning the stall off forgets
    // both.
    void stallService(const QString& service, bool stalled = true);
    void stallServiceFrom(const QString& service, int request);
    // Decides for one request that has arrived whether it goes unanswered.
    bool stallsRequest(const QString& service);
    // lockdownd answers each request `ms` after it arrived (a slow phone); 0 at once.
    void delayAnswers(const QString& service, int ms);
    int answerDelay(const QString& service) const;
    void setEnding(const SimEnding& ending);
    SimEnding ending() const;
    // While restores are held, a restore that arrives (its request logged) waits before it
    // asks for any file, until holdRestores(false) or for at most a minute: a test decides
    // where the host stands when the restore goes on. A script's waitWhileHeld() step
    // waits on the same hold.
    void holdRestores(bool held);
    // Used by mobilebackup2: waits while restores are held.
    void waitWhileRestoresHeld();
    // While backup ends are held, a backup that has put its finished Status.plist and
    // manifests in place on the computer logs "EndHeld" and waits before its final
    // message, until holdBackupEnds(false) or for at most a minute: a test decides where
    // the host stands when the device ends its backup.
    void holdBackupEnds(bool held);
    // Used by mobilebackup2: waits while backup ends are held.
    void waitWhileBackupEndsHeld();
    void failFileInfo(const QString& afcPath);  // GET_FILE_INFO of that path fails
    bool isFileInfoFailing(const QString& afcPath) const;
    // The script each new mobilebackup2 connection plays, and what the device read while
    // playing it. Each setScript starts a generation: a connection keeps the one it began
    // with, and what it still reads after a newer script was set is dropped, so that a
    // connection that ends late never adds to the replies of the next script.
    void setScript(const SimScript& script);
    SimScript script(quint64* generation = nullptr) const;
    QList<QByteArray> scriptReplies() const;
    void addScriptReply(quint64 generation, const QByteArray& reply);

    // The request log.
    QList<SimRequest> requests() const;
    QList<SimRequest> requests(const QString& service) const;
    void clearRequests();
    void log(const QString& service, const QString& name, const QString& detail = QString(),
             const QVariant& body = QVariant());

    // Used by the services.
    QByteArray devicePublicKey() const;
    QByteArray escrowBag() const { return m_escrowBag; }
    // Empty on success, else lockdownd's error name.
    QString pair(const QString& hostId, const SimPairing& pairing);
    void unpair(const QString& hostId);
    // A started service: its name, the host whose session started it, whether it runs TLS.
    struct Service {
        QString name;
        QString hostId;
        bool ssl = false;
    };
    quint16 openService(const QString& service, const QString& hostId);
    Service serviceAt(quint16 port) const;  // an empty name for a port never opened
    void addConnection(SimSocket* socket);
    void removeConnection(SimSocket* socket);
    void dropConnections();  // detached: every open connection is cut
    QMutex& contentMutex() { return m_contentMutex; }
    // The date and snapshot UUID of this device's backups: fixed for the device's life,
    // so two backups of unchanged content are the same bytes.
    QDateTime backupDate() const { return m_backupDate; }
    QString backupUuid() const { return m_backupUuid; }
    // What the device's last finished backup left on the computer (held for the device's
    // life, in memory: a new device sends every file once).
    SimSentRecord sentRecord() const;
    void setSentRecord(const SimSentRecord& record);

private:
    PlistPtr domainNode(const QString& domain) const;
    // A service's membership in one of the sets of service names, under the mutex.
    void setMark(QSet<QString>& set, const QString& service, bool on);
    bool hasMark(const QSet<QString>& set, const QString& service) const;

    QString m_content;
    QString m_udid;
    mutable QMutex m_mutex;
    QMutex m_contentMutex;
    PlistPtr m_values;   // default domain
    PlistPtr m_domains;  // domain name to dictionary
    SimTrust m_trust = SimTrust::Trusted;
    int m_pendingLeft = 0;
    QHash<QString, SimPairing> m_pairings;
    QString m_password;
    QVariantList m_apps;
    QByteArray m_escrowBag;
    QSet<QString> m_refused;
    QSet<QString> m_sslServices;
    QSet<QString> m_stalled;
    QHash<QString, int> m_stallCountdown;
    QHash<QString, int> m_answerDelays;
    SimEnding m_ending;
    bool m_restoresHeld = false;
    bool m_backupEndsHeld = false;
    QWaitCondition m_restoresReleased;  // with m_mutex: either hold was let go
    QSet<QString> m_failInfo;
    SimScript m_script;
    QList<QByteArray> m_scriptReplies;
    quint64 m_scriptGeneration = 0;
    QList<SimRequest> m_log;
    QHash<quint16, Service> m_ports;
    quint16 m_nextPort = 49152;
    QSet<SimSocket*> m_connections;
    std::unique_ptr<QTemporaryDir> m_afc;
    QElapsedTimer m_clock;
    QDateTime m_backupDate;
    QString m_backupUuid;
    SimSentRecord m_sent;
};
