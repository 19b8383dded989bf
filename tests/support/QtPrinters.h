#pragma once

// Readable GoogleTest messages for Qt's strings: without these, a failed comparison of
// a QString or a QStringList prints each string as a row of 2-byte objects. GoogleTest
// finds PrintTo in the namespace of the printed type, the global one for Qt's types; the
// build puts this header before every test source, so each comparison sees it.
#include <QString>
#include <QStringList>

#include <ostream>

void PrintTo(const QString& text, std::ostream* os);
void PrintTo(const QStringList& list, std::ostream* os);
