// Sleep inhibition against fake logind and screen-saver services on a private
// bus: the inhibitor is held while on and released when off, through logind
// when it answers, else through the screen saver, and refused when neither is
// there.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include "platform/keep_awake.h"
#include "private_bus.h"
#include "test_support.h"

namespace {

struct Seen {
    std::string what;
    std::string mode;
    uint32_t unInhibited = 0;   // cookie given back, 0 none
};

// One or both services on the session bus of a PrivateBus; the system bus
// address is pointed at the same daemon (or nowhere) by the test.
class FakeServices {
public:
    FakeServices(bool logind, bool screenSaver) {
        if (sd_bus_open_user(&mBus) < 0) {
            return;
        }
        if (logind && (sd_bus_add_object_vtable(mBus, nullptr, "/org/freedesktop/login1",
                                                "org.freedesktop.login1.Manager", kLogindTable, this) < 0 ||
                       sd_bus_request_name(mBus, "org.freedesktop.login1", 0) < 0)) {
            return;
        }
        if (screenSaver && (sd_bus_add_object_vtable(mBus, nullptr, "/org/freedesktop/ScreenSaver",
                                                     "org.freedesktop.ScreenSaver", kScreenSaverTable, this) < 0 ||
                            sd_bus_request_name(mBus, "org.freedesktop.ScreenSaver", 0) < 0)) {
            return;
        }
        mReady = true;
        mServer.start();
    }
    ~FakeServices() {
        mServer.stop();
        if (mHeldEnd >= 0) {
            ::close(mHeldEnd);
        }
    }
    bool ready() const { return mReady; }
    Seen seen() {
        std::lock_guard guard(mMutex);
        return mSeen;
    }
    // Whether every copy of the descriptor logind handed out is closed: the
    // read end then sees its end (waited for, as the bus daemon drops its own
    // copy on its own time).
    bool logindInhibitorReleased(int waitMilliseconds) {
        pollfd entry{mHeldEnd, POLLIN, 0};
        if (::poll(&entry, 1, waitMilliseconds) <= 0) {
            return false;
        }
        char byte = 0;
        return ::read(mHeldEnd, &byte, 1) == 0;
    }

private:
    static int onInhibit(sd_bus_message* m, void* data, sd_bus_error*) {
        auto* self = static_cast<FakeServices*>(data);
        const char* what = nullptr;
        const char* who = nullptr;
        const char* why = nullptr;
        const char* mode = nullptr;
        if (sd_bus_message_read(m, "ssss", &what, &who, &why, &mode) < 0) {
            return -EINVAL;
        }
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
            return -EIO;
        }
        {
            std::lock_guard guard(self->mMutex);
            self->mSeen.what = what;
            self->mSeen.mode = mode;
            self->mHeldEnd = ends[0];
        }
        // The reply carries a copy; the service keeps none of its own.
        const int r = sd_bus_reply_method_return(m, "h", ends[1]);
        ::close(ends[1]);
        return r;
    }
    static int onScreenSaverInhibit(sd_bus_message* m, void*, sd_bus_error*) {
        return sd_bus_reply_method_return(m, "u", 77u);
    }
    static int onUnInhibit(sd_bus_message* m, void* data, sd_bus_error*) {
        auto* self = static_cast<FakeServices*>(data);
        uint32_t cookie = 0;
        (void)sd_bus_message_read(m, "u", &cookie);
        {
            std::lock_guard guard(self->mMutex);
            self->mSeen.unInhibited = cookie;
        }
        return sd_bus_reply_method_return(m, "");
    }
    static inline const sd_bus_vtable kLogindTable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Inhibit", "ssss", "h", onInhibit, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END};
    static inline const sd_bus_vtable kScreenSaverTable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Inhibit", "ss", "u", onScreenSaverInhibit, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("UnInhibit", "u", "", onUnInhibit, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END};

    sd_bus* mBus = nullptr;
    BusCallServer mServer{mBus};
    bool mReady = false;
    std::mutex mMutex;
    Seen mSeen;
    int mHeldEnd = -1;
};

class SystemBusAddress {
public:
    explicit SystemBusAddress(const std::string& address) {
        if (const char* old = std::getenv("DBUS_SYSTEM_BUS_ADDRESS")) {
            mOld = old;
            mHad = true;
        }
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
    }
    ~SystemBusAddress() {
        if (mHad) {
            ::setenv("DBUS_SYSTEM_BUS_ADDRESS", mOld.c_str(), 1);
        } else {
            ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        }
    }

private:
    std::string mOld;
    bool mHad = false;
};

}  // namespace

TEST(KeepAwake, LogindHoldsASleepBlockUntilTurnedOff) {
    PrivateBus bus;
    ASSERT_TRUE(bus.ready());
    SystemBusAddress system(bus.address());
    FakeServices services(true, true);
    ASSERT_TRUE(services.ready());

    ASSERT_TRUE(keepSystemAwake(true));
    EXPECT_TRUE(keepSystemAwake(true));   // a second on holds the same inhibitor
    EXPECT_EQ(services.seen().what, "sleep:idle");
    EXPECT_EQ(services.seen().mode, "block");
    EXPECT_FALSE(services.logindInhibitorReleased(0));

    EXPECT_TRUE(keepSystemAwake(false));
    EXPECT_TRUE(services.logindInhibitorReleased(30000));
    EXPECT_EQ(services.seen().unInhibited, 0u);   // the screen saver was not asked
}

TEST(KeepAwake, WithoutLogindTheScreenSaverIsInhibitedAndGivenBackItsCookie) {
    PrivateBus bus;
    ASSERT_TRUE(bus.ready());
    TempDir nowhere;
    SystemBusAddress system("unix:path=" + nowhere.path() + "/absent");
    FakeServices services(false, true);
    ASSERT_TRUE(services.ready());

    ASSERT_TRUE(keepSystemAwake(true));
    EXPECT_EQ(services.seen().unInhibited, 0u);
    EXPECT_TRUE(keepSystemAwake(false));
    EXPECT_EQ(services.seen().unInhibited, 77u);
}

TEST(KeepAwake, NoServiceRefusesAndHoldsNothing) {
    PrivateBus bus;
    ASSERT_TRUE(bus.ready());
    SystemBusAddress system(bus.address());
    FakeServices services(false, false);
    ASSERT_TRUE(services.ready());
    EXPECT_FALSE(keepSystemAwake(true));
    EXPECT_FALSE(keepSystemAwake(true));   // nothing was held: asked again, refused again
    EXPECT_TRUE(keepSystemAwake(false));
}
