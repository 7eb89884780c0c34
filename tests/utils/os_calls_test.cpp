// Native-width members over the Linux calls.

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "platform/platform.h"
#include "utils/os_calls.h"
#include "utils/utils.h"

namespace {

TEST(OsCalls, RemoveDirectoryAnswersZeroWhenRemoved) {
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "os_calls_rmdir_\u00e9";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directory(folder);
    const std::u16string wide = utf8ToUtf16(folder.string());
    EXPECT_EQ(osRemoveDirectory(wide.c_str()), 0);
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_EQ(osRemoveDirectory(wide.c_str()), 1);   // gone already
    EXPECT_EQ(osRemoveDirectory(u""), 1);
}

TEST(OsCalls, LoadLibraryTakesAbsolutePathsOnly) {
    Dl_info info{};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&cos), &info), 0);
    const std::string libm = info.dli_fname;
    ASSERT_EQ(libm.front(), '/');
    void* handle = osLoadLibrary(utf8ToUtf16(libm).c_str());
    EXPECT_NE(handle, nullptr);
    if (handle != nullptr) {
        dlclose(handle);
    }
    const std::string bare = libm.substr(libm.rfind('/') + 1);
    EXPECT_EQ(osLoadLibrary(utf8ToUtf16(bare).c_str()), nullptr);
    EXPECT_EQ(osLoadLibrary(u"./libm.so.6"), nullptr);
    EXPECT_EQ(osLoadLibrary(nullptr), nullptr);
}

std::string gSunk;

TEST(OsCalls, OutputDebugStringGoesToTheDebugStream) {
    setDebugStreamSink([](const char* text, size_t length) { gSunk.append(text, length); });
    gDebugStreamEnabled = 1;
    osOutputDebugString(u"trace \u00e9\n");
    gDebugStreamEnabled = 0;
    setDebugStreamSink(nullptr);
    EXPECT_EQ(gSunk, "trace \xc3\xa9\n");
}

}  // namespace
