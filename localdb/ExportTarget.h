#pragma once

#include "localdb/export/ExportMessagesThread.h"

#include <QString>
#include <QStringList>

// Where an export goes and in which format, from the path and the filter that the save
// dialog returned.
struct ExportTarget {
    QString path;  // the output file (text, CSV) or the folder of one file per conversation
    ExportMessagesThread::FormatType format;
};

// The six filters of the export dialog, in their order, translated in the context of
// the main window: text, doc, CSV, PDF, HTML and printable HTML.
QStringList exportFilters();

// Applies the rule of `selectedFilter` (one of exportFilters(), by exact text) to `path`.
// Only the file name counts (a folder "a.b" on the way changes nothing): its suffix is
// the text after its last dot, its base name the text before its first dot (a leading
// dot belongs to the name). A suffix of a known format ("txt", "doc", "csv", "pdf",
// "html", any letter case) chooses that format instead (the chosen filter's own first,
// so "html" keeps printable HTML); any other name gets the filter's ending. Text, doc
// and CSV: the typed name is kept, else ".txt", ".doc" or ".csv" is appended; PDF, HTML
// and printable HTML name a folder: the base name of a name with a suffix, or the whole
// name, followed by "-pdf" or "-html". Any other filter throws std::runtime_error
// "unknown export format.".
ExportTarget exportTarget(const QString& path, const QString& selectedFilter);
