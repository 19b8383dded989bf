#pragma once

#include <QString>
#include <QStringList>

struct _MsgMessage;

// The texts of a message that the text and CSV exports write besides those that
// MessageHtml gives (sender, time, body).
namespace exportfield {

// The other party's address: the sender's, or for a message without a handle the
// addresses of its chat joined with ", ".
QString address(const _MsgMessage& message);
// "Sent" or "Received".
QString direction(const _MsgMessage& message);
// The attachments' names (MessageHtml::attachmentName, "attachment" when it has none),
// lowest rowid first.
QStringList attachmentNames(const _MsgMessage& message);

}  // namespace exportfield
