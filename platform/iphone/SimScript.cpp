#include "platform/iphone/SimSocket.h"
#include "platform/iphone/SimTypes.h"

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

SimScript& SimScript::close()
{
    m_steps.append(Step{Step::Close, {}, {}, 0});
    return *this;
}

QByteArray SimScript::frame(const QByteArray& body)
{
    return be32(quint32(body.size())) + body;
}

QByteArray SimScript::codedFrame(char code, const QByteArray& payload)
{
    return frame(QByteArray(1, code) + payload);
}
