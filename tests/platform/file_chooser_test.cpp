// The desktop's file chooser: the portal's URIs as paths, the extension a
// chosen filter gives, and the portal chooser against a fake portal of our
// own on a private session bus that checks the options it got and answers
// 0, 1, 2 or something hostile.
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include "platform/file_chooser/file_chooser.h"
#include "private_bus.h"
#include "test_support.h"

// Checks URI decoding and filter extensions with plain value tables, then runs the portal chooser
// end to end over a bus. In those runs a PortalScript goes into a FakePortal, whose handler
// records the call in a PortalSeen, replies with a request handle and, unless told to stay silent,
// sends the Response signal. The test compares both what runPortalChooser returned and what the
// portal saw. The PrivateBus has to be up before a FakePortal is built, since the portal connects
// in its constructor, and ready() must be checked before the chooser runs.
TEST(FileChooser, PortalUrisBecomePathsOnlyWhenTheyAreClean) {
    struct Case {
        const char* uri;
        const char16_t* path;   // nullptr: refused
    };
    // The scheme matches in either case and localhost counts as no host. Escapes are decoded
    // before the path is taken: %C3%A9 is two bytes but one UTF-16 unit, and %2F turns into a real
    // separator. Dot segments, queries and malformed UTF-8 refuse the whole URI instead of being
    // repaired.
    const Case kCases[] = {
        {"file:///home/me/song.wav", u"/home/me/song.wav"},
        {"FILE://localhost/a%20b/%C3%A9t%C3%A9.zel", u"/a b/\u00e9t\u00e9.zel"},
        {"file:///a%2Fb", u"/a/b"},
        {"http://example.com/x.wav", nullptr},
        {"file://otherhost/x.wav", nullptr},
        {"file://", nullptr},
        {"file:relative.wav", nullptr},
        {"file:///a%zz", nullptr},
        {"file:///a%2", nullptr},
        {"file:///a%00b", nullptr},             // a NUL inside
        {"file:///a%C3", nullptr},              // cut UTF-8
        {"file:///a%C0%AF", nullptr},           // overlong
        {"file:///a%ED%A0%80", nullptr},        // a surrogate
        {"file:///a/../etc/passwd", nullptr},
        {"file:///a/./b", nullptr},
        {"file:///x?query", nullptr},
    };
    for (const Case& c : kCases) {
        const std::optional<std::u16string> path = decodeFileUri(c.uri);
        if (c.path == nullptr) {
            EXPECT_FALSE(path.has_value()) << c.uri;
        } else {
            // ASSERT leaves the test here, so the next line never dereferences an empty optional.
            ASSERT_TRUE(path.has_value()) << c.uri;
            EXPECT_EQ(*path, c.path) << c.uri;
        }
    }
    // 259 units is the longest path taken; a longer one is refused, never cut.
    const std::string longest = "file:///" + std::string(258, 'a');
    EXPECT_EQ(decodeFileUri(longest)->size(), 259u);
    EXPECT_FALSE(decodeFileUri(longest + "a").has_value());
}

TEST(FileChooser, AChosenFilterGivesItsExtension) {
    // The chosen pattern wins over the default in the third argument, and the old extension is
    // replaced, not added to: song.wav becomes song.flac, not song.wav.flac.
    EXPECT_EQ(applyFilterExtension(u"/m/song.wav", u"*.flac", u"wav"), u"/m/song.flac");
    // The extension is compared without regard to case, so a name that already fits keeps its own
    // spelling.
    EXPECT_EQ(applyFilterExtension(u"/m/song.FLAC", u"*.flac", u"wav"), u"/m/song.FLAC");
    EXPECT_EQ(applyFilterExtension(u"/m/song", u"*.mid", u"wav"), u"/m/song.mid");
    // With no pattern to go by, the default extension is used.
    EXPECT_EQ(applyFilterExtension(u"/m/song", u"", u"zel"), u"/m/song.zel");
    // "*.*" names no extension, so the name stays as typed and the default is not forced on it.
    // The dot in the folder name must not be taken for the start of an extension either.
    EXPECT_EQ(applyFilterExtension(u"/m.d/song.x", u"*.*", u"wav"), u"/m.d/song.x");
}

namespace {

// What the fake portal got and how it answers.
struct PortalScript {
    // Sent as the code of the Response signal. 0 means the URIs may be taken; 1 (cancelled) and 2
    // (failed) both have to end in an empty list.
    uint32_t response = 0;
    std::vector<std::string> uris;
    std::string currentFilter;     // the name of the filter "chosen"
    bool hostile = false;          // answer uris with the wrong type
    bool neverAnswer = false;      // wait for Close
};

// One record per chooser call: onChoose replaces it whole, which also puts closed back to false,
// and onClose later sets closed in the same record.
struct PortalSeen {
    std::string method;
    std::string parent;
    std::string title;
    bool multiple = false;
    bool directory = false;
    std::string currentName;
    std::string currentFolder;
    std::vector<std::string> filterNames;
    // Patterns of later filters are read but not kept.
    std::vector<std::string> firstFilterPatterns;
    std::string currentFilterName;
    bool closed = false;
};

class FakePortal {
public:
    // The checks run left to right and stop at the first failure, which leaves mReady false and
    // the server unstarted. The name is requested last, so a client that finds the portal by name
    // also finds its objects. Request is a fallback table because its paths hold the caller's name
    // and token, known only once a call arrives; the fallback answers for the whole subtree.
    explicit FakePortal(PortalScript script) : mScript(std::move(script)) {
        if (sd_bus_open_user(&mBus) < 0 ||
            sd_bus_add_object_vtable(mBus, nullptr, "/org/freedesktop/portal/desktop",
                                     "org.freedesktop.portal.FileChooser", kChooserTable, this) < 0 ||
            sd_bus_add_fallback_vtable(mBus, nullptr, "/org/freedesktop/portal/desktop/request",
                                       "org.freedesktop.portal.Request", kRequestTable, nullptr, this) < 0 ||
            sd_bus_request_name(mBus, "org.freedesktop.portal.Desktop", 0) < 0) {
            return;
        }
        mReady = true;
        mServer.start();
    }
    ~FakePortal() {
        // Has to happen in the destructor's body: mMutex and mSeen are declared after mServer, so
        // they are destroyed before it, and a handler still running would use them.
        mServer.stop();
    }
    bool ready() const { return mReady; }
    PortalSeen seen() {
        // Returns a copy made under the lock, because the handlers write the record while the
        // test's thread is in the chooser or reading results.
        std::lock_guard guard(mMutex);
        return mSeen;
    }

private:
    // Walks the a{sv} options one entry at a time. sd-bus refuses to leave a container that still
    // has unread contents, so each branch must consume its variant completely, or the closing exit
    // fails and the walk loses its place.
    static int readOptions(sd_bus_message* m, PortalSeen* seen, std::string* token) {
        int r = sd_bus_message_enter_container(m, 'a', "{sv}");
        // Entering gives a positive value for an entry, 0 at the end of the array and a negative
        // value on error, so both of the latter end the loop and r tells them apart.
        while (r >= 0 && (r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
            const char* key = nullptr;
            sd_bus_message_read(m, "s", &key);
            // Strings read from a message point into it, so they are copied to outlive the call.
            const std::string name = key;
            if (name == "handle_token" || name == "current_name") {
                const char* value = nullptr;
                sd_bus_message_read(m, "v", "s", &value);
                (name == "handle_token" ? *token : seen->currentName) = value;
            } else if (name == "multiple" || name == "directory") {
                // sd-bus stores a D-Bus boolean through an int pointer; a bool here would be too
                // small for what it writes.
                int value = 0;
                sd_bus_message_read(m, "v", "b", &value);
                (name == "multiple" ? seen->multiple : seen->directory) = value != 0;
            } else if (name == "current_folder") {
                const void* bytes = nullptr;
                size_t size = 0;
                sd_bus_message_enter_container(m, 'v', "ay");
                sd_bus_message_read_array(m, 'y', &bytes, &size);
                // Assigned with its size, because the bytes end in a NUL that the test wants to
                // see; assigning the pointer alone would drop it.
                seen->currentFolder.assign(static_cast<const char*>(bytes), size);
                sd_bus_message_exit_container(m);
            } else if (name == "filters") {
                sd_bus_message_enter_container(m, 'v', "a(sa(us))");
                sd_bus_message_enter_container(m, 'a', "(sa(us))");
                while (sd_bus_message_enter_container(m, 'r', "sa(us)") > 0) {
                    const char* filterName = nullptr;
                    sd_bus_message_read(m, "s", &filterName);
                    seen->filterNames.push_back(filterName);
                    sd_bus_message_enter_container(m, 'a', "(us)");
                    uint32_t kind = 0;
                    const char* pattern = nullptr;
                    while (sd_bus_message_read(m, "(us)", &kind, &pattern) > 0) {
                        // The name is pushed before its patterns are read, so the count is 1 just
                        // during the first filter. For Wave and FLAC, "*.flac" arrives at count 2
                        // and is read without being stored.
                        if (seen->filterNames.size() == 1) {
                            seen->firstFilterPatterns.push_back(pattern);
                        }
                    }
                    sd_bus_message_exit_container(m);
                    sd_bus_message_exit_container(m);
                }
                sd_bus_message_exit_container(m);
                sd_bus_message_exit_container(m);
            } else if (name == "current_filter") {
                sd_bus_message_enter_container(m, 'v', "(sa(us))");
                sd_bus_message_enter_container(m, 'r', "sa(us)");
                const char* filterName = nullptr;
                sd_bus_message_read(m, "s", &filterName);
                seen->currentFilterName = filterName;
                // Only the name is compared, but the patterns must still be passed over before the
                // struct can be left.
                sd_bus_message_skip(m, "a(us)");
                sd_bus_message_exit_container(m);
                sd_bus_message_exit_container(m);
            } else {
                // An option not known here is skipped, not refused, so that the entry can be left
                // and the walk goes on.
                sd_bus_message_skip(m, "v");
            }
            sd_bus_message_exit_container(m);
        }
        return r;
    }

    // Serves both OpenFile and SaveFile, which share a signature; the member name tells the test
    // which was called.
    static int onChoose(sd_bus_message* m, void* data, sd_bus_error*) {
        auto* self = static_cast<FakePortal*>(data);
        PortalSeen seen;
        seen.method = sd_bus_message_get_member(m);
        const char* parent = nullptr;
        const char* title = nullptr;
        sd_bus_message_read(m, "ss", &parent, &title);
        seen.parent = parent;
        seen.title = title;
        std::string token;
        readOptions(m, &seen, &token);
        // The request path follows the portal's rule: the sender's unique name without its colon,
        // dots as underscores, then the caller's token. Sender ":1.42" with token "t" gives
        // ".../request/1_42/t". A client can work this out before it calls and listen there in
        // time.
        std::string sender(sd_bus_message_get_sender(m) + 1);
        for (char& c : sender) {
            c = c == '.' ? '_' : c;
        }
        const std::string handle = "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;
        {
            // Stored before the reply and the signal go out, so once the chooser has its answer
            // the record is already there for seen().
            std::lock_guard guard(self->mMutex);
            self->mSeen = seen;
        }
        // The reply goes out before the signal on the same connection, so the client gets the
        // handle first and the answer to it second.
        const int r = sd_bus_reply_method_return(m, "o", handle.c_str());
        if (self->mScript.neverAnswer) {
            return r;
        }
        sd_bus_message* signal = nullptr;
        sd_bus_message_new_signal(self->mBus, &signal, handle.c_str(), "org.freedesktop.portal.Request", "Response");
        sd_bus_message_append(signal, "u", self->mScript.response);
        sd_bus_message_open_container(signal, 'a', "{sv}");
        sd_bus_message_open_container(signal, 'e', "sv");
        sd_bus_message_append(signal, "s", "uris");
        if (self->mScript.hostile) {
            // A well-formed message whose "uris" variant holds the number 7 where an array of
            // strings belongs.
            sd_bus_message_append(signal, "v", "u", 7u);
        } else {
            sd_bus_message_open_container(signal, 'v', "as");
            sd_bus_message_open_container(signal, 'a', "s");
            for (const std::string& uri : self->mScript.uris) {
                sd_bus_message_append(signal, "s", uri.c_str());
            }
            sd_bus_message_close_container(signal);
            sd_bus_message_close_container(signal);
        }
        sd_bus_message_close_container(signal);
        if (!self->mScript.currentFilter.empty()) {
            sd_bus_message_open_container(signal, 'e', "sv");
            sd_bus_message_append(signal, "s", "current_filter");
            sd_bus_message_open_container(signal, 'v', "(sa(us))");
            sd_bus_message_open_container(signal, 'r', "sa(us)");
            sd_bus_message_append(signal, "s", self->mScript.currentFilter.c_str());
            // The 1 is the array's length, followed by one kind and pattern. "*.x" is in none of
            // the request's filters: the FLAC case still expects song.flac, so the filter must be
            // found by its name and the pattern taken from the request.
            sd_bus_message_append(signal, "a(us)", 1, 0u, "*.x");
            sd_bus_message_close_container(signal);
            sd_bus_message_close_container(signal);
            sd_bus_message_close_container(signal);
        }
        sd_bus_message_close_container(signal);
        sd_bus_send(self->mBus, signal, nullptr);
        sd_bus_message_unref(signal);
        return r;
    }

    static int onClose(sd_bus_message* m, void* data, sd_bus_error*) {
        auto* self = static_cast<FakePortal*>(data);
        {
            std::lock_guard guard(self->mMutex);
            // Set before the reply, so a caller that has its reply can rely on it.
            self->mSeen.closed = true;
        }
        return sd_bus_reply_method_return(m, "");
    }

    // sd-bus keeps a pointer to the table instead of copying it, so it must live as long as the
    // registration; being static, it does.
    static constexpr sd_bus_vtable kChooserTable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("OpenFile", "ssa{sv}", "o", onChoose, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("SaveFile", "ssa{sv}", "o", onChoose, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END};
    static constexpr sd_bus_vtable kRequestTable[] = {
        SD_BUS_VTABLE_START(0), SD_BUS_METHOD("Close", "", "", onClose, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END};

    // Not changed once the server runs, which is why the handlers read it without the lock.
    PortalScript mScript;
    sd_bus* mBus = nullptr;
    // Must stay below mBus, which its initializer names. The connection is still null at that
    // point and is opened in the constructor's body, before start().
    BusCallServer mServer{mBus};
    bool mReady = false;
    std::mutex mMutex;
    PortalSeen mSeen;
};

FileChooserRequest wavAndFlacRequest() {
    FileChooserRequest request;
    request.title = u"Export";
    // Label and pattern alternate, each ended by a NUL. The last written NUL and the literal's own
    // make the double NUL that ends the list.
    constexpr char16_t kFilters[] = u"Wave (*.wav)\0*.wav\0FLAC (*.flac)\0*.flac\0";
    // The length is given because construction from the pointer alone would stop at the first NUL
    // and keep just "Wave (*.wav)".
    request.filters = std::u16string(kFilters, std::size(kFilters));
    // Counts from 1: the portal is expected to be offered Wave as the current filter, and choosing
    // FLAC turns this into 2.
    request.filterIndex = 1;
    request.folder = u"/music";
    request.name = u"song.wav";
    request.extension = u"wav";
    return request;
}

// Builds a wait whose serve counts its turns and sleeps a millisecond in each. A negative
// stopAfter waits on without limit; with 3, the first two turns return true and the third returns
// false, which ends the chooser. The counter is held by pointer, so it must outlive the wait.
ChooserWait politeWait(int* turns, int stopAfter = -1) {
    ChooserWait wait;
    wait.parentWindow = 0x2a;
    wait.serve = [turns, stopAfter](int32_t) {
        ++*turns;
        ::usleep(1000);
        return stopAfter < 0 || *turns < stopAfter;
    };
    return wait;
}

}  // namespace

TEST(FileChooser, ThePortalGetsTheOptionsAndItsAnswersAreTakenOrRefused) {
    PrivateBus bus;
    ASSERT_TRUE(bus.ready());
    struct Case {
        const char* name;
        PortalScript script;
        bool save;
        std::vector<std::u16string> expected;
        int32_t filterIndex;
    };
    // The cancelled case carries a usable URI on purpose, so its empty result can only come from
    // the response code. A remote or mistyped answer also gives an empty list, and filterIndex
    // stays 1 when no filter comes back.
    const Case kCases[] = {
        {"saved as FLAC", {0, {"file:///music/song.wav"}, "FLAC (*.flac)"}, true, {u"/music/song.flac"}, 2},
        {"opened two", {0, {"file:///a.wav", "file:///b%20c.wav"}, ""}, false, {u"/a.wav", u"/b c.wav"}, 1},
        {"cancelled", {1, {"file:///a.wav"}, ""}, false, {}, 1},
        {"failed", {2, {}, ""}, false, {}, 1},
        {"a remote file", {0, {"sftp://host/a.wav"}, ""}, false, {}, 1},
        {"wrong types", {0, {}, "", true}, false, {}, 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        FakePortal portal(c.script);
        ASSERT_TRUE(portal.ready());
        // Made anew for each case because the chooser writes the chosen filter back into
        // filterIndex.
        FileChooserRequest request = wavAndFlacRequest();
        request.multiple = !c.save;
        int turns = 0;
        const std::optional<std::vector<std::u16string>> paths = runPortalChooser(request, c.save, politeWait(&turns));
        // A value, even an empty list, means the portal dealt with the request; no value is kept
        // for a bus without a portal.
        ASSERT_TRUE(paths.has_value());
        EXPECT_EQ(*paths, c.expected);
        EXPECT_EQ(request.filterIndex, c.filterIndex);
        const PortalSeen seen = portal.seen();
        EXPECT_EQ(seen.method, c.save ? "SaveFile" : "OpenFile");
        // The window 0x2a is passed in hexadecimal behind "x11:", without the 0x.
        EXPECT_EQ(seen.parent, "x11:2a");
        EXPECT_EQ(seen.title, "Export");
        EXPECT_EQ(seen.currentFolder, std::string("/music", 7));   // with its terminator
        EXPECT_EQ(seen.filterNames, (std::vector<std::string>{"Wave (*.wav)", "FLAC (*.flac)"}));
        // Each letter becomes a pair of both cases, so that SONG.WAV matches too.
        EXPECT_EQ(seen.firstFilterPatterns, (std::vector<std::string>{"*.[wW][aA][vV]"}));
        EXPECT_EQ(seen.currentFilterName, "Wave (*.wav)");
        if (c.save) {
            EXPECT_EQ(seen.currentName, "song.wav");
        } else {
            EXPECT_TRUE(seen.multiple);
            EXPECT_FALSE(seen.directory);
        }
    }
}

TEST(FileChooser, AChooserEndedOnOurSideClosesThePortalsRequest) {
    PrivateBus bus;
    ASSERT_TRUE(bus.ready());
    PortalScript script;
    script.neverAnswer = true;
    FakePortal portal(script);
    ASSERT_TRUE(portal.ready());
    FileChooserRequest request = wavAndFlacRequest();
    // The request still holds its filters, but choosing a folder must leave them out of the
    // options, as checked below.
    request.directory = true;
    int turns = 0;
    // The portal stays silent, so the third turn's false is what ends the wait and must lead to a
    // Close call.
    const auto paths = runPortalChooser(request, false, politeWait(&turns, 3));
    ASSERT_TRUE(paths.has_value());
    EXPECT_TRUE(paths->empty());
    EXPECT_TRUE(portal.seen().directory);
    EXPECT_TRUE(portal.seen().filterNames.empty());
    EXPECT_TRUE(portal.seen().closed);
}

TEST(FileChooser, NoPortalOnTheBusLeavesTheChoiceToGtk) {
    PrivateBus bus;
    ASSERT_TRUE(bus.ready());
    FileChooserRequest request = wavAndFlacRequest();
    int turns = 0;
    // Nothing owns the portal's name on this bus, so the result has no value, unlike the empty
    // list of a cancelled choice.
    EXPECT_FALSE(runPortalChooser(request, false, politeWait(&turns)).has_value());
}
