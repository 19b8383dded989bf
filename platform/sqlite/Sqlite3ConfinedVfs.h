#pragma once

struct sqlite3;

// An SQLite VFS over the default one through which a connection reaches no file but its
// own: the main database file that sqlite3confined::open opened, and that file's
// "-journal", "-wal" and "-shm" (and the nameless temporary files that SQLite makes and
// removes itself). Every other name is refused, whatever SQLite is asked or led to do:
//  - opening it fails (an ATTACH, the other journal that a rollback journal names as part
//    of a change to several files, a journal or log of any other name);
//  - deleting it fails (SQLite deletes that other journal once a change is undone, and
//    the name is the journal's to choose: absolute, or taken from the working folder);
//  - asking whether it exists says it does not, so that no journal named in another one
//    is looked for, nor any file it lists;
//  - loading a library from it fails.
// A journal that names another one is then played back as one of this file alone, or
// not at all, and only this file and its own logs change. For the same reason a
// connection cannot change several files in one transaction of rollback journals (its
// own journal naming the others would be refused): the program writes one file at a time.
namespace sqlite3confined {

// sqlite3_open_v2 through the VFS (registered on the first call; never the default one),
// under an Admission: the main database file opened, the connection's own, is one whose
// files it may reach. The same results as sqlite3_open_v2.
int open(const char* name, sqlite3** db, int flags);

// While it lives, the next main database file opened on this thread, by open() or by an
// ATTACH that the program itself runs, is admitted as one whose files its connection
// may reach (Sqlite3DB::attachThrow). Any other ATTACH of a file is refused as it is
// prepared, by an authorizer that open() sets on every connection, whatever VFS a URI in
// it names (and so is a VACUUM INTO); only VACUUM's own nameless temporary one passes.
class Admission {
public:
    Admission();
    ~Admission();
    Admission(const Admission&) = delete;
    Admission& operator=(const Admission&) = delete;
};

// True when `db`'s main database was opened through the VFS.
bool isConfined(sqlite3* db);

}  // namespace sqlite3confined
