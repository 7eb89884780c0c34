// The hand-over to Synthesizer V Studio: the program found through the
// install location its uninstall key records, started with the project path
// as one argument, and its window brought to the front.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "separation/synthv.h"
#include "utils/utils.h"

SynthVHooks gSynthVHooks;

namespace {

constexpr char16_t kUninstallKey[] = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr char16_t kProKey[] = u"SynthesizerVStudioPro_is1";
constexpr char16_t kBasicKey[] = u"SynthesizerVStudioBasic_is1";
// Appended to the install location without a separator, so the location must end in a slash:
// "/opt/synthv/" gives "/opt/synthv/synthv-studio".
constexpr char16_t kProgramName[] = u"synthv-studio";
// The install location as the registry buffer holds it: 129 characters.
constexpr size_t kMaxInstallLocation = 129;

// Set once a lookup has been tried, whatever its result. At most one of the two paths is then
// filled.
bool gSynthVStudioChecked = false;
std::u16string gSynthVStudioProPath;
std::u16string gSynthVStudioBasicPath;

std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The base name of a process's executable; its command name when the link
// cannot be read.
std::string processBaseName(const std::string& pid) {
    char target[4096];
    const std::string exe = "/proc/" + pid + "/exe";
    // readlink writes no terminator, so the string is built from the returned length.
    const ssize_t length = readlink(exe.c_str(), target, sizeof target - 1);
    if (length > 0) {
        std::string path(target, static_cast<size_t>(length));
        // Linux adds this suffix to the link when the running executable has been removed or
        // replaced on disk. Without stripping it, such a process would not match by name.
        const std::string deleted = " (deleted)";
        if (path.size() > deleted.size() && path.ends_with(deleted)) {
            path.resize(path.size() - deleted.size());
        }
        const size_t slash = path.rfind('/');
        return slash == std::string::npos ? path : path.substr(slash + 1);
    }
    // The kernel cuts this name to 15 characters, so a longer program name would not match here.
    // "synthv-studio" has 13 and fits.
    FILE* comm = std::fopen(("/proc/" + pid + "/comm").c_str(), "r");
    if (comm == nullptr) {
        return "<unknown>";
    }
    char name[64] = {};
    const bool read = std::fgets(name, sizeof name, comm) != nullptr;
    std::fclose(comm);
    std::string text = read ? name : "<unknown>";
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

}  // namespace

// Appends the ids of processes whose whole base name matches, ignoring case, then sorts the vector
// in ascending order, including ids it already held. False means only that /proc could not be
// opened; finding no process is still true.
bool findProcessesByName(const std::string& name, std::vector<int32_t>* out) {
    DIR* proc = opendir("/proc");
    if (proc == nullptr) {
        return false;
    }
    const std::string wanted = lowerCase(name);
    while (const dirent* entry = readdir(proc)) {
        const std::string pid = entry->d_name;
        // Entries of /proc made up only of digits are processes; the others are skipped.
        if (pid.empty() || !std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            continue;
        }
        const int32_t id = std::atoi(pid.c_str());
        if (id != 0 && lowerCase(processBaseName(pid)) == wanted) {
            out->push_back(id);
        }
    }
    closedir(proc);
    std::sort(out->begin(), out->end());
    return true;
}

// Searches the registry once and answers later calls from the stored paths. A failed search is
// remembered too, so a program installed afterwards is noticed only after resetSynthVStudioLookup.
bool findSynthVStudio() {
    if (gSynthVStudioChecked) {
        return !gSynthVStudioProPath.empty() || !gSynthVStudioBasicPath.empty();
    }
    gSynthVStudioChecked = true;
    RegistryKey uninstall = 0;
    if (registryOpenKey(RegistryHive::LocalMachine, 0, kUninstallKey, RegistryAccess::Read,
                        &uninstall) != kRegistryOk) {
        return false;
    }
    // The Pro edition wins over the Basic one.
    bool pro = true;
    RegistryKey key = 0;
    // Basic is tried only when the Pro key cannot be opened. A Pro key with an unusable location
    // does not lead to a second attempt with Basic.
    if (registryOpenKey(RegistryHive::LocalMachine, uninstall, kProKey, RegistryAccess::Read, &key) !=
        kRegistryOk) {
        pro = false;
        if (registryOpenKey(RegistryHive::LocalMachine, uninstall, kBasicKey, RegistryAccess::Read,
                            &key) != kRegistryOk) {
            key = 0;
        }
    }
    bool found = false;
    if (key != 0) {
        RegistryValue value;
        // The value must be a plain string and within the length limit; otherwise the program
        // counts as not found.
        if (registryQueryValue(key, u"InstallLocation", &value) == kRegistryOk &&
            value.type == RegistryType::String && value.text.size() <= kMaxInstallLocation) {
            std::u16string path = value.text + kProgramName;
            if (path.size() < static_cast<size_t>(kMaxPath)) {
                (pro ? gSynthVStudioProPath : gSynthVStudioBasicPath) = std::move(path);
                // Only an absolute location: a bare name would be looked up on PATH.
                found = !value.text.empty() && value.text[0] == u'/';
            }
        }
        (void)registryCloseKey(key);
    }
    (void)registryCloseKey(uninstall);
    // The path was stored before its location was checked. Clearing it here keeps the rule that a
    // non-empty path means found, on which the cached answer above relies.
    if (!found) {
        gSynthVStudioProPath.clear();
        gSynthVStudioBasicPath.clear();
    }
    return found;
}

// Gives an empty string when no lookup has succeeded, so findSynthVStudio has to run first.
std::u16string synthVStudioProgramPath() {
    return !gSynthVStudioProPath.empty() ? gSynthVStudioProPath : gSynthVStudioBasicPath;
}

void resetSynthVStudioLookup() {
    gSynthVStudioChecked = false;
    gSynthVStudioProPath.clear();
    gSynthVStudioBasicPath.clear();
}

bool openInSynthVStudio(const char16_t* projectPath) {
    if (!findSynthVStudio()) {
        return false;
    }
    // The path is one argument of its own: no shell sees it.
    const std::string program = utf16ToUtf8(synthVStudioProgramPath());
    if (!spawnDetached(program, {utf16ToUtf8(projectPath), "--current-session"})) {
        return true;
    }
    std::vector<int32_t> processes;
    // Both editions are searched for under the same program name. A failed process listing makes
    // the whole call return false, even though the program has been started by then.
    if (!findProcessesByName(utf16ToUtf8(kProgramName), &processes)) {
        return false;
    }
    // The hook is optional. Ids are tried in ascending order until one reports success, and having
    // no window to raise does not change the result.
    if (gSynthVHooks.raiseWindowOfProcess != nullptr) {
        for (int32_t id : processes) {
            if (gSynthVHooks.raiseWindowOfProcess(id)) {
                break;
            }
        }
    }
    return true;
}
