// The separation job file reader on arbitrary bytes: it must keep every path
// terminated within its buffer and write back what it read.
#include "fuzz_support.h"
#include "separation/separation.h"

#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzzHome() + "/ZellerFiles.dat";
    static const bool pathSet = [&path] {
        setJobFilePath(utf8ToUtf16(path).c_str());
        return true;
    }();
    (void)pathSet;
    ::unlink((path + ".bak").c_str());
    (void)writeFuzzInput("ZellerFiles.dat", data, size);
    if (!readJobFile()) {
        __builtin_trap();
    }
    for (uint32_t i = 0; i < gSeparationJobCount; ++i) {
        if (wideLength(gSeparationJobs[i].inputPath) >= kMaxPath) {
            __builtin_trap();
        }
    }
    if (!writeJobFile()) {
        __builtin_trap();
    }
    return 0;
}
