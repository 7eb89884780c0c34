// The VST 3 binary interfaces the instrument host and our test plug-ins use,
// declared from the format's published ABI: COM-style interfaces whose
// vtables hold the methods in the order given here (FUnknown first, no
// virtual destructor), the default calling convention of x86-64 Linux, the
// non-Windows interface id byte order and the non-COM result values.
// Self-contained: the helper program and the plug-ins include nothing else.
#pragma once

#include <cstdint>
#include <cstring>

namespace vst3 {

using tresult = int32_t;
using TBool = uint8_t;
using TUID = char[16];
using FIDString = const char*;
using ParamID = uint32_t;
using ParamValue = double;
using char16 = char16_t;
using String128 = char16[128];
using Sample32 = float;
using SampleRate = double;
using SpeakerArrangement = uint64_t;

// Result values on every platform but Windows.
enum : tresult {
    kNoInterface = -1,
    kResultOk = 0,
    // Shares 0 with kResultOk, so a yes/no answer such as canResize() means yes at 0, and a
    // tresult used directly as a C++ condition reads backwards. kNoInterface is the one negative
    // code here, so a test for a negative result misses the other failures.
    kResultTrue = 0,
    kResultFalse = 1,
    kInvalidArgument = 2,
    kNotImplemented = 3,
    kInternalError = 4,
    kNotInitialized = 5,
    kOutOfMemory = 6,
};

// An interface id from its four 32-bit words, bytes in reading order (the
// non-Windows layout).
struct Iid {
    uint8_t bytes[16];
    // Each word is split from its highest byte down: the third word of FUnknown::iid, 0xC0000000,
    // fills bytes 8 to 11 as C0 00 00 00, and the last word ends in 46 at byte 15. Copying the
    // words with memcpy on little-endian x86-64 would reverse each group of four and the ids would
    // stop matching.
    constexpr Iid(uint32_t a, uint32_t b, uint32_t c, uint32_t d)
        : bytes{static_cast<uint8_t>(a >> 24), static_cast<uint8_t>(a >> 16), static_cast<uint8_t>(a >> 8),
                static_cast<uint8_t>(a),       static_cast<uint8_t>(b >> 24), static_cast<uint8_t>(b >> 16),
                static_cast<uint8_t>(b >> 8),  static_cast<uint8_t>(b),       static_cast<uint8_t>(c >> 24),
                static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8),  static_cast<uint8_t>(c),
                static_cast<uint8_t>(d >> 24), static_cast<uint8_t>(d >> 16), static_cast<uint8_t>(d >> 8),
                static_cast<uint8_t>(d)} {}
    // Gives the form that TUID and FIDString parameters take. These are 16 raw bytes without a
    // terminator, and FUnknown's id even starts with zeros, so string functions must not be used
    // on them.
    const char* data() const { return reinterpret_cast<const char*>(bytes); }
    bool matches(const void* id) const { return id != nullptr && std::memcmp(bytes, id, 16) == 0; }
};

// Each interface here derives singly from this one, so its three methods take vtable slots 0 to 2
// throughout. A virtual destructor would add slots and shift those of the derived interfaces, so
// an object is given up with release() and not deleted through an interface pointer.
class FUnknown {
public:
    // By COM rules a success stores a pointer that already carries a reference for the caller to
    // release. An object with several interfaces must convert to the requested one before storing
    // it as void*, because the caller uses the address as that interface without any adjustment.
    virtual tresult queryInterface(const TUID iid, void** obj) = 0;
    virtual uint32_t addRef() = 0;
    virtual uint32_t release() = 0;
    // Derived interfaces hide this member with their own iid; one declared without it would
    // silently answer with its base's id.
    static constexpr Iid iid{0x00000000, 0x00000000, 0xC0000000, 0x00000046};
};

// ---------------------------------------------------------------------------
// Factory and class infos.

struct PFactoryInfo {
    char vendor[64];
    char url[256];
    char email[128];
    int32_t flags;
};

struct PClassInfo {
    TUID cid;
    int32_t cardinality;
    char category[32];
    char name[64];
};

class IPluginFactory : public FUnknown {
public:
    virtual tresult getFactoryInfo(PFactoryInfo* info) = 0;
    virtual int32_t countClasses() = 0;
    virtual tresult getClassInfo(int32_t index, PClassInfo* info) = 0;
    // Both ids are typed as strings but point to 16 raw bytes, as Iid::data() supplies; cid is the
    // one getClassInfo reported for an index below countClasses().
    virtual tresult createInstance(FIDString cid, FIDString iid, void** obj) = 0;
    static constexpr Iid iid{0x7A4D811C, 0x52114A1F, 0xAED9D2EE, 0x0B43BF9F};
};

// The category of instruments and effects.
constexpr const char* kAudioModuleClass = "Audio Module Class";

// Module entry points of a bundle's shared object.
using ModuleEntryFunc = bool (*)(void* sharedLibraryHandle);
using ModuleExitFunc = bool (*)();
using GetFactoryProc = IPluginFactory* (*)();

// ---------------------------------------------------------------------------
// Component side.

class IBStream;

class IPluginBase : public FUnknown {
public:
    // Comes before other use of the object, as terminate() comes before its last release. The
    // context is the host's object, which the plug-in can query for IHostApplication.
    virtual tresult initialize(FUnknown* context) = 0;
    virtual tresult terminate() = 0;
    static constexpr Iid iid{0x22888DDB, 0x156E45AE, 0x8358B348, 0x08190625};
};

class IHostApplication : public FUnknown {
public:
    virtual tresult getName(String128 name) = 0;
    virtual tresult createInstance(TUID cid, TUID iid, void** obj) = 0;
    static constexpr Iid iid{0x58E595CC, 0xDB2D4969, 0x8B6AAF8C, 0x36A664E5};
};

enum MediaTypes : int32_t { kAudio = 0, kEvent = 1 };
enum BusDirections : int32_t { kInput = 0, kOutput = 1 };
enum BusTypes : int32_t { kMain = 0, kAux = 1 };
enum ProcessModes : int32_t { kRealtime = 0, kPrefetch = 1, kOffline = 2 };
enum SymbolicSampleSizes : int32_t { kSample32 = 0, kSample64 = 1 };

struct BusInfo {
    int32_t mediaType;
    int32_t direction;
    int32_t channelCount;
    String128 name;
    int32_t busType;
    uint32_t flags;
};

struct RoutingInfo {
    int32_t mediaType;
    int32_t busIndex;
    int32_t channel;
};

// Slots 3 and 4 come from IPluginBase, so getControllerClassId is slot 5 and getState slot 13.
// Adding, dropping or reordering a method makes later calls land in the wrong plug-in function, so
// a method stays declared even where nobody calls it.
class IComponent : public IPluginBase {
public:
    virtual tresult getControllerClassId(TUID classId) = 0;
    virtual tresult setIoMode(int32_t mode) = 0;
    virtual int32_t getBusCount(int32_t type, int32_t dir) = 0;
    virtual tresult getBusInfo(int32_t type, int32_t dir, int32_t index, BusInfo& bus) = 0;
    virtual tresult getRoutingInfo(RoutingInfo& inInfo, RoutingInfo& outInfo) = 0;
    virtual tresult activateBus(int32_t type, int32_t dir, int32_t index, TBool state) = 0;
    virtual tresult setActive(TBool state) = 0;
    virtual tresult setState(IBStream* state) = 0;
    virtual tresult getState(IBStream* state) = 0;
    static constexpr Iid iid{0xE831FF31, 0xF2D54301, 0x928EBBEE, 0x25697802};
};

struct ProcessSetup {
    int32_t processMode;
    int32_t symbolicSampleSize;
    int32_t maxSamplesPerBlock;
    SampleRate sampleRate;
};

struct AudioBusBuffers {
    int32_t numChannels;
    uint64_t silenceFlags;
    union {
        // One pointer per channel, each to its own run of samples, not interleaved.
        // symbolicSampleSize decides which member is in use: kSample32 this one, kSample64 the
        // next.
        Sample32** channelBuffers32;
        double** channelBuffers64;
    };
};

struct Chord {
    uint8_t keyNote;
    uint8_t rootNote;
    int16_t chordMask;
};

struct FrameRate {
    uint32_t framesPerSecond;
    uint32_t flags;
};

struct ProcessContext {
    uint32_t state;
    double sampleRate;
    int64_t projectTimeSamples;
    int64_t systemTime;
    int64_t continousTimeSamples;
    double projectTimeMusic;
    double barPositionMusic;
    double cycleStartMusic;
    double cycleEndMusic;
    double tempo;
    int32_t timeSigNumerator;
    int32_t timeSigDenominator;
    Chord chord;
    int32_t smpteOffsetSubframes;
    FrameRate frameRate;
    int32_t samplesToNextClock;
};

class IParamValueQueue : public FUnknown {
public:
    virtual ParamID getParameterId() = 0;
    virtual int32_t getPointCount() = 0;
    virtual tresult getPoint(int32_t index, int32_t& sampleOffset, ParamValue& value) = 0;
    virtual tresult addPoint(int32_t sampleOffset, ParamValue value, int32_t& index) = 0;
    static constexpr Iid iid{0x01263A18, 0xED074F6F, 0x98C9D356, 0x4686F9BA};
};

class IParameterChanges : public FUnknown {
public:
    virtual int32_t getParameterCount() = 0;
    virtual IParamValueQueue* getParameterData(int32_t index) = 0;
    // The id is a const reference, which the ABI passes as an address; taking it by value would
    // still compile but hand the callee a number where it expects a pointer.
    virtual IParamValueQueue* addParameterData(const ParamID& id, int32_t& index) = 0;
    static constexpr Iid iid{0xA4779663, 0x0BB64A34, 0xB3F3E1B4, 0x0E1B0F6A};
};

enum EventTypes : uint16_t { kNoteOnEvent = 0, kNoteOffEvent = 1 };

struct NoteOnEvent {
    int16_t channel;
    int16_t pitch;
    float tuning;
    float velocity;
    int32_t length;
    int32_t noteId;
};

// Not laid out like NoteOnEvent: velocity sits at offset 4 here and 8 there, tuning at 12 here and
// 4 there. Event::type must be checked before choosing the union member.
struct NoteOffEvent {
    int16_t channel;
    int16_t pitch;
    float velocity;
    int32_t noteId;
    float tuning;
};

struct Event {
    int32_t busIndex;
    int32_t sampleOffset;
    double ppqPosition;
    uint16_t flags;
    uint16_t type;
    union {
        NoteOnEvent noteOn;
        NoteOffEvent noteOff;
        // The largest member of the format's union (a text event: three words
        // and a pointer).
        void* space[3];
    };
};
// The fields before the union end at 20; the pointers in space align it to 24, and 24 + 24 gives
// 48. With the two note structs alone the union would start at 20 and the struct would be 40
// bytes, so a plug-in would read notes from the wrong place.
static_assert(sizeof(Event) == 48, "the event layout of the format");

class IEventList : public FUnknown {
public:
    virtual int32_t getEventCount() = 0;
    virtual tresult getEvent(int32_t index, Event& e) = 0;
    virtual tresult addEvent(Event& e) = 0;
    static constexpr Iid iid{0x3A2C4214, 0x346349FE, 0xB2C4F397, 0xB9695A44};
};

struct ProcessData {
    int32_t processMode;
    int32_t symbolicSampleSize;
    int32_t numSamples;
    int32_t numInputs;
    int32_t numOutputs;
    AudioBusBuffers* inputs;
    AudioBusBuffers* outputs;
    IParameterChanges* inputParameterChanges;
    IParameterChanges* outputParameterChanges;
    IEventList* inputEvents;
    IEventList* outputEvents;
    ProcessContext* processContext;
};

// Derives from FUnknown and not from IComponent, so it is reached from the component by
// queryInterface; forcing one pointer into the other type would call through the wrong vtable.
class IAudioProcessor : public FUnknown {
public:
    virtual tresult setBusArrangements(SpeakerArrangement* inputs, int32_t numIns, SpeakerArrangement* outputs,
                                       int32_t numOuts) = 0;
    virtual tresult getBusArrangement(int32_t dir, int32_t index, SpeakerArrangement& arr) = 0;
    virtual tresult canProcessSampleSize(int32_t symbolicSampleSize) = 0;
    virtual uint32_t getLatencySamples() = 0;
    // The format's order is setupProcessing while inactive, setActive(1), setProcessing(1), the
    // process() calls, then setProcessing(0) and setActive(0).
    virtual tresult setupProcessing(ProcessSetup& setup) = 0;
    virtual tresult setProcessing(TBool state) = 0;
    virtual tresult process(ProcessData& data) = 0;
    virtual uint32_t getTailSamples() = 0;
    static constexpr Iid iid{0x42043F99, 0xB7DA453C, 0xA569E79D, 0x9AAEC33D};
};

class IConnectionPoint : public FUnknown {
public:
    virtual tresult connect(IConnectionPoint* other) = 0;
    virtual tresult disconnect(IConnectionPoint* other) = 0;
    virtual tresult notify(FUnknown* message) = 0;
    static constexpr Iid iid{0x70A4156F, 0x6E6E4026, 0x989148BF, 0xAA60D8D1};
};

// ---------------------------------------------------------------------------
// Controller and editor side.

class IComponentHandler : public FUnknown {
public:
    // One gesture is beginEdit, the performEdit calls and endEdit, with the same id throughout;
    // values are normalized to 0..1.
    virtual tresult beginEdit(ParamID id) = 0;
    virtual tresult performEdit(ParamID id, ParamValue valueNormalized) = 0;
    virtual tresult endEdit(ParamID id) = 0;
    virtual tresult restartComponent(int32_t flags) = 0;
    static constexpr Iid iid{0x93A0BEA3, 0x0BD045DB, 0x8E890B0C, 0xC1E46AC6};
};

struct ViewRect {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
    // right and bottom are exclusive: left 10 and right 810 give 800. Reversed edges give a
    // negative width, which is not corrected here.
    int32_t getWidth() const { return right - left; }
    int32_t getHeight() const { return bottom - top; }
};

// The platform type of an X11 parent window (its id passed as the pointer).
constexpr const char* kPlatformTypeX11EmbedWindowID = "X11EmbedWindowID";
// The view name createView is asked for.
constexpr const char* kEditorViewName = "editor";

class IPlugView;

class IPlugFrame : public FUnknown {
public:
    virtual tresult resizeView(IPlugView* view, ViewRect* newSize) = 0;
    static constexpr Iid iid{0x367FAF01, 0xAFA94693, 0x8D4DA2A0, 0xED0882A3};
};

class IPlugView : public FUnknown {
public:
    virtual tresult isPlatformTypeSupported(FIDString type) = 0;
    virtual tresult attached(void* parent, FIDString type) = 0;
    virtual tresult removed() = 0;
    virtual tresult onWheel(float distance) = 0;
    virtual tresult onKeyDown(char16 key, int16_t keyCode, int16_t modifiers) = 0;
    virtual tresult onKeyUp(char16 key, int16_t keyCode, int16_t modifiers) = 0;
    virtual tresult getSize(ViewRect* size) = 0;
    virtual tresult onSize(ViewRect* newSize) = 0;
    virtual tresult onFocus(TBool state) = 0;
    // Set before attached(), so that the view can already find the run loop through its frame
    // while it builds its window.
    virtual tresult setFrame(IPlugFrame* frame) = 0;
    virtual tresult canResize() = 0;
    virtual tresult checkSizeConstraint(ViewRect* rect) = 0;
    static constexpr Iid iid{0x5BC32507, 0xD06049EA, 0xA6151B52, 0x2B755B29};
};

class IPlugViewContentScaleSupport : public FUnknown {
public:
    virtual tresult setContentScaleFactor(float factor) = 0;
    static constexpr Iid iid{0x65ED9690, 0x8AC44525, 0x8AADEF7A, 0x72EA703F};
};

class IEditController : public IPluginBase {
public:
    // Takes the state the component wrote with its getState, while setState below takes the
    // controller's own.
    virtual tresult setComponentState(IBStream* state) = 0;
    virtual tresult setState(IBStream* state) = 0;
    virtual tresult getState(IBStream* state) = 0;
    virtual int32_t getParameterCount() = 0;
    // This header declares no struct for info, so void* stands in and keeps the slot; a caller
    // must supply storage of the format's parameter info layout.
    virtual tresult getParameterInfo(int32_t paramIndex, void* info) = 0;
    virtual tresult getParamStringByValue(ParamID id, ParamValue valueNormalized, String128 string) = 0;
    virtual tresult getParamValueByString(ParamID id, char16* string, ParamValue& valueNormalized) = 0;
    virtual ParamValue normalizedParamToPlain(ParamID id, ParamValue valueNormalized) = 0;
    virtual ParamValue plainParamToNormalized(ParamID id, ParamValue plainValue) = 0;
    virtual ParamValue getParamNormalized(ParamID id) = 0;
    virtual tresult setParamNormalized(ParamID id, ParamValue value) = 0;
    virtual tresult setComponentHandler(IComponentHandler* handler) = 0;
    // Returns a view the caller owns one reference to, or nullptr when there is no editor.
    virtual IPlugView* createView(FIDString name) = 0;
    static constexpr Iid iid{0xDCD7BBE3, 0x7742448D, 0xA874AACC, 0x979C759E};
};

// ---------------------------------------------------------------------------
// The Linux run loop a plug-in view finds through its frame.

using FileDescriptor = int;

class IEventHandler : public FUnknown {
public:
    virtual void onFDIsSet(FileDescriptor fd) = 0;
    static constexpr Iid iid{0x561E65C9, 0x13A0496F, 0x813A2C35, 0x654D7983};
};

class ITimerHandler : public FUnknown {
public:
    virtual void onTimer() = 0;
    static constexpr Iid iid{0x10BDD94F, 0x41424774, 0x821FAD8F, 0xECA72CA9};
};

class IRunLoop : public FUnknown {
public:
    virtual tresult registerEventHandler(IEventHandler* handler, FileDescriptor fd) = 0;
    // Takes no descriptor, so a registration is identified by the handler pointer alone.
    virtual tresult unregisterEventHandler(IEventHandler* handler) = 0;
    virtual tresult registerTimer(ITimerHandler* handler, uint64_t milliseconds) = 0;
    virtual tresult unregisterTimer(ITimerHandler* handler) = 0;
    static constexpr Iid iid{0x18C35366, 0x97764F1A, 0x9C5B8385, 0x7A871389};
};

}  // namespace vst3
