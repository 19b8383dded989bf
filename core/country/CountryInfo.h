#pragma once

#include <QSharedPointer>
#include <QString>

class _CountryPattern;

// One country of the country table with the rules that turn a phone number into its
// international form. A plain value: copy it freely. The number pattern is compiled
// on first use and the compiled form is shared by every copy, so formatting many
// numbers with one value compiles it once.
struct _CountryInfo {
    QString sn;     // ISO 3166-1 alpha-2 code
    QString n;      // English name
    QString ln;     // name in the country's own language
    QString pnum;   // international calling code, digits only
    QString mmc;    // mobile country codes, comma-separated
    QString numc;   // accepted national number lengths, comma-separated
    QString regex;  // "^" + the national number pattern + "$"

    _CountryInfo();

    // The address in the form used to compare numbers: an address holding an ASCII
    // letter or "@" comes back lower-cased and otherwise unchanged; any other text is
    // reduced to its digits and "+" and, when it has no "+" and fits this country's
    // lengths and pattern, gets "+" and the calling code in front (a leading trunk 0
    // dropped first when needed).
    QString formatNumber(const QString& number) const;

    // Whether `length` is one of the comma-separated lengths of `numc` (a part that is
    // not a decimal number counts as 0).
    bool _isLengthValid(int length) const;

    // Whether `regex` is found anywhere in `number` (case-sensitive). The pattern is
    // used as it stands: in "^a|b|c$" the "^" binds only "a" and the "$" only "c".
    // False for an empty or unusable pattern.
    bool _isMatch(const QString& number) const;

private:
    QSharedPointer<_CountryPattern> m_pattern;  // compiled `regex`, shared by copies
};
