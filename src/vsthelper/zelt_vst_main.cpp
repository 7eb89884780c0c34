// zelt-vst: runs one VST 3 instrument for the program, outside its process.
// Started with "--socket <fd>"; reads requests from the socket, calls the
// plug-in and answers each (editing/vsthost_protocol.h). Serves the host side
// the plug-in sees: host application, component handler, plug frame, run
// loop, parameter changes and event lists. Writes renders to a temporary
// wave file and renames it over the output only when it is complete. Ends
// when the socket closes.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "editing/vsthost_interfaces.h"
#include "editing/vsthost_protocol.h"

using namespace vst3;
using vsthost::VstOp;
using vsthost::VstReply;

namespace {

int gSocket = -1;

// Any exception a plug-in throws becomes an internal error of the call.
template <typename F>
tresult guarded(F&& call) {
    try {
        return call();
    } catch (...) {
        return kInternalError;
    }
}

template <typename T, typename F>
T guardedValue(T fallback, F&& call) {
    try {
        return call();
    } catch (...) {
        return fallback;
    }
}

// Objects of the host side are owned by the helper, never counted.
#define ZELT_UNCOUNTED                          \
    uint32_t addRef() override { return 1000; } \
    uint32_t release() override { return 1000; }

class HostApplication final : public IHostApplication {
public:
    tresult queryInterface(const TUID iid, void** obj) override {
        if (FUnknown::iid.matches(iid) || IHostApplication::iid.matches(iid)) {
            *obj = this;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    ZELT_UNCOUNTED
    tresult getName(String128 name) override {
        const char16_t text[] = u"Zelt";
        std::memcpy(name, text, sizeof text);
        return kResultOk;
    }
    tresult createInstance(TUID, TUID, void** obj) override {
        *obj = nullptr;
        return kNotImplemented;
    }
};

class ParamValueQueue final : public IParamValueQueue {
public:
    explicit ParamValueQueue(ParamID id) : id_(id) {}
    tresult queryInterface(const TUID iid, void** obj) override {
        if (FUnknown::iid.matches(iid) || IParamValueQueue::iid.matches(iid)) {
            *obj = this;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    ZELT_UNCOUNTED
    ParamID getParameterId() override { return id_; }
    int32_t getPointCount() override { return static_cast<int32_t>(points_.size()); }
    tresult getPoint(int32_t index, int32_t& offset, ParamValue& value) override {
        if (index < 0 || index >= getPointCount()) {
            return kInvalidArgument;
        }
        offset = points_[static_cast<size_t>(index)].first;
        value = points_[static_cast<size_t>(index)].second;
        return kResultOk;
    }
    tresult addPoint(int32_t offset, ParamValue value, int32_t& index) override {
        index = getPointCount();
        points_.emplace_back(offset, value);
        return kResultOk;
    }

private:
    ParamID id_;
    std::vector<std::pair<int32_t, ParamValue>> points_;
};

class ParameterChanges final : public IParameterChanges {
public:
    tresult queryInterface(const TUID iid, void** obj) override {
        if (FUnknown::iid.matches(iid) || IParameterChanges::iid.matches(iid)) {
            *obj = this;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    ZELT_UNCOUNTED
    int32_t getParameterCount() override { return static_cast<int32_t>(queues_.size()); }
    IParamValueQueue* getParameterData(int32_t index) override {
        return index >= 0 && index < getParameterCount() ? &queues_[static_cast<size_t>(index)] : nullptr;
    }
    IParamValueQueue* addParameterData(const ParamID& id, int32_t& index) override {
        for (size_t i = 0; i < queues_.size(); ++i) {
            if (queues_[i].getParameterId() == id) {
                index = static_cast<int32_t>(i);
                return &queues_[i];
            }
        }
        index = getParameterCount();
        queues_.emplace_back(id);
        return &queues_.back();
    }
    void clear() { queues_.clear(); }

private:
    std::vector<ParamValueQueue> queues_;
};

// The edits made in the editor, waiting for the processor (room for 1,000).
class ParameterChangeTransfer {
public:
    void add(ParamID id, ParamValue value) {
        if (changes_.size() < kMaximum) {
            changes_.emplace_back(id, value);
        }
    }
    void transferTo(ParameterChanges& out) {
        for (const auto& [id, value] : changes_) {
            int32_t index = 0;
            IParamValueQueue* queue = out.addParameterData(id, index);
            (void)queue->addPoint(0, value, index);
        }
        changes_.clear();
    }

private:
    static constexpr size_t kMaximum = 1000;
    std::vector<std::pair<ParamID, ParamValue>> changes_;
};

class EventList final : public IEventList {
public:
    explicit EventList(size_t capacity) : capacity_(capacity) { events_.reserve(capacity); }
    tresult queryInterface(const TUID iid, void** obj) override {
        if (FUnknown::iid.matches(iid) || IEventList::iid.matches(iid)) {
            *obj = this;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    ZELT_UNCOUNTED
    int32_t getEventCount() override { return static_cast<int32_t>(events_.size()); }
    tresult getEvent(int32_t index, Event& e) override {
        if (index < 0 || index >= getEventCount()) {
            return kInvalidArgument;
        }
        e = events_[static_cast<size_t>(index)];
        return kResultOk;
    }
    tresult addEvent(Event& e) override {
        if (events_.size() >= capacity_) {
            return kOutOfMemory;
        }
        events_.push_back(e);
        return kResultOk;
    }
    void clear() { events_.clear(); }

private:
    size_t capacity_;
    std::vector<Event> events_;
};

// The Linux run loop: file descriptors and timers the helper's wait serves.
class RunLoop final : public IRunLoop {
public:
    tresult queryInterface(const TUID iid, void** obj) override {
        if (FUnknown::iid.matches(iid) || IRunLoop::iid.matches(iid)) {
            *obj = this;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    ZELT_UNCOUNTED
    tresult registerEventHandler(IEventHandler* handler, FileDescriptor fd) override {
        if (handler == nullptr || fd < 0) {
            return kInvalidArgument;
        }
        handlers_.push_back({handler, fd});
        return kResultOk;
    }
    tresult unregisterEventHandler(IEventHandler* handler) override {
        std::erase_if(handlers_, [&](const Handler& h) { return h.handler == handler; });
        return kResultOk;
    }
    tresult registerTimer(ITimerHandler* handler, uint64_t ms) override {
        if (handler == nullptr) {
            return kInvalidArgument;
        }
        const uint64_t interval = std::clamp<uint64_t>(ms, 1, 3600000);
        timers_.push_back({handler, interval, now() + interval});
        return kResultOk;
    }
    tresult unregisterTimer(ITimerHandler* handler) override {
        std::erase_if(timers_, [&](const Timer& t) { return t.handler == handler; });
        return kResultOk;
    }

    // Waits until the socket is readable, serving handlers and timers.
    // False when the wait failed.
    bool waitForSocket(int socket) {
        for (;;) {
            std::vector<pollfd> fds{{socket, POLLIN, 0}};
            for (const Handler& h : handlers_) {
                fds.push_back({h.fd, POLLIN, 0});
            }
            int timeout = -1;
            const uint64_t t = now();
            for (const Timer& timer : timers_) {
                const int wait = timer.due > t ? static_cast<int>(timer.due - t) : 0;
                timeout = timeout < 0 ? wait : std::min(timeout, wait);
            }
            const int ready = ::poll(fds.data(), fds.size(), timeout);
            if (ready < 0 && errno != EINTR) {
                return false;
            }
            runDueTimers();
            if (ready > 0) {
                // Copy first: a handler may unregister itself or others.
                const std::vector<Handler> handlers = handlers_;
                for (size_t i = 1; i < fds.size(); ++i) {
                    if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && i - 1 < handlers.size()) {
                        IEventHandler* handler = handlers[i - 1].handler;
                        const bool still = std::any_of(handlers_.begin(), handlers_.end(),
                                                       [&](const Handler& h) { return h.handler == handler; });
                        if (still) {
                            (void)guarded([&] {
                                handler->onFDIsSet(fds[i].fd);
                                return kResultOk;
                            });
                        }
                    }
                }
                if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                    return true;
                }
            }
        }
    }

    void runDueTimers() {
        const uint64_t t = now();
        const std::vector<Timer> timers = timers_;
        for (const Timer& timer : timers) {
            if (timer.due <= t) {
                for (Timer& live : timers_) {
                    if (live.handler == timer.handler) {
                        live.due = t + live.interval;
                    }
                }
                (void)guarded([&] {
                    timer.handler->onTimer();
                    return kResultOk;
                });
            }
        }
    }

private:
    struct Handler {
        IEventHandler* handler;
        int fd;
    };
    struct Timer {
        ITimerHandler* handler;
        uint64_t interval;
        uint64_t due;
    };
    static uint64_t now() {
        return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now().time_since_epoch())
                                         .count());
    }
    std::vector<Handler> handlers_;
    std::vector<Timer> timers_;
};

// 16-bit stereo PCM to a temporary file, renamed over the output when whole.
class RenderWaveWriter {
public:
    ~RenderWaveWriter() { abandon(); }
    bool open(const std::string& tempPath, int32_t rate) {
        temp_ = tempPath;
        fd_ = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd_ < 0) {
            return false;
        }
        rate_ = rate;
        return writeHeader(0);
    }
    bool writeFrames(const float* left, const float* right, int64_t count) {
        buffer_.resize(static_cast<size_t>(count) * 4);
        for (int64_t i = 0; i < count; ++i) {
            putSample(&buffer_[static_cast<size_t>(i) * 4], left[i]);
            putSample(&buffer_[static_cast<size_t>(i) * 4 + 2], right[i]);
        }
        frames_ += count;
        return writeAll(buffer_.data(), buffer_.size());
    }
    // Fixes the sizes, syncs and renames over the output path.
    bool finish(const std::string& outputPath) {
        if (fd_ < 0 || ::lseek(fd_, 0, SEEK_SET) != 0 || !writeHeader(frames_ * 4) || ::fsync(fd_) != 0) {
            abandon();
            return false;
        }
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0 || ::rename(temp_.c_str(), outputPath.c_str()) != 0) {
            ::unlink(temp_.c_str());
            temp_.clear();
            return false;
        }
        temp_.clear();
        return true;
    }
    void abandon() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
        if (!temp_.empty()) {
            ::unlink(temp_.c_str());
            temp_.clear();
        }
    }

private:
    static void putSample(uint8_t* out, float value) {
        const float limited = std::clamp(value, -1.0f, 1.0f);
        const auto v = static_cast<int16_t>(limited * 32767.0f);
        out[0] = static_cast<uint8_t>(v);
        out[1] = static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8);
    }
    bool writeHeader(int64_t dataBytes) {
        if (dataBytes > 0xFFFFFFFFll - 36) {
            return false;
        }
        vsthost::Writer w;
        w.raw("RIFF", 4);
        w.u32(static_cast<uint32_t>(36 + dataBytes));
        w.raw("WAVEfmt ", 8);
        w.u32(16);
        w.u8(1);
        w.u8(0);   // PCM
        w.u8(2);
        w.u8(0);   // 2 channels
        w.u32(static_cast<uint32_t>(rate_));
        w.u32(static_cast<uint32_t>(rate_) * 4);
        w.u8(4);
        w.u8(0);   // block align
        w.u8(16);
        w.u8(0);   // bits
        w.raw("data", 4);
        w.u32(static_cast<uint32_t>(dataBytes));
        return writeAll(w.bytes().data(), w.bytes().size());
    }
    bool writeAll(const uint8_t* data, size_t n) {
        while (n > 0) {
            const ssize_t written = ::write(fd_, data, n);
            if (written < 0 && errno == EINTR) {
                continue;
            }
            if (written <= 0) {
                return false;
            }
            data += written;
            n -= static_cast<size_t>(written);
        }
        return true;
    }
    int fd_ = -1;
    int32_t rate_ = 44100;
    int64_t frames_ = 0;
    std::string temp_;
    std::vector<uint8_t> buffer_;
};

bool sendAll(const std::string& bytes);

// Tells the program a long step is still running.
bool sendHeartbeat() { return sendAll(std::string("\x04\x00\x00\x00\xFF\xFF\xFF\xFF", 8)); }

class Host;

// The view's frame: resizes reach the program's window at its next poll.
class PlugFrame final : public IPlugFrame {
public:
    explicit PlugFrame(Host* host) : host_(host) {}
    tresult queryInterface(const TUID iid, void** obj) override;
    ZELT_UNCOUNTED
    tresult resizeView(IPlugView* view, ViewRect* newSize) override;

private:
    Host* host_;
};

class Host final : public IComponentHandler {
public:
    Host() : frame_(this) {}

    tresult queryInterface(const TUID iid, void** obj) override {
        if (FUnknown::iid.matches(iid) || IComponentHandler::iid.matches(iid)) {
            *obj = this;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    ZELT_UNCOUNTED
    tresult beginEdit(ParamID) override { return kResultOk; }
    tresult performEdit(ParamID id, ParamValue value) override {
        transfer_.add(id, value);
        return kResultOk;
    }
    tresult endEdit(ParamID) override {
        if (component_ != nullptr) {
            const int32_t code = applyParameterChanges(512);
            if (code != 0) {
                noticeId_ = 14963;
                noticeCode_ = code;
            }
        }
        return kResultOk;
    }
    tresult restartComponent(int32_t) override { return kResultOk; }

    VstReply load(const std::string& path);
    VstReply openEditor(const std::string& classId);
    VstReply attach(uint64_t window);
    VstReply resize(int32_t width, int32_t height);
    VstReply scale(float factor);
    VstReply poll();
    VstReply render(const vsthost::VstRenderRequest& request);
    void terminate();

    RunLoop& runLoop() { return runLoop_; }
    tresult frameResize(IPlugView* view, ViewRect* rect);

private:
    static VstReply fail(VstOp op, int32_t id, int32_t code) {
        VstReply r;
        r.op = op;
        r.messageId = id;
        r.code = code;
        return r;
    }
    int32_t applyParameterChanges(int32_t blockSize);
    void releasePlugIn();

    HostApplication context_;
    RunLoop runLoop_;
    PlugFrame frame_;
    ParameterChangeTransfer transfer_;
    void* library_ = nullptr;
    IPluginFactory* factory_ = nullptr;
    std::vector<PClassInfo> classes_;
    IComponent* component_ = nullptr;
    IEditController* controller_ = nullptr;
    bool separateController_ = false;
    IPlugView* view_ = nullptr;
    bool attached_ = false;
    bool resizeGuard_ = false;
    double sampleRate_ = 44100.0;
    int32_t noticeId_ = 0;
    int32_t noticeCode_ = 0;
    int32_t requestedWidth_ = 0;
    int32_t requestedHeight_ = 0;
};

tresult PlugFrame::queryInterface(const TUID iid, void** obj) {
    if (FUnknown::iid.matches(iid) || IPlugFrame::iid.matches(iid)) {
        *obj = static_cast<IPlugFrame*>(this);
        return kResultOk;
    }
    if (IRunLoop::iid.matches(iid)) {
        *obj = static_cast<IRunLoop*>(&host_->runLoop());
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

tresult PlugFrame::resizeView(IPlugView* view, ViewRect* newSize) { return host_->frameResize(view, newSize); }

// Copies a fixed-size text field, stopping at its end when it lacks a NUL.
std::string fieldText(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

VstReply Host::load(const std::string& path) {
    VstReply reply;
    reply.op = VstOp::kLoad;
    library_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library_ == nullptr) {
        const char* why = ::dlerror();
        reply.messageId = 14953;
        reply.detail = why != nullptr ? why : "the module did not load";
        return reply;
    }
    auto entry = reinterpret_cast<ModuleEntryFunc>(::dlsym(library_, "ModuleEntry"));
    auto getFactory = reinterpret_cast<GetFactoryProc>(::dlsym(library_, "GetPluginFactory"));
    if (entry == nullptr || getFactory == nullptr) {
        reply.messageId = 14953;
        reply.detail = "the module has no VST 3 entry points";
        return reply;
    }
    if (!guardedValue(false, [&] { return entry(library_); })) {
        reply.messageId = 14953;
        reply.detail = "the module did not start";
        return reply;
    }
    factory_ = guardedValue<IPluginFactory*>(nullptr, [&] { return getFactory(); });
    if (factory_ == nullptr) {
        reply.messageId = 14953;
        reply.detail = "the module has no plug-in factory";
        return reply;
    }
    const int32_t count = guardedValue<int32_t>(-1, [&] { return factory_->countClasses(); });
    if (count < 0 || count > static_cast<int32_t>(vsthost::kVstMaxClasses)) {
        reply.messageId = 14953;
        reply.detail = "the plug-in factory gives an impossible class count";
        return reply;
    }
    for (int32_t i = 0; i < count; ++i) {
        PClassInfo info{};
        if (guarded([&] { return factory_->getClassInfo(i, &info); }) != kResultOk) {
            continue;
        }
        if (fieldText(info.category, sizeof info.category) != kAudioModuleClass) {
            continue;
        }
        classes_.push_back(info);
        vsthost::VstClass c;
        std::memcpy(c.id, info.cid, 16);
        c.name = fieldText(info.name, sizeof info.name);
        reply.classes.push_back(c);
    }
    if (reply.classes.empty()) {
        reply.messageId = 14957;
    }
    return reply;
}

void Host::releasePlugIn() {
    if (view_ != nullptr) {
        if (attached_) {
            (void)guarded([&] { return view_->setFrame(nullptr); });
            if (guarded([&] { return view_->removed(); }) == kResultOk) {
                (void)guardedValue<uint32_t>(0, [&] { return view_->release(); });
            }
        } else {
            (void)guardedValue<uint32_t>(0, [&] { return view_->release(); });
        }
        view_ = nullptr;
        attached_ = false;
    }
    if (controller_ != nullptr) {
        if (separateController_) {
            (void)guarded([&] { return controller_->terminate(); });
        }
        (void)guardedValue<uint32_t>(0, [&] { return controller_->release(); });
        controller_ = nullptr;
    }
    if (component_ != nullptr) {
        (void)guarded([&] { return component_->terminate(); });
        (void)guardedValue<uint32_t>(0, [&] { return component_->release(); });
        component_ = nullptr;
    }
}

VstReply Host::openEditor(const std::string& classId) {
    const bool named = !classId.empty();
    const PClassInfo* chosen = nullptr;
    for (const PClassInfo& info : classes_) {
        if (!named || vsthost::vstClassIdText(reinterpret_cast<const uint8_t*>(info.cid)) == classId) {
            chosen = &info;
            break;
        }
    }
    if (chosen == nullptr) {
        return fail(VstOp::kOpenEditor, named ? 14960 : 14961, 0);
    }
    releasePlugIn();
    // The provider: the component, initialised with the host context, and its
    // controller (the component itself or a class of its own).
    void* object = nullptr;
    if (guarded([&] { return factory_->createInstance(chosen->cid, IComponent::iid.data(), &object); }) !=
            kResultOk ||
        object == nullptr) {
        return fail(VstOp::kOpenEditor, named ? 14960 : 14961, 0);
    }
    component_ = static_cast<IComponent*>(object);
    if (guarded([&] { return component_->initialize(&context_); }) != kResultOk) {
        (void)guardedValue<uint32_t>(0, [&] { return component_->release(); });
        component_ = nullptr;
        return fail(VstOp::kOpenEditor, named ? 14960 : 14961, 0);
    }
    object = nullptr;
    if (guarded([&] { return component_->queryInterface(IEditController::iid.data(), &object); }) == kResultOk &&
        object != nullptr) {
        controller_ = static_cast<IEditController*>(object);
        separateController_ = false;
    } else {
        TUID controllerId{};
        object = nullptr;
        if (guarded([&] { return component_->getControllerClassId(controllerId); }) == kResultOk &&
            guarded([&] { return factory_->createInstance(controllerId, IEditController::iid.data(), &object); }) ==
                kResultOk &&
            object != nullptr) {
            controller_ = static_cast<IEditController*>(object);
            separateController_ = true;
            if (guarded([&] { return controller_->initialize(&context_); }) != kResultOk) {
                (void)guardedValue<uint32_t>(0, [&] { return controller_->release(); });
                controller_ = nullptr;
            }
        }
    }
    if (controller_ == nullptr) {
        return fail(VstOp::kOpenEditor, named ? 14954 : 14955, 0);
    }
    if (separateController_) {
        void* a = nullptr;
        void* b = nullptr;
        if (guarded([&] { return component_->queryInterface(IConnectionPoint::iid.data(), &a); }) == kResultOk &&
            guarded([&] { return controller_->queryInterface(IConnectionPoint::iid.data(), &b); }) == kResultOk &&
            a != nullptr && b != nullptr) {
            auto* pa = static_cast<IConnectionPoint*>(a);
            auto* pb = static_cast<IConnectionPoint*>(b);
            (void)guarded([&] { return pa->connect(pb); });
            (void)guarded([&] { return pb->connect(pa); });
            (void)guardedValue<uint32_t>(0, [&] { return pa->release(); });
            (void)guardedValue<uint32_t>(0, [&] { return pb->release(); });
        }
    }
    if (guarded([&] { return controller_->setComponentHandler(this); }) != kResultOk) {
        return fail(VstOp::kOpenEditor, named ? 14958 : 14959, 1);
    }
    VstReply reply;
    reply.op = VstOp::kOpenEditor;
    view_ = guardedValue<IPlugView*>(nullptr, [&] { return controller_->createView(kEditorViewName); });
    if (view_ == nullptr) {
        return reply;
    }
    ViewRect rect{};
    if (guarded([&] { return view_->getSize(&rect); }) != kResultOk) {
        return fail(VstOp::kOpenEditor, 14959, 2);
    }
    reply.hasView = true;
    reply.width = std::clamp(rect.getWidth(), 0, vsthost::kVstMaxViewSide);
    reply.height = std::clamp(rect.getHeight(), 0, vsthost::kVstMaxViewSide);
    reply.canResize = guarded([&] { return view_->canResize(); }) == kResultTrue;
    return reply;
}

VstReply Host::attach(uint64_t window) {
    VstReply reply;
    reply.op = VstOp::kAttach;
    if (view_ == nullptr) {
        return reply;
    }
    if (guarded([&] { return view_->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID); }) != kResultTrue) {
        return fail(VstOp::kAttach, 14959, 4);
    }
    (void)guarded([&] { return view_->setFrame(&frame_); });
    // The window is there from here on: the view may resize it while attaching.
    attached_ = true;
    if (guarded([&] {
            return view_->attached(reinterpret_cast<void*>(static_cast<uintptr_t>(window)),
                                   kPlatformTypeX11EmbedWindowID);
        }) != kResultOk) {
        attached_ = false;
        (void)guarded([&] { return view_->setFrame(nullptr); });
        return fail(VstOp::kAttach, 14959, 5);
    }
    return reply;
}

tresult Host::frameResize(IPlugView* view, ViewRect* rect) {
    if (rect == nullptr || view == nullptr || view != view_) {
        return kInvalidArgument;
    }
    if (!attached_) {
        return kInternalError;
    }
    if (resizeGuard_) {
        return kResultFalse;
    }
    ViewRect current{};
    if (guarded([&] { return view_->getSize(&current); }) != kResultOk) {
        return kInternalError;
    }
    // The window takes the new size (the program applies it at its next
    // poll); a window resize tells the view when the sizes differ.
    const ViewRect before = current;
    resizeGuard_ = true;
    requestedWidth_ = std::clamp(rect->getWidth(), 1, vsthost::kVstMaxViewSide);
    requestedHeight_ = std::clamp(rect->getHeight(), 1, vsthost::kVstMaxViewSide);
    if (before.getWidth() != rect->getWidth() || before.getHeight() != rect->getHeight()) {
        ViewRect sized{0, 0, rect->getWidth(), rect->getHeight()};
        (void)guarded([&] { return view_->onSize(&sized); });
    }
    resizeGuard_ = false;
    if (guarded([&] { return view_->getSize(&current); }) != kResultOk) {
        return kInternalError;
    }
    (void)guarded([&] { return view_->onSize(rect); });
    return kResultOk;
}

VstReply Host::resize(int32_t width, int32_t height) {
    VstReply reply;
    reply.op = VstOp::kResize;
    if (view_ == nullptr) {
        return reply;
    }
    ViewRect rect{0, 0, width, height};
    ViewRect current{};
    if (guarded([&] { return view_->getSize(&current); }) == kResultOk &&
        (current.getWidth() != width || current.getHeight() != height)) {
        (void)guarded([&] { return view_->onSize(&rect); });
    }
    if (guarded([&] { return view_->getSize(&current); }) == kResultOk) {
        reply.hasView = true;
        reply.width = std::clamp(current.getWidth(), 0, vsthost::kVstMaxViewSide);
        reply.height = std::clamp(current.getHeight(), 0, vsthost::kVstMaxViewSide);
    }
    return reply;
}

VstReply Host::scale(float factor) {
    VstReply reply;
    reply.op = VstOp::kScale;
    void* object = nullptr;
    if (view_ != nullptr &&
        guarded([&] { return view_->queryInterface(IPlugViewContentScaleSupport::iid.data(), &object); }) ==
            kResultOk &&
        object != nullptr) {
        auto* support = static_cast<IPlugViewContentScaleSupport*>(object);
        (void)guarded([&] { return support->setContentScaleFactor(factor); });
        (void)guardedValue<uint32_t>(0, [&] { return support->release(); });
    }
    return reply;
}

VstReply Host::poll() {
    runLoop_.runDueTimers();
    VstReply reply;
    reply.op = VstOp::kPoll;
    if (noticeId_ != 0) {
        reply.messageId = noticeId_;
        reply.code = noticeCode_;
        noticeId_ = 0;
        noticeCode_ = 0;
    }
    reply.requestedWidth = requestedWidth_;
    reply.requestedHeight = requestedHeight_;
    requestedWidth_ = 0;
    requestedHeight_ = 0;
    return reply;
}

IAudioProcessor* processorOf(IComponent* component) {
    void* object = nullptr;
    if (component == nullptr ||
        guarded([&] { return component->queryInterface(IAudioProcessor::iid.data(), &object); }) != kResultOk) {
        return nullptr;
    }
    return static_cast<IAudioProcessor*>(object);
}

bool passes(tresult r) { return r == kResultOk || r == kNotImplemented; }

// Applies the waiting edits through one empty process call: 0, or the code
// of the step that failed.
int32_t Host::applyParameterChanges(int32_t blockSize) {
    IAudioProcessor* processor = processorOf(component_);
    if (processor == nullptr) {
        return 1;
    }
    struct Release {
        IAudioProcessor* p;
        ~Release() { (void)guardedValue<uint32_t>(0, [&] { return p->release(); }); }
    } release{processor};
    ProcessSetup setup{kOffline, kSample32, blockSize, sampleRate_};
    if (guarded([&] { return processor->setupProcessing(setup); }) != kResultOk) {
        return 1;
    }
    if (guarded([&] { return component_->setActive(1); }) != kResultOk) {
        return 2;
    }
    ParameterChanges changes;
    transfer_.transferTo(changes);
    ProcessContext context{};
    context.sampleRate = sampleRate_;
    context.tempo = 120.0;
    ProcessData data{};
    data.processMode = kOffline;
    data.symbolicSampleSize = kSample32;
    data.inputParameterChanges = &changes;
    data.processContext = &context;
    if (!passes(guarded([&] { return processor->setProcessing(1); }))) {
        return 3;
    }
    if (guarded([&] { return processor->process(data); }) != kResultOk) {
        return 4;
    }
    if (!passes(guarded([&] { return processor->setProcessing(0); }))) {
        return 5;
    }
    if (guarded([&] { return component_->setActive(0); }) != kResultOk) {
        return 6;
    }
    return 0;
}

// The buses of one direction: every channel of every audio bus gets a buffer;
// the first two channels counted over the buses are the given ones.
struct BusBuffers {
    std::vector<AudioBusBuffers> buses;
    std::vector<std::vector<float>> scratch;
    std::vector<std::vector<float*>> pointers;
    int32_t channels = 0;

    void prepare(IComponent* component, int32_t dir, int32_t block, float* first, float* second) {
        const int32_t count = std::clamp(guardedValue<int32_t>(0, [&] { return component->getBusCount(kAudio, dir); }),
                                         0, 64);
        buses.assign(static_cast<size_t>(count), AudioBusBuffers{});
        pointers.assign(static_cast<size_t>(count), {});
        scratch.clear();
        channels = 0;
        for (int32_t b = 0; b < count; ++b) {
            BusInfo info{};
            int32_t n = 0;
            if (guarded([&] { return component->getBusInfo(kAudio, dir, b, info); }) == kResultOk) {
                n = std::clamp(info.channelCount, 0, 64);
            }
            auto& ptrs = pointers[static_cast<size_t>(b)];
            for (int32_t c = 0; c < n; ++c) {
                if (channels == 0 && first != nullptr) {
                    ptrs.push_back(first);
                } else if (channels == 1 && second != nullptr) {
                    ptrs.push_back(second);
                } else {
                    scratch.emplace_back(static_cast<size_t>(block), 0.0f);
                    ptrs.push_back(scratch.back().data());
                }
                ++channels;
            }
            buses[static_cast<size_t>(b)].numChannels = n;
            buses[static_cast<size_t>(b)].channelBuffers32 = ptrs.empty() ? nullptr : ptrs.data();
        }
    }
};

VstReply Host::render(const vsthost::VstRenderRequest& request) {
    constexpr int32_t kBlock = 512;
    constexpr size_t kEventRoom = 50;
    const VstOp op = VstOp::kRender;
    if (component_ == nullptr) {
        return fail(op, 14962, 1);
    }
    sampleRate_ = request.sampleRate;
    IAudioProcessor* processor = processorOf(component_);
    if (processor == nullptr) {
        return fail(op, 14962, 1);
    }
    struct Release {
        IAudioProcessor* p;
        ~Release() { (void)guardedValue<uint32_t>(0, [&] { return p->release(); }); }
    } release{processor};
    ProcessSetup setup{kOffline, kSample32, kBlock, request.sampleRate};
    if (guarded([&] { return processor->setupProcessing(setup); }) != kResultOk) {
        return fail(op, 14962, 1);
    }
    if (const int32_t code = applyParameterChanges(kBlock); code != 0) {
        return fail(op, 14963, code);
    }
    if (guarded([&] { return component_->activateBus(kEvent, kInput, 0, 1); }) != kResultOk) {
        return fail(op, 14952, 0);
    }
    if (guarded([&] { return component_->activateBus(kAudio, kOutput, 0, 1); }) != kResultOk) {
        return fail(op, 14962, 2);
    }
    const vsthost::VstNotePositions positions = vsthost::vstNotePositions(request.sampleRate, request.notes);
    if (positions.length < 0) {
        return fail(op, 14962, 1);
    }
    const int64_t length = positions.length;
    if (guarded([&] { return component_->setActive(1); }) != kResultOk) {
        return fail(op, 14962, 5);
    }
    if (!passes(guarded([&] { return processor->setProcessing(1); }))) {
        return fail(op, 14962, 6);
    }
    RenderWaveWriter writer;
    if (!writer.open(request.tempPath, static_cast<int32_t>(request.sampleRate))) {
        return fail(op, 14962, 10);
    }
    const vsthost::VstSlotFade fade(request.sampleRate, request.notes, length);
    std::vector<float> left(kBlock);
    std::vector<float> right(kBlock);
    std::vector<float> inLeft(kBlock);
    std::vector<float> inRight(kBlock);
    BusBuffers outputs;
    BusBuffers inputs;
    EventList events(kEventRoom);
    ParameterChanges noChanges;
    ProcessContext context{};
    context.sampleRate = request.sampleRate;
    context.tempo = 120.0;
    const size_t n = request.notes.size();
    auto lastSign = std::chrono::steady_clock::now();
    for (int64_t done = 0; done < length;) {
        if (std::chrono::steady_clock::now() - lastSign > std::chrono::seconds(1)) {
            lastSign = std::chrono::steady_clock::now();
            if (!sendHeartbeat()) {
                return fail(op, 14962, 7);
            }
        }
        const auto block = static_cast<int32_t>(std::min<int64_t>(kBlock, length - done));
        events.clear();
        for (size_t i = 0; i < n; ++i) {
            const vsthost::VstRenderNote& note = request.notes[i];
            // The note's own key: the import tunes each slot to the key it asked for.
            const auto key = static_cast<int16_t>(note.pitch);
            Event e{};
            if (positions.on[i] >= done && positions.on[i] < done + kBlock) {
                e.type = kNoteOnEvent;
                e.sampleOffset = static_cast<int32_t>(positions.on[i] - done);
                e.noteOn = NoteOnEvent{0, key, 0.0f, note.velocity, 0, -1};
                if (events.addEvent(e) != kResultOk) {
                    return fail(op, 14962, 3);
                }
            }
            if (positions.off[i] >= done && positions.off[i] < done + kBlock) {
                e = Event{};
                e.type = kNoteOffEvent;
                e.sampleOffset = static_cast<int32_t>(positions.off[i] - done);
                e.noteOff = NoteOffEvent{0, key, note.velocity, -1, 0.0f};
                if (events.addEvent(e) != kResultOk) {
                    return fail(op, 14962, 4);
                }
            }
            if (positions.off[i] >= done + kBlock) {
                break;
            }
        }
        outputs.prepare(component_, kOutput, block, left.data(), right.data());
        std::fill(inLeft.begin(), inLeft.end(), 0.0f);
        std::fill(inRight.begin(), inRight.end(), 0.0f);
        inputs.prepare(component_, kInput, block, inLeft.data(), inRight.data());
        // A plug-in with one output channel leaves the second unwritten.
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        ProcessData data{};
        data.processMode = kOffline;
        data.symbolicSampleSize = kSample32;
        data.numSamples = block;
        data.numInputs = static_cast<int32_t>(inputs.buses.size());
        data.inputs = inputs.buses.empty() ? nullptr : inputs.buses.data();
        data.numOutputs = static_cast<int32_t>(outputs.buses.size());
        data.outputs = outputs.buses.empty() ? nullptr : outputs.buses.data();
        data.inputParameterChanges = &noChanges;
        data.inputEvents = &events;
        data.processContext = &context;
        if (guarded([&] { return processor->process(data); }) != kResultOk) {
            return fail(op, 14962, 7);
        }
        if (outputs.channels == 1) {
            std::copy(left.begin(), left.begin() + block, right.begin());
        }
        fade.apply(left.data(), done, block);
        fade.apply(right.data(), done, block);
        if (!writer.writeFrames(left.data(), right.data(), block)) {
            return fail(op, 14962, 10);
        }
        done += block;
    }
    VstReply reply;
    reply.op = op;
    if (!passes(guarded([&] { return processor->setProcessing(0); }))) {
        reply.noticeId = 14962;
        reply.noticeCode = 8;
    }
    if (guarded([&] { return component_->setActive(0); }) != kResultOk) {
        return fail(op, 14962, 9);
    }
    if (!writer.finish(request.outputPath)) {
        return fail(op, 14962, 10);
    }
    return reply;
}

void Host::terminate() {
    releasePlugIn();
    if (library_ != nullptr) {
        auto exitFunc = reinterpret_cast<ModuleExitFunc>(::dlsym(library_, "ModuleExit"));
        if (exitFunc != nullptr && factory_ != nullptr) {
            (void)guardedValue(false, [&] { return exitFunc(); });
        }
    }
}

bool readAll(int fd, void* data, size_t n) {
    auto* p = static_cast<uint8_t*>(data);
    while (n > 0) {
        const ssize_t got = ::read(fd, p, n);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        p += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

bool sendAll(const std::string& bytes) {
    const char* p = bytes.data();
    size_t n = bytes.size();
    while (n > 0) {
        const ssize_t sent = ::send(gSocket, p, n, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            return false;
        }
        p += sent;
        n -= static_cast<size_t>(sent);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || std::strcmp(argv[1], "--socket") != 0) {
        std::fprintf(stderr, "usage: zelt-vst --socket <fd>\n");
        return 2;
    }
    char* end = nullptr;
    const long fd = std::strtol(argv[2], &end, 10);
    if (end == argv[2] || *end != 0 || fd < 0 || fd > 65535) {
        return 2;
    }
    gSocket = static_cast<int>(fd);
    (void)::fcntl(gSocket, F_SETFD, FD_CLOEXEC);
    // Nothing else of the program's reaches the plug-in.
    (void)::close_range(static_cast<unsigned>(std::max(gSocket, 2)) + 1, ~0u, 0);
    if (gSocket > 3) {
        (void)::close_range(3, static_cast<unsigned>(gSocket) - 1, 0);
    }
    // The helper never outlives the program.
    (void)::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() == 1) {
        return 0;
    }
    std::signal(SIGPIPE, SIG_IGN);
    Host host;
    std::vector<uint8_t> payload;
    for (;;) {
        if (!host.runLoop().waitForSocket(gSocket)) {
            break;
        }
        uint8_t header[4];
        if (!readAll(gSocket, header, 4)) {
            break;
        }
        const uint32_t size = header[0] | header[1] << 8 | header[2] << 16 | static_cast<uint32_t>(header[3]) << 24;
        if (size < 4 || size > vsthost::kVstMaxFrame) {
            break;
        }
        payload.resize(size);
        if (!readAll(gSocket, payload.data(), size)) {
            break;
        }
        vsthost::Reader r(payload.data(), payload.size());
        uint32_t op = 0;
        (void)r.u32(&op);
        VstReply reply;
        bool valid = true;
        switch (static_cast<VstOp>(op)) {
            case VstOp::kLoad: {
                std::string path;
                valid = r.text(&path, vsthost::kVstMaxText) && r.atEnd();
                if (valid) {
                    reply = host.load(path);
                }
                break;
            }
            case VstOp::kOpenEditor: {
                std::string id;
                valid = r.text(&id, 64) && r.atEnd();
                if (valid) {
                    reply = host.openEditor(id);
                }
                break;
            }
            case VstOp::kRender: {
                vsthost::VstRenderRequest request;
                valid = readRenderRequest(r, &request);
                if (valid) {
                    reply = host.render(request);
                }
                break;
            }
            case VstOp::kAttach: {
                uint32_t low = 0;
                uint32_t high = 0;
                valid = r.u32(&low) && r.u32(&high) && r.atEnd();
                if (valid) {
                    reply = host.attach(static_cast<uint64_t>(high) << 32 | low);
                }
                break;
            }
            case VstOp::kResize: {
                int32_t w = 0;
                int32_t h = 0;
                valid = r.i32(&w) && r.i32(&h) && r.atEnd() && w >= 0 && h >= 0 && w <= vsthost::kVstMaxViewSide &&
                        h <= vsthost::kVstMaxViewSide;
                if (valid) {
                    reply = host.resize(w, h);
                }
                break;
            }
            case VstOp::kScale: {
                float factor = 1.0f;
                valid = r.f32(&factor) && r.atEnd() && std::isfinite(factor) && factor > 0.0f && factor <= 16.0f;
                if (valid) {
                    reply = host.scale(factor);
                }
                break;
            }
            case VstOp::kPoll:
                valid = r.atEnd();
                if (valid) {
                    reply = host.poll();
                }
                break;
            case VstOp::kQuit:
                valid = false;
                break;
            default:
                valid = false;
                break;
        }
        if (!valid || !sendAll(vsthost::writeVstReply(reply))) {
            break;
        }
    }
    host.terminate();
    return 0;
}
