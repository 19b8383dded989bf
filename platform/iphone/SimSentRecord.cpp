#include "platform/iphone/SimSentRecord.h"

#include <QFile>

#include <sys/stat.h>
#include <time.h>

namespace {

qint64 nanoseconds(const timespec& t)
{
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

const char kManifest[] = "Manifest.plist";

}  // namespace

bool SimFileState::operator==(const SimFileState& other) const
{
    return size == other.size && mtimeNs == other.mtimeNs && ctimeNs == other.ctimeNs && inode == other.inode
           && device == other.device;
}

SimFileState SimFileState::of(const QString& path)
{
    SimFileState state;
    // The file system dates a change with the clock's last tick: read first, a tick that
    // the change time reaches is not over yet.
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return state;
    state.size = st.st_size;
    state.mtimeNs = nanoseconds(st.st_mtim);
    state.ctimeNs = nanoseconds(st.st_ctim);
    state.inode = st.st_ino;
    state.device = st.st_dev;
    state.settled = state.ctimeNs < nanoseconds(now);
    return state;
}

bool SimSentRecord::holdsFor(const QVariantMap& hostListing) const
{
    return !m_hostManifest.isEmpty() && hostListing.value(kManifest).toMap() == m_hostManifest;
}

bool SimSentRecord::sentAs(const QString& fileId, const SimFileState& state) const
{
    const auto it = m_files.find(fileId);
    return state.size >= 0 && it != m_files.end() && *it == state;
}

void SimSentRecord::add(const QString& fileId, const SimFileState& state)
{
    if (state.size >= 0 && state.settled)
        m_files.insert(fileId, state);
}

void SimSentRecord::seal(const QVariantMap& hostListing)
{
    m_hostManifest = hostListing.value(kManifest).toMap();
}
