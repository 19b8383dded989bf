#pragma once

#include <QFile>
#include <QString>

#include <cstdio>

// Renames `from` onto `to` in one step, replacing a file there (rename(2)); false, with
// errno set, when it cannot.
inline bool g_renameOver(const QString& from, const QString& to)
{
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}
