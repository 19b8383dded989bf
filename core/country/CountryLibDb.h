#pragma once

#include "core/files/AbsDb.h"
#include "core/country/CountryInfo.h"

#include <QHash>
#include <QPair>
#include <QString>

// The country table "countries.db" of the data folder, copied there from the resource
// ":res/countries.db" on first use; a copy that is already there is used as it is and
// never refreshed. Nothing is opened before the first lookup.
class CountryLibDb : public AbsDb {
public:
    // `defaultMmc`: the mobile country code of the default country (empty for none).
    explicit CountryLibDb(const QString& defaultMmc);
    ~CountryLibDb() override;

    // Opens the table once; throws std::runtime_error "can not find :res/countries.db."
    // when the resource is missing and "can not create <path>. <reason>" when the copy
    // into the data folder fails.
    void openCheck() override;

    // The country whose code equals `code` in upper case, or a copy of the default
    // country when there is none; `found` (may be null) tells which.
    _CountryInfo infoByCode(const QString& code, bool* found);
    // The country of a mobile country code (used as given), as infoByCode.
    _CountryInfo infoByMMC(const QString& mmc, bool* found);
    // Opens the table and returns the default country (empty without a default code).
    const _CountryInfo& defCountryInfo();

private:
    _CountryInfo lookup(const Sqlite3Sql& query, bool* found);

    QString m_defaultMmc;
    _CountryInfo m_defaultCountry;
    // The answers of infoByCode by upper-case code (a recovery asks once per carved row,
    // mostly for the same few codes); dropped when it grows past a few hundred codes.
    QHash<QString, QPair<bool, _CountryInfo>> m_byCode;
};
