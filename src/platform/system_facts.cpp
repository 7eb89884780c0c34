// System facts measured at start-up: processors, memory, AVX and free disk space.
#include "platform/platform.h"

#include <cpuid.h>
#include <fstream>
#include <set>
#include <sstream>

#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <unistd.h>

namespace {

// The physical cores are the distinct (package, core) pairs of the online
// processors' topology.
int32_t countPhysicalCores(int32_t logical) {
    // A set keeps one entry per pair, so two hardware threads of one core, both reporting (0, 0),
    // count once. Core ids can repeat between packages, which is why the package id is part of the
    // key.
    std::set<std::pair<std::string, std::string>> cores;
    for (int32_t cpu = 0; cpu < logical; ++cpu) {
        const std::string base = "/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/";
        std::ifstream package(base + "physical_package_id");
        std::ifstream core(base + "core_id");
        std::string packageId;
        std::string coreId;
        // A processor without readable topology is skipped. If that holds for all of them the
        // result is 0, which queryProcessorFacts replaces by the logical count.
        if (!(package >> packageId) || !(core >> coreId)) {
            continue;
        }
        cores.emplace(packageId, coreId);
    }
    return static_cast<int32_t>(cores.size());
}

// Averages the "cpu MHz" lines of /proc/cpuinfo; 0 means that none could be read, as on
// architectures whose cpuinfo has no such line.
int32_t meanMegahertz() {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    double sum = 0.0;
    int count = 0;
    while (std::getline(cpuinfo, line)) {
        // rfind with position 0 can match only at the start of the line, so this is a prefix test.
        if (line.rfind("cpu MHz", 0) != 0) {
            continue;
        }
        const size_t colon = line.find(':');
        if (colon == std::string::npos) {
            continue;
        }
        std::istringstream value(line.substr(colon + 1));
        double mhz = 0.0;
        if (value >> mhz) {
            sum += mhz;
            ++count;
        }
    }
    // The fraction is dropped: 2400.5 and 2401.0 average 2400.75 and give 2400. The count test
    // also prevents a division by zero.
    return count > 0 ? static_cast<int32_t>(sum / count) : 0;
}

}  // namespace

ProcessorFacts queryProcessorFacts() {
    ProcessorFacts facts;
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf reports failure as -1; at least one processor is assumed then.
    facts.logicalCount = online > 0 ? static_cast<int32_t>(online) : 1;
    const int32_t cores = countPhysicalCores(facts.logicalCount);
    facts.coreCount = cores > 0 ? cores : facts.logicalCount;
    const int32_t mhz = meanMegahertz();
    // An unknown speed leaves the field at its initial value.
    if (mhz > 0) {
        facts.mhz = mhz;
    }
    return facts;
}

uint64_t queryTotalMemoryBytes() {
    struct sysinfo info {};
    if (::sysinfo(&info) != 0) {
        return 0;
    }
    // totalram counts units of mem_unit bytes. It is widened first so that the product is formed
    // in 64 bits even where long has 32.
    return static_cast<uint64_t>(info.totalram) * info.mem_unit;
}

bool queryAvxSupport() {
#if defined(__x86_64__) || defined(__i386__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) {
        return false;
    }
    constexpr unsigned kOsxsave = 1u << 27;
    constexpr unsigned kAvx = 1u << 28;
    // OSXSAVE has to be tested before xgetbv runs: without it the instruction raises an
    // invalid-opcode fault.
    if ((ecx & kOsxsave) == 0 || (ecx & kAvx) == 0) {
        return false;
    }
    unsigned low = 0, high = 0;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    constexpr unsigned kSseAndAvxState = 0x6;
    // The processor having AVX is not enough, the system must also save the SSE (bit 1) and AVX
    // (bit 2) registers. A low word of 0x7 passes; 0x3 leaves 0x2 after the mask and fails.
    return (low & kSseAndAvxState) == kSseAndAvxState;
#else
    return false;
#endif
}

std::optional<uint64_t> queryFreeDiskBytes(const std::string& path) {
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    // f_bavail leaves out the blocks reserved for privileged users, and is counted in f_frsize
    // units. A full disk gives 0, whereas a failed query gives nullopt.
    return static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
}
