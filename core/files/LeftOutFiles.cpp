#include "core/files/LeftOutFiles.h"

#include "core/html/MessageHtml.h"
#include "core/records/MsgAttachment.h"
#include "core/records/MsgChat.h"
#include "core/records/MsgMessage.h"

#include <QCoreApplication>
#include <QDir>

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("LeftOutFiles", text);
}

}  // namespace

void LeftOutFiles::add(const QString& file, const QString& shown, const QString& why)
{
    const QString path = file.isEmpty() ? QString() : QDir::cleanPath(file);
    if (count() == 0) {
        m_first = {shown, why};
        m_firstPath = path;
    }
    if (path.isEmpty()) {
        ++m_unnamed;
        return;
    }
    if (m_files.contains(path))
        name(path, shown);  // as the later step knows it; the first reason stays
    else
        m_files.insert(path, {shown, why});
}

void LeftOutFiles::name(const QString& path, const QString& shown)
{
    const auto counted = m_files.find(path);
    if (counted == m_files.end())
        return;
    counted->shown = shown;
    if (path == m_firstPath)
        m_first.shown = shown;
}

void LeftOutFiles::addAttachment(const _MsgMessage& message, const _MsgAttachment& atta, const QString& why)
{
    add(atta.localPath, attachmentName(message, atta), why);
}

void LeftOutFiles::nameAttachment(const _MsgMessage& message, const _MsgAttachment& atta)
{
    if (!atta.localPath.isEmpty())
        name(QDir::cleanPath(atta.localPath), attachmentName(message, atta));
}

void LeftOutFiles::add(const LeftOutFiles& more)
{
    if (more.count() == 0)
        return;
    if (count() == 0) {
        *this = more;
        return;
    }
    for (auto file = more.m_files.cbegin(); file != more.m_files.cend(); ++file)
        add(file.key(), file->shown, file->why);
    m_unnamed += more.m_unnamed;
}

QString LeftOutFiles::sentence() const
{
    if (count() == 0)
        return QString();
    QString why = m_first.why.trimmed();
    while (why.endsWith(QLatin1Char('.')))
        why.chop(1);
    const QString first = tr("%1; %2.").arg(m_first.shown, why).toHtmlEscaped();
    const int others = count() - 1;
    if (others == 0)
        return QLatin1Char(' ') + tr("1 file could not be read and was left out: %1").arg(first);
    return QLatin1Char(' ')
           + tr("%1 files could not be read and were left out: %2 %3")
                 .arg(QString::number(count()), first,
                      others == 1 ? tr("So was 1 other file.") : tr("So were %1 other files.").arg(others));
}

QString LeftOutFiles::attachmentName(const _MsgMessage& message, const _MsgAttachment& atta)
{
    const QString name = MessageHtml::attachmentName(atta);
    if (!message.chat)
        return tr("\"%1\" of a message without a conversation").arg(name);
    return tr("\"%1\" of the conversation with %2").arg(name, message.chat->displayName(true));
}

QString LeftOutFiles::missingText()
{
    return tr("it is missing");
}
