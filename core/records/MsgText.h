#pragma once

#include <QChar>
#include <QString>

#include <utility>

// The text column of a message (`_MsgMessage::text`). It is a QString in every respect:
// it is assigned, compared and passed on as one. Calling it, as in msg.text(), gives
// the text without the U+FFFC characters that stand for attachments; nothing else
// changes (no trimming).
class _MsgText : public QString {
public:
    using QString::QString;
    using QString::operator=;
    _MsgText() = default;
    _MsgText(const QString& text) : QString(text) {}
    _MsgText(QString&& text) noexcept : QString(std::move(text)) {}

    QString operator()() const
    {
        QString plain(*this);
        plain.remove(QChar(0xFFFC));
        return plain;
    }
};
