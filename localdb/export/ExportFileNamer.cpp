#include "localdb/export/ExportFileNamer.h"

#include "core/files/DataFolder.h"

#include <QRegularExpression>

namespace {

int utf8Bytes(const QString& text)
{
    return text.toUtf8().size();
}

QString cleanTitle(const QString& title)
{
    QString name = cleanFileName(title);
    int dots = 0;
    while (dots < name.size() && name.at(dots) == QLatin1Char('.'))
        ++dots;
    name = name.mid(dots).trimmed();
    return name.isEmpty() ? QStringLiteral("Unknown") : name;
}

}  // namespace

QString cleanFileName(const QString& name, int maxBytes)
{
    static const QRegularExpression hidden(
        QStringLiteral("[\\p{Cc}\\x{061C}\\x{200E}\\x{200F}\\x{202A}-\\x{202E}\\x{2066}-\\x{2069}]"));
    return cutFileName(g_formatFileName(QString(name).remove(hidden)), maxBytes);
}

QString cutFileName(const QString& name, int maxBytes)
{
    if (utf8Bytes(name) <= maxBytes)
        return name;
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const QString extension = dot > 0 ? name.mid(dot) : QString();
    if (utf8Bytes(extension) > maxBytes / 2)
        return g_cutToUtf8Bytes(name, maxBytes).trimmed();
    return g_cutToUtf8Bytes(name.left(dot), maxBytes - utf8Bytes(extension)).trimmed() + extension;
}

QString ExportFileNamer::name(const QString& title, const QString& suffix)
{
    const QString base = cleanTitle(title);
    const int room = kMaxBytes - utf8Bytes(suffix);
    for (int n = 0;; ++n) {
        const QString number = n == 0 ? QString() : QStringLiteral("(%1)").arg(n);
        QString stem = g_cutToUtf8Bytes(base, room - utf8Bytes(number)).trimmed();
        if (stem.isEmpty())
            stem = QStringLiteral("Unknown");
        const QString candidate = stem + number + suffix;
        const QString key = candidate.normalized(QString::NormalizationForm_C).toCaseFolded();
        if (!m_used.contains(key)) {
            m_used.insert(key);
            return candidate;
        }
    }
}
