#include "platform/iphone/SimDevice.h"
#include "platform/iphone/SimServices.h"
#include "platform/iphone/SimSocket.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <cstring>
#include <memory>
#include <sys/stat.h>

namespace simservices {

namespace {

// AFC packet header, every field little-endian:
//   0  magic "CFA6LPAA"
//   8  entire length (header, arguments and data)
//  16  this length (header and arguments)
//  24  packet number (echoed by the reply)
//  32  operation
struct AfcHeader {
    char magic[8];
    quint64 entireLength;
    quint64 thisLength;
    quint64 packetNumber;
    quint64 operation;
};
static_assert(sizeof(AfcHeader) == 40, "AFC header is 40 bytes");

const char kMagic[8] = {'C', 'F', 'A', '6', 'L', 'P', 'A', 'A'};
constexpr quint64 kMaxPacket = 64ull << 20;
constexpr quint64 kMaxRead = 16ull << 20;

enum Op : quint64 {
    OpStatus = 0x01, OpData = 0x02, OpReadDir = 0x03, OpRemovePath = 0x08, OpMakeDir = 0x09,
    OpGetFileInfo = 0x0A, OpGetDevInfo = 0x0B, OpFileOpen = 0x0D, OpFileOpenResult = 0x0E,
    OpFileRead = 0x0F, OpFileWrite = 0x10, OpFileSeek = 0x11, OpFileTell = 0x12, OpFileTellResult = 0x13,
    OpFileClose = 0x14, OpFileSetSize = 0x15, OpRenamePath = 0x18, OpFileLock = 0x1B,
    OpSetFileModTime = 0x1E, OpRemovePathAndContents = 0x22,
};

enum Status : quint64 {
    Ok = 0, UnknownError = 1, InvalidArg = 7, NotFound = 8, IsDir = 9, PermDenied = 10,
    NotSupported = 15, Exists = 16, IoError = 20,
};

QString opName(quint64 op)
{
    switch (op) {
    case OpReadDir: return "READ_DIR";
    case OpRemovePath: return "REMOVE_PATH";
    case OpMakeDir: return "MAKE_DIR";
    case OpGetFileInfo: return "GET_FILE_INFO";
    case OpGetDevInfo: return "GET_DEVINFO";
    case OpFileOpen: return "FILE_OPEN";
    case OpFileRead: return "FILE_READ";
    case OpFileWrite: return "FILE_WRITE";
    case OpFileSeek: return "FILE_SEEK";
    case OpFileTell: return "FILE_TELL";
    case OpFileClose: return "FILE_CLOSE";
    case OpFileSetSize: return "FILE_SET_SIZE";
    case OpRenamePath: return "RENAME_PATH";
    case OpFileLock: return "FILE_LOCK";
    case OpSetFileModTime: return "SET_FILE_MOD_TIME";
    case OpRemovePathAndContents: return "REMOVE_PATH_AND_CONTENTS";
    default: return QString("OP_%1").arg(op, 2, 16, QChar('0'));
    }
}

quint64 le64(const QByteArray& bytes, int offset)
{
    quint64 v = 0;
    if (offset >= 0 && offset + 8 <= bytes.size())
        std::memcpy(&v, bytes.constData() + offset, 8);
    return v;
}

QByteArray u64(quint64 v)
{
    return QByteArray(reinterpret_cast<const char*>(&v), 8);
}

// A NUL-terminated text at `offset`; stops at the end of the bytes.
QString cString(const QByteArray& bytes, int offset)
{
    if (offset < 0 || offset >= bytes.size())
        return QString();
    const int end = bytes.indexOf('\0', offset);
    return QString::fromUtf8(bytes.mid(offset, (end < 0 ? bytes.size() : end) - offset));
}

class AfcConnection {
public:
    AfcConnection(SimDevice& device, SimSocket& socket)
        : m_device(device), m_socket(socket), m_root(QDir(device.afcFolder()).canonicalPath())
    {
    }

    void run()
    {
        for (;;) {
            AfcHeader h;
            if (!m_socket.readExact(&h, sizeof h) || std::memcmp(h.magic, kMagic, 8) != 0)
                return;
            if (h.thisLength < sizeof h || h.entireLength < h.thisLength || h.entireLength > kMaxPacket)
                return;
            QByteArray args, data;
            if (!m_socket.readExact(args, size_t(h.thisLength - sizeof h))
                || !m_socket.readExact(data, size_t(h.entireLength - h.thisLength)))
                return;
            m_packet = h.packetNumber;
            if (!dispatch(h.operation, args, data))
                return;
        }
    }

private:
    bool reply(quint64 op, const QByteArray& payload)
    {
        AfcHeader h;
        std::memcpy(h.magic, kMagic, 8);
        h.entireLength = h.thisLength = sizeof h + quint64(payload.size());
        h.packetNumber = m_packet;
        h.operation = op;
        return m_socket.writeAll(QByteArray(reinterpret_cast<const char*>(&h), sizeof h) + payload);
    }
    bool status(quint64 code) { return reply(OpStatus, u64(code)); }

    // The local path of a device path, or empty when it would leave the AFC folder.
    QString local(const QString& devicePath) const
    {
        const QString clean = QDir::cleanPath("/" + devicePath);
        if (clean.contains("/../") || clean.endsWith("/..") || clean.contains(QChar('\0')))
            return QString();
        const QString path = QDir::cleanPath(m_root + clean);
        if (path != m_root && !path.startsWith(m_root + "/"))
            return QString();
        // A link inside the folder must not lead out of it either.
        const QFileInfo info(path);
        if (info.exists()) {
            const QString real = info.canonicalFilePath();
            if (real != m_root && !real.startsWith(m_root + "/"))
                return QString();
        }
        return path;
    }

    static QByteArray pairs(const QList<QPair<QString, QString>>& items)
    {
        QByteArray out;
        for (const auto& p : items)
            out += p.first.toUtf8() + '\0' + p.second.toUtf8() + '\0';
        return out;
    }

    bool fileInfo(const QString& devicePath, const QString& path)
    {
        struct stat st;
        if (path.isEmpty() || m_device.isFileInfoFailing(devicePath) || ::lstat(QFile::encodeName(path), &st) != 0)
            return status(NotFound);
        const char* type = S_ISDIR(st.st_mode) ? "S_IFDIR" : S_ISLNK(st.st_mode) ? "S_IFLNK" : "S_IFREG";
        const qint64 mtime = qint64(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
        return reply(OpData, pairs({{"st_size", QString::number(qint64(st.st_size))},
                                    {"st_blocks", QString::number(qint64(st.st_blocks))},
                                    {"st_nlink", QString::number(qint64(st.st_nlink))},
                                    {"st_ifmt", type},
                                    {"st_mtime", QString::number(mtime)},
                                    {"st_birthtime", QString::number(mtime)}}));
    }

    bool readDir(const QString& path)
    {
        if (path.isEmpty() || !QFileInfo(path).isDir())
            return status(NotFound);
        QByteArray out(".\0..\0", 5);
        for (const QString& name : QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name))
            out += name.toUtf8() + '\0';
        return reply(OpData, out);
    }

    bool open(quint64 mode, const QString& path)
    {
        if (path.isEmpty())
            return status(PermDenied);
        if (QFileInfo(path).isDir())
            return status(IsDir);
        QIODevice::OpenMode flags;
        switch (mode) {
        case 1: flags = QIODevice::ReadOnly; break;                        // r
        case 2: flags = QIODevice::ReadWrite; break;                       // r+ (created when missing)
        case 3: flags = QIODevice::WriteOnly | QIODevice::Truncate; break;  // w
        case 4: flags = QIODevice::ReadWrite | QIODevice::Truncate; break;  // w+
        case 5: flags = QIODevice::WriteOnly | QIODevice::Append; break;    // a
        case 6: flags = QIODevice::ReadWrite | QIODevice::Append; break;    // a+
        default: return status(InvalidArg);
        }
        if (mode == 1 && !QFileInfo::exists(path))
            return status(NotFound);
        auto file = std::make_unique<QFile>(path);
        if (!file->open(flags))
            return status(QFileInfo(path).dir().exists() ? PermDenied : NotFound);
        const quint64 handle = m_nextHandle++;
        m_files[handle] = std::shared_ptr<QFile>(file.release());
        return reply(OpFileOpenResult, u64(handle));
    }

    bool dispatch(quint64 op, const QByteArray& args, const QByteArray& data)
    {
        const bool handleFirst = op == OpFileRead || op == OpFileWrite || op == OpFileClose || op == OpFileLock
                                 || op == OpFileSeek || op == OpFileTell || op == OpFileSetSize;
        QString devicePath;
        if (op == OpFileOpen || op == OpSetFileModTime)
            devicePath = cString(args, 8);
        else if (!handleFirst && op != OpGetDevInfo)
            devicePath = cString(args, 0);
        // Decided before the request shows in the log, as lockdownd does.
        const bool stalled = m_device.stallsRequest("afc");
        m_device.log("afc", opName(op), handleFirst ? QString::number(le64(args, 0)) : devicePath);
        if (stalled) {
            QByteArray ignored;
            while (m_socket.readExact(ignored, 1)) {
            }
            return false;
        }
        const QString path = local(devicePath);
        std::shared_ptr<QFile> file = handleFirst ? m_files.value(le64(args, 0)) : nullptr;
        if (handleFirst && !file)
            return status(InvalidArg);

        switch (op) {
        case OpGetFileInfo:
            return fileInfo(devicePath, path);
        case OpReadDir:
            return readDir(path);
        case OpMakeDir:
            if (path.isEmpty())
                return status(PermDenied);
            if (QFileInfo(path).isFile())
                return status(Exists);
            return status(QDir().mkpath(path) ? Ok : IoError);
        case OpRemovePath:
        case OpRemovePathAndContents: {
            const QFileInfo info(path);
            if (path.isEmpty() || path == m_root)
                return status(PermDenied);
            if (!info.exists() && !info.isSymLink())
                return status(NotFound);
            if (info.isDir() && !info.isSymLink()) {
                if (op == OpRemovePath)
                    return status(QDir().rmdir(path) ? Ok : UnknownError);
                return status(QDir(path).removeRecursively() ? Ok : IoError);
            }
            return status(QFile::remove(path) ? Ok : IoError);
        }
        case OpRenamePath: {
            const QString to = local(cString(args, args.indexOf('\0') + 1));
            if (path.isEmpty() || to.isEmpty() || path == m_root)
                return status(PermDenied);
            if (!QFileInfo::exists(path))
                return status(NotFound);
            if (QFileInfo(to).isFile())
                QFile::remove(to);
            return status(QDir().rename(path, to) ? Ok : IoError);
        }
        case OpFileOpen:
            return open(le64(args, 0), path);
        case OpFileRead: {
            const quint64 length = std::min(le64(args, 8), kMaxRead);
            return reply(OpData, file->read(qint64(length)));
        }
        case OpFileWrite:
            return status(file->write(data) == data.size() ? Ok : IoError);
        case OpFileSeek: {
            const qint64 whence = qint64(le64(args, 8)), offset = qint64(le64(args, 16));
            const qint64 base = whence == 1 ? file->pos() : whence == 2 ? file->size() : 0;
            return status(base + offset >= 0 && file->seek(base + offset) ? Ok : InvalidArg);
        }
        case OpFileTell:
            return reply(OpFileTellResult, u64(quint64(file->pos())));
        case OpFileSetSize:
            return status(file->resize(qint64(le64(args, 8))) ? Ok : IoError);
        case OpFileClose:
            m_files.remove(le64(args, 0));
            return status(Ok);
        case OpFileLock:
            return status(Ok);
        case OpSetFileModTime:
            return status(path.isEmpty() ? PermDenied : QFileInfo::exists(path) ? Ok : NotFound);
        case OpGetDevInfo:
            return reply(OpData, pairs({{"Model", m_device.value(QString(), "ProductType").toString()},
                                        {"FSTotalBytes", "64000000000"},
                                        {"FSFreeBytes", "32000000000"},
                                        {"FSBlockSize", "4096"}}));
        default:
            return status(NotSupported);
        }
    }

    SimDevice& m_device;
    SimSocket& m_socket;
    const QString m_root;
    quint64 m_packet = 0;
    quint64 m_nextHandle = 1;
    QHash<quint64, std::shared_ptr<QFile>> m_files;
};

}  // namespace

// AFC confined to the device's own folder: paths that would leave it are refused.
void serveAfc(SimDevice& device, SimSocket& socket)
{
    AfcConnection(device, socket).run();
}

}  // namespace simservices
