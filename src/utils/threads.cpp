// Worker threads, the main-thread test, clocks and system queries, and the
// small numeric helpers that sit beside them. Owns the system facts and the
// cosine/sine and direction tables.
#include "utils/utils.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <numbers>
#include <thread>

#include <dlfcn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

std::once_flag gMainThreadOnce;
std::thread::id gMainThreadId;

}  // namespace

bool isMainThread() {
    std::call_once(gMainThreadOnce, [] { gMainThreadId = std::this_thread::get_id(); });
    return std::this_thread::get_id() == gMainThreadId;
}

// ---------------------------------------------------------------------------
// Worker threads
// ---------------------------------------------------------------------------

// Shared by the record and the running thread: each holds one reference, so a
// record may be closed (or the thread end) in either order and the last one
// frees it. Threads are detached; nothing ever joins them.
struct WorkerThreadState {
    std::atomic<int32_t> references{2};
    std::mutex mutex;
    std::condition_variable endedSignal;
    bool ended = false;           // under mutex
    pid_t threadId = 0;           // kernel id, 0 until the thread runs; under mutex
    int baseNice = 0;             // the thread's nice value when it started; under mutex
    int32_t priority = kThreadPriorityNormal;   // last value asked for; under mutex
};

namespace {

void releaseState(WorkerThreadState* state) {
    if (state->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        delete state;
    }
}

// Windows priorities run from -15 (idle) to 15 (time critical). An ordinary
// Linux user may lower a thread's priority (raise its nice value) but not raise
// it, so only the levels below normal change anything; the others keep the
// thread at the nice value it started with. A refused change is ignored.
void applyPriority(const WorkerThreadState& state) {
    constexpr int kMaxNice = 19;
    const int lowering = state.priority < 0 ? std::min(-state.priority, kMaxNice) : 0;
    const int nice = std::min(state.baseNice + lowering, kMaxNice);
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(state.threadId), nice);
}

void runWorkerThread(WorkerThreadState* state, ThreadProc proc, void* parameter) {
    {
        std::lock_guard guard(state->mutex);
        state->threadId = static_cast<pid_t>(::syscall(SYS_gettid));
        errno = 0;
        const int nice = ::getpriority(PRIO_PROCESS, 0);
        state->baseNice = errno == 0 ? nice : 0;
        if (state->priority != kThreadPriorityNormal) {
            applyPriority(*state);
        }
    }
    proc(parameter);
    {
        std::lock_guard guard(state->mutex);
        state->ended = true;
    }
    state->endedSignal.notify_all();
    releaseState(state);
}

}  // namespace

WorkerThread& startWorkerThread(WorkerThread& record, ThreadProc proc, void* parameter,
                                BinarySemaphore** semaphoreSlot, bool startHeld, int32_t priority) {
    if (record.thread != nullptr) {
        releaseState(record.thread);
        record.thread = nullptr;
    }
    record.semaphoreSlot = semaphoreSlot;
    if (semaphoreSlot != nullptr && *semaphoreSlot == nullptr) {
        *semaphoreSlot = new BinarySemaphore(false);
    }

    auto* state = new WorkerThreadState();
    // The thread applies the priority itself once it knows its kernel id.
    state->priority = priority;
    try {
        std::thread(runWorkerThread, state, proc, parameter).detach();
    } catch (const std::system_error&) {
        delete state;
        return record;
    }
    record.thread = state;

    if (!startHeld && semaphoreSlot != nullptr && *semaphoreSlot != nullptr) {
        (*semaphoreSlot)->release();
    }
    return record;
}

void signalWorkerThread(WorkerThread& record) {
    if (record.thread != nullptr && record.semaphoreSlot != nullptr && *record.semaphoreSlot != nullptr) {
        (*record.semaphoreSlot)->release();
    }
}

void closeWorkerThread(WorkerThread& record) {
    if (record.semaphoreSlot != nullptr) {
        delete *record.semaphoreSlot;
        *record.semaphoreSlot = nullptr;
        record.semaphoreSlot = nullptr;
    }
    if (record.thread != nullptr) {
        releaseState(record.thread);
        record.thread = nullptr;
    }
}

void setWorkerPriority(WorkerThread& record, int32_t priority) {
    if (record.thread == nullptr) {
        return;
    }
    WorkerThreadState& state = *record.thread;
    std::lock_guard guard(state.mutex);
    state.priority = priority;
    if (state.threadId != 0 && !state.ended) {
        applyPriority(state);
    }
}

bool waitWorkerThread(WorkerThread& record, int32_t milliseconds) {
    if (record.thread == nullptr) {
        return true;
    }
    WorkerThreadState& state = *record.thread;
    std::unique_lock guard(state.mutex);
    if (milliseconds < 0) {
        state.endedSignal.wait(guard, [&state] { return state.ended; });
        return true;
    }
    return state.endedSignal.wait_for(guard, std::chrono::milliseconds(milliseconds),
                                      [&state] { return state.ended; });
}

bool isWorkerThreadRunning(const WorkerThread& record) {
    if (record.thread == nullptr) {
        return false;
    }
    std::lock_guard guard(record.thread->mutex);
    return !record.thread->ended;
}

// ---------------------------------------------------------------------------
// Clocks
// ---------------------------------------------------------------------------

namespace {

// Both clocks fit 31 bits so that callers can subtract readings in signed
// 32-bit arithmetic; past about 24.8 days they wrap.
constexpr int64_t kClockMask = 0x7FFFFFFF;

}  // namespace

int32_t clockCentiseconds() {
    return static_cast<int32_t>((steadyMillisecondsSinceStart() / 10) & kClockMask);
}

int32_t clockMilliseconds() { return static_cast<int32_t>(steadyMillisecondsSinceStart() & kClockMask); }

int64_t currentCalendarTime() { return calendarSeconds(); }

// ---------------------------------------------------------------------------
// System facts
// ---------------------------------------------------------------------------

int32_t gLogicalProcessorCount = 1;
int32_t gProcessorCoreCount = 1;
int32_t gProcessorMhz = 2500;
int32_t gTotalRamMb = 0;
bool gHasAvx = false;

int32_t countProcessors() {
    const ProcessorFacts facts = queryProcessorFacts();
    gLogicalProcessorCount = std::max(facts.logicalCount, 1);
    gProcessorCoreCount = std::max(facts.coreCount, 1);
    gProcessorMhz = facts.mhz;
    return gProcessorCoreCount;
}

int32_t totalRamMegabytes() {
    const uint64_t megabytes = queryTotalMemoryBytes() >> 20;
    gTotalRamMb = static_cast<int32_t>(std::min<uint64_t>(megabytes, INT32_MAX));
    return gTotalRamMb;
}

bool hasAvx() {
    gHasAvx = queryAvxSupport();
    return gHasAvx;
}

namespace {

// The few CUDA driver and run-time entry points we call, as their C headers
// declare them (CUresult and cudaError_t are ints, 0 = success; CUdevice is
// the device ordinal).
using CuInit = int (*)(unsigned int flags);
using CuDeviceGetCount = int (*)(int* count);
using CuDeviceComputeCapability = int (*)(int* major, int* minor, int device);
using CuDeviceTotalMem = int (*)(size_t* bytes, int device);
using CudaRuntimeGetVersion = int (*)(int* version);

// A library opened with dlopen, closed when it goes out of scope.
class SharedLibrary {
public:
    explicit SharedLibrary(const char* name) : mHandle(::dlopen(name, RTLD_NOW | RTLD_LOCAL)) {}
    ~SharedLibrary() {
        if (mHandle != nullptr) {
            ::dlclose(mHandle);
        }
    }
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    bool loaded() const { return mHandle != nullptr; }
    template <typename Function>
    Function find(const char* symbol) const {
        return mHandle != nullptr ? reinterpret_cast<Function>(::dlsym(mHandle, symbol)) : nullptr;
    }

private:
    void* mHandle;
};

int32_t cudaRuntimeVersion() {
    const SharedLibrary runtime("libcudart.so");
    const auto getVersion = runtime.find<CudaRuntimeGetVersion>("cudaRuntimeGetVersion");
    int version = 0;
    if (getVersion == nullptr || getVersion(&version) != 0) {
        return 0;
    }
    return version;
}

}  // namespace

bool queryCuda(uint64_t* memoryMbOut, int32_t* majorOut, int32_t* minorOut, int32_t* runtimeVersionOut,
               const char16_t* environmentName) {
    // The run time is found by the loader's own search under its standard
    // name. A folder named by an environment variable is never used to pick a
    // library to load, so the variable's name is accepted and ignored.
    (void)environmentName;

    const SharedLibrary driver("libcuda.so.1");
    if (!driver.loaded()) {
        if (memoryMbOut != nullptr) {
            *memoryMbOut = 0;
        }
        return false;
    }

    int bestMajor = 0;
    int bestMinor = 0;
    size_t largestBytes = 0;
    const auto init = driver.find<CuInit>("cuInit");
    const auto getCount = driver.find<CuDeviceGetCount>("cuDeviceGetCount");
    const auto getCapability = driver.find<CuDeviceComputeCapability>("cuDeviceComputeCapability");
    const auto getTotalMemory = driver.find<CuDeviceTotalMem>("cuDeviceTotalMem_v2");
    int deviceCount = 0;
    if (init != nullptr && getCount != nullptr && getCapability != nullptr && getTotalMemory != nullptr &&
        init(0) == 0 && getCount(&deviceCount) == 0) {
        for (int device = 0; device < deviceCount; ++device) {
            size_t bytes = 0;
            if (getTotalMemory(&bytes, device) == 0) {
                largestBytes = std::max(largestBytes, bytes);
            }
            int major = 0;
            int minor = 0;
            if (getCapability(&major, &minor, device) == 0 &&
                (major > bestMajor || (major == bestMajor && minor > bestMinor))) {
                bestMajor = major;
                bestMinor = minor;
            }
        }
    }

    const int32_t runtimeVersion = cudaRuntimeVersion();
    if (memoryMbOut != nullptr) {
        *memoryMbOut = bestMajor > 0 ? static_cast<uint64_t>(largestBytes) >> 20 : 0;
    }
    if (majorOut != nullptr) {
        *majorOut = bestMajor;
    }
    if (minorOut != nullptr) {
        *minorOut = bestMinor;
    }
    if (runtimeVersionOut != nullptr) {
        *runtimeVersionOut = runtimeVersion;
    }
    return bestMajor > 0;
}

// ---------------------------------------------------------------------------
// Small helpers
// ---------------------------------------------------------------------------

void printToStdout(const char16_t* format, ...) {
    // Longer output is cut; formatWideV always terminates.
    constexpr size_t kMaxUnits = 4096;
    char16_t buffer[kMaxUnits];
    va_list args;
    va_start(args, format);
    formatWideV(buffer, kMaxUnits, format, args);
    va_end(args);
    const std::string text = utf16ToUtf8(buffer);
    std::fwrite(text.data(), 1, text.size(), stdout);
}

bool isWindowsXpOrLater() { return true; }

int32_t countBits64(uint64_t mask) { return std::popcount(mask); }

void logHook(const char*, const char*) {}

int32_t floatToFixed16(float value) {
    // Values outside the 16.16 range saturate instead of overflowing the
    // conversion; NaN gives 0.
    const double scaled = static_cast<double>(value) * 65536.0 + 0.5;
    int32_t fixed = 0;
    if (scaled >= static_cast<double>(INT32_MAX)) {
        fixed = INT32_MAX;
    } else if (scaled <= static_cast<double>(INT32_MIN)) {
        fixed = INT32_MIN;
    } else if (!std::isnan(scaled)) {
        fixed = static_cast<int32_t>(scaled);
    }
    const auto bits = static_cast<uint32_t>(fixed);
    return static_cast<int32_t>((bits << 16) | (bits >> 16));
}

float fixed16ToFloat(uint32_t value) {
    const auto fraction = static_cast<float>(value >> 16) / 65536.0f;
    const auto whole = static_cast<int16_t>(value & 0xFFFF);
    return fraction + static_cast<float>(whole);
}

int32_t bitmapRowBytes(int32_t width, int32_t bitsPerPixel) {
    int32_t bytes = 0;
    switch (bitsPerPixel) {
    case 1: bytes = (width + 7) / 8; break;
    case 4: bytes = 4 * ((width + 7) / 8); break;
    case 8: bytes = width; break;
    case 24: bytes = 3 * width; break;
    default: return 0;
    }
    // Rows of a device-independent bitmap are padded to 32 bits.
    return (bytes + 3) & ~3;
}

double gCosTable[12][48];
double gSinTable[12][48];
bool gCosSinTablesBuilt = false;

void buildCosSinTables() {
    constexpr int kRows = 12;
    for (int row = 0; row < kRows; ++row) {
        const int n = 4 * (row + 1);
        for (int i = 1; i <= n; ++i) {
            const double angle = 2.0 * std::numbers::pi * i / n;
            gCosTable[row][i - 1] = std::cos(angle);
            gSinTable[row][i - 1] = std::sin(angle);
        }
    }
    gCosSinTablesBuilt = true;
}

double gDirectionTables[8][516];
bool gDirectionTablesBuilt = false;

void buildDirectionTables() {
    constexpr int kSteps = 512;
    constexpr double kHalfPi = std::numbers::pi / 2.0;
    for (int j = 0; j <= kSteps; ++j) {
        const double b = static_cast<double>(j) / kSteps;
        const double u = std::atan2(1.0, b);
        const double v = std::atan2(b, 1.0);
        const double angles[4] = {kHalfPi - u, kHalfPi + u, kHalfPi - v, kHalfPi + v};
        for (int k = 0; k < 4; ++k) {
            gDirectionTables[k][j] = std::cos(angles[k]);
            gDirectionTables[4 + k][j] = std::sin(angles[k]);
        }
    }
    gDirectionTablesBuilt = true;
}
