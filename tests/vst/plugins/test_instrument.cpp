// Our test instrument as a VST 3 module: a sine instrument with known
// partials (1, 1/2 and 1/4 of the level at the 1st, 2nd and 3rd harmonic),
// one "gain" parameter (id 0, normalised 1.0 = full level, 0.5 = half), an
// Xlib editor view that fills itself with one colour and toggles the gain on
// a click, and a log of the note events it received (the file named by
// ZELT_TEST_VST_LOG). Built once per variant; the hostile variants are chosen
// by one compile definition each.
#include <X11/Xlib.h>

#include <atomic>
#include <cstdarg>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "editing/vsthost_interfaces.h"

using namespace vst3;

namespace {

#ifdef VARIANT_WRONG_IIDS
// Ids of other interfaces: the host's requests are never recognised.
constexpr Iid kComponentIid{0x11111111, 0x22222222, 0x33333333, 0x44444444};
constexpr Iid kProcessorIid{0x55555555, 0x66666666, 0x77777777, 0x88888888};
constexpr Iid kControllerIid{0x99999999, 0xAAAAAAAA, 0xBBBBBBBB, 0xCCCCCCCC};
#else
// With the real ids both queryInterface methods recognise the host's requests. With the wrong ones
// above, only the base interfaces FUnknown and IPluginBase are still answered.
constexpr Iid kComponentIid = IComponent::iid;
constexpr Iid kProcessorIid = IAudioProcessor::iid;
constexpr Iid kControllerIid = IEditController::iid;
#endif

// The factory lists these two ids and createInstance compares against them. The processor also
// hands out the second one, which is how a host finds the matching controller.
constexpr Iid kProcessorClass{0x5A454C54, 0x53494E45, 0x50524F43, 0x00000001};
constexpr Iid kControllerClass{0x5A454C54, 0x53494E45, 0x4354524C, 0x00000002};
// Used as the window's background pixel, so the X server paints the view and no drawing code is
// needed. The editor test looks for the same value.
constexpr uint32_t kViewColour = 0x20C060;

// The gain that is heard. Only process() writes it, from the host's parameter changes; the
// controller keeps a separate gain_ that gets here only when the host passes an edit on.
std::atomic<double> gGain{1.0};

void logLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Opens, appends and closes on each call, so a line is in the file even if the process dies right
// afterwards. Without the variable, or if the file cannot be opened, nothing is logged and nothing
// fails.
void logLine(const char* format, ...) {
    const char* path = std::getenv("ZELT_TEST_VST_LOG");
    if (path == nullptr) {
        return;
    }
    FILE* f = std::fopen(path, "a");
    if (f == nullptr) {
        return;
    }
    va_list args;
    va_start(args, format);
    std::vfprintf(f, format, args);
    va_end(args);
    std::fclose(f);
}

[[maybe_unused]] void crash() {
    // The default action is restored first, so that a handler installed earlier in this process
    // cannot catch the signal and keep it running.
    std::signal(SIGSEGV, SIG_DFL);
    std::raise(SIGSEGV);
}

// Reference counting for the plug-in's objects. The count starts at 1, so whoever calls new owns a
// reference and has to release it. The virtual destructor makes the delete in release() destroy
// the whole derived object.
template <typename T>
class Counted : public T {
public:
    uint32_t addRef() override { return ++refs_; }
    uint32_t release() override {
        // The new count is kept in a local because refs_ no longer exists once the object has
        // deleted itself.
        const uint32_t left = --refs_;
        if (left == 0) {
            delete this;
        }
        return left;
    }
    virtual ~Counted() = default;

private:
    std::atomic<uint32_t> refs_{1};
};

// One object behind two interfaces, each with its own FUnknown base. Both have to share the one
// counter in Counted, or releasing through one interface could delete the object while the other
// is still in use.
class Processor final : public Counted<IComponent>, public IAudioProcessor {
public:
    // Each interface sits at its own address inside the object, so the cast has to match the id
    // asked for. FUnknown always gives the IComponent pointer, and a reference is added only when
    // an interface was found.
    tresult queryInterface(const TUID iid, void** obj) override {
        if (FUnknown::iid.matches(iid) || IPluginBase::iid.matches(iid) || kComponentIid.matches(iid)) {
            *obj = static_cast<IComponent*>(this);
        } else if (kProcessorIid.matches(iid)) {
            *obj = static_cast<IAudioProcessor*>(this);
        } else {
            *obj = nullptr;
            return kNoInterface;
        }
        addRef();
        return kResultOk;
    }
    // This override serves both bases, so a call through IAudioProcessor also reaches the shared
    // counter.
    uint32_t addRef() override { return Counted<IComponent>::addRef(); }
    uint32_t release() override { return Counted<IComponent>::release(); }

    tresult initialize(FUnknown*) override { return kResultOk; }
    tresult terminate() override { return kResultOk; }
    // Names the controller as a separate class that the host creates through the factory. The
    // variant without a controller reports false and leaves classId untouched.
    tresult getControllerClassId(TUID classId) override {
#ifdef VARIANT_NO_CONTROLLER
        (void)classId;
        return kResultFalse;
#else
        std::memcpy(classId, kControllerClass.bytes, 16);
        return kResultOk;
#endif
    }
    tresult setIoMode(int32_t) override { return kResultOk; }
    // There is one audio output and one event input; every other combination of type and direction
    // has no bus.
    int32_t getBusCount(int32_t type, int32_t dir) override {
        return (type == kAudio && dir == kOutput) || (type == kEvent && dir == kInput) ? 1 : 0;
    }
    // Relies on getBusCount for which buses exist, so index 0 of a missing bus is refused just
    // like index 1 of a present one.
    tresult getBusInfo(int32_t type, int32_t dir, int32_t index, BusInfo& bus) override {
        if (index != 0 || getBusCount(type, dir) == 0) {
            return kInvalidArgument;
        }
        bus = BusInfo{};
        bus.mediaType = type;
        bus.direction = dir;
#ifdef VARIANT_MONO
        bus.channelCount = type == kAudio ? 1 : 16;
#else
        bus.channelCount = type == kAudio ? 2 : 16;
#endif
        return kResultOk;
    }
    tresult getRoutingInfo(RoutingInfo&, RoutingInfo&) override { return kNotImplemented; }
    tresult activateBus(int32_t, int32_t, int32_t, TBool) override { return kResultOk; }
    tresult setActive(TBool) override { return kResultOk; }
    tresult setState(IBStream*) override { return kResultOk; }
    tresult getState(IBStream*) override { return kResultOk; }

    // Refuses every proposed arrangement, so the channel count reported by getBusInfo stays as it
    // is.
    tresult setBusArrangements(SpeakerArrangement*, int32_t, SpeakerArrangement*, int32_t) override {
        return kResultFalse;
    }
    tresult getBusArrangement(int32_t, int32_t, SpeakerArrangement& arr) override {
        arr = 3;
        return kResultOk;
    }
    // Only 32-bit samples are accepted, because process() writes through channelBuffers32 alone.
    tresult canProcessSampleSize(int32_t size) override { return size == kSample32 ? kResultTrue : kResultFalse; }
    uint32_t getLatencySamples() override { return 0; }
    tresult setupProcessing(ProcessSetup& setup) override {
#ifdef VARIANT_THROW_SETUP
        (void)setup;
        throw std::runtime_error("setupProcessing");
#else
        // The phase step of each voice is computed from this rate, so a wrong value would shift
        // the pitch. Until setup it is 44100.
        rate_ = setup.sampleRate;
        return kResultOk;
#endif
    }
    tresult setProcessing(TBool) override {
#ifdef VARIANT_NO_SET_PROCESSING
        return kNotImplemented;
#else
        return kResultOk;
#endif
    }
    // Works in three steps: take the gain from the parameter changes, collect and log the block's
    // events, then render sample by sample. The parameters come before the check for an empty
    // block, so a call with no samples can still change the gain.
    tresult process(ProcessData& data) override {
#if defined(VARIANT_THROW_PROCESS)
        // The misbehaving variants act only on blocks that have samples, so a call with numSamples
        // 0 still returns normally.
        if (data.numSamples > 0) {
            throw std::runtime_error("process");
        }
#elif defined(VARIANT_CRASH_PROCESS)
        if (data.numSamples > 0) {
            crash();
        }
#elif defined(VARIANT_ENDLESS_PROCESS)
        if (data.numSamples > 0) {
            // The volatile flag has to be read again on each turn, so the compiler may not remove
            // the loop or assume that it ends.
            for (volatile bool forever = true; forever;) {
            }
        }
#endif
        if (data.inputParameterChanges != nullptr) {
            for (int32_t i = 0; i < data.inputParameterChanges->getParameterCount(); ++i) {
                IParamValueQueue* queue = data.inputParameterChanges->getParameterData(i);
                int32_t offset = 0;
                double value = 0;
                // Only the last point of the queue for parameter 0 is used, and it holds for the
                // whole block: points 1.0 at offset 0 and 0.5 at offset 200 give 0.5 from the
                // first sample on. If getPoint fails, the gain stays as it was.
                if (queue != nullptr && queue->getParameterId() == 0 &&
                    queue->getPoint(queue->getPointCount() - 1, offset, value) == kResultOk) {
                    gGain = value;
                }
            }
        }
        // A call that ends here neither reads events nor moves position_, so the log's absolute
        // positions count rendered samples only.
        if (data.numSamples <= 0 || data.numOutputs < 1 || data.outputs == nullptr) {
            return kResultOk;
        }
        const int32_t channels = data.outputs[0].numChannels;
        // A missing channel stays null and is skipped when writing, so mono and stereo outputs
        // share one loop. Channels beyond the second are not written.
        float* out[2] = {channels > 0 ? data.outputs[0].channelBuffers32[0] : nullptr,
                         channels > 1 ? data.outputs[0].channelBuffers32[1] : nullptr};
        std::vector<Event> events;
        if (data.inputEvents != nullptr) {
            for (int32_t i = 0; i < data.inputEvents->getEventCount(); ++i) {
                Event e{};
                if (data.inputEvents->getEvent(i, e) == kResultOk) {
                    events.push_back(e);
                    if (e.type == kNoteOnEvent) {
                        // Logs the key, the offset in the block and the absolute sample: with
                        // position_ at 44100 and an offset of 100 the last number is 44200.
                        logLine("on %d %d %lld\n", e.noteOn.pitch, e.sampleOffset,
                                static_cast<long long>(position_ + e.sampleOffset));
                    } else if (e.type == kNoteOffEvent) {
                        logLine("off %d %d %lld\n", e.noteOff.pitch, e.sampleOffset,
                                static_cast<long long>(position_ + e.sampleOffset));
                    }
                }
            }
        }
        for (int32_t k = 0; k < data.numSamples; ++k) {
            // Events are matched at each sample, so a note begins or ends exactly at its offset
            // and not at the block's edge. An event whose offset lies outside the block is logged
            // above but never matches here.
            for (const Event& e : events) {
                if (e.sampleOffset == k && e.type == kNoteOnEvent) {
                    // Repeating a key that still sounds adds a second voice; the next note-off for
                    // that key then ends both.
                    voices_.push_back({e.noteOn.pitch, e.noteOn.velocity, 0.0, true});
                } else if (e.sampleOffset == k && e.type == kNoteOffEvent) {
                    for (Voice& v : voices_) {
                        if (v.key == e.noteOff.pitch) {
                            // The voice is only marked here. It falls silent from this very
                            // sample, without a release phase, and is removed after the block.
                            v.on = false;
                        }
                    }
                }
            }
            double sample = 0.0;
            for (Voice& v : voices_) {
                if (!v.on) {
                    continue;
                }
                // Equal temperament around key 69 at 440 Hz: key 81 is 12 semitones higher and
                // gives 880 Hz.
                const double f = 440.0 * std::exp2((v.key - 69) / 12.0);
                // The phase lives in the voice, so the sine runs on without a jump from one block
                // to the next. At 440 Hz and 44100 samples a second the step is about 0.063
                // radians.
                v.phase += 2.0 * M_PI * f / rate_;
                // The factors 0.4, 0.2 and 0.1 give the partials their 1, 1/2 and 1/4 ratio and
                // keep a single voice at full velocity below 0.7.
                sample += v.velocity * (0.4 * std::sin(v.phase) + 0.2 * std::sin(2 * v.phase) +
                                        0.1 * std::sin(3 * v.phase));
            }
            const auto value = static_cast<float>(sample * gGain.load());
            if (out[0] != nullptr) {
                out[0][k] = value;
            }
            if (out[1] != nullptr) {
                out[1][k] = value;
            }
        }
        // Voices that are still on stay in the list and go on sounding in the next block, even if
        // it brings no events.
        std::erase_if(voices_, [](const Voice& v) { return !v.on; });
        position_ += data.numSamples;
        return kResultOk;
    }
    uint32_t getTailSamples() override { return 0; }

private:
    struct Voice {
        int16_t key;
        float velocity;
        double phase;
        bool on;
    };
    double rate_ = 44100.0;
    // Samples rendered since this processor was made; neither setActive nor setProcessing resets
    // it.
    int64_t position_ = 0;
    std::vector<Voice> voices_;
};

class Controller;

// The editor: an Xlib child window of one colour; a click toggles the gain.
class View final : public Counted<IPlugView>, public IEventHandler {
public:
    // The view keeps a plain pointer without a reference, so the controller has to outlive the
    // view for a click to reach it.
    explicit View(Controller* controller) : controller_(controller) {}
    tresult queryInterface(const TUID iid, void** obj) override {
        if (FUnknown::iid.matches(iid) || IPlugView::iid.matches(iid)) {
            *obj = static_cast<IPlugView*>(this);
            addRef();
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32_t addRef() override { return Counted<IPlugView>::addRef(); }
    uint32_t release() override { return Counted<IPlugView>::release(); }
    tresult isPlatformTypeSupported(FIDString type) override {
        return std::strcmp(type, kPlatformTypeX11EmbedWindowID) == 0 ? kResultTrue : kResultFalse;
    }
    tresult attached(void* parent, FIDString type) override;
    tresult removed() override;
    tresult onWheel(float) override { return kResultFalse; }
    tresult onKeyDown(char16, int16_t, int16_t) override { return kResultFalse; }
    tresult onKeyUp(char16, int16_t, int16_t) override { return kResultFalse; }
    tresult getSize(ViewRect* size) override {
        *size = rect_;
        return kResultOk;
    }
    // The size is stored before anything else, so getSize() and a later attached() see it even
    // when no X window exists yet.
    tresult onSize(ViewRect* newSize) override {
        rect_ = *newSize;
#ifdef VARIANT_RESIZING
        logLine("size %d %d\n", rect_.getWidth(), rect_.getHeight());
        if (!innerDone_ && frame_ != nullptr) {
            // Set before the call, because resizeView may come back into onSize. The nested
            // request is therefore made once per view and cannot recurse without end.
            innerDone_ = true;
            ViewRect other{0, 0, 320, 160};
            logLine("inner %d\n", frame_->resizeView(this, &other));
        }
#endif
        // Before attached() there is no display and the stored size is enough, since the window is
        // later created from rect_.
        if (display_ != nullptr) {
            XResizeWindow(display_, window_, static_cast<unsigned>(rect_.getWidth()),
                          static_cast<unsigned>(rect_.getHeight()));
            XFlush(display_);
        }
        return kResultOk;
    }
    tresult onFocus(TBool) override { return kResultOk; }
    tresult setFrame(IPlugFrame* frame) override {
        frame_ = frame;
        return kResultOk;
    }
    tresult canResize() override { return kResultTrue; }
    tresult checkSizeConstraint(ViewRect*) override { return kResultOk; }
    void onFDIsSet(FileDescriptor) override;

private:
    Controller* controller_;
    IPlugFrame* frame_ = nullptr;
    IRunLoop* runLoop_ = nullptr;
    Display* display_ = nullptr;
    Window window_ = 0;
    // The size the view has unless the host or a variant changes it; the editor test expects 240
    // by 120.
    ViewRect rect_{0, 0, 240, 120};
    bool innerDone_ = false;
};

class Controller final : public Counted<IEditController> {
public:
    tresult queryInterface(const TUID iid, void** obj) override {
        if (FUnknown::iid.matches(iid) || IPluginBase::iid.matches(iid) || kControllerIid.matches(iid)) {
            *obj = static_cast<IEditController*>(this);
            addRef();
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    tresult initialize(FUnknown*) override { return kResultOk; }
    tresult terminate() override {
        // The pointer is cleared after the release, so a second terminate() does not release the
        // handler twice.
        if (handler_ != nullptr) {
            handler_->release();
            handler_ = nullptr;
        }
        return kResultOk;
    }
    tresult setComponentState(IBStream*) override { return kResultOk; }
    tresult setState(IBStream*) override { return kResultOk; }
    tresult getState(IBStream*) override { return kResultOk; }
    int32_t getParameterCount() override { return 1; }
    tresult getParameterInfo(int32_t, void*) override { return kNotImplemented; }
    tresult getParamStringByValue(ParamID, ParamValue, String128) override { return kNotImplemented; }
    tresult getParamValueByString(ParamID, char16*, ParamValue&) override { return kNotImplemented; }
    ParamValue normalizedParamToPlain(ParamID, ParamValue v) override { return v; }
    ParamValue plainParamToNormalized(ParamID, ParamValue v) override { return v; }
    ParamValue getParamNormalized(ParamID id) override { return id == 0 ? gain_ : 0.0; }
    // Changes only the value the controller shows. The sound does not change and the handler is
    // not told, so the host does not get its own change back as an edit.
    tresult setParamNormalized(ParamID id, ParamValue value) override {
        if (id != 0) {
            return kInvalidArgument;
        }
        gain_ = value;
        return kResultOk;
    }
    tresult setComponentHandler(IComponentHandler* handler) override {
        // The new handler gains its reference before the old one loses its own. If both are the
        // same object, the count cannot drop to zero in between.
        if (handler != nullptr) {
            handler->addRef();
        }
        if (handler_ != nullptr) {
            handler_->release();
        }
        handler_ = handler;
        return kResultOk;
    }
    // The new view starts with a count of 1, which belongs to the caller. Any other name, or none,
    // gives null.
    IPlugView* createView(FIDString name) override {
        return name != nullptr && std::strcmp(name, kEditorViewName) == 0 ? new View(this) : nullptr;
    }
    void toggleGain() {
        // The limit lies between the two values, so clicks alternate 1.0, 0.5, 1.0. A value set by
        // the host also lands on one of them: 0.8 goes to 0.5 and 0.6 goes to 1.0.
        gain_ = gain_ > 0.75 ? 0.5 : 1.0;
        logLine("gain %.2f\n", gain_);
        if (handler_ != nullptr) {
            // Begin and end bracket the change as one edit by the user. The sound follows only
            // when the host sends the value back to process() as a parameter change.
            handler_->beginEdit(0);
            handler_->performEdit(0, gain_);
            handler_->endEdit(0);
        }
    }

private:
    IComponentHandler* handler_ = nullptr;
    double gain_ = 1.0;
};

// Makes the X window inside the host's window and hooks it to the host's run loop. In the resizing
// variant the size is asked for first, while display_ is still null, so onSize only stores it and
// the window is created at the new size.
tresult View::attached(void* parent, FIDString type) {
    if (isPlatformTypeSupported(type) != kResultTrue) {
        return kResultFalse;
    }
#ifdef VARIANT_RESIZING
    // A larger view, asked for twice: the second time at the size it has.
    for (int i = 0; i < 2; ++i) {
        ViewRect larger{0, 0, 300, 150};
        // The value -100 in the log means that no frame had been set, so nothing was asked.
        logLine("resize %d\n", frame_ != nullptr ? frame_->resizeView(this, &larger) : -100);
    }
#endif
    // The view opens a connection of its own, so the events read in onFDIsSet are only those of
    // this view.
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) {
        return kResultFalse;
    }
    // The host passes the X window id in the pointer itself; it is a number and must not be
    // dereferenced.
    const auto parentWindow = static_cast<Window>(reinterpret_cast<uintptr_t>(parent));
    window_ = XCreateSimpleWindow(display_, parentWindow, 0, 0, static_cast<unsigned>(rect_.getWidth()),
                                  static_cast<unsigned>(rect_.getHeight()), 0, 0, kViewColour);
    // Events are selected before the window is mapped, so the first ones are not missed. Without
    // ButtonPressMask the server would not report clicks to this connection.
    XSelectInput(display_, window_, ButtonPressMask | ExposureMask);
    XMapWindow(display_, window_);
    // Xlib buffers requests, so without the flush the window might not appear until some later
    // call.
    XFlush(display_);
    void* loop = nullptr;
    // A run loop is optional: without a frame or without IRunLoop the view still shows, but
    // nothing calls onFDIsSet and clicks have no effect.
    if (frame_ != nullptr && frame_->queryInterface(IRunLoop::iid.data(), &loop) == kResultOk && loop != nullptr) {
        runLoop_ = static_cast<IRunLoop*>(loop);
        runLoop_->registerEventHandler(this, ConnectionNumber(display_));
    }
    logLine("attached %lu\n", static_cast<unsigned long>(window_));
    return kResultOk;
}

// The handler is unregistered before the connection closes, or the run loop would go on watching a
// closed descriptor. Both pointers are cleared, so a second call does nothing and a late onFDIsSet
// returns at once.
tresult View::removed() {
    if (runLoop_ != nullptr) {
        runLoop_->unregisterEventHandler(this);
        runLoop_ = nullptr;
    }
    if (display_ != nullptr) {
        XDestroyWindow(display_, window_);
        XCloseDisplay(display_);
        display_ = nullptr;
    }
    return kResultOk;
}

void View::onFDIsSet(FileDescriptor) {
    // Takes all waiting events, not just one: Xlib may read several from the socket at a time, and
    // the descriptor would not signal again for those already in its queue.
    while (display_ != nullptr && XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == ButtonPress) {
            controller_->toggleGain();
        }
    }
}

class Factory final : public IPluginFactory {
public:
    tresult queryInterface(const TUID iid, void** obj) override {
        if (FUnknown::iid.matches(iid) || IPluginFactory::iid.matches(iid)) {
            *obj = this;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    // The factory is a static object, so its counts are fixed and no release ever deletes it.
    uint32_t addRef() override { return 1; }
    uint32_t release() override { return 1; }
    tresult getFactoryInfo(PFactoryInfo* info) override {
        *info = PFactoryInfo{};
        std::strcpy(info->vendor, "Zelt tests");
        return kResultOk;
    }
    int32_t countClasses() override {
#ifdef VARIANT_LYING_COUNT
        // Only the count is wrong: getClassInfo still answers for indexes 0 and 1 and refuses the
        // rest.
        return 1000000;
#else
        return 2;
#endif
    }
    tresult getClassInfo(int32_t index, PClassInfo* info) override {
        *info = PClassInfo{};
        if (index == 0) {
            // The id is 16 raw bytes that may contain zeros, so it is copied by length and not as
            // a string.
            std::memcpy(info->cid, kProcessorClass.bytes, 16);
#ifdef VARIANT_NO_AUDIO_CLASS
            // One letter short, so it does not equal kAudioModuleClass and a host searching by
            // category finds no audio class.
            std::strcpy(info->category, "Audio Module Clas");
#else
            std::strcpy(info->category, kAudioModuleClass);
#endif
            std::strcpy(info->name, "Test Sine");
            return kResultOk;
        }
        if (index == 1) {
            std::memcpy(info->cid, kControllerClass.bytes, 16);
            std::strcpy(info->category, "Component Controller Class");
            std::strcpy(info->name, "Test Sine Controller");
            return kResultOk;
        }
        return kInvalidArgument;
    }
    tresult createInstance(FIDString cid, FIDString iid, void** obj) override {
        *obj = nullptr;
        FUnknown* made = nullptr;
        if (kProcessorClass.matches(cid)) {
            // Processor has two FUnknown bases, so a direct conversion would be ambiguous; the
            // cast picks the one under IComponent.
            made = static_cast<IComponent*>(new Processor);
        } else if (kControllerClass.matches(cid)) {
            made = new Controller;
        } else {
            return kNoInterface;
        }
        const tresult result = made->queryInterface(iid, obj);
        // Drops the reference that came with new. After a successful query the caller's reference
        // remains; after a failed one this deletes the object, and obj is already null.
        made->release();
        return result;
    }
};

Factory gFactory;

}  // namespace

extern "C" {

__attribute__((visibility("default"))) bool ModuleEntry(void*) {
#ifdef VARIANT_CRASH_ENTRY
    // Crashes on entry to the module, before the host can ask for the factory.
    crash();
#endif
    return true;
}

__attribute__((visibility("default"))) bool ModuleExit() { return true; }

__attribute__((visibility("default"))) IPluginFactory* GetPluginFactory() {
#ifdef VARIANT_NULL_FACTORY
    return nullptr;
#else
    return &gFactory;
#endif
}
}
