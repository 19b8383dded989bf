#pragma once

#include <QString>

class QFontMetrics;

// `text` as it fits in `width` pixels of `metrics`: its longest words (a file's name
// first) lose characters in their middle, so that the counts and sizes it gives stay
// whole; only a text that still does not fit is cut in its middle as a whole.
QString g_elideKeepingCounts(const QString& text, const QFontMetrics& metrics, int width);
