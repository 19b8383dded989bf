#pragma once

#include "core/files/Fd.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <vector>

#include <sys/types.h>

// Goes through a folder tree one folder at a time, following no link: however deep the
// tree, it holds a few descriptors. It goes down from a folder into one of its folders
// and back up through "..", which must be the folder it came from. Before it reads a
// folder it checks that the folder still lies as many levels below the tree's top as
// the walk went down, and the top still at its name: a tree, or any folder of it, that
// another process moves elsewhere meanwhile is left where it went (but for the entries
// of the one folder being worked on at that moment), and the walk stops.
class FolderWalk {
public:
    struct Entry {
        QByteArray name;
        bool folder = false;  // a folder, not a link to one
    };

    virtual ~FolderWalk() = default;

protected:
    explicit FolderWalk(QString* error)
        : error(error)
    {
    }

    // Walks the tree whose top is the open folder `top`, the entry `name` of `dir`
    // (`dir` -1: the top is no entry of a known folder, and stays itself). True when no
    // step failed.
    bool walk(int dir, const QByteArray& name, Fd top);

    // The folder `folder`, named `name`, `depth` levels below the top, has been entered:
    // `entries` are all its entries but "." and "..", read whole before anything changes
    // it. Appends to `folders` the names of those to go into; false stops the walk.
    virtual bool visit(int folder, const QByteArray& name, int depth, const QList<Entry>& entries,
                       QList<QByteArray>& folders) = 0;
    // The entry `name` of `folder` was a folder when read and is none now.
    virtual bool notFolder(int folder, const QByteArray& name) = 0;
    // The folder `name` at `depth` is done; `above` holds it (for the top, `dir`).
    virtual bool leave(int above, const QByteArray& name, int depth) = 0;

    // The folder above `folder`, opened through "..", when it is the folder `dev`/`ino`;
    // else none, with `moved` true when another folder is there (not a failure to reach
    // it, which errno tells).
    static Fd climb(int folder, dev_t dev, ino_t ino, bool& moved);

    // Records a failure, the first one's reason in `error`. False, to stop.
    bool failed(int number);
    bool failed(const QString& reason);

    bool ok = true;
    bool stopAtFailure = false;  // the first failure ends the walk

private:
    struct Level {
        QByteArray name;
        dev_t dev = 0;
        ino_t ino = 0;
        QList<QByteArray> folders;
    };

    bool enter(const Fd& folder, const QByteArray& name);
    // Whether `folder` (the deepest level) still lies where the walk reached it.
    bool inPlace(int folder) const;
    bool moved();

    QString* error;
    int dir = -1;
    std::vector<Level> levels;
};

namespace detail {
// Tests: called before a walk reads a folder (`climbing` false) and before it climbs
// out of one it is done with (`climbing` true), with the folder's name.
void setFolderWalkStepForTest(std::function<void(const QByteArray& name, bool climbing)> step);
}  // namespace detail
