// Libraries opened on first use: dlopen by soname, kept open, symbols by
// dlsym. Owns the table of opened libraries.
#include "platform/shared_library.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <unordered_map>

#include <dlfcn.h>

namespace {

// Opens shared libraries when one of their functions is first wanted and looks the functions up by
// name. For each name resolveLibraryFunctions tries the libraries in the order given, through
// openLibrary, which keeps every outcome in one locked table for the rest of the run.
struct OpenedLibraries {
    std::mutex mutex;
    std::unordered_map<std::string, void*> handles;   // null: could not be opened
};

OpenedLibraries& openedLibraries() {
    static OpenedLibraries libraries;
    return libraries;
}

// The lock is held across dlopen, so two threads cannot both open a library. A failure is stored
// as null: it is reported once and not tried again.
void* openLibrary(const char* soname) {
    OpenedLibraries& opened = openedLibraries();
    const std::lock_guard<std::mutex> lock(opened.mutex);
    const auto found = opened.handles.find(soname);
    if (found != opened.handles.end()) {
        return found->second;
    }
    void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* error = ::dlerror();
        std::fprintf(stderr, "zelt: %s could not be loaded: %s\n", soname, error != nullptr ? error : "");
    }
    opened.handles.emplace(soname, handle);
    return handle;
}

}  // namespace

bool resolveLibraryFunctions(std::initializer_list<const char*> libraries, const char* const* names,
                             void** functions, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        functions[i] = nullptr;
        for (const char* soname : libraries) {
            void* handle = openLibrary(soname);
            if (handle != nullptr && (functions[i] = ::dlsym(handle, names[i])) != nullptr) {
                break;
            }
        }
        if (functions[i] == nullptr) {
            std::fprintf(stderr, "zelt: no library offers %s\n", names[i]);
            // Clears what was already found: if the third of five names is missing, the first two
            // become null again.
            std::fill(functions, functions + count, nullptr);
            return false;
        }
    }
    return true;
}
