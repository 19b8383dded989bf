// The raw reader and the carver over the public SQLite forensic corpus: every file is
// walked and carved (robustness, under the sanitizers too), and the deleted rows that the
// answer keys list are counted among what the carver gives back.
#include "recovery/Sqlite3File.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QXmlStreamReader>

namespace {

struct KeyTable {
    QList<_SqliteCol> layout;  // column 0 the rowid alias, or a stand-in when the table has none
    QList<QStringList> deletedRows;
};

// The tables of an answer key with a layout each and the contents of their deleted rows.
QList<KeyTable> readKey(const QString& path)
{
    QList<KeyTable> tables;
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    QXmlStreamReader xml(&file);
    QString name, attribute;
    bool deleted = false, alias = false;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QString tag = xml.name().toString();
        if (tables.isEmpty() && tag != "element")
            continue;
        if (tag == "element") {
            tables.append(KeyTable());
            alias = false;
        } else if (tag == "name" || tag == "attribute") {
            (tag == "name" ? name : attribute) = xml.readElementText().toUpper();
        } else if (tag == "columnTypeName") {
            const bool pk = attribute.startsWith("INTEGER PRIMARY KEY") && !alias;
            alias |= pk;
            tables.last().layout.insert(pk ? 0 : tables.last().layout.size(),
                                        _SqliteCol(name, xml.readElementText(), attribute.contains("NOT NULL"), false, pk));
        } else if (tag == "entries" && !alias) {
            tables.last().layout.prepend(_SqliteCol("ROWID", "INTEGER", false, false, false));
        } else if (tag == "row") {
            deleted = xml.attributes().value("deleted") == QLatin1String("1");
            if (deleted)
                tables.last().deletedRows.append(QStringList());
        } else if (tag == "content" && deleted) {
            tables.last().deletedRows.last() << xml.readElementText();
        }
    }
    return tables;
}

// Whether a carved or decoded row holds the key's values (in table column order).
bool holds(const _SqliteFileRowData& row, const QStringList& key, bool hasAlias)
{
    QList<QVariant> values = row.values;
    if (!hasAlias && values.size() == key.size() + 1)  // carved: the stand-in column 0 first
        values.removeFirst();
    for (int i = hasAlias ? 1 : 0; i < key.size() && values.size() == key.size(); ++i) {
        const double k = key[i].toDouble();
        if (values[i].type() == QVariant::Double ? qAbs(values[i].toDouble() - k) > 1e-6 * qMax(1.0, qAbs(k))
                                                 : values[i].toString() != key[i])
            return false;
    }
    return values.size() == key.size();
}

// Whether every text of a key row (a value that is not a number) is still in the file.
bool stillInFile(const QByteArray& bytes, const QStringList& key)
{
    return std::all_of(key.begin(), key.end(), [&](const QString& value) {
        bool number = false;
        value.toDouble(&number);
        return number || bytes.contains(value.toUtf8());
    });
}

}  // namespace

TEST(SqliteForensicCorpusTest, EveryFileIsWalkedAndCarvedAndDeletedRowsComeBack)
{
    const QString root = testenv::realData("sqlite-forensic-corpus/sqlite_forensic_corpus_v2.0");
    if (!QDir(root).exists())
        GTEST_SKIP() << "no corpus at " << root.toStdString();
    int files = 0, deletedTotal = 0, deletedFound = 0;
    QDirIterator it(root, {"*.db"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        ++files;
        Sqlite3File file(path);
        try {
            file.open();
        } catch (const std::exception&) {
            continue;  // a manipulated header may leave no valid page size
        }
        QFile raw(path);
        raw.open(QIODevice::ReadOnly);
        const QByteArray bytes = raw.readAll();
        QString keyPath = path;
        keyPath.replace("_antifor.db", ".xml").replace(".db", ".xml");
        const QList<KeyTable> tables = readKey(keyPath);

        QList<_SqliteFileRowData> rows;
        file.freeTrunkChain();
        for (int no = 1; no <= file.pages(); ++no) {
            const _SqliteBtreePage page = file.btreePage(no);
            file.allBTreePages(page);
            for (const char* cell : page.cells)
                rows << file.cellRowData(file.pageCellRow(page, cell));
            for (const KeyTable& table : tables) {
                if (table.layout.size() < 2)
                    continue;
                rows += page.isBtreePage() ? file.recoverFreeBlockRows(table.layout, 0, page, nullptr)
                                           : file.recoverFreeBlockRowsRaw(table.layout, 0, no, 0, nullptr);
            }
        }
        for (const KeyTable& table : tables) {
            const bool hasAlias = !table.layout.isEmpty() && table.layout.first().primaryKey;
            for (const QStringList& key : table.deletedRows) {
                if (!stillInFile(bytes, key))
                    continue;
                ++deletedTotal;
                deletedFound += std::any_of(rows.begin(), rows.end(),
                                            [&](const _SqliteFileRowData& r) { return holds(r, key, hasAlias); });
            }
        }
    }
    RecordProperty("deleted_rows", deletedTotal);
    RecordProperty("deleted_found", deletedFound);
    std::printf("corpus: %d files, %d of %d deleted rows found\n", files, deletedFound, deletedTotal);
    EXPECT_GE(files, 80);
    // Most deleted rows of the corpus lost the serial type of their first column to the
    // free-block header (tables without a rowid alias); these are the ones found today.
    EXPECT_GE(deletedFound, 18);
}
