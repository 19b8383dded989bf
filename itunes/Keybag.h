#pragma once

// The keybag of an encrypted backup ("BackupKeyBag" of Manifest.plist): records of
//
//   offset  size    field
//   0       4       tag, ASCII ("UUID", "CLAS", "WPKY", ...)
//   4       4       value length, big-endian
//   8       length  value; "CLAS", "WRAP", "ITER", "DPIC" values are big-endian u32
//
// The keybag's own records come first (UUID, WRAP, SALT, ITER, DPSL, DPIC, ...); each
// later UUID opens one protection-class record (CLAS, WRAP, WPKY, KTYP, PBKY).
// Nothing here throws: failures give false or an empty key.

#include <QByteArray>
#include <QMap>
#include <QString>

// One protection-class record by tag; after unlocking it also holds "KEY".
struct _KeybagPros : QMap<QString, QByteArray> {
    // The first four bytes of the tag's value, big-endian; 0 when shorter or missing.
    quint32 getInt32(const QString& tag) const;
};

struct _KeybagInfo {
    QMap<QString, QByteArray> attributes;  // the keybag's own records
    QMap<int, _KeybagPros> classKeys;      // by class number
};

// Reads the records; stops at a record that runs past the end of the data.
_KeybagInfo parseKeybag(const QByteArray& data);
// Derives the password key (PBKDF2-SHA256 with DPSL/DPIC, then PBKDF2-SHA1 with
// SALT/ITER) and unwraps every passcode-wrapped class key into its record's "KEY".
// False for a wrong password, for a keybag without usable SALT, ITER or DPIC, and for one
// asking for more than twice the rounds of an iOS keybag in either step (ITER 20,000,
// DPIC 20,000,000).
bool unlockWithPasscode(const QByteArray& password, _KeybagInfo& keybag);
// The 32-byte key that `wrappedKey` (40 bytes) holds under the class's key, or empty.
QByteArray unwrapKeyForClass(const _KeybagInfo& keybag, int protectionClass, const QByteArray& wrappedKey);
