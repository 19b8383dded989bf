#include "localdb/ExportTarget.h"

#include <QCoreApplication>

#include <stdexcept>

namespace {

struct Rule {
    const char* filter;
    const char* suffix;  // the file name ending that chooses this rule
    const char* append;
    bool folder;  // the name loses its suffix and the text is appended in every case
    ExportMessagesThread::FormatType format;
};

const Rule kRules[] = {
    {"Text Files(*.txt)", "txt", ".txt", false, ExportMessagesThread::Text},
    {"Doc Files(*.doc)", "doc", ".doc", false, ExportMessagesThread::Text},
    {"CSV Files(*.csv)", "csv", ".csv", false, ExportMessagesThread::Csv},
    {"PDF Files(*.pdf)", "pdf", "-pdf", true, ExportMessagesThread::Pdf},
    {"HTML Files(*.html)", "html", "-html", true, ExportMessagesThread::Html},
    {"Print Files(*.html)", "html", "-html", true, ExportMessagesThread::PrintHtml},
};

QString translated(const Rule& rule)
{
    return QCoreApplication::translate("MainWindow", rule.filter);
}

// The rule whose suffix `suffix` is (the chosen one first), or null.
const Rule* typedRule(const QString& suffix, const Rule& chosen)
{
    if (suffix.compare(QLatin1String(chosen.suffix), Qt::CaseInsensitive) == 0)
        return &chosen;
    for (const Rule& rule : kRules) {
        if (suffix.compare(QLatin1String(rule.suffix), Qt::CaseInsensitive) == 0)
            return &rule;
    }
    return nullptr;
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
    for (const Rule& chosen : kRules) {
        if (translated(chosen) != selectedFilter)
            continue;
        const int slash = path.lastIndexOf(QLatin1Char('/'));
        const QString folder = path.left(slash + 1);
        QString name = path.mid(slash + 1);
        const int dot = name.lastIndexOf(QLatin1Char('.'));
        const Rule* typed = dot > 0 ? typedRule(name.mid(dot + 1), chosen) : nullptr;
        const Rule& rule = typed ? *typed : chosen;
        if (rule.folder) {
            if (dot > 0)
                name = name.left(name.indexOf(QLatin1Char('.'), 1));
            name += QLatin1String(rule.append);
        } else if (!typed) {
            name += QLatin1String(rule.append);
        }
        return {folder + name, rule.format};
    }
    throw std::runtime_error("unknown export format.");
}
