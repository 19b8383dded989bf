#include "platform/iphone/SimDeviceLink.h"

#include "platform/iphone/SimSocket.h"

void SimDeviceLink::send(const QVariantList& message)
{
    PlistPtr node = simplist::fromVariant(message);
    send(node.get());
}

void SimDeviceLink::send(plist_t message)
{
    if (!m_socket.writeBinaryPlist(message))
        throw SimHostGone();
}

PlistPtr SimDeviceLink::receive()
{
    char head[4];
    if (!m_socket.readExact(head, 4))
        throw SimHostGone();
    const quint32 length = readBE32(head);
    if (length == 0 || length > (16u << 20))
        throw std::runtime_error("DL message length " + std::to_string(length) + " refused");
    QByteArray body;
    if (!m_socket.readExact(body, length))
        throw SimHostGone();
    PlistPtr message = simplist::parse(body);
    if (!message || plist_get_node_type(message.get()) != PLIST_ARRAY || simplist::size(message.get()) < 1)
        throw std::runtime_error("the host sent a message that is no DL message");
    if (nameOf(message.get()) == "DLMessageDisconnect")
        throw SimHostGone();
    return message;
}

QString SimDeviceLink::nameOf(plist_t message)
{
    return simplist::string(simplist::at(message, 0));
}

qint64 SimDeviceLink::awaitStatus(QString* description, PlistPtr* content)
{
    PlistPtr reply = receive();
    if (nameOf(reply.get()) != "DLMessageStatusResponse")
        throw std::runtime_error(("expected a status response, got " + nameOf(reply.get())).toStdString());
    if (description)
        *description = simplist::string(simplist::at(reply.get(), 2));
    if (content)
        *content = simplist::copy(simplist::at(reply.get(), 3));
    return simplist::integer(simplist::at(reply.get(), 1), -1);
}

void SimDeviceLink::sendFrame(const QByteArray& body)
{
    if (!m_socket.writeAll(be32(quint32(body.size())) + body))
        throw SimHostGone();
}

void SimDeviceLink::sendCoded(char code, const QByteArray& payload)
{
    sendFrame(QByteArray(1, code) + payload);
}

quint32 SimDeviceLink::readLength(quint32 max)
{
    char head[4];
    if (!m_socket.readExact(head, 4))
        throw SimHostGone();
    const quint32 length = readBE32(head);
    if (length > max)
        throw std::runtime_error("frame length " + std::to_string(length) + " refused");
    return length;
}

QByteArray SimDeviceLink::readBytes(quint32 length)
{
    QByteArray bytes;
    if (!m_socket.readExact(bytes, length))
        throw SimHostGone();
    return bytes;
}

QString mbErrorText(int code, const QString& text)
{
    return QString("%1 (MBErrorDomain/%2)").arg(text).arg(code);
}
