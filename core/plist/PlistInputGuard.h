#pragma once

#include <QByteArray>
#include <QString>

// Bounded checks run on untrusted bytes before they are handed to libplist's parsers.
// libplist 2.2 parses nesting recursively (an XML property list nested some 100,000
// levels deep overflows the stack) and expands every reference of a binary property
// list into its own copy (forty arrays that each refer twice to the next one make 2^40
// nodes; 20,000 references to one 40,000-byte data object make 800 MB of copies). These
// checks read only the structure, in time linear in the input, and refuse what would
// exceed the limits below; every other fault is left to libplist, which refuses it
// itself. XML needs no count of nodes or bytes: its parser shares nothing, expands no
// entity a document declares (it refuses a reference to one) and decodes Base64 into
// fewer bytes than it reads, so its tree grows with the input alone.
class PlistInputGuard {
public:
    // Deepest nesting of arrays and dictionaries accepted.
    static const int maxDepth = 512;
    // Most nodes a binary property list of `size` bytes may expand into. Each reference
    // takes at least a byte, so a list whose containers are not shared (as writers make
    // them) stays within one node a byte; libplist takes some 100 bytes for a node.
    static qint64 maxNodes(qint64 size) { return 65536 + size; }
    // Most bytes of strings, keys and data that the tree of a binary property list of
    // `size` bytes may hold, each reference to one of them counted as the copy libplist
    // makes of it.
    static qint64 maxBytes(qint64 size) { return 65536 + 16 * size; }

    // The share of the limits that several property lists read one after another (the
    // cells of a table's rows) have taken: their constant parts are granted once for all
    // of them, not again for each one, so a table of many small lists that each expand to
    // the constant takes no more than one large list of the same bytes would.
    struct Allowance {
        qint64 size = 0;   // bytes of the lists accepted so far
        qint64 nodes = 0;  // and what their trees hold
        qint64 bytes = 0;
    };

    // Why a binary property list ("bplist" header) is refused, in words that complete
    // "Cannot read <file>: ", or empty when it is accepted: when its trailer and offset
    // table lie inside the data, every reference reachable from the top object names an
    // object, every string and data object lies inside the data, no object contains
    // itself, no dictionary key is a UTF-16 string holding a NUL (libplist aborts on
    // reading such a key), the nesting stays within maxDepth and the expanded tree within
    // maxNodes and maxBytes. Refused also when the data is too short to hold a header and
    // a trailer. With `shared`, the limits are those of the lists it counts and this one
    // together, and an accepted list is added to it.
    static QString binaryRefusal(const QByteArray& data, Allowance* shared = nullptr);
    static bool binaryWithinLimits(const QByteArray& data) { return binaryRefusal(data).isEmpty(); }

    // Why an XML property list is refused, as above: when array and dict elements nest
    // more than maxDepth deep. Opening tags are counted everywhere, even inside comments
    // and CDATA, while closing tags count only outside them, so the count never falls
    // below the nesting that libplist's parser reaches.
    static QString xmlRefusal(const QByteArray& data);
    static bool xmlWithinLimits(const QByteArray& data) { return xmlRefusal(data).isEmpty(); }
};
