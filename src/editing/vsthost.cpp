// The VST 3 instrument host: the program's side of the helper zelt-vst.
#include "editing/vsthost.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "editing/editing_hooks.h"
#include "platform/platform.h"
#include "utils/utils.h"

// Runs a VST 3 instrument in a separate helper process and talks to it over a socket pair, one
// request and one reply at a time. openVstInstrument creates the single host object, later
// functions such as renderVstNotes pass work to it, and they drop it once it reports itself lost.
// Inside the host, start spawns the helper and loads the module; editor, render, resize and poll
// requests then go through call. A failed call ends the helper and marks the host lost, so a crash
// or hang of the plug-in does not take the program with it.
extern char** environ;

// Owns the one open instrument and is null when there is none. Destroying the object ends the
// helper and closes the editor window through terminate.
std::unique_ptr<VTVSTApp> gVstHost;
VstEditorWindowHooks gVstEditorWindowHooks;

namespace {

using vsthost::VstOp;
using vsthost::VstReply;

constexpr int32_t kDefaultAnswerTimeout = 10000;
constexpr const char16_t* kEditorTitle = u"Set Instrument and Parameters";

std::string gHelperPath;
// Milliseconds to wait for one answer; endHelper also grants a helper this long to finish by
// itself.
int32_t gAnswerTimeout = kDefaultAnswerTimeout;

// A path set by setVstHelperPath wins. Otherwise the helper is looked for beside the running
// program: "/opt/z/zelt" leads to "/opt/z/zelt-vst".
std::string helperPath() {
    if (!gHelperPath.empty()) {
        return gHelperPath;
    }
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        return "zelt-vst";
    }
    // readlink writes no closing zero, so the length must come from its result.
    std::string path(self, static_cast<size_t>(n));
    const size_t slash = path.rfind('/');
    return path.substr(0, slash + 1) + "zelt-vst";
}

std::u16string wide(const std::string& text) { return utf8ToUtf16(text); }

bool endsWith(const std::string& text, const std::string& end) {
    // The sizes are compared first, since the subtraction after it would wrap around for a text
    // shorter than the ending.
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool isRegularFile(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool isFolder(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The heartbeat the helper sends while a long step runs.
bool isHeartbeat(const std::vector<uint8_t>& payload) {
    return payload.size() == 4 && payload[0] == 0xFF && payload[1] == 0xFF && payload[2] == 0xFF &&
           payload[3] == 0xFF;
}

using Clock = std::chrono::steady_clock;

// Reads n bytes before the deadline; false on timeout, end or error.
bool readBefore(int fd, uint8_t* data, size_t n, Clock::time_point deadline) {
    while (n > 0) {
        // The time left is worked out anew each round from a fixed deadline, so bytes that trickle
        // in cannot stretch the wait. With n 0 the loop is skipped and an empty payload succeeds.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            return false;
        }
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return false;
        }
        const ssize_t got = ::read(fd, data, n);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // Zero bytes after a successful poll mean that the other end was closed, so the helper is
        // gone.
        if (got <= 0) {
            return false;
        }
        data += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

}  // namespace

namespace Steinberg::Vst::EditorHost {

VTVSTApp::VTVSTApp() = default;

VTVSTApp::~VTVSTApp() { terminate(); }

// Starts the helper with one end of a socket pair as its descriptor 3, the number it is given on
// the command line. pid_ and socket_ are set on success alone, and the failure paths close the
// descriptors opened before them.
bool VTVSTApp::spawnHelper() {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        return false;
    }
    // The helper's end lands on descriptor 3 (dup2 clears close-on-exec).
    int childEnd = pair[1];
    // If the end already is 3, dup2 onto itself may leave close-on-exec set, and the helper would
    // start without its socket. So it is first moved to 4 or higher.
    if (childEnd == 3) {
        childEnd = ::fcntl(pair[1], F_DUPFD_CLOEXEC, 4);
        ::close(pair[1]);
        if (childEnd < 0) {
            ::close(pair[0]);
            return false;
        }
    }
    const std::string path = helperPath();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, childEnd, 3);
    // posix_spawn asks for pointers to non-const characters but does not change the strings, which
    // makes the casts valid.
    char* const argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>("--socket"), const_cast<char*>("3"),
                          nullptr};
    pid_t child = -1;
    const int result = ::posix_spawn(&child, path.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(childEnd);
    // The helper's end is closed in this process by now, whether or not the spawn worked. An open
    // copy here would keep reads from reporting the end when the helper dies.
    if (result != 0) {
        ::close(pair[0]);
        return false;
    }
    pid_ = child;
    socket_ = pair[0];
    return true;
}

// The socket is closed first in both modes. Without kill the caller can be blocked for up to
// gAnswerTimeout. Socket and process number are reset, so a second call returns at once.
void VTVSTApp::endHelper(bool kill) {
    if (socket_ >= 0) {
        ::close(socket_);
        socket_ = -1;
    }
    if (pid_ <= 0) {
        return;
    }
    if (kill) {
        ::kill(pid_, SIGKILL);
        (void)::waitpid(pid_, nullptr, 0);
    } else {
        // The helper ends when its socket closes; one that does not is killed.
        const auto deadline = Clock::now() + std::chrono::milliseconds(gAnswerTimeout);
        for (;;) {
            // WNOHANG gives 0 while the helper still runs, so the loop looks again every 2 ms. An
            // error other than EINTR means that there is no child left to wait for.
            const pid_t done = ::waitpid(pid_, nullptr, WNOHANG);
            if (done == pid_ || (done < 0 && errno != EINTR)) {
                break;
            }
            if (Clock::now() >= deadline) {
                ::kill(pid_, SIGKILL);
                (void)::waitpid(pid_, nullptr, 0);
                break;
            }
            ::usleep(2000);
        }
    }
    // Reset so that a later kill cannot reach an unrelated process that was given the same number.
    pid_ = -1;
}

// Sends one request and blocks until its reply is read. The false returns leave lost_ set, which
// is what the free functions test to drop the host. After a timeout the helper is killed and not
// asked again, because a late answer could be taken for the reply to the next request.
bool VTVSTApp::call(const std::string& frame, VstOp op, VstReply* reply) {
    if (lost_ || socket_ < 0) {
        lost_ = true;
        return false;
    }
    const char* p = frame.data();
    size_t n = frame.size();
    while (n > 0) {
        // MSG_NOSIGNAL turns a broken connection into an error; the SIGPIPE sent otherwise would
        // by default end the program. send may take part of the frame, so the loop goes on from
        // where it stopped.
        const ssize_t sent = ::send(socket_, p, n, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            lost_ = true;
            endHelper(true);
            return false;
        }
        p += sent;
        n -= static_cast<size_t>(sent);
    }
    std::vector<uint8_t> payload;
    for (;;) {
        // Set anew for each frame, so a heartbeat restarts the wait. A long render may therefore
        // outlast the timeout many times over as long as the helper keeps sending.
        const auto deadline = Clock::now() + std::chrono::milliseconds(gAnswerTimeout);
        uint8_t header[4];
        if (!readBefore(socket_, header, 4, deadline)) {
            break;
        }
        // The length comes with its lowest byte first: bytes 16, 1, 0, 0 give 16 + 256 = 272. The
        // top byte is made unsigned so that the shift cannot reach an int's sign bit.
        const uint32_t size =
            header[0] | header[1] << 8 | header[2] << 16 | static_cast<uint32_t>(header[3]) << 24;
        // Tested before the buffer grows, so a garbled length cannot ask for a huge one.
        if (size > vsthost::kVstMaxFrame) {
            break;
        }
        payload.resize(size);
        if (!readBefore(socket_, payload.data(), size, deadline)) {
            break;
        }
        if (isHeartbeat(payload)) {
            continue;
        }
        if (vsthost::readVstReply(payload.data(), payload.size(), op, reply)) {
            return true;
        }
        break;
    }
    lost_ = true;
    endHelper(true);
    return false;
}

// The path is resolved before the helper is spawned, so a wrong path costs no process. The class
// list must be filled before the editor opens, as openEditor takes the names for its messages from
// it.
bool VTVSTApp::start(const std::string& modulePath, int32_t sampleRate, int32_t openFlag) {
    sampleRate_ = sampleRate;
    modulePath_ = modulePath;
    const std::u16string shownPath = wide(modulePath);
    std::string module;
    if (!vstBundleModulePath(modulePath, &module)) {
        showMessageBoxRes(0, 14953, shownPath.c_str(), u"not a VST 3 bundle");
        return false;
    }
    if (!spawnHelper()) {
        showMessageBoxRes(0, 14956);
        return false;
    }
    vsthost::Writer w;
    w.u32(static_cast<uint32_t>(VstOp::kLoad));
    w.text(module);
    VstReply reply;
    if (!call(w.frame(), VstOp::kLoad, &reply)) {
        showMessageBoxRes(0, 14953, shownPath.c_str(), u"the plug-in ended its host");
        return false;
    }
    if (reply.messageId == 14953) {
        showMessageBoxRes(0, 14953, shownPath.c_str(), wide(reply.detail).c_str());
        return false;
    }
    for (const vsthost::VstClass& c : reply.classes) {
        const std::string id = vsthost::vstClassIdText(c.id);
        // The vector keeps the helper's order for access by index; the map finds the name for an
        // id.
        classIds_.push_back(id);
        classNames_[id] = c.name;
    }
    if (classIds_.empty()) {
        showMessageBoxRes(0, 14957, shownPath.c_str());
        return false;
    }
    // With 1 the module is loaded and no editor is asked for. Other values go on to openEditor
    // without naming a class.
    if (openFlag == 1) {
        return true;
    }
    return openEditor(nullptr);
}

// A null or empty id is sent as an empty text, and messages then carry no name. A plug-in without
// a view still gives true, since rendering needs no editor.
bool VTVSTApp::openEditor(const std::string* classId) {
    const bool named = classId != nullptr && !classId->empty();
    const std::u16string name = named ? wide(className(*classId)) : std::u16string();
    vsthost::Writer w;
    w.u32(static_cast<uint32_t>(VstOp::kOpenEditor));
    w.text(named ? *classId : std::string());
    VstReply reply;
    if (!call(w.frame(), VstOp::kOpenEditor, &reply)) {
        if (named) {
            showMessageBoxRes(0, 14960, name.c_str());
        } else {
            showMessageBoxRes(0, 14961);
        }
        return false;
    }
    // The cases differ in the arguments passed with the message: the name, the name and a code,
    // the code alone, or nothing. A new message id that takes arguments needs a case of its own,
    // or the default shows it without them.
    switch (reply.messageId) {
        case 0:
            break;
        case 14954:
        case 14960:
            showMessageBoxRes(0, reply.messageId, name.c_str());
            return false;
        case 14958:
            showMessageBoxRes(0, 14958, name.c_str(), reply.code);
            return false;
        case 14959:
            showMessageBoxRes(0, 14959, reply.code);
            return false;
        default:
            showMessageBoxRes(0, reply.messageId);
            return false;
    }
    if (!reply.hasView) {
        return true;
    }
    return openEditorWindow(reply);
}

bool VTVSTApp::openEditorWindow(const VstReply& view) {
    if (gVstEditorWindowHooks.makeWindow == nullptr) {
        return true;   // no window system: the plug-in works without its editor
    }
    if (window_ != 0 && gVstEditorWindowHooks.closeWindow != nullptr) {
        gVstEditorWindowHooks.closeWindow(window_);
    }
    window_ = gVstEditorWindowHooks.makeWindow(kEditorTitle, view.width, view.height, view.canResize);
    if (window_ == 0) {
        showMessageBoxRes(0, 14959, 3);
        return false;
    }
    const uint64_t native =
        gVstEditorWindowHooks.nativeWindow != nullptr ? gVstEditorWindowHooks.nativeWindow(window_) : 0;
    if (native == 0) {
        // The window stays open and empty; the instrument still renders.
        showMessageBoxRes(0, 14959, 4);
        return true;
    }
    vsthost::Writer w;
    w.u32(static_cast<uint32_t>(VstOp::kAttach));
    // The 64-bit window handle travels as two 32-bit words, the low one first: 0x100000002 is sent
    // as 2, then 1.
    w.u32(static_cast<uint32_t>(native));
    w.u32(static_cast<uint32_t>(native >> 32));
    VstReply reply;
    // A failed call means that the helper is lost, so this is an error. A refused attach, handled
    // below, leaves the helper running and still gives true.
    if (!call(w.frame(), VstOp::kAttach, &reply)) {
        showMessageBoxRes(0, 14959, 5);
        return false;
    }
    if (reply.messageId != 0) {
        // The window stays open and empty; the instrument still renders.
        showMessageBoxRes(0, 14959, reply.code);
    }
    return true;
}

bool VTVSTApp::render(const vsthost::VstRenderRequest& request) {
    VstReply reply;
    // By the time call fails the helper has been ended and can no longer clean up, so its
    // temporary file is removed here.
    if (!call(vsthost::writeRenderRequest(request), VstOp::kRender, &reply)) {
        ::unlink(request.tempPath.c_str());
        showMessageBoxRes(0, 14962, 7);
        return false;
    }
    // A notice is shown but does not decide the result; the message id tested next does.
    if (reply.noticeId != 0) {
        showMessageBoxRes(0, reply.noticeId, reply.noticeCode);
    }
    if (reply.messageId == 14952) {
        showMessageBoxRes(0, 14952);
        return false;
    }
    if (reply.messageId != 0) {
        showMessageBoxRes(0, reply.messageId, reply.code);
        return false;
    }
    return true;
}

// Asks the helper for pending messages and for a size the view wants. It waits for the reply like
// any other request, so a helper that hangs blocks the caller until the timeout.
void VTVSTApp::tick() {
    if (window_ == 0 || lost_) {
        return;
    }
    vsthost::Writer w;
    w.u32(static_cast<uint32_t>(VstOp::kPoll));
    VstReply reply;
    if (!call(w.frame(), VstOp::kPoll, &reply)) {
        showMessageBoxRes(0, 14959, 5);
        return;
    }
    if (reply.messageId != 0) {
        showMessageBoxRes(0, reply.messageId, reply.code);
    }
    // Both sides must be positive; zero in either one means that there is no size to apply.
    if (reply.requestedWidth > 0 && reply.requestedHeight > 0 && gVstEditorWindowHooks.resizeWindow != nullptr) {
        gVstEditorWindowHooks.resizeWindow(window_, reply.requestedWidth, reply.requestedHeight);
    }
}

// Sizes outside 0 to kVstMaxViewSide are dropped without a request. The result of the call is
// ignored here, because vstEditorWindowResized checks lost() right after.
void VTVSTApp::windowResized(int32_t width, int32_t height) {
    if (lost_ || width < 0 || height < 0 || width > vsthost::kVstMaxViewSide || height > vsthost::kVstMaxViewSide) {
        return;
    }
    vsthost::Writer w;
    w.u32(static_cast<uint32_t>(VstOp::kResize));
    w.i32(width);
    w.i32(height);
    VstReply reply;
    (void)call(w.frame(), VstOp::kResize, &reply);
}

void VTVSTApp::windowScaleChanged(float factor) {
    // Written as a negated range so that NaN, which fails both comparisons, is refused too.
    if (lost_ || !(factor > 0.0f && factor <= 16.0f)) {
        return;
    }
    vsthost::Writer w;
    w.u32(static_cast<uint32_t>(VstOp::kScale));
    w.f32(factor);
    VstReply reply;
    (void)call(w.frame(), VstOp::kScale, &reply);
}

// Can be run twice, as the destructor calls it again: the second run finds no helper and no
// window, and clears empty lists.
void VTVSTApp::terminate() {
    // Noted first, because endHelper resets both fields.
    const bool hadHelper = pid_ > 0 || socket_ >= 0;
    // Closing the socket ends the helper: it detaches the view from the
    // window and releases the plug-in before the module is left. The window
    // goes after, so that the view never outlives its parent.
    endHelper(lost_);
    if (window_ != 0) {
        // window_ is cleared before the hook runs, so a callback from the closing window finds
        // nothing to close a second time.
        const uint64_t window = window_;
        window_ = 0;
        if (gVstEditorWindowHooks.closeWindow != nullptr) {
            gVstEditorWindowHooks.closeWindow(window);
        }
    }
    if (hadHelper && gEditingHooks.resetVstCallback != nullptr) {
        gEditingHooks.resetVstCallback();
    }
    classIds_.clear();
    classNames_.clear();
}

std::string VTVSTApp::classId(int32_t index) const {
    return index >= 0 && index < classCount() ? classIds_[static_cast<size_t>(index)] : std::string();
}

std::string VTVSTApp::className(const std::string& id) const {
    const auto found = classNames_.find(id);
    return found != classNames_.end() ? found->second : std::string();
}

}  // namespace Steinberg::Vst::EditorHost

// Accepts the bundle folder or the module inside it: "/p/Synth.vst3/" gives
// "/p/Synth.vst3/Contents/x86_64-linux/Synth.so". modulePath is written on success alone.
bool vstBundleModulePath(const std::string& path, std::string* modulePath) {
    std::string bundle = path;
    while (bundle.size() > 1 && bundle.back() == '/') {
        bundle.pop_back();
    }
    if (endsWith(bundle, ".vst3") && isFolder(bundle)) {
        const size_t slash = bundle.rfind('/');
        const std::string name = bundle.substr(slash == std::string::npos ? 0 : slash + 1);
        // Takes off the 5 characters of ".vst3". A folder named just ".vst3" leaves an empty stem
        // and is refused.
        const std::string stem = name.substr(0, name.size() - 5);
        if (stem.empty()) {
            return false;
        }
        const std::string module = bundle + "/Contents/x86_64-linux/" + stem + ".so";
        if (!isRegularFile(module)) {
            return false;
        }
        *modulePath = module;
        return true;
    }
    // The module itself: ".../<name>.vst3/Contents/x86_64-linux/<name>.so".
    const size_t slash = bundle.rfind('/');
    if (slash == std::string::npos || !endsWith(bundle, ".so")) {
        return false;
    }
    const std::string file = bundle.substr(slash + 1);
    const std::string stem = file.substr(0, file.size() - 3);
    // A ".so" must lie in the bundle folder of the same stem: Synth.so passes under
    // "Synth.vst3/Contents/x86_64-linux/" and fails anywhere else.
    const std::string expected = "/" + stem + ".vst3/Contents/x86_64-linux/" + file;
    if (stem.empty() || !endsWith(bundle, expected) || !isRegularFile(bundle)) {
        return false;
    }
    *modulePath = bundle;
    return true;
}

// The former host is closed before the new one is made, so two helpers do not run side by side. If
// the helper was lost during the start, the host is dropped before the result is returned.
bool openVstInstrument(const char* modulePath, int32_t sampleRate, int32_t openFlag) {
    closeVstInstrument();
    gVstHost = std::make_unique<VTVSTApp>();
    const bool ok = gVstHost->start(modulePath != nullptr ? modulePath : "", sampleRate, openFlag);
    if (gVstHost->lost()) {
        closeVstInstrument();
    }
    return ok;
}

void closeVstInstrument() {
    // Cleared first: the window's close and the scripts' callback may ask for it.
    std::unique_ptr<VTVSTApp> host = std::move(gVstHost);
    // Runs terminate through the destructor. A nested closeVstInstrument from a callback then
    // finds gVstHost null and does nothing.
    host.reset();
}

bool renderVstNotes(int32_t sampleRate, int32_t count, const float* durations, const float* gaps,
                    const uint8_t* pitches, const float* velocities, const char16_t* outputPath) {
    if (gVstHost == nullptr) {
        return false;
    }
    char16_t temp[kMaxPath];
    // The four arrays may be null when count is 0, as nothing is read from them then.
    if (count < 0 || count > static_cast<int32_t>(vsthost::kVstMaxNotes) || outputPath == nullptr ||
        (count > 0 && (durations == nullptr || gaps == nullptr || pitches == nullptr || velocities == nullptr)) ||
        !sharedDataPath(temp, u"TEMP.fw")) {
        showMessageBoxRes(0, 14962, 1);
        return false;
    }
    vsthost::VstRenderRequest request;
    request.sampleRate = sampleRate;
    for (int32_t i = 0; i < count; ++i) {
        request.notes.push_back({durations[i], gaps[i], pitches[i], velocities[i]});
    }
    request.tempPath = utf16ToUtf8(temp);
    request.outputPath = utf16ToUtf8(outputPath);
    const bool ok = gVstHost->render(request);
    // A lost host cannot serve another request, so it is closed here and the next render returns
    // false until an instrument is opened again.
    if (gVstHost != nullptr && gVstHost->lost()) {
        closeVstInstrument();
    }
    return ok;
}

int32_t vstClassCount() { return gVstHost != nullptr ? gVstHost->classCount() : 0; }

std::string vstClassId(int32_t index) { return gVstHost != nullptr ? gVstHost->classId(index) : std::string(); }

std::string vstClassName(const std::string& id) {
    return gVstHost != nullptr ? gVstHost->className(id) : std::string();
}

bool openVstClassEditor(const std::string& id) {
    if (gVstHost == nullptr) {
        return false;
    }
    const bool ok = gVstHost->openEditor(&id);
    if (gVstHost != nullptr && gVstHost->lost()) {
        closeVstInstrument();
    }
    return ok;
}

void vstEditorWindowClosed() { closeVstInstrument(); }

void vstEditorWindowResized(int32_t width, int32_t height) {
    if (gVstHost != nullptr) {
        gVstHost->windowResized(width, height);
        if (gVstHost->lost()) {
            closeVstInstrument();
        }
    }
}

void vstEditorScaleChanged(float factor) {
    if (gVstHost != nullptr) {
        gVstHost->windowScaleChanged(factor);
        if (gVstHost->lost()) {
            closeVstInstrument();
        }
    }
}

// Without a shown editor no request is sent, so an instrument used for rendering alone is not
// polled.
void vstHostTick() {
    if (gVstHost != nullptr && gVstHost->editorShown()) {
        gVstHost->tick();
        if (gVstHost->lost()) {
            closeVstInstrument();
        }
    }
}

// An empty path brings back the search beside the program.
void setVstHelperPath(const std::string& path) { gHelperPath = path; }

// Zero or a negative value restores the default of 10000 ms. call reads the value for each frame
// it waits for, so a change holds from the next wait on.
void setVstAnswerTimeout(int32_t milliseconds) {
    gAnswerTimeout = milliseconds > 0 ? milliseconds : kDefaultAnswerTimeout;
}
