#pragma once

#include <QByteArray>

class QIODevice;

// The SHA-256 digest (32 bytes) of everything left to read in `file`, which is open for
// reading; an empty array when a read fails. Reads in large blocks through libcrypto,
// several times faster than QCryptographicHash on an index of some hundred megabytes.
QByteArray g_fileSha256(QIODevice& file);
// "<size> <SHA-256 hex>" of the open file `file`, read from where it stands: what tells
// one version of a file from another. Empty when a read fails.
QByteArray g_fileSizeSha256(QIODevice& file);
