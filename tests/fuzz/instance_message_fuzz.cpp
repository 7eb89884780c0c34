// The instance socket's message decoder on arbitrary bytes: it must never
// read past the message, and what it accepts must encode back to the same
// bytes.
#include "fuzz_support.h"
#include "platform/platform.h"

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    InstanceMessage message;
    if (!decodeInstanceMessage(data, size, &message)) {
        return 0;
    }
    const std::vector<uint8_t> again = encodeInstanceMessage(message);
    if (again.size() != size || !std::equal(again.begin(), again.end(), data)) {
        __builtin_trap();
    }
    return 0;
}
