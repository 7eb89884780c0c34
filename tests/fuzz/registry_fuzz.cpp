// The registry file reader on arbitrary bytes: a damaged file is set aside and
// the hive still answers; a readable one gives its values.
#include "fuzz_support.h"
#include "platform/platform.h"

#include <filesystem>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)fuzzHome();
    resetRegistry();
    const std::string path = registryFilePath(RegistryHive::CurrentUser);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(path).parent_path())) {
        std::filesystem::remove(entry.path());
    }
    const std::string name = std::filesystem::path(path).filename().string();
    (void)writeFuzzInput("config/VanTrel/" + name, data, size);
    RegistryKey key = 0;
    if (registryOpenKey(RegistryHive::CurrentUser, 0, u"SOFTWARE\\VanTrel\\VanTrel\\Kit\\General settings",
                        RegistryAccess::Read, &key) == kRegistryOk) {
        RegistryValue value;
        (void)registryQueryValue(key, u"Output Drag Mode", &value);
        (void)registryCloseKey(key);
    }
    (void)registryTakeLoadProblem(RegistryHive::CurrentUser);
    return 0;
}
