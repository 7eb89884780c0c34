// Native-width members over the Linux calls (see os_calls.h).

#include "utils/os_calls.h"

#include <dlfcn.h>
#include <unistd.h>

#include <string>

#include "platform/platform.h"
#include "utils/utils.h"

namespace {

std::string narrow(const char16_t* text) {
    size_t n = 0;
    while (text[n] != 0) {
        ++n;
    }
    return utf16ToUtf8(std::u16string_view(text, n));
}

}  // namespace

int32_t osRemoveDirectory(const char16_t* path) {
    if (path == nullptr || path[0] == 0) {
        return 1;
    }
    return ::rmdir(narrow(path).c_str()) == 0 ? 0 : 1;
}

void* osLoadLibrary(const char16_t* path) {
    if (path == nullptr || path[0] != u'/') {
        return nullptr;
    }
    return ::dlopen(narrow(path).c_str(), RTLD_NOW | RTLD_LOCAL);
}

void osOutputDebugString(const char16_t* text) {
    if (text != nullptr) {
        gDebugStream << narrow(text);
    }
    gDebugStream.flush();
}
