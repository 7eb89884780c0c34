// The xdg-desktop-portal FileChooser over the session bus: OpenFile or
// SaveFile with the request's filters, folder, name and flags, then the
// Request's Response signal, awaited while the caller's serve function runs;
// a cancel on our side closes the request. The answer is outside data: only
// file:// URIs that decode cleanly are taken, anything else is a cancel.
#include "platform/file_chooser/file_chooser.h"

#include <cstdio>
#include <cstring>
#include <random>

#include <systemd/sd-bus.h>

namespace {

// Asks the desktop portal for files and keeps two kinds of failure apart: nullopt means the portal
// could not take the request, while an empty list means it did and nothing was chosen.
// runPortalChooser opens its own bus connection, checks that the portal is there, subscribes to
// the Response and only then makes the call, so an early answer is not missed. The loop then
// alternates between sd_bus_process and the caller's serve function. onResponse runs inside
// sd_bus_process and fills, through readResults, a ResponseState on runPortalChooser's stack, so
// the subscription must be released before that function returns.
constexpr const char* kPortalService = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kChooserInterface = "org.freedesktop.portal.FileChooser";
constexpr const char* kRequestInterface = "org.freedesktop.portal.Request";
// How long the portal may take to take the call (not the user's choice).
constexpr uint64_t kCallTimeoutMicroseconds = 5'000'000;
constexpr int32_t kServeSliceMilliseconds = 10;
constexpr uint32_t kResponseSuccess = 0;

// Flushes before it closes, so that messages still queued on the connection go out.
struct BusDeleter {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageDeleter {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using BusPointer = std::unique_ptr<sd_bus, BusDeleter>;
using MessagePointer = std::unique_ptr<sd_bus_message, MessageDeleter>;

// Written by onResponse and read by the wait loop. malformed is separate from response because a
// portal may report success and still send a URI that does not decode to a file.
struct ResponseState {
    bool arrived = false;
    bool malformed = false;
    // In the portal's protocol 0 is success, 1 a cancel by the user and 2 any other end, so a
    // state that was never filled does not pass for a success.
    uint32_t response = 2;
    std::vector<std::u16string> paths;
    std::string chosenFilterName;
};

// Filters as the portal takes them: a(sa(us)), each pattern a glob (kind 0).
int appendFilter(sd_bus_message* message, const FileFilter& filter) {
    int result = sd_bus_message_open_container(message, 'r', "sa(us)");
    if (result < 0) {
        return result;
    }
    result = sd_bus_message_append(message, "s", utf16ToUtf8(filter.description).c_str());
    if (result < 0) {
        return result;
    }
    // sd-bus reports errors as negative numbers. From here result is checked before each step, so
    // the first error skips the rest and reaches the return unchanged.
    result = sd_bus_message_open_container(message, 'a', "(us)");
    for (const std::u16string& pattern : splitFilterPatterns(filter.pattern)) {
        if (result >= 0) {
            // The portal's globs heed case, so *.txt is sent as 0 and *.[tT][xX][tT].
            result = sd_bus_message_append(message, "(us)", 0u, caseFreePattern(pattern).c_str());
        }
    }
    if (result >= 0) {
        result = sd_bus_message_close_container(message);
    }
    if (result >= 0) {
        result = sd_bus_message_close_container(message);
    }
    return result;
}

// Writes the a{sv} dictionary that ends the call's arguments. Every step runs only while r is not
// negative, so the first error falls through to the return, possibly with containers still open;
// the caller then drops the message.
int appendOptions(sd_bus_message* message, const FileChooserRequest& request, bool save, const std::string& token) {
    int r = sd_bus_message_open_container(message, 'a', "{sv}");
    // Adds one dictionary entry, a key with a variant of the given signature. After an earlier
    // error it does nothing.
    const auto entry = [&](const char* key, const char* signature, auto&&... values) {
        if (r >= 0) r = sd_bus_message_open_container(message, 'e', "sv");
        if (r >= 0) r = sd_bus_message_append(message, "s", key);
        if (r >= 0) r = sd_bus_message_append(message, "v", signature, values...);
        if (r >= 0) r = sd_bus_message_close_container(message);
    };
    // The portal builds the request's object path from this token, so it must be the same one that
    // requestPath was given; otherwise the Response would arrive on a path nobody listens to.
    entry("handle_token", "s", token.c_str());
    if (!save) {
        // sd-bus takes a 'b' as an int from its variable arguments, hence 1 and 0 instead of bool.
        entry("multiple", "b", request.multiple ? 1 : 0);
        entry("directory", "b", request.directory ? 1 : 0);
    } else if (!request.name.empty()) {
        entry("current_name", "s", utf16ToUtf8(request.name).c_str());
    }
    if (!request.folder.empty() && r >= 0) {
        // A byte array with its terminator.
        const std::string folder = utf16ToUtf8(request.folder);
        // Written out by hand because entry passes single values, while a byte array needs a
        // pointer and a length. The folder /tmp goes out as five bytes.
        r = sd_bus_message_open_container(message, 'e', "sv");
        if (r >= 0) r = sd_bus_message_append(message, "s", "current_folder");
        if (r >= 0) r = sd_bus_message_open_container(message, 'v', "ay");
        if (r >= 0) r = sd_bus_message_append_array(message, 'y', folder.c_str(), folder.size() + 1);
        if (r >= 0) r = sd_bus_message_close_container(message);
        if (r >= 0) r = sd_bus_message_close_container(message);
    }
    const std::vector<FileFilter> filters = request.directory ? std::vector<FileFilter>() : parseFileFilters(request.filters);
    if (!filters.empty() && r >= 0) {
        r = sd_bus_message_open_container(message, 'e', "sv");
        if (r >= 0) r = sd_bus_message_append(message, "s", "filters");
        if (r >= 0) r = sd_bus_message_open_container(message, 'v', "a(sa(us))");
        if (r >= 0) r = sd_bus_message_open_container(message, 'a', "(sa(us))");
        for (const FileFilter& filter : filters) {
            if (r >= 0) r = appendFilter(message, filter);
        }
        // Containers close from the inside out: the array, its variant, then the dictionary entry.
        if (r >= 0) r = sd_bus_message_close_container(message);
        if (r >= 0) r = sd_bus_message_close_container(message);
        if (r >= 0) r = sd_bus_message_close_container(message);
        const int32_t index = request.filterIndex;
        // The current filter must match one in the list just sent, so it is written by the same
        // function from the same element. For 0 or a number past the end the option is left out.
        if (index >= 1 && index <= static_cast<int32_t>(filters.size()) && r >= 0) {
            r = sd_bus_message_open_container(message, 'e', "sv");
            if (r >= 0) r = sd_bus_message_append(message, "s", "current_filter");
            if (r >= 0) r = sd_bus_message_open_container(message, 'v', "(sa(us))");
            if (r >= 0) r = appendFilter(message, filters[static_cast<size_t>(index - 1)]);
            if (r >= 0) r = sd_bus_message_close_container(message);
            if (r >= 0) r = sd_bus_message_close_container(message);
        }
    }
    if (r >= 0) r = sd_bus_message_close_container(message);
    return r;
}

// Reads the Response's results: "uris" (as) and "current_filter" ((sa(us))).
int readResults(sd_bus_message* message, ResponseState* state) {
    int r = sd_bus_message_read(message, "u", &state->response);
    if (r < 0) {
        return r;
    }
    r = sd_bus_message_enter_container(message, 'a', "{sv}");
    if (r < 0) {
        return r;
    }
    // Entering gives 0 at the end of the array and a negative number on an error. Both end the
    // loop, and the final return tells them apart.
    while ((r = sd_bus_message_enter_container(message, 'e', "sv")) > 0) {
        const char* key = nullptr;
        r = sd_bus_message_read(message, "s", &key);
        if (r < 0) {
            return r;
        }
        if (std::strcmp(key, "uris") == 0) {
            r = sd_bus_message_enter_container(message, 'v', "as");
            // 0 means there was nothing to enter. It is turned into an error here, since returning
            // it would look like a complete read.
            if (r <= 0) {
                return r < 0 ? r : -EBADMSG;
            }
            r = sd_bus_message_enter_container(message, 'a', "s");
            if (r <= 0) {
                return r < 0 ? r : -EBADMSG;
            }
            const char* uri = nullptr;
            // uri points into the message, so it is decoded at once and not kept.
            while ((r = sd_bus_message_read(message, "s", &uri)) > 0) {
                std::optional<std::u16string> path = decodeFileUri(uri);
                if (!path) {
                    // One bad URI spoils the whole answer, though reading goes on: of three URIs
                    // with one bad, two paths are stored, but runPortalChooser returns none.
                    state->malformed = true;
                } else {
                    state->paths.push_back(std::move(*path));
                }
            }
            if (r < 0) return r;
            if ((r = sd_bus_message_exit_container(message)) < 0) return r;
            if ((r = sd_bus_message_exit_container(message)) < 0) return r;
        } else if (std::strcmp(key, "current_filter") == 0) {
            r = sd_bus_message_enter_container(message, 'v', "(sa(us))");
            if (r <= 0) {
                return r < 0 ? r : -EBADMSG;
            }
            if ((r = sd_bus_message_enter_container(message, 'r', "sa(us)")) <= 0) return r < 0 ? r : -EBADMSG;
            const char* name = nullptr;
            if ((r = sd_bus_message_read(message, "s", &name)) < 0) return r;
            // Only the name is kept; runPortalChooser looks it up among the request's
            // descriptions, so the patterns that follow are skipped.
            state->chosenFilterName = name != nullptr ? name : "";
            if ((r = sd_bus_message_skip(message, "a(us)")) < 0) return r;
            if ((r = sd_bus_message_exit_container(message)) < 0) return r;
            if ((r = sd_bus_message_exit_container(message)) < 0) return r;
        } else {
            // Unknown keys still have to be read past, because sd-bus does not leave a container
            // whose contents are unread.
            if ((r = sd_bus_message_skip(message, "v")) < 0) return r;
        }
        if ((r = sd_bus_message_exit_container(message)) < 0) {
            return r;
        }
    }
    return r < 0 ? r : sd_bus_message_exit_container(message);
}

// Only the first Response counts. Errors in reading are passed on through malformed, not through
// the return value, so they do not surface as a bus failure in the loop.
int onResponse(sd_bus_message* message, void* data, sd_bus_error*) {
    auto* state = static_cast<ResponseState*>(data);
    if (state->arrived) {
        return 0;
    }
    // Set before the results are read, so that even an unreadable answer ends the wait.
    state->arrived = true;
    if (readResults(message, state) < 0) {
        state->malformed = true;
    }
    return 0;
}

// Yields zelt and a number below one billion. The token becomes an element of an object path,
// where only letters, digits and underscores are allowed.
std::string randomToken() {
    std::random_device device;
    return "zelt" + std::to_string(device() % 1000000000u);
}

// The Request object path the portal will use for our token (the sender's
// unique name without ':' and with '.' as '_').
std::string requestPath(sd_bus* bus, const std::string& token) {
    // With the unique name :1.42 and the token zelt7 the result is
    // /org/freedesktop/portal/desktop/request/1_42/zelt7. If the bus gives no name the result is
    // empty, which runPortalChooser treats as no portal.
    const char* unique = nullptr;
    if (sd_bus_get_unique_name(bus, &unique) < 0 || unique == nullptr) {
        return {};
    }
    std::string sender(unique[0] == ':' ? unique + 1 : unique);
    for (char& c : sender) {
        if (c == '.') {
            c = '_';
        }
    }
    return std::string(kPortalPath) + "/request/" + sender + "/" + token;
}

// Asks the portal to take its dialog down. The outcome is ignored because the caller has stopped
// waiting either way, but the error must still be freed.
void closeRequest(sd_bus* bus, const std::string& path) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    (void)sd_bus_call_method(bus, kPortalService, path.c_str(), kRequestInterface, "Close", &error, nullptr, "");
    sd_bus_error_free(&error);
}

}  // namespace

// On success the paths are returned and request.filterIndex follows the filter the portal reports,
// if its name is known.
std::optional<std::vector<std::u16string>> runPortalChooser(FileChooserRequest& request, bool save,
                                                            const ChooserWait& wait) {
    sd_bus* raw = nullptr;
    if (sd_bus_open_user(&raw) < 0 || raw == nullptr) {
        return std::nullopt;
    }
    // Closes the connection on every return from here on. Being declared before the message
    // pointers, it is destroyed after them.
    BusPointer bus(raw);
    // Is a portal there? (Asking the bus costs nothing and starts nothing.)
    {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        // An int, not a bool, because sd-bus writes a whole int for a 'b'.
        int owned = 0;
        const int r = sd_bus_call_method(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                         "org.freedesktop.DBus", "NameHasOwner", &error, &reply, "s", kPortalService);
        MessagePointer hold(reply);
        sd_bus_error_free(&error);
        if (r < 0 || sd_bus_message_read(reply, "b", &owned) < 0 || owned == 0) {
            return std::nullopt;
        }
    }
    const std::string token = randomToken();
    const std::string path = requestPath(bus.get(), token);
    if (path.empty()) {
        return std::nullopt;
    }
    ResponseState state;
    // Holds the subscription. No smart pointer guards it, so each return after a successful match
    // must release it first; otherwise the bus would keep a callback with a pointer to a dead
    // state.
    sd_bus_slot* slot = nullptr;
    if (sd_bus_match_signal(bus.get(), &slot, kPortalService, path.c_str(), kRequestInterface, "Response",
                            onResponse, &state) < 0) {
        return std::nullopt;
    }
    sd_bus_message* call = nullptr;
    if (sd_bus_message_new_method_call(bus.get(), &call, kPortalService, kPortalPath, kChooserInterface,
                                       save ? "SaveFile" : "OpenFile") < 0) {
        sd_bus_slot_unref(slot);
        return std::nullopt;
    }
    MessagePointer callHold(call);
    // The portal expects an X11 parent as x11: and the window id in hexadecimal: 255 becomes
    // x11:ff. An empty string stands for no parent.
    const std::string parent = wait.parentWindow != 0 ? "x11:" + [&] {
        char hex[32];
        std::snprintf(hex, sizeof hex, "%lx", wait.parentWindow);
        return std::string(hex);
    }() : std::string();
    if (sd_bus_message_append(call, "ss", parent.c_str(), utf16ToUtf8(request.title).c_str()) < 0 ||
        appendOptions(call, request, save, token) < 0) {
        sd_bus_slot_unref(slot);
        return std::nullopt;
    }
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    // Waits only until the portal has accepted the request; the choice itself comes later as the
    // Response signal.
    const int called = sd_bus_call(bus.get(), call, kCallTimeoutMicroseconds, &error, &reply);
    MessagePointer replyHold(reply);
    sd_bus_error_free(&error);
    if (called < 0) {
        sd_bus_slot_unref(slot);
        return std::nullopt;   // no FileChooser there: GTK's chooser instead
    }
    // The Response, while the program's events go on.
    bool cancelledHere = false;
    while (!state.arrived) {
        int processed = 0;
        // Each call handles at most one step and returns 0 when nothing is left, so the loop
        // drains what is ready. It stops early once the Response is in.
        while ((processed = sd_bus_process(bus.get(), nullptr)) > 0 && !state.arrived) {
        }
        // From here a failure gives an empty list and not nullopt, since the portal has already
        // taken the request and may be showing its dialog.
        if (processed < 0) {
            std::fprintf(stderr, "zelt: the file chooser's bus failed; nothing was chosen\n");
            break;
        }
        if (state.arrived) {
            break;
        }
        // Nothing here waits on the bus itself, so serve sets the pace of the loop. It is asked
        // only while no answer is in, so a finished choice is not thrown away.
        if (!wait.serve(kServeSliceMilliseconds)) {
            cancelledHere = true;
            closeRequest(bus.get(), path);
            break;
        }
    }
    sd_bus_slot_unref(slot);
    if (cancelledHere || !state.arrived || state.response != kResponseSuccess) {
        return std::vector<std::u16string>();
    }
    // A success without a single path is treated like one with a bad URI.
    if (state.malformed || state.paths.empty()) {
        std::fprintf(stderr, "zelt: the file chooser gave an answer that is not a local file; nothing was chosen\n");
        return std::vector<std::u16string>();
    }
    // Holds to a single file even if the portal sends several.
    if (!request.multiple && state.paths.size() > 1) {
        state.paths.resize(1);
    }
    const std::vector<FileFilter> filters = parseFileFilters(request.filters);
    // Without a filter name in the answer the request keeps its number. If two filters share a
    // description, the later one wins, as the loop does not stop at a match.
    if (!state.chosenFilterName.empty()) {
        for (size_t i = 0; i < filters.size(); ++i) {
            if (utf16ToUtf8(filters[i].description) == state.chosenFilterName) {
                request.filterIndex = static_cast<int32_t>(i + 1);
            }
        }
    }
    if (save) {
        const std::u16string pattern =
            request.filterIndex >= 1 && request.filterIndex <= static_cast<int32_t>(filters.size())
                ? filters[static_cast<size_t>(request.filterIndex - 1)].pattern
                : std::u16string();
        state.paths.front() = applyFilterExtension(state.paths.front(), pattern, request.extension);
        // Checked after the extension is applied, because that can lengthen the path.
        if (state.paths.front().size() >= kMaxPathUnits) {
            return std::vector<std::u16string>();
        }
    }
    return state.paths;
}
