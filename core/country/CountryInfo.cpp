#include "core/country/CountryInfo.h"

#include <QDebug>
#include <QHash>
#include <QMutex>
#include <QRegularExpression>
#include <QVector>

namespace {

// Every distinct pattern text is compiled once per process: a store that looks its
// country up again for each row still compiles nothing new. The table has a few hundred
// patterns; the bound only guards against a caller that makes up patterns endlessly.
QRegularExpression compiledPattern(const QString& pattern)
{
    static QMutex mutex;
    static QHash<QString, QRegularExpression> cache;
    constexpr int kMaxCached = 1024;

    QMutexLocker lock(&mutex);
    const auto found = cache.constFind(pattern);
    if (found != cache.constEnd())
        return found.value();
    QRegularExpression compiled(pattern);
    if (compiled.isValid())
        compiled.optimize();
    else
        qWarning() << "unusable number pattern:" << compiled.errorString() << "at"
                   << compiled.patternErrorOffset();
    if (cache.size() >= kMaxCached)
        cache.clear();
    cache.insert(pattern, compiled);
    return compiled;
}

bool isAsciiLetterOrAt(QChar c)
{
    const ushort u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '@';
}

}  // namespace

// The compiled `regex` of one value and its copies. The fields of a value are public, so
// the text it was compiled from is kept and compared: a changed pattern is compiled anew.
// Copies may live in different threads, hence the lock.
class _CountryPattern {
public:
    QRegularExpression get(const QString& pattern)
    {
        QMutexLocker lock(&m_mutex);
        // Usually both texts share one buffer, which makes the comparison immediate.
        if (!m_compiled || m_source != pattern) {
            m_expression = compiledPattern(pattern);
            m_source = pattern;
            m_compiled = true;
        }
        return m_expression;
    }

private:
    QMutex m_mutex;
    bool m_compiled = false;
    QString m_source;
    QRegularExpression m_expression;
};

_CountryInfo::_CountryInfo() : m_pattern(QSharedPointer<_CountryPattern>::create()) {}

bool _CountryInfo::_isLengthValid(int length) const
{
    const QVector<QStringRef> parts = numc.splitRef(QLatin1Char(','), Qt::KeepEmptyParts);
    for (const QStringRef& part : parts) {
        if (part.toInt(nullptr, 10) == length)  // a part that does not convert gives 0
            return true;
    }
    return false;
}

bool _CountryInfo::_isMatch(const QString& number) const
{
    if (regex.isEmpty())
        return false;
    const QRegularExpression expression = m_pattern->get(regex);
    return expression.isValid() && expression.match(number).hasMatch();
}

QString _CountryInfo::formatNumber(const QString& number) const
{
    for (const QChar c : number) {
        if (isAsciiLetterOrAt(c))
            return number.toLower();
    }

    QString digits;
    digits.reserve(number.size());
    for (const QChar c : number) {
        if ((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('+'))
            digits.append(c);
    }
    if (digits.contains(QLatin1Char('+')))
        return digits;
    // Without a calling code there is nothing to put in front: a country value without
    // one would otherwise turn an address with no digits at all into a lone "+".
    if (pnum.isEmpty())
        return digits;

    const int length = digits.size();
    const QString prefix = QLatin1Char('+') + pnum;
    if (_isLengthValid(length) && _isMatch(digits))
        return prefix + digits;
    if (digits.startsWith(QLatin1Char('0'))) {
        const QString national = digits.mid(1);
        if (_isLengthValid(length - 1) && _isMatch(national))
            return prefix + national;
    }
    if (digits.startsWith(pnum) && _isLengthValid(length - pnum.size()))
        return QLatin1Char('+') + digits;
    return digits;
}
