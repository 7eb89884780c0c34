// The notification-area icon as a StatusNotifierItem over sd-bus. Set-up
// happens on the caller's thread; afterwards only the icon's own thread
// touches the bus, and the tooltip is shared with it under a mutex.
// Owns the bus connection, the exported object and the thread.
#include "platform/platform.h"

#include <cstdio>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <systemd/sd-bus.h>

namespace {

constexpr const char* kObjectPath = "/StatusNotifierItem";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
// The registration is one short call; a watcher slower than this is absent.
constexpr uint64_t kRegisterTimeoutMicroseconds = 2000000;

// A null bus, a null slot and a wakeDescriptor of -1 mean there is nothing to release. The two
// flags are atomic because iconThread reads them without taking the mutex.
struct IconState {
    std::mutex mutex;   // guards everything below but the thread's own use of bus
    sd_bus* bus = nullptr;
    sd_bus_slot* slot = nullptr;
    std::thread thread;
    int wakeDescriptor = -1;
    StatusIconImage image;
    std::string title;
    std::string tooltip;
    std::atomic<bool> tooltipChanged{false};
    std::atomic<bool> stopping{false};
};

// One icon per process, built on first use. The property getters fetch their data here, since the
// vtable is registered with a null userdata. Destroying a joinable std::thread ends the program,
// so a shown icon has to be removed before static destruction.
IconState& icon() {
    static IconState state;
    return state;
}

std::string textOf(std::u16string_view text) { return utf16ToUtf8(text); }

int appendConstant(sd_bus_message* reply, const char* value) {
    return sd_bus_message_append(reply, "s", value);
}

int getCategory(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                sd_bus_error*) {
    return appendConstant(reply, "ApplicationStatus");
}

int getId(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return appendConstant(reply, "zelt");
}

int getStatus(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
              sd_bus_error*) {
    return appendConstant(reply, "Active");
}

int getEmptyText(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                 sd_bus_error*) {
    return appendConstant(reply, "");
}

int getTitle(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
             sd_bus_error*) {
    std::lock_guard guard(icon().mutex);
    return sd_bus_message_append(reply, "s", icon().title.c_str());
}

int getWindowId(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                sd_bus_error*) {
    return sd_bus_message_append(reply, "i", 0);
}

int getItemIsMenu(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                  sd_bus_error*) {
    return sd_bus_message_append(reply, "b", 0);
}

// a(iiay): one image.
int appendPixmaps(sd_bus_message* reply) {
    // The caller must hold the mutex, as getIconPixmap and getToolTip do; std::mutex cannot be
    // locked twice by one thread, so no lock is taken here.
    const StatusIconImage& image = icon().image;
    // Containers close in the reverse of the order they open. After a negative result the
    // remaining steps are skipped and that errno goes back to sd-bus as the getter's answer.
    int result = sd_bus_message_open_container(reply, 'a', "(iiay)");
    if (result >= 0) {
        result = sd_bus_message_open_container(reply, 'r', "iiay");
    }
    if (result >= 0) {
        result = sd_bus_message_append(reply, "ii", image.width, image.height);
    }
    if (result >= 0) {
        result = sd_bus_message_append_array(reply, 'y', image.argb.data(), image.argb.size());
    }
    if (result >= 0) {
        result = sd_bus_message_close_container(reply);
    }
    if (result >= 0) {
        result = sd_bus_message_close_container(reply);
    }
    return result;
}

int getIconPixmap(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                  sd_bus_error*) {
    std::lock_guard guard(icon().mutex);
    return appendPixmaps(reply);
}

// (sa(iiay)ss): icon name, images, title, text.
int getToolTip(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
               sd_bus_error*) {
    std::lock_guard guard(icon().mutex);
    int result = sd_bus_message_open_container(reply, 'r', "sa(iiay)ss");
    if (result >= 0) {
        result = sd_bus_message_append(reply, "s", "");
    }
    if (result >= 0) {
        result = appendPixmaps(reply);
    }
    if (result >= 0) {
        result = sd_bus_message_append(reply, "ss", icon().title.c_str(), icon().tooltip.c_str());
    }
    if (result >= 0) {
        result = sd_bus_message_close_container(reply);
    }
    return result;
}

// The icon offers no commands: activation, the context menu and scrolling
// are answered and do nothing.
int ignoreMethod(sd_bus_message* message, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(message, "");
}

// CONST promises clients that the property keeps its value while the object exists, so they may
// cache it. ToolTip lacks the flag because setStatusIconTooltip changes it and NewToolTip tells
// the host to read it again. Each signature must match what its getter appends.
const sd_bus_vtable kItemTable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Category", "s", getCategory, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Id", "s", getId, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Title", "s", getTitle, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", getStatus, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("WindowId", "i", getWindowId, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconName", "s", getEmptyText, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconPixmap", "a(iiay)", getIconPixmap, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("OverlayIconName", "s", getEmptyText, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AttentionIconName", "s", getEmptyText, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", getToolTip, 0, 0),
    SD_BUS_PROPERTY("ItemIsMenu", "b", getItemIsMenu, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("Activate", "ii", "", ignoreMethod, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SecondaryActivate", "ii", "", ignoreMethod, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("ContextMenu", "ii", "", ignoreMethod, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Scroll", "is", "", ignoreMethod, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("NewTitle", "", 0),
    SD_BUS_SIGNAL("NewIcon", "", 0),
    SD_BUS_SIGNAL("NewToolTip", "", 0),
    SD_BUS_SIGNAL("NewStatus", "s", 0),
    SD_BUS_VTABLE_END};

// Each round emits a pending tooltip signal, lets sd-bus do one step of work and sleeps only when
// none is left. Bus and descriptor must stay open until this thread is joined.
void iconThread(sd_bus* bus, int wakeDescriptor) {
    IconState& state = icon();
    while (!state.stopping.load()) {
        // The flag is cleared before the signal goes out, so a tooltip set meanwhile raises it
        // again for another round. Quick changes may share one signal, as the host reads the
        // current text through getToolTip.
        if (state.tooltipChanged.exchange(false)) {
            (void)sd_bus_emit_signal(bus, kObjectPath, kItemInterface, "NewToolTip", "");
        }
        const int processed = sd_bus_process(bus, nullptr);
        if (processed < 0) {
            return;   // the bus went away; the icon went with it
        }
        // Messages already read from the socket wait in sd-bus's own queue, where poll cannot see
        // them, so processing goes on until the result is 0.
        if (processed > 0) {
            continue;
        }
        uint64_t timeout = 0;
        int milliseconds = -1;
        // sd-bus gives an absolute deadline, or UINT64_MAX for none. It is not converted: the loop
        // just wakes after 10 ms, while -1 sleeps until a descriptor is ready.
        if (sd_bus_get_timeout(bus, &timeout) > 0 && timeout != UINT64_MAX) {
            milliseconds = 10;   // a pending call's deadline; look again soon
        }
        pollfd waits[2] = {{sd_bus_get_fd(bus), static_cast<short>(sd_bus_get_events(bus)), 0},
                           {wakeDescriptor, POLLIN, 0}};
        (void)::poll(waits, 2, milliseconds);
        // Reading sets the eventfd counter back to 0, however many writes came before. Left
        // unread, it would make every later poll return at once.
        if ((waits[1].revents & POLLIN) != 0) {
            uint64_t count = 0;
            (void)!::read(wakeDescriptor, &count, sizeof count);
        }
    }
}

// Needs the mutex held and no icon thread running. The slot goes first because it holds a
// reference to the bus. The null checks let it run after a half-done set-up or with no icon at
// all.
void closeBusLocked(IconState& state) {
    if (state.slot != nullptr) {
        sd_bus_slot_unref(state.slot);
        state.slot = nullptr;
    }
    if (state.bus != nullptr) {
        sd_bus_flush_close_unref(state.bus);
        state.bus = nullptr;
    }
}

std::string busErrorText(const sd_bus_error& error, int result) {
    if (error.message != nullptr) {
        return error.message;
    }
    char buffer[256];
    // Results are negative errno values, so -2 is looked up as 2. The GNU strerror_r may return a
    // pointer other than buffer, hence the use of its return value.
    return strerror_r(-result, buffer, sizeof buffer);
}

}  // namespace

// Exports the object before claiming the name and registering it, so a host that looks straight
// after registration finds the properties. The thread starts last; a failure on the way closes the
// bus again, and the call can be repeated. If the icon is already up, the new arguments are not
// taken over.
bool showStatusIcon(const StatusIconImage& image, std::u16string_view title,
                    std::u16string_view tooltip, std::string* problem) {
    std::string ignored;
    std::string& why = problem != nullptr ? *problem : ignored;
    IconState& state = icon();
    std::lock_guard guard(state.mutex);
    if (state.thread.joinable()) {
        return true;
    }
    state.image = image;
    state.title = textOf(title);
    state.tooltip = textOf(tooltip);
    int result = sd_bus_open_user(&state.bus);
    if (result < 0) {
        char buffer[256];
        why = std::string("no session bus (") + strerror_r(-result, buffer, sizeof buffer) + ")";
        state.bus = nullptr;
        return false;
    }
    // Process 4711 asks for org.kde.StatusNotifierItem-4711-1; the process id keeps the names of
    // several running processes apart.
    const std::string name = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
    result = sd_bus_add_object_vtable(state.bus, &state.slot, kObjectPath, kItemInterface, kItemTable,
                                      nullptr);
    if (result >= 0) {
        result = sd_bus_request_name(state.bus, name.c_str(), 0);
    }
    if (result < 0) {
        char buffer[256];
        why = std::string("the session bus refused the icon (") +
              strerror_r(-result, buffer, sizeof buffer) + ")";
        closeBusLocked(state);
        return false;
    }
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    (void)sd_bus_set_method_call_timeout(state.bus, kRegisterTimeoutMicroseconds);
    // Blocks with the mutex held until the reply or the timeout. Calls the host makes meanwhile
    // are queued, not dispatched, so no getter tries to lock the mutex here; iconThread answers
    // them later.
    result = sd_bus_call_method(state.bus, kWatcherName, kWatcherPath, kWatcherName,
                                "RegisterStatusNotifierItem", &error, &reply, "s", name.c_str());
    if (result < 0) {
        why = "no notification-area host (" + busErrorText(error, result) + ")";
        sd_bus_error_free(&error);
        closeBusLocked(state);
        return false;
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    state.wakeDescriptor = ::eventfd(0, EFD_CLOEXEC);
    // The state outlives one showing, and an earlier removeStatusIcon leaves this flag set, which
    // would end the new thread at once.
    state.stopping = false;
    state.thread = std::thread(iconThread, state.bus, state.wakeDescriptor);
    return true;
}

void setStatusIconTooltip(std::u16string_view tooltip) {
    IconState& state = icon();
    std::lock_guard guard(state.mutex);
    // Without an icon the text is dropped, not kept for later: showStatusIcon brings its own.
    if (!state.thread.joinable()) {
        return;
    }
    const std::string text = textOf(tooltip);
    if (text == state.tooltip) {
        return;
    }
    state.tooltip = text;
    // The flag is set before the wake-up is written. The other way round, the thread could wake,
    // find nothing to announce and go back to sleep.
    state.tooltipChanged = true;
    const uint64_t one = 1;
    (void)!::write(state.wakeDescriptor, &one, sizeof one);
}

bool isStatusIconShown() {
    IconState& state = icon();
    std::lock_guard guard(state.mutex);
    return state.thread.joinable();
}

void removeStatusIcon() {
    IconState& state = icon();
    std::thread thread;
    {
        std::lock_guard guard(state.mutex);
        if (state.thread.joinable()) {
            state.stopping = true;
            const uint64_t one = 1;
            (void)!::write(state.wakeDescriptor, &one, sizeof one);
            // Moving the thread out makes state.thread unjoinable, which is how isStatusIconShown
            // and setStatusIconTooltip learn that the icon is gone.
            thread = std::move(state.thread);
        }
    }
    // Joined outside the lock: the thread's property answers take it.
    if (thread.joinable()) {
        thread.join();
    }
    std::lock_guard guard(state.mutex);
    // Closed only after the join, since iconThread polls this descriptor. The -1 keeps a second
    // call from closing a number the system may have handed out again.
    if (state.wakeDescriptor >= 0) {
        ::close(state.wakeDescriptor);
        state.wakeDescriptor = -1;
    }
    closeBusLocked(state);
}
