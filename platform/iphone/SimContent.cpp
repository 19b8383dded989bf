#include "platform/iphone/SimContent.h"

#include "platform/iphone/SimCrypto.h"
#include "platform/iphone/SimMbFile.h"
#include "platform/iphone/SimPlist.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <cstring>
#include <stdexcept>

namespace {

[[noreturn]] void fail(const QString& text)
{
    throw std::runtime_error(text.toStdString());
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        fail("cannot read " + path);
    return f.readAll();
}

quint32 le32(const QByteArray& bytes)
{
    quint32 v = 0;
    if (bytes.size() >= 4)
        std::memcpy(&v, bytes.constData(), 4);
    return v;
}

}  // namespace

SimContent::SimContent(const QString& folder, const QString& password)
    : m_folder(QDir(folder).absolutePath())
{
    const QDir dir(m_folder);
    if (QFile::exists(dir.filePath("Manifest.plist"))) {
        PlistPtr plist = simplist::parse(readAll(dir.filePath("Manifest.plist")));
        m_manifest = simplist::toVariant(plist.get()).toMap();
    }
    m_encrypted = m_manifest.value("IsEncrypted").toBool();
    m_plainDb = dir.filePath("Manifest.db");
    if (!m_encrypted)
        return;
    if (!unlock(m_manifest, password.toUtf8(), m_keybag, m_manifestKey))
        fail("the content's password does not unlock its keybag: " + m_folder);
    const QByteArray plain = simcrypto::aesCbcDecrypt(m_manifestKey, readAll(m_plainDb));
    if (plain.isEmpty())
        fail("cannot decrypt " + m_plainDb);
    m_plainDb = m_temp.filePath("Manifest.db");
    QFile out(m_plainDb);
    if (!out.open(QIODevice::WriteOnly) || out.write(plain) != plain.size())
        fail("cannot write " + m_plainDb);
}

bool SimContent::unlock(const QVariantMap& manifestPlist, const QByteArray& password, SimKeybag& keybag,
                        QByteArray& manifestKey)
{
    if (!keybag.parse(manifestPlist.value("BackupKeyBag").toByteArray()) || !keybag.unlock(password))
        return false;
    const QByteArray stored = manifestPlist.value("ManifestKey").toByteArray();
    manifestKey = keybag.unwrap(int(le32(stored)), stored.mid(4));
    return manifestKey.size() == 32;
}

QList<SimManifestRow> SimContent::rows() const
{
    return simmanifest::readRows(m_plainDb);
}

QString SimContent::storedPath(const QString& fileId) const
{
    return m_folder + "/" + fileId.left(2) + "/" + fileId;
}

QByteArray SimContent::decryptFile(const SimKeybag& keybag, const SimManifestRow& row, const QByteArray& stored)
{
    const SimMbFile mb = SimMbFile::read(row.file);
    if (stored.isEmpty())
        return stored;
    const QByteArray key = keybag.unwrap(int(le32(mb.encryptionKey)), mb.encryptionKey.mid(4));
    QByteArray plain = simcrypto::aesCbcDecrypt(key, stored);
    if (plain.isEmpty())
        fail("cannot decrypt " + row.domain + "-" + row.relativePath);
    if (mb.size >= 0 && mb.size < plain.size())
        plain.truncate(int(mb.size));
    return plain;
}

QByteArray SimContent::plainBytes(const SimManifestRow& row) const
{
    const QByteArray stored = readAll(storedPath(row.fileId));
    return m_encrypted ? decryptFile(m_keybag, row, stored) : stored;
}

QByteArray SimContent::extract(const QString& domain, const QString& relativePath) const
{
    for (const SimManifestRow& row : rows())
        if (row.domain == domain && row.relativePath == relativePath && row.flags == 1)
            return plainBytes(row);
    fail("no file " + domain + "-" + relativePath + " in " + m_folder);
}

void SimContent::replace(const QList<SimManifestRow>& rows, const QMap<QString, QString>& stagedFiles)
{
    for (auto it = stagedFiles.begin(); it != stagedFiles.end(); ++it) {
        const QString target = storedPath(it.key());
        QDir().mkpath(QFileInfo(target).absolutePath());
        QFile::remove(target);
        if (!QFile::rename(it.value(), target))
            fail("cannot put " + target + " in place");
    }
    simmanifest::replaceRows(m_plainDb, rows);
    if (!m_encrypted)
        return;
    const QByteArray cipher = simcrypto::aesCbcEncrypt(m_manifestKey, readAll(m_plainDb));
    QSaveFile out(QDir(m_folder).filePath("Manifest.db"));
    if (cipher.isEmpty() || !out.open(QIODevice::WriteOnly) || out.write(cipher) != cipher.size() || !out.commit())
        fail("cannot write the encrypted Manifest.db of " + m_folder);
}
