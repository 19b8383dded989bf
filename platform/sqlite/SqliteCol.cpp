#include "platform/sqlite/SqliteCol.h"

_SqliteCol::_SqliteCol(QString name_, QString type_, bool notNull_, bool hasDefault_, bool primaryKey_)
    : name(std::move(name_)), type(std::move(type_)), notNull(notNull_), hasDefault(hasDefault_),
      primaryKey(primaryKey_)
{
}

_SqliteCol::Affinity _SqliteCol::affinity() const
{
    if (!m_affinityKnown || m_affinityOf != type) {
        m_affinity = affinityOf(type);
        m_affinityOf = type;
        m_affinityKnown = true;
    }
    return m_affinity;
}

_SqliteCol::Affinity _SqliteCol::affinityOf(const QString& declared)
{
    const QString t = declared.toUpper();
    if (t.contains(QLatin1String("INT")))
        return Affinity::Integer;
    if (t.contains(QLatin1String("CHAR")) || t.contains(QLatin1String("CLOB")) || t.contains(QLatin1String("TEXT")))
        return Affinity::Text;
    if (t.contains(QLatin1String("BLOB")) || t.trimmed().isEmpty())
        return Affinity::Blob;
    if (t.contains(QLatin1String("REAL")) || t.contains(QLatin1String("FLOA")) || t.contains(QLatin1String("DOUB")))
        return Affinity::Real;
    return Affinity::Numeric;
}

bool _SqliteCol::isInteger() const { return affinity() == Affinity::Integer; }
bool _SqliteCol::isText() const { return affinity() == Affinity::Text; }
bool _SqliteCol::isBlob() const { return affinity() == Affinity::Blob; }
bool _SqliteCol::isReal() const { return affinity() == Affinity::Real; }
bool _SqliteCol::isNumeric() const { return affinity() == Affinity::Numeric; }
