#pragma once

#include "core/files/AbsDb.h"
#include "core/country/CountryInfo.h"
#include "stores/IOSContactPhoneInfo.h"

#include <QDir>
#include <QString>

// The contacts cache of one device cache, backup cache or local database folder: the
// SQLite file "ct-phone.db" in the folder, built from the copy of the device's address
// book that lies in the same folder under "file-relay/var/mobile/Library/AddressBook/".
// It maps each phone number, normalised by the country's formatNumber, to the name and
// thumbnail of its contact.
//
// The constructor touches no file. openCheck() rebuilds the cache when it is missing or
// older than the address book (or than the address book's "-wal" file when there is one)
// and opens it read-only; a folder without an address book copy leaves the cache closed,
// and owners test isOpen() before each lookup. Once open, the cache is used unchanged
// until it is destroyed.
class IOSContactsMemDb : public AbsDb {
public:
    // Paths relative to the folder.
    static const QString cacheFile;        // "ct-phone.db"
    static const QString addressBookFile;  // the address book copy
    static const QString imagesFile;       // its thumbnails

    // The address book comes from the device and is not trusted: values beyond these
    // bounds are left out of the cache (a name is stored empty, a number or a thumbnail
    // is skipped).
    static constexpr int maxNameChars = 1024;
    static constexpr int maxNumberChars = 256;
    static constexpr int maxPhotoBytes = 16 * 1024 * 1024;

    IOSContactsMemDb(const QDir& folder, const _CountryInfo& country);
    ~IOSContactsMemDb() override;

    // Returns at once when open. Otherwise rebuilds the cache when needed and opens it
    // read-only, or leaves it closed when the folder has no address book copy. A rebuild
    // writes a temporary file beside the cache and renames it over "ct-phone.db" only
    // when whole; on a failure the exception passes on, the cache stays closed and the
    // previous "ct-phone.db", if any, is left as it was.
    void openCheck() override;

    // The contact of `number`, compared character for character with the stored numbers
    // (pass an address normalised by the same country's formatNumber). An empty record
    // when no contact has it or the folder has no address book copy.
    _IOSContactPhoneInfo contactInfoByNumber(const QString& number);

private:
    void rebuildThrow(const QString& cachePath, const QString& bookPath, const QString& imagesPath,
                      long long sourceTime);
    void copyAddressBookThrow(Sqlite3DB& cache, const QString& bookPath);
    void copyThumbnailsThrow(Sqlite3DB& cache, const QString& imagesPath);

    QDir m_folder;
    _CountryInfo m_country;
};
