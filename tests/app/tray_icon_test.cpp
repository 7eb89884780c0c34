// The notification-area icon on a private session bus with a test
// StatusNotifierWatcher: one registration per run, an item that answers its
// tooltip; and one line on stderr without a bus or without a watcher.
#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include <systemd/sd-bus.h>

#include "app_test_support.h"
#include "private_bus.h"

namespace {

// org.kde.StatusNotifierWatcher on its own thread, counting registrations.
class TestWatcher {
public:
    // On failure at one of the three steps the constructor returns before the server thread
    // starts, so no call is answered and registrations() stays 0. The destructor calls stop() in
    // that case too.
    TestWatcher() {
        if (sd_bus_open_user(&mBus) < 0 ||
            sd_bus_add_object_vtable(mBus, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                     kTable, this) < 0 ||
            sd_bus_request_name(mBus, "org.kde.StatusNotifierWatcher", 0) < 0) {
            return;
        }
        mServer.start();
    }
    ~TestWatcher() {
        mServer.stop();
    }
    int registrations() const { return mRegistrations; }
    std::string lastService() const {
        // The name is written on the server thread, so it is copied out under the lock; a
        // reference would outlive the guard.
        std::lock_guard guard(mMutex);
        return mService;
    }

private:
    static int registerItem(sd_bus_message* message, void* self, sd_bus_error*) {
        const char* service = nullptr;
        // The string read here belongs to the message, which is why it is copied into mService
        // before the handler returns.
        sd_bus_message_read(message, "s", &service);
        auto* watcher = static_cast<TestWatcher*>(self);
        {
            std::lock_guard guard(watcher->mMutex);
            watcher->mService = service != nullptr ? service : "";
        }
        // Counted after the name is stored and before the reply goes out, so whoever sees the new
        // count also finds the name that came with it.
        ++watcher->mRegistrations;
        return sd_bus_reply_method_return(message, "");
    }
    // sd-bus keeps a pointer to the table instead of copying it, so the table needs static
    // storage.
    static constexpr sd_bus_vtable kTable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("RegisterStatusNotifierItem", "s", "", registerItem, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END};

    sd_bus* mBus = nullptr;
    // Must stay declared after mBus, since members are initialised in declaration order and this
    // initialiser names mBus.
    BusCallServer mServer{mBus};
    std::atomic<int> mRegistrations{0};
    mutable std::mutex mMutex;
    std::string mService;
};

// Puts back the session bus address that the tests overwrite for the whole process.
class TrayIcon : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        // Kept apart from the text, because a variable that was unset has to be removed again, not
        // set to an empty string.
        mHadAddress = old != nullptr;
        // Copied, because the pointer from getenv may go stale at the next setenv.
        mOldAddress = old != nullptr ? old : "";
        // The close that follows an activation is refused: the program stays.
        RECORD_HOOK_ANSWER(gAppDocumentHooks.saveAllModified, "save question", false);
    }
    void TearDown() override {
        // The icon goes first, while the environment still names the bus it was shown on.
        resetTrayIcon();
        if (mHadAddress) {
            ::setenv("DBUS_SESSION_BUS_ADDRESS", mOldAddress.c_str(), 1);
        } else {
            ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        }
        ShellTest::TearDown();
    }
    bool mHadAddress = false;
    std::string mOldAddress;
};

// Asks the item for its ToolTip over a connection of its own and returns "title / body". A failed
// connection or property read gives an empty string.
std::string itemTooltip(const std::string& service) {
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0) {
        return "";
    }
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    std::string text;
    if (sd_bus_get_property(bus, service.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", "ToolTip",
                            &error, &reply, "(sa(iiay)ss)") >= 0) {
        const char* icon = nullptr;
        const char* title = nullptr;
        const char* body = nullptr;
        // The tooltip is one structure, and its fields must be consumed in order: the icon name,
        // the pixmap array, then the two texts.
        sd_bus_message_enter_container(reply, 'r', "sa(iiay)ss");
        sd_bus_message_read(reply, "s", &icon);
        sd_bus_message_skip(reply, "a(iiay)");
        sd_bus_message_read(reply, "ss", &title, &body);
        // Both texts point into the reply, so the result is built before the reply is released.
        text = std::string(title != nullptr ? title : "") + " / " + (body != nullptr ? body : "");
        sd_bus_message_unref(reply);
    }
    sd_bus_error_free(&error);
    sd_bus_flush_close_unref(bus);
    return text;
}

}  // namespace

TEST_F(TrayIcon, AnActivationRegistersTheIconOncePerRun) {
    // Declared before the watcher, so it is destroyed after it and the bus outlasts the watcher's
    // connection.
    PrivateBus bus;
    ASSERT_FALSE(bus.address().empty());
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    // Made after the address is set, because its constructor opens whatever session bus the
    // environment names.
    TestWatcher watcher;
    handleHandOver({InstanceMessage::Activate, {}, u"MIDIDriver"});
    EXPECT_TRUE(isStatusIconShown());
    EXPECT_EQ(watcher.registrations(), 1);
    EXPECT_EQ(itemTooltip(watcher.lastService()), "Zelt / Zelt VST/MIDI input assistant is running");
    handleHandOver({InstanceMessage::Activate, {}, u"MIDIDriver"});
    // A different sender text must not lead to a second registration either.
    handleHandOver({InstanceMessage::Activate, {}, u"VSTPlugin"});
    EXPECT_EQ(watcher.registrations(), 1);
    // Each activation asked to close the program.
    EXPECT_EQ(shellEvents(), (std::vector<std::string>{"save question", "save question", "save question"}));
}

TEST_F(TrayIcon, WithoutABusOrAWatcherThereIsOneLineAndNoIcon) {
    struct Case {
        const char* name;
        bool bus;
        const char* said;
    };
    // The first case points at a socket path where no bus listens; the second reaches a real bus
    // on which nobody owns the watcher name.
    const Case kCases[] = {{"no session bus", false, "no session bus"},
                           {"no watcher", true, "no notification-area host"}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        PrivateBus bus;
        ::setenv("DBUS_SESSION_BUS_ADDRESS",
                 c.bus ? bus.address().c_str() : ("unix:path=" + home() + "/no-bus").c_str(), 1);
        ::testing::internal::CaptureStderr();
        showTrayIcon();
        // The second call must add nothing to stderr.
        showTrayIcon();
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_FALSE(isStatusIconShown());
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        // The first line break has to be the last character. Empty output would slip through, as
        // both sides would be npos, but the search above already fails for it.
        EXPECT_EQ(said.find('\n'), said.size() - 1) << said;   // one line
        // Forgets the failed attempt, so that the next case reports its own line.
        resetTrayIcon();
    }
}
