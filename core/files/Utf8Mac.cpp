#include "core/files/Utf8Mac.h"

namespace {

struct TableRow {
    quint16 key;
    qint32 count;
    quint16 units[4];
};

const TableRow kRows[] = {
#include "core/files/Utf8MacTable.inc"
};

QHash<unsigned short, S4> buildTpl()
{
    QHash<unsigned short, S4> tpl;
    tpl.reserve(int(sizeof kRows / sizeof kRows[0]));
    for (const TableRow& row : kRows) {
        S4 entry;
        entry.count = row.count;
        for (int i = 0; i < 4; ++i)
            entry.units[i] = row.units[i];
        tpl.insert(row.key, entry);
    }
    for (auto it = tpl.begin(); it != tpl.end(); ++it)
        it->composed = it.key();
    return tpl;
}

// The entries filed under their first decomposition unit. The one-unit entries are left
// out on purpose: each maps a character to another single character that is ordinary
// text in its own right (U+037E to the semicolon, U+1FBE to the Greek iota, U+04D4 to
// the Latin letter Æ), so reversing them would rewrite names that were never decomposed.
QHash<unsigned short, comp1> buildTpl1()
{
    QHash<unsigned short, comp1> tpl1;
    const QHash<unsigned short, S4>& tpl = utf8mac_tpl();
    for (const S4& entry : tpl) {
        if (entry.count < 2 || entry.count > 4)
            continue;
        tpl1[entry.units[0]].lists[entry.count - 2].append(entry);
    }
    return tpl1;
}

// The first entry of `list` whose decomposition after its first unit equals the code
// units that follow position `at` of `text`.
const S4* matchTail(const QVector<S4>& list, const QChar* text, int at)
{
    for (const S4& entry : list) {
        bool same = true;
        for (int i = 1; i < entry.count && same; ++i)
            same = text[at + i].unicode() == entry.units[i];
        if (same)
            return &entry;
    }
    return nullptr;
}

// The length of `s` up to its first U+0000.
int lengthToNul(const QString& s)
{
    const int nul = s.indexOf(QChar(0));
    return nul < 0 ? s.size() : nul;
}

}  // namespace

const QHash<unsigned short, S4>& utf8mac_tpl()
{
    static const QHash<unsigned short, S4> tpl = buildTpl();
    return tpl;
}

QString utf8mac_to(const QString& s)
{
    const QHash<unsigned short, S4>& tpl = utf8mac_tpl();
    const int length = lengthToNul(s);
    QString result;
    result.reserve(length);
    for (int i = 0; i < length; ++i) {
        const QChar c = s.at(i);
        const auto it = tpl.constFind(c.unicode());
        if (it == tpl.constEnd()) {
            result.append(c);
            continue;
        }
        for (int k = 0; k < it->count; ++k)
            result.append(QChar(it->units[k]));
    }
    return result;
}

QString utf8mac_from(const QString& s)
{
    static const QHash<unsigned short, comp1> tpl1 = buildTpl1();
    const int length = lengthToNul(s);
    const QChar* text = s.constData();
    QString result;
    result.reserve(length);
    int p = 0;
    while (p < length) {
        const QChar c = text[p];
        const auto it = tpl1.constFind(c.unicode());
        const S4* found = nullptr;
        if (it != tpl1.constEnd()) {
            const int remaining = length - p;
            for (int count = 4; count >= 2 && !found; --count) {
                if (remaining >= count)
                    found = matchTail(it->lists[count - 2], text, p);
            }
        }
        if (found) {
            result.append(QChar(found->composed));
            p += found->count;
        } else {
            result.append(c);
            ++p;
        }
    }
    return result;
}
