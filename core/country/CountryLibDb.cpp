#include "core/country/CountryLibDb.h"

#include "core/files/DataFolder.h"

#include <QFile>

#include <stdexcept>

namespace {

const QString kResource = QStringLiteral(":res/countries.db");

void fillCountryInfo(_CountryInfo& info, Sqlite3Cursor& cursor)
{
    info.sn = cursor.getText(QStringLiteral("sn"));
    info.ln = cursor.getText(QStringLiteral("ln"));
    info.mmc = cursor.getText(QStringLiteral("mmc"));
    info.n = cursor.getText(QStringLiteral("n"));
    info.numc = cursor.getText(QStringLiteral("numc"));
    info.pnum = cursor.getText(QStringLiteral("pnum"));
    info.regex = QLatin1Char('^') + cursor.getText(QStringLiteral("r1")) + QLatin1Char('$');
}

}  // namespace

CountryLibDb::CountryLibDb(const QString& defaultMmc) : m_defaultMmc(defaultMmc) {}

CountryLibDb::~CountryLibDb() = default;

void CountryLibDb::openCheck()
{
    if (isOpen())
        return;
    const QString path = g_dataSaveDir().absoluteFilePath(QStringLiteral("countries.db"));
    if (!QFile::exists(path)) {
        QFile resource(kResource);
        if (!resource.exists())
            throw std::runtime_error("can not find :res/countries.db.");
        if (!resource.copy(path)) {
            throw std::runtime_error(
                QStringLiteral("can not create %1. %2").arg(path, resource.errorString()).toUtf8().toStdString());
        }
        // A copy takes the resource's read-only permissions; the file is the user's.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    }
    openThrow(path, ReadWrite);
    m_byCode.clear();
    const _CountryInfo def = infoByMMC(m_defaultMmc, nullptr);
    m_defaultCountry.sn = def.sn;
    m_defaultCountry.n = def.n;
    m_defaultCountry.ln = def.ln;
    m_defaultCountry.pnum = def.pnum;
    m_defaultCountry.mmc = def.mmc;
    m_defaultCountry.numc = def.numc;
    m_defaultCountry.regex = def.regex;
}

// A recovery looks a country up for every row it carves: the two queries are prepared
// once per connection and kept.
_CountryInfo CountryLibDb::lookup(const Sqlite3Sql& query, bool* found)
{
    Sqlite3Cursor cursor = queryKeptThrow(query);
    if (cursor.moveNext()) {
        _CountryInfo info;
        fillCountryInfo(info, cursor);
        if (found)
            *found = true;
        return info;
    }
    if (found)
        *found = false;
    return m_defaultCountry;
}

_CountryInfo CountryLibDb::infoByCode(const QString& code, bool* found)
{
    openCheck();
    const QString upper = code.toUpper();
    auto known = m_byCode.constFind(upper);
    if (known == m_byCode.cend()) {
        if (m_byCode.size() >= 512)
            m_byCode.clear();
        Sqlite3Sql query(QStringLiteral("select * from countries where sn=?"));
        query.addTextParam(upper);
        bool inTable = false;
        const _CountryInfo info = lookup(query, &inTable);
        known = m_byCode.insert(upper, {inTable, info});
    }
    if (found)
        *found = known->first;
    return known->second;
}

_CountryInfo CountryLibDb::infoByMMC(const QString& mmc, bool* found)
{
    openCheck();
    Sqlite3Sql query(
        QStringLiteral("select c.* from mmc_sn as m inner join countries as c on m.[sn] = c.sn and m.mmc=?"));
    query.addTextParam(mmc);
    return lookup(query, found);
}

const _CountryInfo& CountryLibDb::defCountryInfo()
{
    openCheck();
    return m_defaultCountry;
}
