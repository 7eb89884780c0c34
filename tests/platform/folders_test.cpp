// Where the platform puts the program's folders: VANTREL_HOME first, then the
// XDG variables and the user-dirs file, then the home folder.
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "test_support.h"

namespace {

// Sets environment variables for one test and puts the old values back (and
// makes the platform read them again) when it ends.
class ScopedEnvironment {
public:
    ~ScopedEnvironment() {
        for (const auto& [name, value] : mSaved) {
            // No value means the variable was not set before, which is not the same as set to an
            // empty string, so it is removed instead.
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
        // Comes after the loop, so the next lookup sees the old values together and not a mix.
        resetPlatformFolders();
    }
    void set(const std::string& name, const std::optional<std::string>& value) {
        // Only the first change of a name saves its value. Setting it to "a" and then "b" would
        // otherwise save "a" and restore that instead of what was there before the test.
        if (mSaved.find(name) == mSaved.end()) {
            const char* old = std::getenv(name.c_str());
            // Copied into a string at once, because the setenv below may make the pointer from
            // getenv invalid.
            mSaved[name] = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
        // Folders worked out from the earlier values must be dropped after each change, or a test
        // would read stale paths.
        resetPlatformFolders();
    }

private:
    std::map<std::string, std::optional<std::string>> mSaved;
};

}  // namespace

TEST(Folders, VantrelHomeRootsDataConfigurationAndDocuments) {
    TempDir root;
    struct Case {
        const char* name;
        std::string home;
    };
    // Both spellings must give the same folders: "//" at the end is dropped before "/share" is
    // added.
    const Case kCases[] = {{"plain", root.path()}, {"trailing slashes", root.path() + "//"}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Lives inside the loop, so each case starts from the program's own environment and the
        // last one is undone before the check after the loop.
        ScopedEnvironment environment;
        environment.set("VANTREL_HOME", c.home);
        // Set to a different place to show that VANTREL_HOME outranks it.
        environment.set("XDG_DATA_HOME", "/elsewhere/data");
        EXPECT_EQ(platformDataHome(), root.path() + "/share");
        EXPECT_EQ(platformConfigHome(), root.path() + "/config");
        EXPECT_EQ(platformDocumentsFolder(), root.path() + "/Documents");
    }
    // The test program's own home is back once the scope ended.
    EXPECT_EQ(platformDataHome(), testHome() + "/share");
}

TEST(Folders, WithoutVantrelHomeTheXdgVariablesDecide) {
    TempDir home;
    struct Case {
        const char* name;
        std::optional<std::string> dataHome;
        std::optional<std::string> configHome;
        std::string expectedData;
        std::string expectedConfig;
    };
    // A trailing slash is dropped, so "/xdg/data/" gives "/xdg/data". A relative value counts as
    // unset: "data" falls back to .local/share under the home folder.
    const Case kCases[] = {
        {"both set", "/xdg/data/", "/xdg/config", "/xdg/data", "/xdg/config"},
        {"unset", std::nullopt, std::nullopt, home.path() + "/.local/share", home.path() + "/.config"},
        {"relative values are ignored", "data", "config", home.path() + "/.local/share",
         home.path() + "/.config"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ScopedEnvironment environment;
        // Must be cleared, since it would otherwise decide both folders before the XDG variables
        // are looked at.
        environment.set("VANTREL_HOME", std::nullopt);
        environment.set("HOME", home.path());
        environment.set("XDG_DATA_HOME", c.dataHome);
        environment.set("XDG_CONFIG_HOME", c.configHome);
        environment.set("XDG_DOCUMENTS_DIR", std::nullopt);
        EXPECT_EQ(platformDataHome(), c.expectedData);
        EXPECT_EQ(platformConfigHome(), c.expectedConfig);
    }
}

TEST(Folders, DocumentsComeFromTheEnvironmentThenUserDirsThenHome) {
    TempDir home;
    const std::string config = home.path() + "/config";
    std::filesystem::create_directories(config);
    struct Case {
        const char* name;
        std::optional<std::string> variable;
        std::optional<std::string> userDirsLine;
        std::string expected;
    };
    // An absolute variable is taken without its trailing slash. In the user-dirs file $HOME is
    // expanded and an absolute path is kept, while the relative "docs" is passed over and
    // Documents under the home folder is used.
    const Case kCases[] = {
        {"variable", "/media/docs/", std::nullopt, "/media/docs"},
        {"user-dirs with $HOME", std::nullopt, "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"",
         home.path() + "/Dokumente"},
        {"user-dirs absolute", std::nullopt, "XDG_DOCUMENTS_DIR=\"/srv/docs\"", "/srv/docs"},
        {"user-dirs relative is ignored", std::nullopt, "XDG_DOCUMENTS_DIR=\"docs\"",
         home.path() + "/Documents"},
        {"nothing", std::nullopt, std::nullopt, home.path() + "/Documents"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The folder is shared by the cases, so the file left by the one before has to go;
        // otherwise "nothing" would still find a documents line. Removing a missing file is no
        // error.
        std::filesystem::remove(config + "/user-dirs.dirs");
        if (c.userDirsLine) {
            // The comment and the desktop line come first, so the reader must pass over lines that
            // do not name the documents folder.
            const std::string text = "# written by the test\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n" +
                                     *c.userDirsLine + "\n";
            writeFileBytes(config + "/user-dirs.dirs", std::vector<uint8_t>(text.begin(), text.end()));
        }
        // Created after the file is written: each set() resets the folders, so the lookup below
        // reads this case's file.
        ScopedEnvironment environment;
        environment.set("VANTREL_HOME", std::nullopt);
        environment.set("HOME", home.path());
        // The user-dirs file is looked for in this folder.
        environment.set("XDG_CONFIG_HOME", config);
        environment.set("XDG_DOCUMENTS_DIR", c.variable);
        EXPECT_EQ(platformDocumentsFolder(), c.expected);
    }
}

TEST(Folders, ProgramFolderIsTheExecutablesFolder) {
    const std::string folder = platformProgramFolder();
    ASSERT_FALSE(folder.empty());
    // This folder ends in a slash, unlike the others tested here.
    EXPECT_EQ(folder.back(), '/');
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe");
    // parent_path() leaves out the final slash, so it is added back for the comparison.
    EXPECT_EQ(folder, exe.parent_path().string() + "/");
}

TEST(Folders, TempFolderFollowsTmpdir) {
    struct Case {
        const char* name;
        std::optional<std::string> tmpdir;
        std::string expected;
    };
    // A trailing slash is dropped, and a relative value is treated like an unset one: "scratch"
    // gives /tmp.
    const Case kCases[] = {
        {"set", "/var/tmp/zelt/", "/var/tmp/zelt"},
        {"unset", std::nullopt, "/tmp"},
        {"relative", "scratch", "/tmp"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ScopedEnvironment environment;
        environment.set("TMPDIR", c.tmpdir);
        EXPECT_EQ(platformTempFolder(), c.expected);
    }
}

TEST(Folders, AnotherProcesssDataHomeFollowsItsEnvironment) {
    struct Case {
        std::vector<std::string> environment;
        const char* dataHome;
    };
    // The variables come as NAME=value strings, so this program's own environment is left alone.
    // The order is the same as for our own folders: VANTREL_HOME "/tmp/h/" gives "/tmp/h/share",
    // then an absolute XDG_DATA_HOME is used without its slash, and a relative one falls back to
    // HOME.
    const Case kCases[] = {
        {{"HOME=/home/a", "VANTREL_HOME=/tmp/h/"}, "/tmp/h/share"},
        {{"HOME=/home/a", "XDG_DATA_HOME=/data/"}, "/data"},
        {{"HOME=/home/a", "XDG_DATA_HOME=relative"}, "/home/a/.local/share"},
        {{"HOME=/home/b"}, "/home/b/.local/share"},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(dataHomeOfEnvironment(c.environment), c.dataHome);
    }
    // A process that is not there has none.
    EXPECT_FALSE(dataHomeOfProcess(-1).has_value());
}
