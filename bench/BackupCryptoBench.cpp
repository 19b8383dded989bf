// The two costly steps of an encrypted backup, each against OpenSSL alone on the same
// work in the same run:
// - unlocking the real iOS 10.2+ keybag vector (10,000,000 PBKDF2-SHA256 iterations, then
//   10,000 PBKDF2-SHA1) against the two PKCS5_PBKDF2_HMAC calls; and the longest attempt
//   a keybag may ask for (each round count at its cap) against the real one;
// - BackupManifest::copyFile decrypting a 100 MB stored file against reading it,
//   decrypting with EVP AES-256-CBC and writing it in a plain loop.
#include "itunes/BackupManifest.h"
#include "itunes/Keybag.h"
#include "itunes/QOpenSSLEVPAES.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtEndian>
#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <vector>


namespace {

const qint64 kFileBytes = 100LL * 1024 * 1024;

template <typename F>
double seconds(F f)
{
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

QByteArray record(const char* tag, const QByteArray& value)
{
    QByteArray length(4, '\0');
    qToBigEndian<quint32>(quint32(value.size()), reinterpret_cast<uchar*>(length.data()));
    return QByteArray(tag, 4) + length + value;
}

QByteArray number(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToBigEndian<quint32>(value, reinterpret_cast<uchar*>(bytes.data()));
    return bytes;
}

void plainDecrypt(const QString& in, const QString& out, const QByteArray& key)
{
    QFile src(in);
    QFile dst(out);
    src.open(QIODevice::ReadOnly);
    dst.open(QIODevice::WriteOnly);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    const unsigned char iv[16] = {};
    EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, reinterpret_cast<const unsigned char*>(key.constData()), iv);
    std::vector<unsigned char> buf(8192), outBuf(8192 + 32);
    int len = 0;
    for (qint64 n; (n = src.read(reinterpret_cast<char*>(buf.data()), 8192)) > 0;) {
        EVP_DecryptUpdate(ctx, outBuf.data(), &len, buf.data(), int(n));
        dst.write(reinterpret_cast<const char*>(outBuf.data()), len);
    }
    EVP_DecryptFinal_ex(ctx, outBuf.data(), &len);
    dst.write(reinterpret_cast<const char*>(outBuf.data()), len);
    EVP_CIPHER_CTX_free(ctx);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString shared = qEnvironmentVariable("PARVELLIX_SHARED_DIR", "/work/shared");
    QFile tsv(shared + "/realdata/keybag-vectors/itunes_backup_keybag_vectors.tsv");
    if (!tsv.open(QIODevice::ReadOnly))
        return 1;
    QList<QByteArray> fields;
    while (!tsv.atEnd()) {
        const QList<QByteArray> columns = tsv.readLine().trimmed().split('\t');
        if (columns.size() >= 5 && columns[0].startsWith("openwall") && columns[3].contains("*10*")
            && columns[3].split('*').value(5) == "10000000")
            fields = columns[3].split('*');
    }
    if (fields.size() < 7)
        return 1;
    const QByteArray salt = QByteArray::fromHex(fields[4]), dpsl = QByteArray::fromHex(fields[6]);
    const QByteArray keybag = record("UUID", QByteArray(16, 'u')) + record("WRAP", number(0)) + record("SALT", salt)
                              + record("ITER", number(10000)) + record("DPSL", dpsl) + record("DPIC", number(10000000))
                              + record("UUID", QByteArray(16, 'c')) + record("CLAS", number(1))
                              + record("WRAP", number(2)) + record("WPKY", QByteArray::fromHex(fields[2]));

    std::printf("| step | ours | OpenSSL alone | ratio |\n|---|---|---|---|\n");
    bool unlocked = false;
    const double ours = seconds([&] {
        _KeybagInfo bag = parseKeybag(keybag);
        unlocked = unlockWithPasscode("test123", bag);
    });
    const double alone = seconds([&] {
        unsigned char mid[32], key[32];
        PKCS5_PBKDF2_HMAC("test123", 7, reinterpret_cast<const unsigned char*>(dpsl.constData()), dpsl.size(), 10000000,
                          EVP_sha256(), 32, mid);
        PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(mid), 32, reinterpret_cast<const unsigned char*>(salt.constData()),
                          salt.size(), 10000, EVP_sha1(), 32, key);
    });
    if (!unlocked)
        return 1;
    std::printf("| unlock | %.2f s | %.2f s | %.3f |\n", ours, alone, ours / alone);
    // The longest attempt a keybag can ask for (each count at its cap, twice its iOS
    // value: DPIC 20,000,000 and ITER 20,000), against the real keybag's attempt.
    QByteArray atCap = keybag;
    atCap.replace(record("DPIC", number(10000000)), record("DPIC", number(20000000)));
    atCap.replace(record("ITER", number(10000)), record("ITER", number(20000)));
    const double capped = seconds([&] {
        _KeybagInfo bag = parseKeybag(atCap);
        unlockWithPasscode("test123", bag);
    });
    std::printf("| unlock at the round cap (against the real keybag) | %.2f s | %.2f s | %.3f |\n", capped, ours,
                capped / ours);

    // What one round of each kind costs (1,000,000 rounds, 32-byte output as the unlock
    // asks): a SHA-1 round runs over two blocks of the output, so rounds of the two kinds
    // cannot be counted as one.
    const auto rounds = [&](const EVP_MD* md) {
        return seconds([&] {
            unsigned char key[32];
            PKCS5_PBKDF2_HMAC("test123", 7, reinterpret_cast<const unsigned char*>(salt.constData()), salt.size(),
                              1000000, md, 32, key);
        });
    };
    const double sha1 = rounds(EVP_sha1()), sha256 = rounds(EVP_sha256());
    std::printf("| 1,000,000 rounds, SHA-1 (ITER) against SHA-256 (DPIC) | %.2f s | %.2f s | %.3f |\n", sha1, sha256,
                sha1 / sha256);

    QTemporaryDir temp;
    const QString plainPath = temp.filePath("plain");
    {
        QFile plain(plainPath);
        plain.open(QIODevice::WriteOnly);
        QByteArray block(1 << 20, '\0');
        QRandomGenerator random(1);
        for (qint64 done = 0; done < kFileBytes; done += block.size()) {
            random.fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
            plain.write(block);
        }
    }
    BackupManifest backup(temp.filePath("backup"));
    QDir().mkpath(backup.dir.absolutePath());
    backup.info.IsEncrypted = true;
    const QByteArray classKey(32, 'k'), fileKey(32, 'f');
    backup.keybag.classKeys[4].insert("KEY", classKey);
    BackupManifest::_FileNode node;
    node.item.domain.setVal("HomeDomain");
    node.item.path.setVal("Library/SMS/big.bin");
    node.item.protectionClass = 4;
    node.item.size = kFileBytes;
    node.item.encryptionKey.setVal(number(4) + QOpenSSLEVPAES::aeswrap(classKey, fileKey, true));
    const QString stored = MBDBParser::getBKFilePath(backup.dir, node.item.backupFileName(), true);
    BackupManifest::encryptFileThrow(plainPath, stored, fileKey);
    for (int run = 0; run < 5; ++run) {
        const double copy = seconds([&] { backup.copyFile(&node, temp.filePath("out1"), nullptr, nullptr); });
        const double base = seconds([&] { plainDecrypt(stored, temp.filePath("out2"), fileKey); });
        if (QFileInfo(temp.filePath("out1")).size() != kFileBytes)
            return 1;
        std::printf("| copyFile 100 MB (run %d) | %.0f MB/s | %.0f MB/s | %.2f |\n", run + 1, 100 / copy, 100 / base,
                    base / copy);
    }
    return 0;
}
