#pragma once

#include <QByteArray>

// Bounded checks run on untrusted bytes before they are handed to libplist's parsers.
// libplist 2.2 parses nesting recursively (an XML property list nested some 100,000
// levels deep overflows the stack) and expands every reference of a binary property
// list into its own copy (forty arrays that each refer twice to the next one make 2^40
// nodes). These checks read only the structure, in time linear in the input, and refuse
// what would exceed the limits below; every other fault is left to libplist, which
// refuses it itself.
class PlistInputGuard {
public:
    // Deepest nesting of arrays and dictionaries accepted.
    static const int maxDepth = 512;
    // Most nodes a binary property list of `size` bytes may expand into.
    static qint64 maxNodes(qint64 size) { return 65536 + 4 * size; }

    // A binary property list ("bplist" header): true when its trailer and offset table
    // lie inside the data, every reference reachable from the top object names an
    // object, no object contains itself, no dictionary key is a UTF-16 string holding a
    // NUL (libplist aborts on reading such a key), the nesting stays within maxDepth and
    // the expanded tree within maxNodes. False also when the data is too short to hold a
    // header and a trailer.
    static bool binaryWithinLimits(const QByteArray& data);

    // An XML property list: true when array and dict elements nest at most maxDepth
    // deep. Opening tags are counted everywhere, even inside comments and CDATA, while
    // closing tags count only outside them, so the count never falls below the nesting
    // that libplist's parser reaches.
    static bool xmlWithinLimits(const QByteArray& data);
};
