// Worker threads, the main-thread test, clocks and system queries.
#include "utils/utils.h"

#include <mutex>
#include <thread>

namespace {

std::once_flag gMainThreadOnce;
std::thread::id gMainThreadId;

}  // namespace

bool isMainThread() {
    std::call_once(gMainThreadOnce, [] { gMainThreadId = std::this_thread::get_id(); });
    return std::this_thread::get_id() == gMainThreadId;
}
