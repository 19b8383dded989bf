#include "core/html/LocalTimeText.h"

#include "core/records/MsgIdentity.h"

#include <QDate>
#include <QTimeZone>

#include <limits>

namespace {

// Unix seconds [from, to) in which the system time zone is `offset` seconds from UTC.
struct OffsetSpan {
    qint64 from = 1;
    qint64 to = 0;
    int offset = 0;
};

thread_local OffsetSpan t_span;

// Qt's time-zone transitions disagree with the C library from 2038 on, where the
// zone files end and their rule takes over: later dates take the slow way.
const qint64 kLastFast = std::numeric_limits<qint32>::max();

bool findSpan(qint64 unixTime, OffsetSpan& span)
{
    const QTimeZone zone = QTimeZone::systemTimeZone();
    if (!zone.isValid())
        return false;
    const QDateTime at = QDateTime::fromSecsSinceEpoch(unixTime, Qt::UTC);
    const QTimeZone::OffsetData before = zone.previousTransition(at.addSecs(1));
    const QTimeZone::OffsetData after = zone.nextTransition(at);
    span.from = before.atUtc.isValid() ? before.atUtc.toSecsSinceEpoch() : std::numeric_limits<qint64>::min();
    span.to = after.atUtc.isValid() ? qMin(after.atUtc.toSecsSinceEpoch(), kLastFast) : kLastFast;
    span.offset = zone.offsetFromUtc(at);
    return span.from <= unixTime && unixTime < span.to;
}

void putDigits(QChar*& out, int value, int width)
{
    for (int i = width - 1; i >= 0; --i) {
        out[i] = QChar(ushort('0' + value % 10));
        value /= 10;
    }
    out += width;
}

}  // namespace

QString localTimeText(qint32 date21)
{
    const qint64 unixTime = static_cast<quint32>(qint64(date21) + kDate21UnixOffset);
    if (!(t_span.from <= unixTime && unixTime < t_span.to) && !findSpan(unixTime, t_span)) {
        t_span = OffsetSpan();
        return dtFromDate21(date21).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    }
    const qint64 local = unixTime + t_span.offset;
    const qint64 days = local >= 0 ? local / 86400 : (local - 86399) / 86400;
    const int seconds = int(local - days * 86400);
    const QDate date = QDate(1970, 1, 1).addDays(days);

    QString text(19, Qt::Uninitialized);
    QChar* out = text.data();
    putDigits(out, date.year(), 4);
    *out++ = QLatin1Char('-');
    putDigits(out, date.month(), 2);
    *out++ = QLatin1Char('-');
    putDigits(out, date.day(), 2);
    *out++ = QLatin1Char(' ');
    putDigits(out, seconds / 3600, 2);
    *out++ = QLatin1Char(':');
    putDigits(out, seconds / 60 % 60, 2);
    *out++ = QLatin1Char(':');
    putDigits(out, seconds % 60, 2);
    return text;
}
