#pragma once

#include <QString>

// One column of a table as PRAGMA table_info describes it.
class _SqliteCol {
public:
    _SqliteCol() = default;
    _SqliteCol(QString name, QString type, bool notNull, bool hasDefault, bool primaryKey);

    QString name;
    QString type;  // the declared type as written in CREATE TABLE
    bool notNull = false;
    bool hasDefault = false;
    bool primaryKey = false;  // the INTEGER PRIMARY KEY, an alias of the rowid
    // With hasDefault: the default is NULL ("DEFAULT NULL"), so a stored NULL is the
    // ordinary value of the column, not a sign of a foreign row.
    bool defaultNull = false;

    // Type affinity of the declared type, by SQLite's rules (section 3.1 of its datatype
    // page): INT -> integer; CHAR, CLOB, TEXT -> text; BLOB or no type -> blob;
    // REAL, FLOA, DOUB -> real; anything else -> numeric.
    bool isInteger() const;
    bool isText() const;
    bool isBlob() const;
    bool isReal() const;
    bool isNumeric() const;

private:
    enum class Affinity { Integer, Text, Blob, Real, Numeric };
    Affinity affinity() const;
    static Affinity affinityOf(const QString& declared);
    // The affinity of `m_affinityOf`, kept because the carver asks for it at every call.
    mutable QString m_affinityOf;
    mutable Affinity m_affinity = Affinity::Blob;
    mutable bool m_affinityKnown = false;
};
