#include "device/link/mobiledevice_afc.h"

#include <QBuffer>
#include <QDir>

#include <utility>

namespace {

// Contents move through one buffer of this size per transfer.
const int chunkSize = 8192;

// Frees a list that the AFC library handed out.
struct AfcList {
    char** items = nullptr;
    ~AfcList()
    {
        if (items)
            afc_dictionary_free(items);
    }
};

}  // namespace

mobiledevice_afc::mobiledevice_afc(const QString& udid, std::shared_ptr<DeviceConnections> connections)
    : dev(udid, std::move(connections))
{
}

mobiledevice_afc::~mobiledevice_afc()
{
    closeService();
}

bool mobiledevice_afc::startService()
{
    if (!dev.open())
        return false;
    lockdownd_service_descriptor_t descriptor = nullptr;
    if (lockdownd_start_service(dev.client, "com.apple.afc", &descriptor) != LOCKDOWN_E_SUCCESS) {
        if (descriptor)
            lockdownd_service_descriptor_free(descriptor);
        return false;
    }
    const afc_error_t result = afc_client_new(dev.device, descriptor, &afc);
    lockdownd_service_descriptor_free(descriptor);
    if (result != AFC_E_SUCCESS)
        afc = nullptr;
    else if (dev.connections)
        afcWatch = dev.connections->watch(afc, 2);
    return result == AFC_E_SUCCESS;
}

void mobiledevice_afc::closeService()
{
    if (afc)
        afc_client_free(afc);
    afc = nullptr;
    afcWatch = DeviceConnections::Watch();
}

_AfcFileInfo mobiledevice_afc::fileInfo(const QString& path)
{
    AfcList list;
    if (!afc || afc_get_file_info(afc, path.toUtf8().constData(), &list.items) != AFC_E_SUCCESS || !list.items)
        return _AfcFileInfo();
    _AfcFileInfo info(path);
    for (char** item = list.items; item[0] && item[1]; item += 2) {
        const QByteArray key(item[0]);
        const QByteArray value(item[1]);
        if (key == "st_ifmt") {
            info.type = QString::fromLatin1(value);
        } else if (key == "st_size") {
            info.size = value.toLongLong();
        } else if (key == "st_mtime") {
            // Nanoseconds since 1970, truncated to whole milliseconds.
            const auto ms = static_cast<qint64>(static_cast<double>(value.toLongLong()) / 1000000.0);
            info.mtime = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
        }
    }
    return info;
}

QStringList mobiledevice_afc::ls(const QString& dir, bool skipDots)
{
    AfcList list;
    QStringList names;
    if (!afc || afc_read_directory(afc, dir.toUtf8().constData(), &list.items) != AFC_E_SUCCESS || !list.items)
        return names;
    for (char** item = list.items; *item; ++item) {
        const QString name = QString::fromUtf8(*item);
        if (!skipDots || (name != QLatin1String(".") && name != QLatin1String("..")))
            names.append(name);
    }
    return names;
}

QList<_AfcFileInfo> mobiledevice_afc::ls_finfo(const QString& dir)
{
    QList<_AfcFileInfo> infos;
    for (const QString& name : ls(dir, true)) {
        const _AfcFileInfo info = fileInfo(QDir(dir).absoluteFilePath(name));
        if (info.isValid())
            infos.append(info);
    }
    return infos;
}

bool mobiledevice_afc::mkdir(const QString& path)
{
    return afc && afc_make_directory(afc, path.toUtf8().constData()) == AFC_E_SUCCESS;
}

bool mobiledevice_afc::del(const QString& path)
{
    return afc && afc_remove_path_and_contents(afc, path.toUtf8().constData()) == AFC_E_SUCCESS;
}

bool mobiledevice_afc::rename(const QString& from, const QString& to)
{
    return afc && afc_rename_path(afc, from.toUtf8().constData(), to.toUtf8().constData()) == AFC_E_SUCCESS;
}

bool mobiledevice_afc::openFile(const QString& path, afc_file_mode_t mode, AfcFile& file)
{
    if (!afc || afc_file_open(afc, path.toUtf8().constData(), mode, &file.handle) != AFC_E_SUCCESS)
        return false;
    file.client = afc;
    return true;
}

bool mobiledevice_afc::readFile(const QString& path, AfcFile& file)
{
    return openFile(path, AFC_FOPEN_RDONLY, file);
}

bool mobiledevice_afc::writeFile(const QString& path, AfcFile& file)
{
    return openFile(path, AFC_FOPEN_WRONLY, file);
}

bool mobiledevice_afc::readWriteFile(const QString& path, AfcFile& file)
{
    return openFile(path, AFC_FOPEN_RW, file);
}

bool mobiledevice_afc::readFileContent(const QString& path, QIODevice& out)
{
    AfcFile file;
    if (!readFile(path, file))
        return false;
    QByteArray buffer(chunkSize, '\0');
    for (;;) {
        const int count = file.read(buffer.data(), chunkSize);
        if (count < 0)
            return false;
        if (count == 0)
            return true;
        if (out.write(buffer.constData(), count) != count)
            return false;
    }
}

QByteArray mobiledevice_afc::readFileContent(const QString& path)
{
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    if (!readFileContent(path, buffer))
        return QByteArray();
    buffer.close();
    return data;
}

bool mobiledevice_afc::writeFileContent(const QString& path, QIODevice& in)
{
    AfcFile file;
    if (!writeFile(path, file))
        return false;
    QByteArray buffer(chunkSize, '\0');
    for (;;) {
        const qint64 count = in.read(buffer.data(), chunkSize);
        if (count <= 0)
            return count == 0;
        if (file.write(buffer.constData(), static_cast<int>(count)) != count)
            return false;
    }
}

bool mobiledevice_afc::writeFileContent(const QString& path, const QByteArray& data)
{
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    return writeFileContent(path, buffer);
}
