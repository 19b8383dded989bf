#include "core/vcard/QVCardParser.h"

#include "core/vcard/CARD_Parser.h"

#include <QTextCodec>

#include <cstring>

namespace {

// What one parse collects. The current card and property are indexes, never pointers:
// appending to the lists may move their elements.
struct ParseContext {
    QList<QVCardParser::Card> cards;
    int card = -1;
    int property = -1;
};

void propHandler(void* userData, const char* name, const char** params)
{
    auto* ctx = static_cast<ParseContext*>(userData);
    if (std::strcmp(name, "BEGIN") == 0) {
        ctx->cards.append(QVCardParser::Card());
        ctx->card = ctx->cards.size() - 1;
        ctx->property = -1;
        return;
    }
    if (std::strcmp(name, "END") == 0) {
        ctx->card = -1;
        ctx->property = -1;
        return;
    }
    if (ctx->card < 0)
        return;
    QVCardParser::_Property property;
    property.name = QString::fromLatin1(name);
    for (const char** p = params; *p; p += 2)
        property.params.insert(QString::fromLatin1(p[0]), p[1] ? QString::fromLatin1(p[1]) : QString(""));
    QVCardParser::Card& card = ctx->cards[ctx->card];
    card.append(property);
    ctx->property = card.size() - 1;
}

void dataHandler(void* userData, const char* data, int len)
{
    auto* ctx = static_cast<ParseContext*>(userData);
    if (len == 0 || !data || ctx->card < 0 || ctx->property < 0)
        return;
    ctx->cards[ctx->card][ctx->property].value = QByteArray(data, len);
}

}  // namespace

QList<QVCardParser::Card> QVCardParser::parse(const QByteArray& data)
{
    ParseContext ctx;
    CARD_Parser* parser = CARD_ParserCreate();
    if (!parser)
        return ctx.cards;
    CARD_SetUserData(parser, &ctx);
    CARD_SetPropHandler(parser, propHandler);
    CARD_SetDataHandler(parser, dataHandler);
    // A malformed input stops the tokenizer; what was collected up to there is the result.
    CARD_Parse(parser, data.constData(), data.size(), 1);
    CARD_ParserFree(parser);
    return ctx.cards;
}

QString QVCardParser::_Property::toString() const
{
    const auto charset = params.constFind(QStringLiteral("CHARSET"));
    if (charset != params.constEnd()) {
        if (QTextCodec* codec = QTextCodec::codecForName(charset.value().toLatin1()))
            return codec->toUnicode(value);
    }
    return QString::fromLocal8Bit(value);
}

QStringList QVCardParser::_Property::values() const
{
    const QString text = toString();
    QStringList fields;
    QString field;
    bool escaped = false;
    for (const QChar c : text) {
        if (escaped) {
            field.append(c);
            escaped = false;
        } else if (c == QLatin1Char('\\')) {
            escaped = true;
        } else if (c == QLatin1Char(';')) {
            fields.append(field);
            field.clear();
        } else {
            field.append(c);
        }
    }
    if (!field.isEmpty())
        fields.append(field);
    return fields;
}

QByteArray QVCardParser::encodeQuoted(const QByteArray& data, int lineLength)
{
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    int count = 0;
    for (const char ch : data) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '=' || c < 33 || c > 126) {
            out.append('=');
            out.append(hex[c >> 4]);
            out.append(hex[c & 0x0F]);
            count += 3;
        } else {
            out.append(ch);
            count += 1;
        }
        if (lineLength != 0 && count >= lineLength - 3) {
            out.append("=\r\n ");
            count = 0;
        }
    }
    return out;
}

QByteArray QVCardParser::encodeBase64(const QByteArray& data, int lineLength)
{
    const QByteArray whole = data.toBase64();
    if (lineLength <= 0)
        return whole;
    QByteArray out;
    for (int pos = 0; pos < whole.size(); pos += lineLength) {
        if (pos > 0)
            out.append("\r\n ");
        out.append(whole.mid(pos, lineLength));
    }
    return out;
}

QByteArray QVCardParser::vcard2Bytes(const QList<_Property>& card)
{
    QByteArray out("BEGIN:VCARD\r\n");
    for (const _Property& property : card) {
        out.append(property.name.toLatin1());
        for (auto it = property.params.constBegin(); it != property.params.constEnd(); ++it)
            out.append(QStringLiteral(";%1=%2").arg(it.key(), it.value()).toLatin1());
        out.append(':');
        out.append(property.value);
        out.append("\r\n");
    }
    out.append("END:VCARD\r\n");
    return out;
}

QMap<QString, const QVCardParser::_Property*> vCardPropertiesMap(const QList<QVCardParser::_Property>& card)
{
    QMap<QString, const QVCardParser::_Property*> map;
    for (const QVCardParser::_Property& property : card)
        map.insert(property.name, &property);
    return map;
}
