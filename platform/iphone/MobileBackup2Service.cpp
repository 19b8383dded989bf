#include "platform/iphone/SimBackupRun.h"
#include "platform/iphone/SimDevice.h"
#include "platform/iphone/SimDeviceLink.h"
#include "platform/iphone/SimRestoreRun.h"
#include "platform/iphone/SimServices.h"
#include "platform/iphone/SimSocket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>


namespace simservices {

namespace {

constexpr int kRefusedMajor = 999;  // above every version a host accepts

// The DeviceLink version a phone offers: 400 from iOS 14 on, 300 before.
int versionMajor(const SimDevice& device)
{
    return device.value(QString(), "ProductVersion").toString().section('.', 0, 0).toInt() >= 14 ? 400 : 300;
}

// The version exchange and the Hello of the protocol; false when the host refused.
bool handshake(SimDevice& device, SimDeviceLink& link, SimEnding::Kind ending)
{
    const bool refuse = ending == SimEnding::RefuseVersion;
    link.send(QVariantList{"DLMessageVersionExchange", refuse ? kRefusedMajor : versionMajor(device), 0});
    PlistPtr reply = link.receive();
    device.log("mobilebackup2", SimDeviceLink::nameOf(reply.get()), simplist::string(simplist::at(reply.get(), 1)),
               simplist::toVariant(reply.get()));
    if (simplist::string(simplist::at(reply.get(), 1)) != "DLVersionsOk")
        return false;
    if (ending == SimEnding::DropBeforeHello) {
        // DLMessageDeviceReady is held back and leaves with the end of the connection: the
        // host reads it only once the device has shut the connection, so the first bytes
        // of its Hello reset it and the rest fail to go out, whatever the threads' timing.
        const int cork = 1;
        ::setsockopt(link.socket().fd(), IPPROTO_TCP, TCP_CORK, &cork, sizeof cork);
        link.send(QVariantList{"DLMessageDeviceReady"});
        device.log("mobilebackup2", "Dropped", "before Hello");
        link.socket().shutdown();
        return false;
    }
    link.send(QVariantList{"DLMessageDeviceReady"});

    PlistPtr hello = link.receive();
    plist_t body = simplist::at(hello.get(), 1);
    device.log("mobilebackup2", simplist::stringAt(body, "MessageName"), QString(), simplist::toVariant(hello.get()));
    if (ending == SimEnding::DropAfterHello) {
        device.log("mobilebackup2", "Dropped", "after Hello");
        link.socket().shutdown();
        return false;
    }
    bool common = false;
    plist_t versions = simplist::item(body, "SupportedProtocolVersions");
    for (uint32_t i = 0; i < simplist::size(versions); ++i) {
        const double v = simplist::real(simplist::at(versions, i));
        common = common || v == 2.0 || v == 2.1;
    }
    QVariantMap response{{"MessageName", "Response"}, {"ErrorCode", common ? 0 : 1}};
    if (common)
        response.insert("ProtocolVersion", 2.1);
    link.send(QVariantList{"DLMessageProcessMessage", response});
    return common;
}

// Waits until the host closes the connection (or says DLMessageDisconnect).
void waitForHost(SimDeviceLink& link)
{
    try {
        for (;;)
            link.receive();
    } catch (const std::exception&) {
    }
}

void playScript(SimDevice& device, SimDeviceLink& link, const SimScript& script, quint64 generation)
{
    SimSocket& socket = link.socket();
    for (const SimScript::Step& step : script.steps()) {
        switch (step.kind) {
        case SimScript::Step::Message:
            link.send(step.message.toList());
            break;
        case SimScript::Step::Raw:
            if (!socket.writeAll(step.bytes))
                return;
            break;
        case SimScript::Step::ReadMessage: {
            char head[4];
            QByteArray body;
            if (!socket.readExact(head, 4) || readBE32(head) > (16u << 20) || !socket.readExact(body, readBE32(head)))
                return;
            PlistPtr node = simplist::parse(body);
            device.addScriptReply(generation, node ? simplist::toXml(node.get()) : body);
            break;
        }
        case SimScript::Step::ReadRaw: {
            QByteArray bytes;
            if (step.count < 0 || !socket.readExact(bytes, size_t(step.count)))
                return;
            device.addScriptReply(generation, bytes);
            break;
        }
        case SimScript::Step::ReadUntilQuiet:
            device.addScriptReply(generation, socket.readUntilQuiet(step.count));
            break;
        case SimScript::Step::WaitWhileHeld:
            device.waitWhileRestoresHeld();
            break;
        case SimScript::Step::Close:
            return;
        }
    }
    waitForHost(link);
}

void finish(SimDeviceLink& link, const SimEnding& ending)
{
    switch (ending.kind) {
    case SimEnding::Finish:
    case SimEnding::RefuseVersion:
        link.send(QVariantList{"DLMessageProcessMessage", QVariantMap{{"ErrorCode", 0}}});
        break;
    case SimEnding::ProcessMessage:
        link.send(QVariantList{"DLMessageProcessMessage",
                               QVariantMap{{"ErrorCode", ending.errorCode}, {"ErrorDescription", ending.text}}});
        break;
    case SimEnding::PurgeDiskSpace:
        // Then the failure that follows a purge the host cannot do, for a host that only
        // answers the purge (whatever it answers is read and dropped below).
        link.send(QVariantList{"DLMessagePurgeDiskSpace", QVariantMap()});
        link.send(QVariantList{"DLMessageProcessMessage",
                               QVariantMap{{"ErrorCode", 105}, {"ErrorDescription", mbErrorText(105, "Insufficient free disk space")}}});
        break;
    case SimEnding::Disconnect:
        link.send(QVariantList{"DLMessageDisconnect", "___EmptyParameterString___"});
        return;
    case SimEnding::UnknownMessage:
        // Then a failure, so that a host which only warns about the message ends too.
        link.send(QVariantList{ending.text.isEmpty() ? QString("DLMessageSomethingElse") : ending.text, QVariantMap()});
        link.send(QVariantList{"DLMessageProcessMessage",
                               QVariantMap{{"ErrorCode", 1}, {"ErrorDescription", mbErrorText(1, "Unexpected message")}}});
        break;
    case SimEnding::DropConnection:
    case SimEnding::DropBeforeHello:
    case SimEnding::DropAfterHello:
        return;
    case SimEnding::Stall:
        break;
    }
    waitForHost(link);
}

}  // namespace

// mobilebackup2: the device speaks first; after the host's request it runs the backup or
// restore (or the test's script) and ends as the device's ending knob says.
void serveMobileBackup2(SimDevice& device, SimSocket& socket)
{
    SimDeviceLink link(socket);
    const SimEnding ending = device.ending();
    // A stalled service says nothing, not even its DeviceLink version.
    if (device.stallsRequest("mobilebackup2")) {
        device.log("mobilebackup2", "Stalled");
        return waitForHost(link);
    }
    try {
        if (!handshake(device, link, ending.kind))
            return waitForHost(link);
        PlistPtr request = link.receive();
        plist_t body = simplist::at(request.get(), 1);
        const QString name = simplist::stringAt(body, "MessageName");
        const QVariantMap fields = simplist::toVariant(body).toMap();
        device.log("mobilebackup2", name, fields.value("TargetIdentifier").toString(), fields);

        quint64 generation = 0;
        const SimScript script = device.script(&generation);
        if (!script.isEmpty())
            return playScript(device, link, script, generation);
        try {
            const bool finishes = ending.kind == SimEnding::Finish;
            if (name == "Backup") {
                SimBackupRun(device, link, fields).run(finishes);
                if (finishes)
                    device.waitWhileBackupEndsHeld();
            } else if (name == "Restore" && finishes) {
                device.waitWhileRestoresHeld();
                SimRestoreRun(device, link, fields).run();
            } else if (name == "Info" || name == "List") {
                SimRestoreRun query(device, link, fields);
                const QString content = name == "Info" ? query.info() : query.list();
                link.send(QVariantList{"DLMessageProcessMessage", QVariantMap{{"ErrorCode", 0}, {"Content", content}}});
                return waitForHost(link);
            } else if (name != "Restore")
                throw SimRunFailure(1, "unsupported request " + name);
        } catch (const SimRunFailure& failure) {
            device.log("mobilebackup2", "Failed", QString::fromUtf8(failure.what()));
            link.send(QVariantList{"DLMessageProcessMessage",
                                   QVariantMap{{"ErrorCode", failure.code},
                                               {"ErrorDescription", QString::fromUtf8(failure.what())}}});
            return waitForHost(link);
        }
        finish(link, ending);
    } catch (const SimHostGone&) {
    } catch (const std::exception& e) {
        device.log("mobilebackup2", "Failed", QString::fromUtf8(e.what()));
        try {
            link.send(QVariantList{"DLMessageProcessMessage",
                                   QVariantMap{{"ErrorCode", 1}, {"ErrorDescription", mbErrorText(1, QString::fromUtf8(e.what()))}}});
        } catch (const std::exception&) {
        }
    }
}

}  // namespace simservices
