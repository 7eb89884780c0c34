// The studio hand-over against a stand-in studio of ours at an install
// location named in the test's machine hive.
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform/sdl/x11_process_window.h"
#include "separation/synthv.h"
#include "test_support.h"

// Xlib last: its macros would otherwise reach gtest's headers.
#include <X11/Xlib.h>

namespace {

namespace fs = std::filesystem;

// The path ends in a separator, so setInstallLocation can append an edition's key name directly.
constexpr char16_t kUninstall[] = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

// Stores the location exactly as given, so the caller decides whether it ends in a slash. A failed
// ASSERT in here leaves only this helper; the calling test runs on.
void setInstallLocation(const char16_t* edition, const std::string& location) {
    RegistryKey key = 0;
    ASSERT_EQ(registryCreateKey(RegistryHive::LocalMachine, 0, std::u16string(kUninstall) + edition,
                                RegistryAccess::ReadWrite, &key, nullptr),
              kRegistryOk);
    RegistryValue value;
    value.text = utf8ToUtf16(location);
    ASSERT_EQ(registrySetValue(key, u"InstallLocation", value), kRegistryOk);
    (void)registryCloseKey(key);
}

std::string readText(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Waits (bounded, generously) for a condition the stand-in brings about.
template <typename Condition>
bool eventually(Condition condition) {
    // 3000 tries with a 10 ms pause give about 30 seconds, plus the time the condition itself
    // takes.
    for (int i = 0; i < 3000; ++i) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

class SynthVStudioLink : public ::testing::Test {
protected:
    void SetUp() override {
        freshUiHost();
        resetRegistry();
        std::error_code ignored;
        // Keys left in the hive's file by an earlier test would otherwise supply an install
        // location here.
        fs::remove(registryFilePath(RegistryHive::LocalMachine), ignored);
        resetSynthVState();
        // The process id keeps test processes that run side by side in separate folders; within
        // one process TearDown removes the folder before the next test makes it again.
        folder = testHome() + "/studio-" + std::to_string(::getpid());
        // Only the folders are made here. A test that needs a program to start must also call
        // installPeer.
        fs::create_directories(folder + "/Pro");
        fs::create_directories(folder + "/Basic");
        log = folder + "/arguments.txt";
        ::setenv("SYNTHV_FAKE_LOG", log.c_str(), 1);
        ::setenv("SYNTHV_FAKE_SECONDS", "0", 1);
    }
    void TearDown() override {
        // Only the processes a test has stored in started are signalled, so a test that leaves a
        // peer running must record its pid.
        for (int32_t pid : started) {
            ::kill(pid, SIGTERM);
        }
        resetSynthVState();
        resetRegistry();
        std::error_code ignored;
        fs::remove(registryFilePath(RegistryHive::LocalMachine), ignored);
        fs::remove_all(folder, ignored);
        ::unsetenv("SYNTHV_FAKE_LOG");
        ::unsetenv("SYNTHV_FAKE_SECONDS");
    }
    // The folder is joined as it stands and must end in a slash: "/Pro/" gives
    // "/Pro/synthv-studio". The window test later finds the process by this file name.
    void installPeer(const std::string& where) {
        fs::copy_file(SYNTHV_FAKE_STUDIO, where + "synthv-studio", fs::copy_options::overwrite_existing);
    }
    std::string folder;
    std::string log;
    std::vector<int32_t> started;
};

}  // namespace

TEST_F(SynthVStudioLink, NothingInstalledIsRefusedQuietly) {
    HeadlessUiHost& host = freshUiHost();
    EXPECT_FALSE(findSynthVStudio());
    EXPECT_FALSE(openInSynthVStudio(u"/tmp/x.svp"));
    // With no install location both calls report the refusal through their return value alone,
    // without a message box.
    EXPECT_TRUE(host.boxes().empty());
}

TEST_F(SynthVStudioLink, TheProEditionWinsAndTheLookUpRunsOnce) {
    // Basic is registered first, so the Pro result cannot come from the order in which the keys
    // were made.
    setInstallLocation(u"SynthesizerVStudioBasic_is1", folder + "/Basic/");
    setInstallLocation(u"SynthesizerVStudioPro_is1", folder + "/Pro/");
    ASSERT_TRUE(findSynthVStudio());
    EXPECT_EQ(utf16ToUtf8(synthVStudioProgramPath()), folder + "/Pro/synthv-studio");
    // A second export reads no registry value.
    setInstallLocation(u"SynthesizerVStudioPro_is1", folder + "/Other/");
    // The registry now names /Other/, but the path found first must stay in use.
    ASSERT_TRUE(findSynthVStudio());
    EXPECT_EQ(utf16ToUtf8(synthVStudioProgramPath()), folder + "/Pro/synthv-studio");
}

TEST_F(SynthVStudioLink, ALocationWithoutSeparatorIsJoinedAsItIs) {
    setInstallLocation(u"SynthesizerVStudioBasic_is1", folder + "/Basic");
    ASSERT_TRUE(findSynthVStudio());
    // "/Basic" and "synthv-studio" are joined without a separator. No program was copied there, so
    // the look-up succeeds on the registry value alone.
    EXPECT_EQ(utf16ToUtf8(synthVStudioProgramPath()), folder + "/Basicsynthv-studio");
}

TEST_F(SynthVStudioLink, ThePeerGetsThePathAsOneArgument) {
    installPeer(folder + "/Pro/");
    setInstallLocation(u"SynthesizerVStudioPro_is1", folder + "/Pro/");
    // A path a shell would split or expand stays one argument.
    const std::string project = folder + "/my song; $(echo no) 'x'.svp";
    EXPECT_TRUE(openInSynthVStudio(utf8ToUtf16(project).c_str()));
    ASSERT_TRUE(eventually([&] { return readText(log).find("\n\n") != std::string::npos; }));
    // One argument per line: the whole path first, then the switch. A shell would have split the
    // path at its spaces and replaced $(echo no).
    EXPECT_EQ(readText(log), project + "\n--current-session\n\n");
}

TEST_F(SynthVStudioLink, ThePeersWindowTakesTheFocus) {
    if (std::getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "needs an X server (xvfb-run)";
    }
    Display* display = XOpenDisplay(nullptr);
    // DISPLAY can be set while no server answers, so the connection is checked as well.
    if (display == nullptr) {
        GTEST_SKIP() << "no X server";
    }
    installPeer(folder + "/Pro/");
    setInstallLocation(u"SynthesizerVStudioPro_is1", folder + "/Pro/");
    gSynthVHooks.raiseWindowOfProcess = raiseWindowOfProcess;
    ::setenv("SYNTHV_FAKE_SECONDS", "60", 1);
    EXPECT_TRUE(openInSynthVStudio(u"/tmp/first.svp"));
    std::vector<int32_t> peers;
    // The process can exist before its window does, so both are awaited. The empty check must come
    // before peers.front().
    ASSERT_TRUE(eventually([&] {
        peers.clear();
        return findProcessesByName("synthv-studio", &peers) && !peers.empty() &&
               topWindowOfProcess(peers.front()) != 0;
    }));
    // Stored at once, so TearDown ends the peers even if a later ASSERT leaves the test.
    started = peers;
    // Another window takes the focus first; the next hand-over brings the studio back.
    const Window other = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 50, 50, 0, 0, 0);
    XMapWindow(display, other);
    XSync(display, False);
    // Setting the focus to a window that is not viewable is an X error, and Xlib's default handler
    // ends the program on it.
    ASSERT_TRUE(eventually([&] {
        XWindowAttributes a{};
        return XGetWindowAttributes(display, other, &a) != 0 && a.map_state == IsViewable;
    }));
    XSetInputFocus(display, other, RevertToParent, CurrentTime);
    // Waits until the server has handled the focus request, so the second hand-over starts with
    // the other window in front.
    XSync(display, False);
    EXPECT_TRUE(openInSynthVStudio(u"/tmp/second.svp"));
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    EXPECT_EQ(focus, topWindowOfProcess(peers.front()));
    // The second hand-over may have started another process, so the list for TearDown is taken
    // anew.
    peers.clear();
    (void)findProcessesByName("synthv-studio", &peers);
    started = peers;
    XDestroyWindow(display, other);
    XCloseDisplay(display);
}
