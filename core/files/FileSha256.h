#pragma once

#include <QByteArray>

class QIODevice;

// The SHA-256 digest (32 bytes) of everything left to read in `file`, which is open for
// reading; an empty array when a read fails. Reads in large blocks through libcrypto,
// several times faster than QCryptographicHash on an index of some hundred megabytes.
QByteArray g_fileSha256(QIODevice& file);
