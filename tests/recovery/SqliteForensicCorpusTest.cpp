// The raw reader and the carver over the public SQLite forensic corpus: every file is
// walked and carved (robustness, under the sanitizers too), and the deleted rows that the
// answer keys list are counted among what the carver gives back, file by file, with the
// carved rows that are no row of their table.
#include "recovery/Sqlite3File.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QVector>
#include <QXmlStreamReader>

#include <algorithm>

namespace {

struct KeyTable {
    QList<_SqliteCol> layout;  // column 0 the rowid alias, or a stand-in when the table has none
    QList<QStringList> rows, deletedRows;
};

// The tables of an answer key with a layout each and the contents of their rows.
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
            (deleted ? tables.last().deletedRows : tables.last().rows).append(QStringList());
        } else if (tag == "content") {
            (deleted ? tables.last().deletedRows : tables.last().rows).last() << xml.readElementText();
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

struct Recall {
    int inFile = 0;  // deleted rows of the key whose texts are still in the file
    int found = 0;   // of them, rows that come back with every value
    int falseRows = 0;  // carved rows that are no row of the table they were carved for
};

Recall recallOf(const QString& path)
{
    Recall recall;
    Sqlite3File file(path);
    try {
        file.open();
    } catch (const std::exception&) {
        return recall;  // a manipulated header may leave no valid page size
    }
    QFile raw(path);
    raw.open(QIODevice::ReadOnly);
    const QByteArray bytes = raw.readAll();
    QString keyPath = path;
    keyPath.replace("_antifor.db", ".xml").replace(".db", ".xml");
    const QList<KeyTable> tables = readKey(keyPath);

    QList<_SqliteFileRowData> rows;
    QVector<QList<_SqliteFileRowData>> carved(tables.size());
    file.freeTrunkChain();
    for (int no = 1; no <= file.pages(); ++no) {
        const _SqliteBtreePage page = file.btreePage(no);
        file.allBTreePages(page);
        for (const char* cell : page.cells)
            rows << file.cellRowData(file.pageCellRow(page, cell));
        for (int i = 0; i < tables.size(); ++i) {
            if (tables[i].layout.size() < 2)
                continue;
            carved[i] += page.isBtreePage() ? file.recoverFreeBlockRows(tables[i].layout, 0, page, nullptr)
                                            : file.recoverFreeBlockRowsRaw(tables[i].layout, 0, no, 0, nullptr);
        }
    }
    for (int i = 0; i < tables.size(); ++i) {
        const KeyTable& table = tables[i];
        const bool hasAlias = !table.layout.isEmpty() && table.layout.first().primaryKey;
        // A row of any table of the file (tables of one layout cannot be told apart).
        const auto isRowOf = [&](const _SqliteFileRowData& r) {
            return std::any_of(tables.begin(), tables.end(), [&](const KeyTable& t) {
                const auto same = [&](const QStringList& key) { return holds(r, key, hasAlias); };
                return std::any_of(t.rows.begin(), t.rows.end(), same) ||
                       std::any_of(t.deletedRows.begin(), t.deletedRows.end(), same);
            });
        };
        recall.falseRows += int(std::count_if(carved[i].begin(), carved[i].end(), [&](const _SqliteFileRowData& r) {
            return !isRowOf(r);
        }));
        for (const QStringList& key : table.deletedRows) {
            if (!stillInFile(bytes, key))
                continue;
            ++recall.inFile;
            const auto same = [&](const _SqliteFileRowData& r) { return holds(r, key, hasAlias); };
            recall.found += std::any_of(rows.begin(), rows.end(), same) ||
                            std::any_of(carved[i].begin(), carved[i].end(), same);
        }
    }
    return recall;
}

}  // namespace

TEST(SqliteForensicCorpusTest, EveryFileIsWalkedAndCarvedAndDeletedRowsComeBack)
{
    const QString root = testenv::realData("sqlite-forensic-corpus/sqlite_forensic_corpus_v2.0");
    if (!QDir(root).exists())
        GTEST_SKIP() << "no corpus at " << root.toStdString();
    // The files whose keys list deleted rows that are still in the file (the others were
    // deleted securely): how many there are and how many come back, with no carved row
    // that is no row of the file. Most of these rows lost the first bytes of their cell
    // to a free-block header (tables without a rowid alias) and are rebuilt.
    const struct {
        const char* file;
        int inFile;
        int found;
    } expected[] = {{"0A-02.db", 20, 20}, {"0A-04.db", 10, 10}, {"0A-05.db", 20, 20}, {"07-03.db", 1, 1}};
    QHash<QString, Recall> measured;
    QDirIterator it(root, {"*.db"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        measured.insert(QFileInfo(path).fileName(), recallOf(path));
    }
    EXPECT_GE(measured.size(), 80);
    int inFile = 0, found = 0;
    for (const auto& e : expected) {
        const Recall recall = measured.value(e.file);
        EXPECT_EQ(recall.inFile, e.inFile) << e.file;
        EXPECT_GE(recall.found, e.found) << e.file;
        EXPECT_EQ(recall.falseRows, 0) << e.file;
        inFile += recall.inFile;
        found += recall.found;
    }
    std::printf("corpus: %d files, %d of %d deleted rows found\n", measured.size(), found, inFile);
    RecordProperty("deleted_found", found);
    // No other file's key lists a deleted row still in the file. Carved rows that are no row
    // of their file, over all files: a chance match needs what a freed cell leaves in front
    // of its record, so few remain.
    int falseRows = 0;
    for (const Recall& recall : measured) {
        inFile -= recall.inFile;
        falseRows += recall.falseRows;
    }
    std::printf("corpus: %d carved rows that are no row of their file\n", falseRows);
    EXPECT_EQ(inFile, 0);
    EXPECT_LE(falseRows, 23);
}
