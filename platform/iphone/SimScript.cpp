#include "platform/iphone/SimBackupRun.h"
#include "platform/iphone/SimDeviceLink.h"
#include "platform/iphone/SimSocket.h"
#include "platform/iphone/SimTypes.h"

#include <QUuid>

SimScript& SimScript::message(const QVariantList& dlMessage)
{
    Step s{Step::Message, dlMessage, {}, 0};
    m_steps.append(s);
    return *this;
}

SimScript& SimScript::raw(const QByteArray& bytes)
{
    m_steps.append(Step{Step::Raw, {}, bytes, 0});
    return *this;
}

SimScript& SimScript::readMessage()
{
    m_steps.append(Step{Step::ReadMessage, {}, {}, 0});
    return *this;
}

SimScript& SimScript::readRaw(int count)
{
    m_steps.append(Step{Step::ReadRaw, {}, {}, count});
    return *this;
}

SimScript& SimScript::readUntilQuiet(int ms)
{
    m_steps.append(Step{Step::ReadUntilQuiet, {}, {}, ms});
    return *this;
}

SimScript& SimScript::waitWhileHeld()
{
    m_steps.append(Step{Step::WaitWhileHeld, {}, {}, 0});
    return *this;
}

SimScript& SimScript::close()
{
    m_steps.append(Step{Step::Close, {}, {}, 0});
    return *this;
}

SimScript& SimScript::statusUpload(const QString& udid, const QString& snapshotState)
{
    const QByteArray status = SimBackupRun::statusPlist(QDateTime::currentDateTimeUtc(), QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(), false, snapshotState);
    message({"DLMessageUploadFiles", QVariantMap(), 0.0, status.size()});
    raw(frame("/var/mobile/Library/Backup/Status.plist") + frame(udid.toUtf8() + "/Status.plist")
        + codedFrame(0x0C, status) + codedFrame(0x00, QByteArray()) + frame(QByteArray()));
    return readMessage();
}

SimScript& SimScript::failure(int code, const QString& text)
{
    return message({"DLMessageProcessMessage", QVariantMap{{"ErrorCode", code}, {"ErrorDescription", mbErrorText(code, text)}}});
}

QByteArray SimScript::frame(const QByteArray& body)
{
    return be32(quint32(body.size())) + body;
}

QByteArray SimScript::codedFrame(char code, const QByteArray& payload)
{
    return frame(QByteArray(1, code) + payload);
}
