#include "core/plist/PlistCFTypePrivacy.h"

#include <plist/plist.h>

PlistCFTypePrivacy::PlistCFTypePrivacy(void* node, bool owned) : node(node), owned(owned) {}

PlistCFTypePrivacy::~PlistCFTypePrivacy()
{
    if (node && owned)
        plist_free(node);
}
