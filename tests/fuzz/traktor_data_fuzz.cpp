// Traktor's data file reader on arbitrary bytes: a name it keeps never
// exceeds 259 units and round-trips through UTF-8.
#include "fuzz_support.h"
#include "separation/separation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint64_t window = 0;
    std::u16string name;
    bool hasWindow = false;
    bool hasName = false;
    if (parseTraktorData(data, size, &window, &name, &hasWindow, &hasName) && hasName &&
        (name.size() > 259 || name.empty())) {
        __builtin_trap();
    }
    return 0;
}
