#pragma once

// The record behind one or more PlistCFType handles: a libplist node and whether this
// record frees it. Handles share the record through a QSharedPointer; the last share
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
};
