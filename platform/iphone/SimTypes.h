#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>

// How the device answers a host that asks to pair.
enum class SimTrust {
    Trusted,            // accepts (after the profile's pending attempts, if any)
    Pending,            // "PairingDialogResponsePending" until trust() or deny()
    Denied,             // "UserDeniedPairing"
    PasscodeProtected,  // "PasswordProtected"
};

// One request the device received: the service ("usbmuxd", "lockdownd", "afc",
// "installation_proxy", "notification_proxy", "mobilebackup2"), the request's name
// (a lockdownd Request, an AFC operation, a DL message name), a short detail (a key,
// a path, a service name), for property-list requests the whole request, and when it
// came (milliseconds since the device was made).
struct SimRequest {
    QString service;
    QString name;
    QString detail;
    QVariant body;
    qint64 at = 0;
};

// How a mobilebackup2 run ends: a backup sends its content files and then, instead of
// the manifests and the final message, ends as told; a restore ends so at once.
struct SimEnding {
    enum Kind {
        Finish,          // ProcessMessage with ErrorCode 0
        ProcessMessage,  // ProcessMessage with `errorCode` and `text` as ErrorDescription
        PurgeDiskSpace,  // DLMessagePurgeDiskSpace; a host that answers then gets ErrorCode 105
        Disconnect,      // DLMessageDisconnect
        UnknownMessage,  // a message named `text` (or "DLMessageSomethingElse"), then ErrorCode 1
        DropConnection,  // the device closes the connection without a word
        RefuseVersion,   // the version exchange offers a version the host refuses
        Stall,           // the device goes silent until the host closes the connection
        DropBeforeHello, // the device shuts the connection as it ends the DeviceLink version
                         // exchange, so that the host's Hello fails to go out
        DropAfterHello,  // the device reads the host's Hello and shuts the connection unanswered
    };
    Kind kind = Finish;
    int errorCode = 0;
    QString text;
};

// Scripted mode for mobilebackup2: after the version exchange, Hello and the host's
// request, the device plays these steps instead of its own backup or restore, and keeps
// what it read from the host (SimDevice::scriptReplies).
class SimScript {
public:
    struct Step {
        enum Kind { Message, Raw, ReadMessage, ReadRaw, ReadUntilQuiet, WaitWhileHeld, Close } kind;
        QVariant message;  // Message: a list, sent as a binary property list
        QByteArray bytes;  // Raw
        int count = 0;     // ReadRaw: bytes; ReadUntilQuiet: milliseconds of silence
    };

    SimScript& message(const QVariantList& dlMessage);
    SimScript& raw(const QByteArray& bytes);
    SimScript& readMessage();        // one framed property list, kept as XML
    SimScript& readRaw(int count);   // exactly `count` bytes
    SimScript& readUntilQuiet(int ms);  // whatever arrives until `ms` pass without a byte
    // Goes on once the device holds restores no more (SimDevice::holdRestores), so that a
    // test lets the device's next step come once the host stands where the test wants it.
    SimScript& waitWhileHeld();
    SimScript& close();
    // An upload of "<udid>/Status.plist" whose SnapshotState is `snapshotState`, then the
    // read of the host's status response.
    SimScript& statusUpload(const QString& udid, const QString& snapshotState);
    // The final DLMessageProcessMessage of a failed run: the code and the text in the
    // phone's words, "<text> (MBErrorDomain/<code>)".
    SimScript& failure(int code, const QString& text);

    bool isEmpty() const { return m_steps.isEmpty(); }
    const QList<Step>& steps() const { return m_steps; }

    // Helpers for raw frames: a 4-byte big-endian length and the body; a coded frame.
    static QByteArray frame(const QByteArray& body);
    static QByteArray codedFrame(char code, const QByteArray& payload);

private:
    QList<Step> m_steps;
};
