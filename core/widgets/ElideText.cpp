#include "core/widgets/ElideText.h"

#include <QFontMetrics>
#include <QStringList>
#include <QVector>

#include <algorithm>

namespace {

// A word is shortened only when it holds enough letters to stay recognisable: numbers,
// units and their brackets ("(489.8", "MB", "GB)...") are kept as they are.
bool mayShorten(const QString& word)
{
    return std::count_if(word.begin(), word.end(), [](QChar c) { return c.isLetter(); }) >= 4;
}

}  // namespace

QString g_elideKeepingCounts(const QString& text, const QFontMetrics& metrics, int width)
{
    QStringList words = text.split(QLatin1Char(' '));
    QVector<bool> shortened(words.size(), false);
    for (;;) {
        const QString joined = words.join(QLatin1Char(' '));
        const int over = metrics.horizontalAdvance(joined) - width;
        if (over <= 0)
            return joined;
        int longest = -1;
        for (int i = 0; i < words.size(); ++i) {
            if (!shortened[i] && mayShorten(words[i])
                && (longest < 0 || metrics.horizontalAdvance(words[i]) > metrics.horizontalAdvance(words[longest])))
                longest = i;
        }
        if (longest < 0)
            return metrics.elidedText(joined, Qt::ElideMiddle, width);
        const QString& word = words[longest];
        // At least its first and last two characters stay.
        const QString least = word.left(2) + QChar(0x2026) + word.right(2);
        const int room = metrics.horizontalAdvance(word) - over;
        const QString fitted = metrics.elidedText(word, Qt::ElideMiddle, room);
        words[longest] = metrics.horizontalAdvance(fitted) > metrics.horizontalAdvance(least) ? fitted : least;
        shortened[longest] = true;
    }
}
