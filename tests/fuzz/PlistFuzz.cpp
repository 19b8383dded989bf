// libFuzzer entry point for the property-list reader and the keyed-archive readers: any
// bytes are parsed, and whatever parses is rendered, read as an archive and written out
// and parsed again in both formats.
#include "core/plist/PlistCFType.h"

#include <QByteArray>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 16))  // larger inputs add time, not paths
        return 0;
    const PlistCFType value = PlistCFType::createCFPropertyList(QByteArray(reinterpret_cast<const char*>(data), int(size)));
    if (!value.ref())
        return 0;
    value.toString();
    value.NSKeyedArchiver();
    PlistCFType::parseNSDictionaryStringCFType(value);
    for (CFPropertyListFormat format : {kCFPropertyListXMLFormat_v1_0, kCFPropertyListBinaryFormat_v1_0})
        PlistCFType::createCFPropertyList(value.CFPropertyListToBytes(format)).toString();
    return 0;
}
