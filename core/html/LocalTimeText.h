#pragma once

#include <QString>

// The local date and time of a stored date (seconds since 2001-01-01 UTC, the Unix time
// taken as an unsigned 32-bit number, as dtFromDate21 does) as "yyyy-MM-dd hh:mm:ss".
//
// The same text as dtFromDate21(date21).toString("yyyy-MM-dd hh:mm:ss"), made without a
// local-time conversion per call: the C library's conversion asks the file system for
// the time-zone file every time, which costs more than the rest of a message's export.
// Each thread keeps the span between two transitions of the system time zone in which
// the last date fell, with its offset from UTC, so that dates close together (a
// conversation's messages in order) need one conversion per span.
QString localTimeText(qint32 date21);
