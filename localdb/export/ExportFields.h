#pragma once

#include <QString>
#include <QStringList>

struct _MsgMessage;

// The texts that every export format writes for one message.
namespace exportfield {

// Local date and time, "yyyy-MM-dd hh:mm:ss".
QString dateTime(const _MsgMessage& message);
// "Me" for a sent message, else the sender's contact name or address ("Unknown" when
// the message has no handle).
QString sender(const _MsgMessage& message);
// The other party's address: the sender's, or for a sent message without a handle the
// addresses of its chat joined with ", ".
QString address(const _MsgMessage& message);
// "Sent" or "Received".
QString direction(const _MsgMessage& message);
// The message's text without attachment marks; a system message's sentence.
QString body(const _MsgMessage& message);
// The attachments' names, lowest rowid first: the name it was sent under, else the file
// name of its path, else "attachment".
QStringList attachmentNames(const _MsgMessage& message);

}  // namespace exportfield
