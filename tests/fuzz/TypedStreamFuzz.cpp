// libFuzzer entry point for the attributedBody reader: any bytes are decoded as a
// typedstream archive; a fault is an answer, a crash or an overrun is not.
#include "core/plist/TypedStreamText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 16))  // larger inputs add time, not paths
        return 0;
    const TypedStreamText got = TypedStreamText::decode(QByteArray(reinterpret_cast<const char*>(data), int(size)));
    if (got.fault && !got.text.isEmpty())  // a fault never comes with text
        __builtin_trap();
    return 0;
}
