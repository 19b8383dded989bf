#include "itunes/ChangeList.h"

#include <QStringList>

QByteArray ChangeLine::text() const
{
    return (had ? "+ " : "- ") + name.toUtf8() + '\n';
}

bool ChangeLine::read(const QByteArray& line, ChangeLine& entry)
{
    if (line.size() < 3 || (line[0] != '+' && line[0] != '-') || line[1] != ' ')
        return false;
    const QString name = QString::fromUtf8(line.mid(2));
    for (const QString& part : name.split(QLatin1Char('/'))) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
    }
    entry = {line[0] == '+', name};
    return true;
}
