#include "itunes/BackupManifest.h"

#include "itunes/QOpenSSLEVPAES.h"

#include <QFile>
#include <QSaveFile>

#include <stdexcept>

namespace {

constexpr int kChunk = 8192;

[[noreturn]] void failWith(const QString& text)
{
    throw std::runtime_error(text.toUtf8().toStdString());
}

}  // namespace

BackupManifest::BackupManifest(const QString& path, QObject* parent) : QObject(parent), dir(path) {}

void BackupManifest::encryptFileThrow(const QString& source, const QString& destination, const QByteArray& key)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        failWith(QStringLiteral("can not open %1. %2").arg(source, in.errorString()));
    QSaveFile out(destination);
    if (!out.open(QIODevice::WriteOnly))
        failWith(QStringLiteral("can not create %1. %2").arg(destination, out.errorString()));
    if (key.isEmpty()) {
        QByteArray chunk;
        while (!(chunk = in.read(kChunk)).isEmpty()) {
            if (out.write(chunk) != chunk.size())
                failWith(QStringLiteral("can not write %1. %2").arg(destination, out.errorString()));
        }
    } else {
        QOpenSSLEVPAES aes;
        if (!aes.init(QOpenSSLEVPAES::aesCbcForKey(key), key, QByteArray(16, '\0'), true) || aes.updateAll(&in, &out, kChunk) < 0
            || aes.finalAll(&out, kChunk) < 0)
            failWith(QStringLiteral("BackupManifest::encryptFileThrow: encrypt failed. %1").arg(aes.errorString()));
    }
    if (!out.commit())
        failWith(QStringLiteral("can not write %1. %2").arg(destination, out.errorString()));
}
