// The link plug-in's log reader on arbitrary bytes: a name it keeps never
// exceeds 259 units, and a refused file leaves the outputs alone.
#include "fuzz_support.h"
#include "separation/separation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint64_t window = 7;
    std::u16string name = u"kept";
    const LinkLogResult result = parseZellinkLog(data, size, &window, &name);
    if (result == LinkLogResult::Ok && name.size() > 259) {
        __builtin_trap();
    }
    if (result != LinkLogResult::Ok && (window != 7 || name != u"kept")) {
        __builtin_trap();
    }
    return 0;
}
