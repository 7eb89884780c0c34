// The program's reader of the instrument helper's replies on arbitrary bytes:
// whatever it accepts must hold only counts, names and sizes within the
// protocol's limits and write back to the same bytes.
#include <cstring>

#include "editing/vsthost_protocol.h"
#include "fuzz_support.h"

using vsthost::VstOp;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    // The first byte picks the request the reply answers.
    const auto op = static_cast<VstOp>(data[0] % 8 + 1);
    vsthost::VstReply reply;
    if (!vsthost::readVstReply(data + 1, size - 1, op, &reply)) {
        return 0;
    }
    if (reply.classes.size() > vsthost::kVstMaxClasses || reply.detail.size() > vsthost::kVstMaxText ||
        reply.width < 0 || reply.width > vsthost::kVstMaxViewSide || reply.height < 0 ||
        reply.height > vsthost::kVstMaxViewSide) {
        __builtin_trap();
    }
    for (const vsthost::VstClass& c : reply.classes) {
        if (c.name.size() > vsthost::kVstMaxClassName || vsthost::vstClassIdText(c.id).size() != 32) {
            __builtin_trap();
        }
    }
    const std::string again = vsthost::writeVstReply(reply);
    if (again.size() != size - 1 + 4 || std::memcmp(again.data() + 4, data + 1, size - 1) != 0) {
        __builtin_trap();
    }
    return 0;
}
