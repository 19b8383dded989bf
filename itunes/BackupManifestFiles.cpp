// Stored files: copying (and decrypting) them out, encrypting files in, and finding the
// class keys that items of the backup carry.
#include "itunes/BackupManifest.h"

#include "core/files/ConfinedFolder.h"
#include "core/files/CountingReader.h"
#include "core/files/DataFolder.h"
#include "core/files/FileHold.h"
#include "core/files/ErrnoText.h"
#include "core/files/RegularFile.h"
#include "core/files/RenameOver.h"
#include "core/files/TemporaryName.h"
#include "itunes/QOpenSSLEVPAES.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QtEndian>

#include <openssl/rand.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>
#include <utime.h>

namespace {

constexpr int kChunk = 8192;

// The holes a plain stored file may have beyond as many bytes as it holds: a backup
// copied with a tool that makes runs of zeros holes (free pages of a database) keeps a
// fraction of its length as holes; one that claims gigabytes over a few KiB is no copy of
// a device's file, and reading it for its digest would cost what it claims.
constexpr qint64 kHoleAllowance = qint64(64) << 20;

[[noreturn]] void failWith(const QString& text)
{
    throw std::runtime_error(text.toUtf8().toStdString());
}

// "<what>: <why>.", where `what` names the stored file ("can not read <path>").
[[noreturn]] void failReading(const QString& what, QString why)
{
    while (why.endsWith(QLatin1Char('.')))
        why.chop(1);
    throw BackupManifest::ReadError(QStringLiteral("%1: %2.").arg(what, why), why);
}

}  // namespace

bool BackupManifest::lengthFits(const MBDBParser::_MBDBItem& item, qint64 length) const
{
    // An encrypted file ends in whole blocks: what it decrypts to beyond the size is the
    // padding of its last block.
    return info.IsEncrypted ? length >= item.size : length == item.size;
}

void BackupManifest::failOnLength(const MBDBParser::_MBDBItem& item, qint64 length, const QString& source) const
{
    if (!lengthFits(item, length))
        failReading(QStringLiteral("can not read %1 (%2)").arg(item.path.toString(), source),
                    QStringLiteral("it holds %1 bytes, the backup's index says %2").arg(length).arg(item.size));
}

void BackupManifest::copyFile(const _FileNode* node, const QString& destination, void* context,
                              void (*progress)(long long, long long, void*)) const
{
    if (!node)
        return;
    const MBDBParser::_MBDBItem& item = node->item;
    const QString source = MBDBParser::getBKFilePath(dir, item.backupFileName(), false);
    QByteArray key;
    // In an encrypted backup a stored file with content is never copied out as it is:
    // without its key it would come out as ciphertext. An item of size 0 is an empty file
    // whatever is stored for it.
    const bool encrypted = info.IsEncrypted;
    if (encrypted && item.size != 0) {
        if (!item.encryptionKey.isValid())
            failReading(QStringLiteral("can not decrypt %1 (%2)").arg(item.path.toString(), source),
                        QStringLiteral("the backup is encrypted and the index holds no key for it"));
        key = unwrapKeyForClass(keybag, item.protectionClass, item.encryptionKey.data.mid(4));
        if (key.isEmpty())
            failReading(QStringLiteral("can not decrypt %1 (%2)").arg(item.path.toString(), source),
                        QStringLiteral("its key does not open with the backup's password"));
    }
    // Reached in the backup folder without following a link in it: a linked subfolder
    // would lead into another backup.
    const ConfinedFolder folder(dir.absolutePath());
    QFile in;  // what is decrypted
    std::optional<RegularFile> stored;
    if (!(encrypted && item.size == 0)) {
        stored.emplace(folder.openFileThrow(folder.nameOfThrow(source)));
        if (!stored->ok()
            || (encrypted && !in.open(::fcntl(stored->handle(), F_DUPFD_CLOEXEC, 0), QIODevice::ReadOnly,
                                      QFileDevice::AutoCloseHandle)))
            failReading(QStringLiteral("can not open %1").arg(source), stored->ok() ? in.errorString() : stored->errorText());
        // A copy costs what the stored file holds on disk, not what its length claims.
        const qint64 length = stored->status().st_size, held = stored->heldBytes();
        if (encrypted && held < length)
            failReading(QStringLiteral("can not read %1").arg(source),
                        QStringLiteral("it has holes (a sparse file), which no encrypted file has"));
        if (length - held > std::max(kHoleAllowance, held))
            failReading(QStringLiteral("can not read %1").arg(source),
                        QStringLiteral("it is %1 bytes long but only %2 of them are on disk (a sparse file); a device "
                                       "never backs up such a file")
                            .arg(length)
                            .arg(held));
        // Before anything is written: a cut or grown copy would pass for the device's file.
        if (!encrypted)
            failOnLength(item, length, source);
    }
    // A failure of the destination's disk says why, read from errno before anything else.
    const auto failWriting = [&destination](const char* what) {
        const int error = errno;
        throw WriteError(QStringLiteral("%1 %2 failed. %3").arg(QLatin1String(what), destination,
                                                                QString::fromLocal8Bit(std::strerror(error))),
                         error);
    };
    if (!g_mkPrivatePath(QFileInfo(destination).absolutePath()))
        failWriting("create the folder of");
    // Written beside the destination under a temporary name and renamed onto it when
    // whole, so a cut-off copy never stands under the real name; one that a kill cuts off
    // goes with the cache's next run, while one being written is held from its making
    // (FileHold), so another run's sweep leaves it. (A cache copy needs no flush to
    // disk.) Private before the first byte, as everything in the cache.
    const QString temporary = QFileInfo(destination).dir().filePath(QFile::decodeName(g_newTemporaryName()));
    const FileHold hold = FileHold::create(temporary);
    QFile out(temporary);
    if (!hold.held() || !out.open(QIODevice::WriteOnly | QIODevice::ExistingOnly))
        failWriting("create");
    auto guard = qScopeGuard([&out] { out.remove(); });

    CountingReader counted(in, [&](qint64 done) {
        if (progress)
            progress(in.size(), done, context);
    });
    if (!key.isEmpty()) {
        // Decrypted whole blocks as they are, then cut to the item's size: devices end a
        // stored file with a PKCS#7 block, other tools may fill the last block otherwise.
        QOpenSSLEVPAES aes;
        if (!aes.cbcAll(key, QByteArray(16, '\0'), false, &counted, &out, kChunk, false)) {
            if (out.error() != QFileDevice::NoError)
                failWriting("write");
            failReading(QStringLiteral("can not decrypt %1").arg(source), aes.errorString());
        }
        const qint64 length = out.size();
        failOnLength(item, length, source);
        if (length > item.size && !out.resize(item.size))
            failWriting("write");
    } else if (!encrypted) {
        // What it holds, each piece at its offset: its holes stay holes in the copy.
        const qint64 length = stored->status().st_size;
        stored->readEachThrow(length, source, [&](qint64 offset, const char* data, ssize_t n) {
            if (!out.seek(offset) || out.write(data, n) != n)
                failWriting("write");
            if (progress)
                progress(length, offset + n, context);
        });
        if (!out.resize(length))
            failWriting("write");
    }
    out.close();  // writes out what is buffered
    if (out.error() != QFileDevice::NoError
        || !g_renameOver(out.fileName(), destination))
        failWriting("write");
    guard.dismiss();
    struct utimbuf times;
    times.actime = times.modtime = time_t(item.lastModified);
    utime(QFile::encodeName(destination).constData(), &times);
}

void BackupManifest::encryptFileThrow(const QString& source, const QString& destination, const QByteArray& key,
                                      bool padding, const std::function<void(qint64)>& read)
{
    // Held from its making (FileHold), so that a sweep of the folder's temporaries by
    // another run, which this one need not exclude, leaves it.
    const QString temporary = QFileInfo(destination).dir().filePath(QFile::decodeName(g_newTemporaryName()));
    const FileHold hold = FileHold::create(temporary);
    QFile out(temporary);
    if (!hold.held() || !out.open(hold.handle(), QIODevice::WriteOnly, QFileDevice::DontCloseHandle))
        failWith(QStringLiteral("can not create %1. %2").arg(destination, hold.held() ? out.errorString() : hold.error()));
    auto guard = qScopeGuard([&temporary] { QFile::remove(temporary); });
    encryptIntoThrow(source, out, destination, key, padding, read);
    const bool written = out.flush() && ::fsync(out.handle()) == 0;
    out.close();
    if (!written || !g_renameOver(temporary, destination))
        failWith(QStringLiteral("can not write %1. %2").arg(destination, g_errnoText()));
    guard.dismiss();
}

void BackupManifest::encryptIntoThrow(const QString& source, QIODevice& out, const QString& shown,
                                      const QByteArray& key, bool padding, const std::function<void(qint64)>& read)
{
    QFile file(source);
    if (!file.open(QIODevice::ReadOnly))
        failWith(QStringLiteral("can not open %1. %2").arg(source, file.errorString()));
    CountingReader in(file, read);
    if (key.isEmpty()) {
        QByteArray chunk;
        while (!(chunk = in.read(kChunk)).isEmpty()) {
            if (out.write(chunk) != chunk.size())
                failWith(QStringLiteral("can not write %1. %2").arg(shown, out.errorString()));
        }
    } else {
        QOpenSSLEVPAES aes;
        if (!aes.cbcAll(key, QByteArray(16, '\0'), true, &in, &out, kChunk, padding))
            failWith(QStringLiteral("BackupManifest::encryptFileThrow: encrypt failed. %1").arg(aes.errorString()));
    }
    if (file.error() != QFileDevice::NoError)
        failWith(QStringLiteral("can not read %1. %2").arg(source, file.errorString()));
}

MBDBParser::ProtectionClsKeyInfo BackupManifest::newFileKeyThrow(int protectionClass) const
{
    const QByteArray classKey = keybag.classKeys.value(protectionClass).value(QStringLiteral("KEY"));
    MBDBParser::ProtectionClsKeyInfo record;
    record.protectionClass = protectionClass;
    record.key = QByteArray(32, '\0');
    QByteArray stored(4, '\0');
    qToLittleEndian<quint32>(quint32(protectionClass), stored.data());
    if (classKey.size() == 32 && RAND_bytes(reinterpret_cast<unsigned char*>(record.key.data()), record.key.size()) == 1)
        stored += QOpenSSLEVPAES::aeswrap(classKey, record.key, true);
    if (stored.size() != 44)
        failWith(QStringLiteral("can not make a key for a new file of protection class %1: the backup's keybag "
                                "holds no key of that class.")
                     .arg(protectionClass));
    record.encryptionKey.setVal(stored);
    return record;
}

void BackupManifest::firstEncryptedItem(MBDBParser::ProtectionClsKeyInfo& class3,
                                        MBDBParser::ProtectionClsKeyInfo& class4, bool needClass3, bool needClass4)
{
    const MBDBParser::MBDBItemMap map = MBDBParser::parse(*this);
    bool have3 = false;
    bool have4 = false;
    for (const MBDBParser::_MBDBItem& item : map.items) {
        if ((have3 || !needClass3) && (have4 || !needClass4))
            return;
        if (item.isFolder() || !item.encryptionKey.isValid())
            continue;
        const int cls = item.protectionClass;
        bool& have = cls == 3 ? have3 : have4;
        if ((cls != 3 && cls != 4) || have)
            continue;
        const QByteArray key = unwrapKeyForClass(keybag, cls, item.encryptionKey.data.mid(4));
        if (key.isEmpty())
            continue;
        MBDBParser::ProtectionClsKeyInfo& record = cls == 3 ? class3 : class4;
        record.protectionClass = cls;
        record.encryptionKey = item.encryptionKey;
        record.key = key;
        have = true;
    }
    if ((have3 || !needClass3) && (have4 || !needClass4))
        return;
    throw std::runtime_error("BackupManifest::firstEncryptedItem, no valid keys");
}
