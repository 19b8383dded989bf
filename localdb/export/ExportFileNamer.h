#pragma once

#include "core/files/DataFolder.h"

#include <QSet>
#include <QString>

// `name` as a file name that shows what it is: without what g_formatFileName removes,
// without the other control characters and without the Unicode direction marks and
// overrides (U+061C, U+200E/F, U+202A-E, U+2066-9) that make "a<U+202E>lmth.exe" show
// as "aexe.html", trimmed, and cut by cutFileName to `maxBytes` bytes of UTF-8 (a file
// system takes at most kMaxFileNameBytes). Every file name made from data goes through it.
QString cleanFileName(const QString& name, int maxBytes = kMaxFileNameBytes);

// `name` cut to at most `maxBytes` bytes of UTF-8 on a character boundary, keeping its
// extension (from the last dot, when that takes at most half the room) whole.
QString cutFileName(const QString& name, int maxBytes);

// Names the files of a per-conversation export after the conversations' titles, which
// are data: each name is one safe path component of at most kMaxBytes bytes of UTF-8,
// suffix included, and no two names given by one namer are equal, even on a file system
// that ignores letter case or Unicode normalization.
class ExportFileNamer {
public:
    static const int kMaxBytes = 200;

    // The title cleaned by cleanFileName, without leading dots, "Unknown" when nothing is left, cut to fit, then "(n)" before
    // `suffix` (with its dot, such as ".html") with the lowest n that makes it new.
    QString name(const QString& title, const QString& suffix);

private:
    QSet<QString> m_used;  // case-folded, normalized names already given
};
