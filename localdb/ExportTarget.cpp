#include "localdb/ExportTarget.h"

#include <QCoreApplication>

#include <stdexcept>

namespace {

struct Rule {
    const char* filter;
    const char* append;
    bool folder;  // the name loses its suffix and the text is appended in every case
    ExportMessagesThread::FormatType format;
};

const Rule kRules[] = {
    {"Text Files(*.txt)", ".txt", false, ExportMessagesThread::Text},
    {"Doc Files(*.doc)", ".doc", false, ExportMessagesThread::Text},
    {"CSV Files(*.csv)", ".csv", false, ExportMessagesThread::Csv},
    {"PDF Files(*.pdf)", "-pdf", true, ExportMessagesThread::Pdf},
    {"HTML Files(*.html)", "-html", true, ExportMessagesThread::Html},
    {"Print Files(*.html)", "-html", true, ExportMessagesThread::PrintHtml},
};

QString translated(const Rule& rule)
{
    return QCoreApplication::translate("MainWindow", rule.filter);
}

}  // namespace

QStringList exportFilters()
{
    QStringList filters;
    for (const Rule& rule : kRules)
        filters << translated(rule);
    return filters;
}

ExportTarget exportTarget(const QString& path, const QString& selectedFilter)
{
    for (const Rule& rule : kRules) {
        if (translated(rule) != selectedFilter)
            continue;
        const int slash = path.lastIndexOf(QLatin1Char('/'));
        const QString folder = path.left(slash + 1);
        QString name = path.mid(slash + 1);
        const bool hasSuffix = name.lastIndexOf(QLatin1Char('.')) > 0;
        if (rule.folder) {
            if (hasSuffix)
                name = name.left(name.indexOf(QLatin1Char('.'), 1));
            name += QLatin1String(rule.append);
        } else if (!hasSuffix) {
            name += QLatin1String(rule.append);
        }
        return {folder + name, rule.format};
    }
    throw std::runtime_error("unknown export format.");
}
