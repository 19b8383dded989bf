#pragma once

#include <QHash>
#include <QString>
#include <QVector>

// File names in the form the Mac file system stores them: precomposed characters are
// written as their decomposition (a base letter followed by its combining marks). The
// table is the Mac file system's own variant of canonical decomposition, so it differs
// from Unicode's normalisation form D in a number of entries (for example the Greek
// tonos is written U+030D, and Hangul syllables stay whole).

// One entry of the decomposition table.
struct S4 {
    qint32 count = 0;              // decomposition code units in use, 1 to 4
    quint16 composed = 0;          // the precomposed code unit: the entry's own key
    quint16 units[4] = {0, 0, 0, 0};  // the decomposition; unused places are 0
};

// The entries whose decomposition begins with one code unit, by decomposition length:
// lists[0] holds the two-unit entries, lists[1] the three-unit and lists[2] the four-unit.
struct comp1 {
    QVector<S4> lists[3];
};

// The decomposition table: precomposed UTF-16 code unit to its entry. Built once for the
// process on the first call (safe from several threads at once), read-only afterwards.
const QHash<unsigned short, S4>& utf8mac_tpl();

// Replaces every precomposed code unit by its decomposition. One pass, no reordering;
// code units without an entry (surrogates included) pass unchanged. Stops at the first
// U+0000.
QString utf8mac_to(const QString& s);

// Turns decomposed sequences of two to four code units back into their precomposed
// character, trying the longest sequence first. Stops at the first U+0000.
QString utf8mac_from(const QString& s);
