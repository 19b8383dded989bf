#include "platform/iphone/SimManifestDb.h"

#include <QFile>
#include <QVariantMap>

#include <sqlite3.h>
#include <stdexcept>

namespace simmanifest {

namespace {

[[noreturn]] void fail(const QString& path, sqlite3* db)
{
    const QString text = "cannot read manifest " + path + ": " + QString::fromUtf8(db ? sqlite3_errmsg(db) : "no memory");
    throw std::runtime_error(text.toStdString());
}

struct Connection {
    sqlite3* db = nullptr;
    Connection(const QString& path, int flags)
    {
        if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, flags, nullptr) != SQLITE_OK)
            fail(path, db);
        sqlite3_busy_timeout(db, 5000);
    }
    ~Connection() { sqlite3_close(db); }
};

QString text(sqlite3_stmt* st, int column)
{
    return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, column)),
                             sqlite3_column_bytes(st, column));
}

}  // namespace

bool isFileId(const QString& id)
{
    if (id.size() != 40)
        return false;
    for (QChar c : id)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

QList<SimManifestRow> readRows(const QString& path)
{
    Connection c(path, SQLITE_OPEN_READONLY);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(c.db, "select fileID, domain, relativePath, flags, file from Files", -1, &st, nullptr)
        != SQLITE_OK)
        fail(path, c.db);
    QList<SimManifestRow> rows;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        SimManifestRow r;
        r.fileId = text(st, 0).toLower();
        if (!isFileId(r.fileId))
            continue;
        r.domain = text(st, 1);
        r.relativePath = text(st, 2);
        r.flags = sqlite3_column_int(st, 3);
        r.file = QByteArray(static_cast<const char*>(sqlite3_column_blob(st, 4)), sqlite3_column_bytes(st, 4));
        rows.append(r);
    }
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE)
        fail(path, c.db);
    return rows;
}

void replaceRows(const QString& path, const QList<SimManifestRow>& rows)
{
    Connection c(path, SQLITE_OPEN_READWRITE);
    if (sqlite3_exec(c.db, "begin", nullptr, nullptr, nullptr) != SQLITE_OK)
        fail(path, c.db);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(c.db, "insert or replace into Files (fileID, domain, relativePath, flags, file) values (?, ?, ?, ?, ?)",
                           -1, &st, nullptr)
        != SQLITE_OK)
        fail(path, c.db);
    for (const SimManifestRow& r : rows) {
        const QByteArray id = r.fileId.toUtf8(), domain = r.domain.toUtf8(), rel = r.relativePath.toUtf8();
        sqlite3_bind_text(st, 1, id.constData(), id.size(), SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, domain.constData(), domain.size(), SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 3, rel.constData(), rel.size(), SQLITE_TRANSIENT);
        sqlite3_bind_int(st, 4, r.flags);
        sqlite3_bind_blob(st, 5, r.file.constData(), r.file.size(), SQLITE_TRANSIENT);
        if (sqlite3_step(st) != SQLITE_DONE) {
            sqlite3_finalize(st);
            sqlite3_exec(c.db, "rollback", nullptr, nullptr, nullptr);
            fail(path, c.db);
        }
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    if (sqlite3_exec(c.db, "commit", nullptr, nullptr, nullptr) != SQLITE_OK) {
        sqlite3_exec(c.db, "rollback", nullptr, nullptr, nullptr);
        fail(path, c.db);
    }
}

QString deviceName(const QString& domain, const QString& relativePath, const QVariantList& apps)
{
    auto under = [&](const QString& folder) {
        return relativePath.isEmpty() ? folder : folder + "/" + relativePath;
    };
    if (domain == "HomeDomain")
        return under("/var/mobile");
    if (domain == "MediaDomain" || domain == "CameraRollDomain")
        return under("/var/mobile/Media");
    if (domain == "RootDomain")
        return under("/var/root");
    if (domain == "SystemPreferencesDomain")
        return under("/var/preferences");
    if (domain == "WirelessDomain")
        return under("/var/wireless");
    if (domain == "KeychainDomain")
        return under("/var/Keychains");
    if (domain == "ManagedPreferencesDomain")
        return under("/var/Managed Preferences");
    if (domain == "DatabaseDomain")
        return under("/var/db");
    if (domain.startsWith("AppDomainGroup-")) {
        const QString group = domain.mid(15);
        for (const QVariant& app : apps) {
            const QString path = app.toMap().value("GroupContainers").toMap().value(group).toString();
            if (!path.isEmpty())
                return under(path);
        }
        return under("/private/var/mobile/Containers/Shared/AppGroup/" + group);
    }
    if (domain.startsWith("AppDomain-")) {
        const QString bundle = domain.mid(10);
        for (const QVariant& app : apps) {
            const QVariantMap map = app.toMap();
            if (map.value("CFBundleIdentifier").toString() == bundle && !map.value("Container").toString().isEmpty())
                return under(map.value("Container").toString());
        }
        return under("/private/var/mobile/Containers/Data/Application/" + bundle);
    }
    return under("/var/.backup/" + domain);
}

}  // namespace simmanifest
