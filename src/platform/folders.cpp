// Where the program's folders are on Linux: the executable's folder, the XDG
// data, configuration and documents folders, all rooted in VANTREL_HOME when
// that is set.
#include "platform/platform.h"

#include <cstdio>

#include <cstdlib>
#include <fstream>
#include <mutex>

#include <limits.h>
#include <pwd.h>
#include <unistd.h>

namespace {

// Works out four folders once and hands out copies of them under one lock. The getters for the
// program, data, configuration and documents folders take gFolderMutex and call learnFolders,
// which takes no lock itself and returns at once when the flag is set. resetPlatformFolders clears
// only that flag, so the next getter reads the environment again. dataHomeOfEnvironment and
// platformTempFolder work without the stored strings.
std::mutex gFolderMutex;
bool gFoldersKnown = false;
std::string gProgram;
std::string gData;
std::string gConfig;
std::string gDocuments;

// An unset variable and an empty one look the same to the callers.
std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

// Tries HOME, then the user database, then /tmp, so the result is never empty.
std::string homeFolder() {
    std::string home = environment("HOME");
    if (home.empty()) {
        if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr) {
            home = entry->pw_dir;
        }
    }
    return home.empty() ? std::string("/tmp") : home;
}

std::string withoutTrailingSlash(std::string path) {
    // Stops at one character, so that / itself survives.
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

// XDG_DOCUMENTS_DIR from the environment, else from user-dirs.dirs
// (XDG_DOCUMENTS_DIR="$HOME/Documents"), else ~/Documents.
std::string xdgDocuments(const std::string& config, const std::string& home) {
    std::string fromEnvironment = environment("XDG_DOCUMENTS_DIR");
    // A relative value is passed over and the file is tried next.
    if (!fromEnvironment.empty() && fromEnvironment[0] == '/') {
        return withoutTrailingSlash(fromEnvironment);
    }
    std::ifstream dirs(config + "/user-dirs.dirs");
    std::string line;
    const std::string key = "XDG_DOCUMENTS_DIR=";
    while (std::getline(dirs, line)) {
        if (line.rfind(key, 0) != 0) {
            continue;
        }
        std::string value = line.substr(key.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        // With the home /home/u, $HOME/Docs becomes /home/u/Docs.
        if (value.rfind("$HOME", 0) == 0) {
            value = home + value.substr(5);
        }
        if (!value.empty() && value[0] == '/') {
            return withoutTrailingSlash(value);
        }
    }
    return home + "/Documents";
}

void learnFolders() {
    if (gFoldersKnown) {
        return;
    }
    char exe[PATH_MAX];
    // readlink writes no terminator, so the string is built from the returned length.
    const ssize_t length = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (length > 0) {
        std::string path(exe, static_cast<size_t>(length));
        // The last slash stays: /opt/app/prog gives /opt/app/. The fallbacks below end in a slash
        // too, so a file name can be appended directly.
        gProgram = path.substr(0, path.rfind('/') + 1);
    } else {
        char cwd[PATH_MAX];
        gProgram = ::getcwd(cwd, sizeof cwd) != nullptr ? std::string(cwd) + "/" : std::string("./");
    }

    const std::string root = withoutTrailingSlash(environment("VANTREL_HOME"));
    const std::string home = homeFolder();
    // A set root replaces the XDG variables and user-dirs.dirs altogether.
    if (!root.empty()) {
        gData = root + "/share";
        gConfig = root + "/config";
        gDocuments = root + "/Documents";
    } else {
        const std::string data = environment("XDG_DATA_HOME");
        const std::string config = environment("XDG_CONFIG_HOME");
        // The XDG rules allow only absolute paths here, so a relative value counts as unset.
        gData = !data.empty() && data[0] == '/' ? withoutTrailingSlash(data) : home + "/.local/share";
        gConfig = !config.empty() && config[0] == '/' ? withoutTrailingSlash(config) : home + "/.config";
        // Needs gConfig to be set already, because user-dirs.dirs is looked up inside it.
        gDocuments = xdgDocuments(gConfig, home);
    }
    gFoldersKnown = true;
}

}  // namespace

std::string platformProgramFolder() {
    std::lock_guard lock(gFolderMutex);
    learnFolders();
    return gProgram;
}

std::string platformDataHome() {
    std::lock_guard lock(gFolderMutex);
    learnFolders();
    return gData;
}

// Follows the same order as learnFolders: VANTREL_HOME, an absolute XDG_DATA_HOME, then the home
// folder. A change to one must be made in the other, or they would disagree about the same
// environment.
std::string dataHomeOfEnvironment(const std::vector<std::string>& variables) {
    const auto value = [&variables](const char* name) {
        // The = belongs to the prefix, so HOME does not match HOMEPAGE=x. The first match wins.
        const std::string prefix = std::string(name) + "=";
        for (const std::string& variable : variables) {
            if (variable.compare(0, prefix.size(), prefix) == 0) {
                return variable.substr(prefix.size());
            }
        }
        return std::string();
    };
    const std::string root = withoutTrailingSlash(value("VANTREL_HOME"));
    if (!root.empty()) {
        return root + "/share";
    }
    const std::string data = value("XDG_DATA_HOME");
    if (!data.empty() && data[0] == '/') {
        return withoutTrailingSlash(data);
    }
    std::string home = value("HOME");
    if (home.empty()) {
        // Falls back to the home of the calling process, not of the one the variables came from.
        home = homeFolder();
    }
    return home + "/.local/share";
}

// The kernel shows the environment the process was started with; changes it made later with setenv
// do not appear.
std::optional<std::string> dataHomeOfProcess(int processId) {
    std::FILE* file = std::fopen(("/proc/" + std::to_string(processId) + "/environ").c_str(), "rb");
    if (file == nullptr) {
        return std::nullopt;   // another user's process, or gone
    }
    // One empty entry at the start makes back() valid for the first byte. Each zero byte opens the
    // next entry, so a closing zero leaves an empty one, which matches no name.
    std::vector<std::string> variables(1);
    // The environment is bounded by the kernel's argument limits; read it whole.
    for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) {
        if (c == 0) {
            variables.emplace_back();
        } else {
            variables.back() += static_cast<char>(c);
        }
    }
    std::fclose(file);
    return dataHomeOfEnvironment(variables);
}

std::string platformConfigHome() {
    std::lock_guard lock(gFolderMutex);
    learnFolders();
    return gConfig;
}

std::string platformDocumentsFolder() {
    std::lock_guard lock(gFolderMutex);
    learnFolders();
    return gDocuments;
}

// Read afresh on each call and not affected by VANTREL_HOME; an unset or relative TMPDIR gives
// /tmp.
std::string platformTempFolder() {
    std::string tmp = withoutTrailingSlash(environment("TMPDIR"));
    return !tmp.empty() && tmp[0] == '/' ? tmp : std::string("/tmp");
}

void resetPlatformFolders() {
    std::lock_guard lock(gFolderMutex);
    gFoldersKnown = false;
}
