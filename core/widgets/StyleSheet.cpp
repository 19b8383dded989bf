#include "core/widgets/StyleSheet.h"

#include <QByteArray>
#include <QFile>

QString getStyleSheet()
{
    static QString cache;
    if (!cache.isEmpty())
        return cache;
    QFile file(QStringLiteral(":style.css"));
    if (!file.open(QIODevice::ReadOnly))
        return cache;
    const QByteArray bytes = file.readAll();
    // The text ends at the first zero byte, if any.
    const int end = bytes.indexOf('\0');
    cache = QString::fromLatin1(bytes.constData(), end < 0 ? bytes.size() : end);
    return cache;
}
