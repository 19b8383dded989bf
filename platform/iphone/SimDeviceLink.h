#pragma once

#include "platform/iphone/SimPlist.h"

#include <QByteArray>
#include <QString>
#include <QVariantList>

#include <stdexcept>

class SimSocket;

// The host went away (closed the connection or said DLMessageDisconnect).
struct SimHostGone : std::runtime_error {
    SimHostGone() : std::runtime_error("the host closed the connection") {}
};

// A failure as a phone words it in DLMessageProcessMessage's "ErrorDescription":
// "<text> (MBErrorDomain/<code>)".
QString mbErrorText(int code, const QString& text);

// A run that ends with a DLMessageProcessMessage carrying this code and the text in the
// phone's words, with the underlying error when there is one: "Error reading backup
// database (MBErrorDomain/205). Underlying error: No such file ... (MBErrorDomain/4).".
struct SimRunFailure : std::runtime_error {
    SimRunFailure(int code, const QString& text, int underlyingCode = 0, const QString& underlying = QString())
        : std::runtime_error((mbErrorText(code, text)
                              + (underlying.isEmpty() ? QString()
                                                      : ". Underlying error: " + mbErrorText(underlyingCode, underlying) + "."))
                                 .toStdString()),
          code(code)
    {
    }
    int code;
};

// The device's end of a DeviceLink connection: DL messages are arrays framed like every
// service message (the device sends binary property lists); file transfers use raw
// frames of a 4-byte big-endian length and a body on the same connection.
class SimDeviceLink {
public:
    explicit SimDeviceLink(SimSocket& socket) : m_socket(socket) {}

    SimSocket& socket() { return m_socket; }
    void send(const QVariantList& message);
    void send(plist_t message);
    // The next message of the host; throws SimHostGone on a closed connection or a
    // DLMessageDisconnect, std::runtime_error on bytes that are no DL message.
    PlistPtr receive();
    static QString nameOf(plist_t message);
    // Waits for the host's DLMessageStatusResponse; its code (the host writes negative
    // codes as 64-bit two's complement), description and content.
    qint64 awaitStatus(QString* description = nullptr, PlistPtr* content = nullptr);

    // Raw frames of a file transfer.
    void sendFrame(const QByteArray& body);
    void sendCoded(char code, const QByteArray& payload);
    // A frame's length, refused above `max`.
    quint32 readLength(quint32 max);
    QByteArray readBytes(quint32 length);

private:
    SimSocket& m_socket;
};
