#include "platform/sqlite/Sqlite3ConfinedVfs.h"

#include <sqlite3.h>

#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

#include <fcntl.h>

namespace sqlite3confined {

namespace {

const char kVfsName[] = "parvellix-confined";
const char* const kLogSuffixes[] = {"-journal", "-wal", "-shm"};

sqlite3_vfs* g_base = nullptr;  // the default VFS, which does the work
sqlite3_vfs g_vfs;

// Set while an Admission lives on this thread: the next main database file opened on it
// is admitted.
thread_local bool t_opening = false;

// The main database files open through the VFS, by name (a file may be open on several
// connections at once); their own logs are reachable while they are. Never destroyed, so
// that a connection closed while the program ends still finds it.
std::mutex g_mutex;
std::unordered_map<std::string, int>& g_mains = *new std::unordered_map<std::string, int>;

bool isOpenMain(const std::string& name)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_mains.count(name) != 0;
}

// True for the name of a log of a main file open through the VFS (one of `suffixes`), or
// with `mainToo` for that file itself.
template <size_t N>
bool isOwnFile(const char* name, const char* const (&suffixes)[N], bool mainToo)
{
    if (!name)
        return false;
    const std::string path(name);
    if (mainToo && isOpenMain(path))
        return true;
    for (const char* suffix : suffixes) {
        const size_t length = std::strlen(suffix);
        if (path.size() > length && path.compare(path.size() - length, length, suffix) == 0)
            return isOpenMain(path.substr(0, path.size() - length));
    }
    return false;
}

// A main database file: the default VFS's file behind a head of our own, so that its
// closing is seen.
struct MainFile {
    sqlite3_file head;
    sqlite3_file* real;
    std::string* name;
};

sqlite3_file* realOf(sqlite3_file* file) { return reinterpret_cast<MainFile*>(file)->real; }

int mainClose(sqlite3_file* file)
{
    auto* main = reinterpret_cast<MainFile*>(file);
    const int rc = main->real->pMethods ? main->real->pMethods->xClose(main->real) : SQLITE_OK;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto it = g_mains.find(*main->name);
        if (it != g_mains.end() && --it->second == 0)
            g_mains.erase(it);
    }
    delete main->name;
    main->name = nullptr;
    return rc;
}

#define FORWARD(method, signature, ...)                                                     \
    [] signature { return realOf(file)->pMethods->method(realOf(file), ##__VA_ARGS__); }

const sqlite3_io_methods kMainMethods = {
    3,
    &mainClose,
    FORWARD(xRead, (sqlite3_file * file, void* out, int amount, sqlite3_int64 offset), out, amount, offset),
    FORWARD(xWrite, (sqlite3_file * file, const void* in, int amount, sqlite3_int64 offset), in, amount, offset),
    FORWARD(xTruncate, (sqlite3_file * file, sqlite3_int64 size), size),
    FORWARD(xSync, (sqlite3_file * file, int flags), flags),
    FORWARD(xFileSize, (sqlite3_file * file, sqlite3_int64 * size), size),
    FORWARD(xLock, (sqlite3_file * file, int level), level),
    FORWARD(xUnlock, (sqlite3_file * file, int level), level),
    FORWARD(xCheckReservedLock, (sqlite3_file * file, int* out), out),
    FORWARD(xFileControl, (sqlite3_file * file, int op, void* arg), op, arg),
    FORWARD(xSectorSize, (sqlite3_file * file)),
    FORWARD(xDeviceCharacteristics, (sqlite3_file * file)),
    FORWARD(xShmMap, (sqlite3_file * file, int region, int size, int extend, void volatile** out), region, size,
            extend, out),
    FORWARD(xShmLock, (sqlite3_file * file, int offset, int n, int flags), offset, n, flags),
    [](sqlite3_file* file) { realOf(file)->pMethods->xShmBarrier(realOf(file)); },
    FORWARD(xShmUnmap, (sqlite3_file * file, int deleteFlag), deleteFlag),
    FORWARD(xFetch, (sqlite3_file * file, sqlite3_int64 offset, int amount, void** out), offset, amount, out),
    FORWARD(xUnfetch, (sqlite3_file * file, sqlite3_int64 offset, void* page), offset, page),
};

#undef FORWARD

const char kHeld[] = "/proc/self/fd/";

// Whether `name` reaches a file, or an entry of a folder, through a descriptor that the
// program holds open ("/proc/self/fd/<n>", "/proc/self/fd/<n>/<name>").
bool isHeldName(const char* name)
{
    return name && std::strncmp(name, kHeld, sizeof kHeld - 1) == 0;
}

// The default VFS opens every file without following a link in its last part; a
// descriptor's own name "/proc/self/fd/<n>" is such a link, and it reaches the very file
// that the descriptor holds open, whatever its name leads to by now. The default VFS's
// open call is replaced so that it follows that link, but only for a file that this VFS
// opens, while baseOpen runs on the thread; for any other connection, and any other
// name, it opens as before.
using OpenCall = int (*)(const char*, int, int);
OpenCall g_open = nullptr;
thread_local bool t_baseOpening = false;

int openHeld(const char* name, int flags, int mode)
{
    if (t_baseOpening && isHeldName(name)
        && std::strspn(name + sizeof kHeld - 1, "0123456789") == std::strlen(name + sizeof kHeld - 1))
        flags &= ~O_NOFOLLOW;
    return g_open(name, flags, mode);
}

// The default VFS's xOpen of a file that this VFS lets its connection reach.
int baseOpen(const char* name, sqlite3_file* file, int flags, int* outFlags)
{
    t_baseOpening = true;
    const int rc = g_base->xOpen(g_base, name, file, flags, outFlags);
    t_baseOpening = false;
    return rc;
}

int confinedOpen(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags)
{
    file->pMethods = nullptr;
    if (!name)  // a temporary file that SQLite names, and removes, itself
        return g_base->xOpen(g_base, name, file, flags, outFlags);
    if (flags & SQLITE_OPEN_MAIN_DB) {
        if (!t_opening)
            return SQLITE_CANTOPEN;  // an attached database
        t_opening = false;
        auto* main = reinterpret_cast<MainFile*>(file);
        main->real = reinterpret_cast<sqlite3_file*>(main + 1);
        main->real->pMethods = nullptr;
        const int rc = baseOpen(name, main->real, flags, outFlags);
        if (rc != SQLITE_OK) {
            if (main->real->pMethods)
                main->real->pMethods->xClose(main->real);
            return rc;
        }
        main->name = new std::string(name);
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            ++g_mains[*main->name];
        }
        main->head.pMethods = &kMainMethods;
        return SQLITE_OK;
    }
    // Only the rollback journal and the write-ahead log of an open main file, each by its
    // own name: never another journal that one of them names.
    static const char* const journal[] = {"-journal"};
    static const char* const wal[] = {"-wal"};
    if (((flags & SQLITE_OPEN_MAIN_JOURNAL) && isOwnFile(name, journal, false))
        || ((flags & SQLITE_OPEN_WAL) && isOwnFile(name, wal, false)))
        return baseOpen(name, file, flags, outFlags);
    return SQLITE_CANTOPEN;
}

int confinedDelete(sqlite3_vfs*, const char* name, int syncDir)
{
    static const char* const logs[] = {"-journal", "-wal"};
    if (!isOwnFile(name, logs, false))
        return SQLITE_IOERR_DELETE;
    return g_base->xDelete(g_base, name, syncDir);
}

int confinedAccess(sqlite3_vfs*, const char* name, int flags, int* out)
{
    if (!isOwnFile(name, kLogSuffixes, true)) {
        *out = 0;
        return SQLITE_OK;
    }
    return g_base->xAccess(g_base, name, flags, out);
}

void* confinedDlOpen(sqlite3_vfs*, const char*) { return nullptr; }

void confinedDlError(sqlite3_vfs*, int bytes, char* out)
{
    sqlite3_snprintf(bytes, out, "no library is loaded through this connection");
}

// No ATTACH of a named file (or of a name computed as it runs) passes on a connection but
// the program's own, run under an Admission: one that names a file by URI could name
// another VFS (SQLite takes URIs in an ATTACH, and in a VACUUM INTO), and reach any file
// through it. A nameless one (the temporary database that VACUUM builds) is a temporary
// file that SQLite removes itself.
int authorize(void*, int action, const char* file, const char*, const char*, const char*)
{
    const bool nameless = file && !*file;  // '' (a name computed as the statement runs comes as null)
    return action == SQLITE_ATTACH && !nameless && !t_opening ? SQLITE_DENY : SQLITE_OK;
}

// Such a name stays as it is: the default VFS resolves the links in a name, and would
// turn that one into the name the file or folder had, which may name another by now.
int fullPathname(sqlite3_vfs*, const char* name, int bytes, char* out)
{
    if (!isHeldName(name))
        return g_base->xFullPathname(g_base, name, bytes, out);
    if (std::strlen(name) >= size_t(bytes))
        return SQLITE_CANTOPEN;
    std::strcpy(out, name);
    return SQLITE_OK;
}

std::once_flag g_registered;

void registerVfs()
{
    g_base = sqlite3_vfs_find(nullptr);
    g_vfs = *g_base;
    g_vfs.iVersion = g_base->iVersion < 3 ? g_base->iVersion : 3;
    g_vfs.szOsFile = int(sizeof(MainFile)) + g_base->szOsFile;
    g_vfs.pNext = nullptr;
    g_vfs.zName = kVfsName;
    g_vfs.pAppData = nullptr;
    g_vfs.xOpen = &confinedOpen;
    g_vfs.xDelete = &confinedDelete;
    g_vfs.xAccess = &confinedAccess;
    g_vfs.xDlOpen = &confinedDlOpen;
    g_vfs.xDlError = &confinedDlError;
    // The rest take the default VFS's own object.
    g_vfs.xFullPathname = &fullPathname;
    g_vfs.xDlSym = [](sqlite3_vfs*, void* library, const char* symbol) { return g_base->xDlSym(g_base, library, symbol); };
    g_vfs.xDlClose = [](sqlite3_vfs*, void* library) { g_base->xDlClose(g_base, library); };
    g_vfs.xRandomness = [](sqlite3_vfs*, int bytes, char* out) { return g_base->xRandomness(g_base, bytes, out); };
    g_vfs.xSleep = [](sqlite3_vfs*, int micros) { return g_base->xSleep(g_base, micros); };
    g_vfs.xCurrentTime = [](sqlite3_vfs*, double* now) { return g_base->xCurrentTime(g_base, now); };
    g_vfs.xGetLastError = [](sqlite3_vfs*, int bytes, char* out) { return g_base->xGetLastError(g_base, bytes, out); };
    if (g_vfs.iVersion >= 2)
        g_vfs.xCurrentTimeInt64 = [](sqlite3_vfs*, sqlite3_int64* now) {
            return g_base->xCurrentTimeInt64(g_base, now);
        };
    if (g_vfs.iVersion >= 3) {
        g_vfs.xSetSystemCall = [](sqlite3_vfs*, const char* name, sqlite3_syscall_ptr call) {
            return g_base->xSetSystemCall(g_base, name, call);
        };
        g_vfs.xGetSystemCall = [](sqlite3_vfs*, const char* name) { return g_base->xGetSystemCall(g_base, name); };
        g_vfs.xNextSystemCall = [](sqlite3_vfs*, const char* name) { return g_base->xNextSystemCall(g_base, name); };
    }
    if (g_base->iVersion >= 3 && g_base->xGetSystemCall && g_base->xSetSystemCall) {
        g_open = reinterpret_cast<OpenCall>(g_base->xGetSystemCall(g_base, "open"));
        if (g_open)
            g_base->xSetSystemCall(g_base, "open", reinterpret_cast<sqlite3_syscall_ptr>(&openHeld));
    }
    sqlite3_vfs_register(&g_vfs, 0);
}

}  // namespace

Admission::Admission()
{
    t_opening = true;
}

Admission::~Admission()
{
    t_opening = false;
}

int open(const char* name, sqlite3** db, int flags)
{
    std::call_once(g_registered, registerVfs);
    int rc;
    {
        const Admission admitted;
        rc = sqlite3_open_v2(name, db, flags, kVfsName);
    }
    if (*db)
        sqlite3_set_authorizer(*db, &authorize, nullptr);
    return rc;
}

bool isConfined(sqlite3* db)
{
    sqlite3_vfs* vfs = nullptr;
    return db && sqlite3_file_control(db, "main", SQLITE_FCNTL_VFS_POINTER, &vfs) == SQLITE_OK && vfs == &g_vfs;
}

}  // namespace sqlite3confined
