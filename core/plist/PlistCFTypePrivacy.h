#pragma once

#include <QSharedPointer>

// The record behind one or more PlistCFType handles: a libplist node, whether this
// record frees it, and the record that keeps alive the tree the node lies in. Handles share the record through a QSharedPointer; the last share
// destroys the record, which frees the node only while it is still owned (a node handed
// over to a container is freed by libplist together with that container).
class PlistCFTypePrivacy {
public:
    PlistCFTypePrivacy(void* node, bool owned);
    ~PlistCFTypePrivacy();
    PlistCFTypePrivacy(const PlistCFTypePrivacy&) = delete;
    PlistCFTypePrivacy& operator=(const PlistCFTypePrivacy&) = delete;

    void* p() const { return node; }

    void* node;
    bool owned;
    // For a view of a node inside a container, or a node handed over to one: the
    // container's record, so that the tree outlives every handle into it.
    QSharedPointer<PlistCFTypePrivacy> keeper;
};
