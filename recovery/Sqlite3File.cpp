#include "recovery/Sqlite3File.h"

#include "recovery/SqliteFileReaders.h"

#include <stdexcept>

namespace {

std::runtime_error fileError(const char* what, const QFile& file)
{
    return std::runtime_error(QString::fromLatin1(what).arg(file.fileName(), file.errorString()).toUtf8().toStdString());
}

}  // namespace

Sqlite3File::Sqlite3File(const QString& path) : QFile(path) {}

void Sqlite3File::open()
{
    if (!QFile::open(QIODevice::ReadOnly))
        throw fileError("open %1 failed. %2", *this);
    fileSize = size();
    // An empty file cannot be mapped; it fails below as a file without a page size.
    uchar* map = fileSize > 0 ? QFile::map(0, fileSize) : nullptr;
    if (!map && fileSize > 0)
        throw fileError("map %1 failed. %2", *this);
    mapBegin = reinterpret_cast<const char*>(map);
    mapEnd = mapBegin ? mapBegin + fileSize : nullptr;

    const int stored = fileSize >= 18 ? quint16(sqlitefile_int16(mapBegin + 16, mapEnd)) : 0;
    pageSize = stored == 1 ? 65536 : stored;
    const int reserved = fileSize > 20 ? quint8(sqlitefile_byte(mapBegin + 20, mapEnd)) : 0;
    const bool powerOfTwo = pageSize >= 512 && pageSize <= 65536 && (pageSize & (pageSize - 1)) == 0;
    if (!powerOfTwo || pageSize - reserved < 480)
        throw std::runtime_error("invalid page size.");
    m_usable = pageSize - reserved;
    const int encoding = sqlitefile_int32(mapBegin + 56, mapEnd);
    m_encoding = encoding == 2 || encoding == 3 ? encoding : 1;
}

int Sqlite3File::firstFreeTrunkPage() const
{
    return mapBegin ? sqlitefile_int32(mapBegin + 32, mapEnd) : 0;
}

int Sqlite3File::totalFreeListPages() const
{
    return mapBegin ? sqlitefile_int32(mapBegin + 36, mapEnd) : 0;
}

int Sqlite3File::pages() const
{
    if (pageSize <= 0)
        return 0;
    const qint64 n = fileSize / pageSize;
    return n > INT_MAX ? INT_MAX : int(n);
}

const char* Sqlite3File::pageAddress(int pageNo) const
{
    // Callers check pageNo >= 1; a page past the file gives an address at or past mapEnd,
    // computed without leaving the mapping's arithmetic range.
    const qint64 offset = qint64(pageNo - 1) * pageSize;
    return offset >= fileSize ? mapEnd : mapBegin + offset;
}
