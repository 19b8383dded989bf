#pragma once

#include "platform/iphone/SimKeybag.h"
#include "platform/iphone/SimManifestDb.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <QVariantMap>

// A content folder opened for reading: its Manifest.plist, its keybag unlocked with the
// profile's password, and a plain copy of an encrypted Manifest.db. Throws
// std::runtime_error with a clear text for a content that cannot be read.
class SimContent {
public:
    SimContent(const QString& folder, const QString& password);

    QString folder() const { return m_folder; }
    bool isEncrypted() const { return m_encrypted; }
    QVariantMap manifestPlist() const { return m_manifest; }
    // The plain Manifest.db: the content's own, or a decrypted copy of it.
    QString plainManifestDb() const { return m_plainDb; }
    QList<SimManifestRow> rows() const;
    // Where a row's stored bytes lie: "<folder>/<xx>/<fileID>".
    QString storedPath(const QString& fileId) const;
    // The plain bytes of a stored file; throws when it cannot be read or decrypted.
    QByteArray plainBytes(const SimManifestRow& row) const;
    // The plain bytes of the file at domain and relative path.
    QByteArray extract(const QString& domain, const QString& relativePath) const;

    // Puts received files and their rows in place: each staged file is renamed over its
    // stored path, then the rows replace those of the same ids (re-encrypting an
    // encrypted Manifest.db). Rows of other ids stay.
    void replace(const QList<SimManifestRow>& rows, const QMap<QString, QString>& stagedFiles);

    // Opens a keybag and the manifest key of a Manifest.plist with a password; used for
    // the content and for the backups a host sends back.
    static bool unlock(const QVariantMap& manifestPlist, const QByteArray& password, SimKeybag& keybag,
                       QByteArray& manifestKey);
    static QByteArray decryptFile(const SimKeybag& keybag, const SimManifestRow& row, const QByteArray& stored);

private:
    QString m_folder;
    bool m_encrypted = false;
    QVariantMap m_manifest;
    SimKeybag m_keybag;
    QByteArray m_manifestKey;
    QTemporaryDir m_temp;
    QString m_plainDb;
};
