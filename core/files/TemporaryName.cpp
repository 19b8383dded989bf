#include "core/files/TemporaryName.h"

#include <QRandomGenerator>
#include <QRegularExpression>

const char g_folderLockName[] = ".parvellix-lock";

QByteArray g_newTemporaryName()
{
    return ".part-" + QByteArray::number(QRandomGenerator::global()->generate64(), 16).rightJustified(16, '0');
}

bool g_isTemporaryName(const QByteArray& name)
{
    static const QRegularExpression form(QStringLiteral(
        "^\\.(part-[0-9a-f]{16}(\\.empty|-journal|-wal|-shm)?|upload-[0-9a-f]{1,16}|[0-9a-f]{32}\\.part"
        "|Manifest-[A-Za-z0-9]{6}\\.(db|mbdb|tmp)(-journal|-wal|-shm|\\.[A-Za-z0-9]{6})?|parvellix-swap([-.][A-Za-z0-9]{6})?)$"));
    return name.startsWith('.') && form.match(QString::fromLatin1(name)).hasMatch();
}

QByteArray g_temporaryOwner(const QByteArray& name)
{
    for (const char* suffix : {".empty", "-journal", "-wal", "-shm"}) {
        if (name.endsWith(suffix)) {
            const QByteArray owner = name.left(name.size() - int(qstrlen(suffix)));
            return g_isTemporaryName(owner) ? owner : QByteArray();
        }
    }
    return QByteArray();
}
