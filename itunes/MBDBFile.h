#pragma once

// Manifest.mbdb, the index of old-layout backup folders. Big-endian throughout:
//
//   offset  size  field
//   0       4     "mbdb"
//   4       2     05 00 (not checked on reading)
//   6       ...   records up to the end of the file; no count, no trailer
//
// Record:
//   string domain, path, link target, digest, encryption key
//          (u16 length + bytes; 0xFFFF null and 0 empty carry no bytes)
//   u16 mode; u32 inode high; u32 inode low; u32 uid, gid, mtime, ctime, birth;
//   u64 size; u8 protection class; u8 property count; count x (string name, string value)

#include "itunes/MBDBParser.h"

#include <QIODevice>
#include <QList>
#include <QString>

// Field readers and writers: each throws std::runtime_error with the device's error
// string when fewer bytes than the field's width pass.
quint16 g_readInt16(QIODevice& file);
quint32 g_readInt32(QIODevice& file);
quint8 g_readByte(QIODevice& file);
MBDBParser::_MBDBBinary g_readBinary(QIODevice& file);
void g_writeInt16(QIODevice& file, const unsigned short& value);
void g_writeInt32(QIODevice& file, const unsigned int& value);
void g_writeByte(QIODevice& file, char value);
// Refuses a string whose bytes do not match its length (65,535 bytes or more).
void g_writeBinary(QIODevice& file, const MBDBParser::_MBDBBinary& value);

// Every record of the file, in file order, those with a null or empty domain left out.
// A file that ends inside a record throws "corrupt index <path>: ..." (`shown` in place of
// `path` when given).
QList<MBDBParser::_MBDBItem> readMbdbFile(const QString& path, const QString& shown = QString());
// Writes header and records to `file` in the given order, skipping removed items.
// Refuses a record of more than 255 properties.
void writeMbdbRecords(QIODevice& file, const QList<MBDBParser::_MBDBItem>& items);
