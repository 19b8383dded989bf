#pragma once

#include <QByteArray>
#include <QMap>

// A backup keybag as the device reads it: records of a 4-byte tag, a 4-byte big-endian
// length and the value. The keybag's own values come first; each "UUID" after the first
// opens a protection-class record ("CLAS", "WRAP", "KTYP", "WPKY").
class SimKeybag {
public:
    // False when the bytes are cut short or hold no class record.
    bool parse(const QByteArray& bytes);
    // Derives the password key (with the "DPSL"/"DPIC" step when present) and unwraps
    // every passcode-wrapped class key; false for a wrong password.
    bool unlock(const QByteArray& password);
    // A 40-byte wrapped key of a class, unwrapped; empty when it cannot be.
    QByteArray unwrap(int protectionClass, const QByteArray& wrapped) const;
    QByteArray classKey(int protectionClass) const { return m_keys.value(protectionClass); }
    QList<int> classes() const { return m_classes.keys(); }

    // A backup keybag for `password` holding `classKeys` (class to 32-byte key).
    static QByteArray build(const QByteArray& password, const QMap<int, QByteArray>& classKeys, int iterations);

private:
    QMap<QByteArray, QByteArray> m_own;
    QMap<int, QMap<QByteArray, QByteArray>> m_classes;
    QMap<int, QByteArray> m_keys;
};
