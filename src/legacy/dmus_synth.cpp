// The software synthesizer (fluidsynth behind the synth seam) with its
// segment, and the list of MIDI playback ports.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio/audio.h"
#include "legacy/legacy.h"
#include "platform/midi_out/midi_out.h"
#include "platform/platform.h"
#include "utils/utils.h"

DMusSynth* gSynth = nullptr;
int32_t gSynthPortCount = 0;
// Names and ids run in parallel: index i describes the same listed port in both, and entries below
// gSynthPortCount belong to the current list.
char16_t gSynthPortNames[kMaxSynthPorts][256] = {};
PortGuid gSynthPortGuids[kMaxSynthPorts] = {};
int32_t gPlaybackSourceMode = 0;
float gMidiPlayPosition = -1.0f;

namespace {

constexpr int32_t kDMUS_E_NOT_INIT = static_cast<int32_t>(0x88781162u);
constexpr size_t kMidiFileLimit = 64u << 20;
constexpr float kBaseGain = 0.2f;
constexpr const char16_t* kVirtualPortName = u"Pellacort ToneLedger";

// A function-local static exists before its first use, even when that comes from another file's
// static initialization. While it is empty, defaultPortSource asks the backend.
std::function<std::vector<std::string>()>& midiOutputNames() {
    static std::function<std::vector<std::string>()> names;
    return names;
}
SynthPortSource& portSource() {
    static SynthPortSource source;
    return source;
}
std::function<std::unique_ptr<synth::SynthEngine>(const synth::SynthOptions&)>& liveFactory() {
    static std::function<std::unique_ptr<synth::SynthEngine>(const synth::SynthOptions&)> factory;
    return factory;
}

void fillPort(SynthPortInfo* info, const std::string& name, uint32_t flags) {
    // The record is zeroed first and the copy stops one byte short, so a long name is cut but
    // still terminated. The id is made from the whole name.
    std::memset(info, 0, sizeof *info);
    std::strncpy(info->description, name.c_str(), sizeof info->description - 1);
    info->flags = flags;
    info->portClass = kPortClassOutput;
    info->maxAudioChannels = 2;
    info->maxVoices = 256;
    info->maxChannelGroups = 1;
    info->guid = portGuidFromName(name);
}

std::string jackServerName() { return utf16ToUtf8(std::u16string(gAsioDriverName)); }

// The MIDI output ports as the backend lists them now.
std::vector<std::string> listMidiOutputs() {
    std::vector<std::string> names;
    if (auto backend = midiout::createMidiOutBackend("Zelt ports", jackServerName())) {
        backend->outputNames(&names);
    }
    return names;
}

// The synthesizer, then the MIDI output ports other than the virtual port
// (listed afresh when a walk starts at index 0).
int32_t defaultPortSource(int32_t index, SynthPortInfo* info) {
    // Kept between calls so that one walk sees one list: an index above 0 reads the names fetched
    // by the last call with index 0.
    static std::vector<std::string> cached;
    if (index == 0) {
        cached = midiOutputNames() ? midiOutputNames()() : listMidiOutputs();
        fillPort(info, kSynthPortName, kPortFlagSoftwareSynth);
        return kS_OK;
    }
    std::vector<std::string> names = cached;
    // Filtering before indexing leaves no gaps: if the second of three cached names is dropped,
    // index 2 gives the third.
    std::erase_if(names, [](const std::string& n) { return n == "KZRB Midi" || n == "Pellacort ToneLedger"; });
    // Index 1 is the first MIDI port. The kS_FALSE past the end is what stops the walks in
    // listSynthPorts and setUpSynth.
    if (index - 1 >= static_cast<int32_t>(names.size())) {
        return kS_FALSE;
    }
    fillPort(info, names[static_cast<size_t>(index - 1)], kPortFlagExternal);
    return kS_OK;
}

bool listable(const SynthPortInfo& info, std::u16string* wide) {
    *wide = utf8ToUtf16(std::string(info.description, strnlen(info.description, sizeof info.description)));
    return info.portClass == kPortClassOutput && (info.flags & (kPortFlagSoftwareSynth | kPortFlagExternal)) != 0 &&
           *wide != kVirtualPortName;
}

}  // namespace

// Two 64-bit FNV-1a style passes over the name, the second with another start and an added
// constant, fill the 16 bytes. Nothing but the name goes in, so a port keeps its id between
// listings, and two ports of one name share it.
PortGuid portGuidFromName(const std::string& name) {
    PortGuid guid{};
    uint64_t a = 0xcbf29ce484222325ull, b = 0x84222325cbf29ce4ull;
    for (unsigned char c : name) {
        a = (a ^ c) * 0x100000001b3ull;
        b = (b ^ c) * 0x100000001b3ull + 0x9e37;
    }
    std::memcpy(guid.bytes, &a, 8);
    std::memcpy(guid.bytes + 8, &b, 8);
    // The high half of byte 6 becomes 5 and the two top bits of byte 8 become binary 10: 0xAB
    // turns into 0x5B, and 0xFF in byte 8 into 0xBF.
    guid.bytes[6] = static_cast<uint8_t>((guid.bytes[6] & 0x0F) | 0x50);   // name-based identifier
    guid.bytes[8] = static_cast<uint8_t>((guid.bytes[8] & 0x3F) | 0x80);
    return guid;
}

// An empty function brings back the built-in behaviour, since portInfo tests for one before
// calling it; the two setters below work the same way.
void setSynthPortSource(SynthPortSource source) { portSource() = std::move(source); }
void setMidiOutputNames(std::function<std::vector<std::string>()> names) { midiOutputNames() = std::move(names); }
void setLiveSynthFactory(std::function<std::unique_ptr<synth::SynthEngine>(const synth::SynthOptions&)> factory) {
    liveFactory() = std::move(factory);
}

// ---------------------------------------------------------------------------
// DMusSynth
// ---------------------------------------------------------------------------

DMusSynth::DMusSynth() = default;

// The engine's event sink holds a bare pointer to the backend in mMidiOut, so the backend must
// outlive the engine.
DMusSynth::~DMusSynth() {
    if (mEngine != nullptr) {
        mEngine->stopDriver();   // the driver goes first: it renders on its own thread
        mEngine->stop();
        mEngine.reset();         // the player, which calls the MIDI port's sink
    }
    mMidiOut.reset();
}

int32_t DMusSynth::dmusicSynthInit(bool threeD) {
    if (threeD) {
        return kE_NOTIMPL;   // no 3-D audio path here
    }
    synth::SynthOptions options;
    options.live = true;
    const std::u16string server = gAsioDriverName;
    // A driver name selects JACK and serves as its server name; an empty one selects SDL2.
    options.driver = server.empty() ? "sdl2" : "jack";
    options.jackServer = utf16ToUtf8(server);
    mEngine = liveFactory() ? liveFactory()(options) : synth::createFluidSynth(options);
    if (mEngine == nullptr) {
        return kE_FAIL;
    }
    // A failure here drops the engine again, so a null mEngine is the one sign of a synthesizer
    // that is not ready, and the other methods test for it.
    if (mEngine->loadSoundFont(synth::kDefaultSoundFont) < 0) {
        mEngine.reset();
        return kE_FAIL;
    }
    mThreeD = false;
    return kS_OK;
}

int32_t DMusSynth::portInfo(int32_t index, SynthPortInfo* info) {
    SynthPortInfo found{};
    const int32_t result = portSource() ? portSource()(index, &found) : defaultPortSource(index, &found);
    // The caller's record is written on success alone, so the call that ends a walk leaves the
    // last port in it.
    if (result == kS_OK) {
        *info = found;
    }
    return result;
}

// Needs the engine from dmusicSynthInit. The flag picks the route: an external port gets a sink
// for the player's events, the software port starts the audio driver.
int32_t DMusSynth::openPort(SynthPortInfo* info) {
    if (mEngine == nullptr) {
        return kDMUS_E_NOT_INIT;
    }
    if ((info->flags & kPortFlagSoftwareSynth) == 0) {
        // A MIDI output port: the player's events go there instead of the synthesizer.
        auto backend = midiout::createMidiOutBackend("Zelt synthesizer", jackServerName());
        std::vector<std::string> names;
        if (backend == nullptr || backend->outputNames(&names) != midiout::kOk) {
            return kDMUS_E_CANNOT_OPEN_PORT;
        }
        const std::string wanted(info->description, strnlen(info->description, sizeof info->description));
        // The name is looked up in this backend's own list, because the position found there is
        // what openOutput is given.
        const auto found = std::find(names.begin(), names.end(), wanted);
        if (found == names.end() ||
            backend->openOutput(static_cast<uint32_t>(found - names.begin())) != midiout::kOk) {
            return kDMUS_E_CANNOT_OPEN_PORT;
        }
        midiout::MidiOutBackend* out = backend.get();
        // Moving the unique_ptr below leaves the object where it is, so the captured pointer stays
        // good. The sink is replaced before mMidiOut is, so it no longer points to a previous
        // backend when that one is destroyed.
        mEngine->setEventSink([out](const uint8_t* bytes, size_t count) { out->send(bytes, count); });
        mMidiOut = std::move(backend);
        info->opened = true;
        return kS_OK;
    }
    // The driver is started once; later calls find mDriverStarted set and just mark the port
    // opened.
    if (!mDriverStarted && !mEngine->startDriver()) {
        return kDMUS_E_CANNOT_OPEN_PORT;
    }
    mDriverStarted = true;
    info->opened = true;
    return kS_OK;
}

int32_t DMusSynth::loadSegmentFile(const char16_t* path, bool midi) {
    if (mEngine == nullptr) {
        return kDMUS_E_NOT_INIT;
    }
    if (!midi) {
        return kDMUS_E_UNSUPPORTED_STREAM;   // only Standard MIDI Files are played
    }
    // The old file is given up before the new one is read, so a failed load leaves nothing loaded
    // and play refuses to run.
    if (mLoaded) {
        mEngine->stop();
        mLoaded = false;
    }
    std::vector<uint8_t> bytes;
    if (path == nullptr || !readWholeFile(path, &bytes, kMidiFileLimit)) {
        return kDMUS_E_LOADER_FAILEDOPEN;
    }
    MidiFileFacts facts;
    // The bytes are parsed twice: loadMidiFile gives the tick rate and length, and the engine
    // loads them for playing. The members below change after both succeed.
    if (!loadMidiFile(bytes.data(), bytes.size(), &facts) || !mEngine->loadFile(bytes.data(), bytes.size())) {
        return kDMUS_E_INVALIDFILE;
    }
    mTicksPerQuarter = facts.ticksPerQuarter;
    mLength = facts.musicTime;
    mStartTick = 0;
    mLoaded = true;
    return kS_OK;
}

int32_t DMusSynth::loadSegmentResource(const char16_t* name, const char16_t*, bool midi) {
    char16_t path[kMaxPath];
    if (name == nullptr || !resourcePath(path, name) || !fileExists(path)) {
        return kE_FAIL;
    }
    return loadSegmentFile(path, midi);
}

// Multiplying before dividing keeps the fraction until the final truncation. At 480 ticks per
// quarter, a music time of one and a half quarters gives 720. Without a tick rate the value passes
// through unscaled.
int32_t DMusSynth::fileTicksOf(int64_t musicTime) const {
    if (mTicksPerQuarter <= 0) {
        return static_cast<int32_t>(musicTime);
    }
    return static_cast<int32_t>(musicTime * mTicksPerQuarter / kMusicTicksPerQuarter);
}

int64_t DMusSynth::musicTimeOf(int32_t fileTicks) const {
    if (mTicksPerQuarter <= 0) {
        return fileTicks;
    }
    return static_cast<int64_t>(fileTicks) * kMusicTicksPerQuarter / mTicksPerQuarter;
}

int32_t DMusSynth::play() {
    if (mEngine == nullptr || !mLoaded) {
        return kDMUS_E_NOT_INIT;
    }
    // Each start seeks to mStartTick, which pause, stop and setStartPoint set; that is what lets
    // resume be a plain play.
    if (!mEngine->seek(mStartTick) || !mEngine->play()) {
        return kE_FAIL;
    }
    mLastPlayStart = mStartTick;
    return kS_OK;
}

int32_t DMusSynth::pause() {
    if (mEngine == nullptr || !mLoaded) {
        return kDMUS_E_NOT_INIT;
    }
    // The tick is read before the stop and becomes the start of the next play.
    const int32_t tick = mEngine->tell();
    mEngine->stop();
    mStartTick = tick;
    return kS_OK;
}

int32_t DMusSynth::resume() {
    if (isPlaying() != kS_FALSE) {
        return kS_FALSE;
    }
    return play();
}

// The answer is a status code, kS_OK or kS_FALSE, so callers compare it instead of testing it as a
// bool. No engine or no file counts as not playing.
int32_t DMusSynth::isPlaying() {
    return mEngine != nullptr && mLoaded && mEngine->isPlaying() ? kS_OK : kS_FALSE;
}

int32_t DMusSynth::setLooping(int32_t flag) {
    // A flag of exactly 1 asks for looping; other values turn it off.
    return mEngine != nullptr && mEngine->setLoop(flag == 1) ? kS_OK : kE_FAIL;
}

int32_t DMusSynth::stop() {
    // The rewind comes first and so happens without an engine too. A completed stop returns
    // kS_FALSE, not kS_OK.
    mStartTick = 0;
    if (mEngine == nullptr) {
        return kDMUS_E_NOT_INIT;
    }
    mEngine->stop();
    return kS_FALSE;
}

int32_t DMusSynth::length(int64_t* musicTime) {
    if (!mLoaded) {
        return kDMUS_E_NOT_LOADED;
    }
    *musicTime = mLength;
    return kS_OK;
}

int32_t DMusSynth::seekPosition(int64_t* musicTime) {
    if (mEngine == nullptr || !mLoaded) {
        return kDMUS_E_NOT_LOADED;
    }
    *musicTime = musicTimeOf(mEngine->tell());
    return kS_OK;
}

int32_t DMusSynth::setStartPoint(int64_t musicTime) {
    // Both ends are allowed. The new start is used at the next play; sound already running is not
    // moved.
    if (musicTime < 0 || musicTime > mLength) {
        return kE_INVALIDARG;
    }
    mStartTick = fileTicksOf(musicTime);
    return kS_OK;
}

// A quarter lasts 5000000 units, half a second, so a play begun two quarters into the file gives
// 10000000. The value follows from where the last play began, not from a clock.
int32_t DMusSynth::startTime(int64_t* referenceTime) {
    // 100-nanosecond units at the file's opening tempo of 120 bpm per quarter.
    const int64_t music = musicTimeOf(mLastPlayStart);
    *referenceTime = music * 5000000 / kMusicTicksPerQuarter;
    return 0;
}

int32_t DMusSynth::setMasterVolume(int32_t hundredthsDb) {
    if (mEngine == nullptr) {
        return kDMUS_E_NOT_INIT;
    }
    // Dividing by 2000 turns hundredths of a decibel into the exponent of an amplitude ratio: -600
    // gives about 0.501 and so a gain near 0.1, while 0 gives kBaseGain. From about +3400 the
    // upper limit of 10 holds.
    const float gain = std::clamp(kBaseGain * std::pow(10.0f, static_cast<float>(hundredthsDb) / 2000.0f), 0.0f, 10.0f);
    return mEngine->setGain(gain) ? kS_OK : kE_FAIL;
}

int32_t DMusSynth::setMasterTempo(float factor) {
    if (mEngine == nullptr) {
        return kDMUS_E_NOT_INIT;
    }
    // A NaN factor fails the comparison and is refused like zero and negative ones.
    return factor > 0.0f && mEngine->setTempo(factor) ? kS_OK : kE_INVALIDARG;
}

int32_t DMusSynth::setPortEffects(bool on, int32_t kind) {
    if (mEngine == nullptr) {
        return static_cast<int32_t>(0x80004002u);   // E_NOINTERFACE
    }
    // kind is read as two bits: 1 is reverb, 2 chorus and 3 both. A value outside 1..3, or on
    // being false, switches both off.
    mEffects = on && kind >= 1 && kind <= 3 ? static_cast<uint32_t>(kind) : 0u;
    mEngine->setReverb((mEffects & 1u) != 0);
    mEngine->setChorus((mEffects & 2u) != 0);
    return kS_OK;
}

// ---------------------------------------------------------------------------
// The port list and the global synthesizer
// ---------------------------------------------------------------------------

bool listSynthPorts(bool open) {
    // Tested before the count is reset, so a refused call keeps the previous list.
    if (gSynth == nullptr || gSynth->isPlaying() == kS_OK) {
        return false;
    }
    bool opened = false;
    gSynthPortCount = 0;
    SynthPortInfo info{};
    for (int32_t index = 0; gSynth->portInfo(index, &info) == kS_OK; ++index) {
        std::u16string wide;
        if (!listable(info, &wide)) {
            continue;
        }
        const size_t n = std::min<size_t>(wide.size(), 255);
        std::memcpy(gSynthPortNames[gSynthPortCount], wide.data(), n * sizeof(char16_t));
        gSynthPortNames[gSynthPortCount][n] = 0;
        gSynthPortGuids[gSynthPortCount] = info.guid;
        // gSynthPortCount is still the index of the port in hand here. gMidiPlaybackDevice
        // therefore counts listed ports, not walk indexes: if walk index 1 is not listable, device
        // 1 is walk index 2.
        if (open && gSynthPortCount == gMidiPlaybackDevice && gSynth->openPort(&info) == kS_OK) {
            opened = true;
        }
        if (++gSynthPortCount >= kMaxSynthPorts) {
            break;
        }
    }
    return opened;
}

// With select false this replaces the synthesizer by a newly initialized one; with select true it
// opens the chosen port on an existing one. The second needs the ids that listSynthPorts has
// stored.
bool setUpSynth(DMusSynth** synthesizer, bool select) {
    if (!select) {
        if (*synthesizer != nullptr) {
            if ((*synthesizer)->isPlaying() == kS_OK) {
                (*synthesizer)->stop();
            }
            destroySynth(synthesizer);
        }
        *synthesizer = new DMusSynth();
        if ((*synthesizer)->dmusicSynthInit(false) < 0) {
            // destroySynth also nulls the caller's pointer, so a failed set-up leaves no half-made
            // object behind.
            destroySynth(synthesizer);
            return false;
        }
        return true;
    }
    DMusSynth* s = *synthesizer;
    if (s == nullptr || gMidiPlaybackDevice < 0 || gMidiPlaybackDevice >= kMaxSynthPorts) {
        return false;
    }
    bool opened = false;
    SynthPortInfo info{};
    for (int32_t index = 0; s->portInfo(index, &info) == kS_OK; ++index) {
        std::u16string wide;
        // Matching by id and not by position finds the chosen port even if the order has changed
        // since it was listed.
        if (listable(info, &wide) && info.guid == gSynthPortGuids[gMidiPlaybackDevice] &&
            s->openPort(&info) == kS_OK) {
            opened = true;
        }
    }
    return opened;
}

void destroySynth(DMusSynth** synthesizer) {
    delete *synthesizer;
    *synthesizer = nullptr;
}

bool isMainWindowForeground() { return gMainWindow != 0; }
bool falseQuery() { return false; }
bool isMidiPlayPositionSet() { return gMidiPlayPosition >= 0.0f; }
bool isMidiPlaybackActive(bool flag) {
    // A set position counts only when flag is true. In source mode 1 the existence of gSynth is
    // enough, whether or not it is playing.
    return (flag && isMidiPlayPositionSet()) || (gPlaybackSourceMode == 1 && gSynth != nullptr);
}

void installLegacyHooks() { gTransportHooks.midiPlaybackActive = &isMidiPlaybackActive; }

const char16_t* settingsKeyName() {
    static char16_t name[8];
    // Four units are the three letters and the terminator. The buffer is shared and written again
    // by each call.
    std::memcpy(name, u"Kit", 4 * sizeof(char16_t));
    return name;
}
