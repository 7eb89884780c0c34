// MIDI-to-wave rendering: the file is checked by our reader, played by the
// software synthesizer without a driver and rendered block by block, as
// fast as it goes, through the stream-to-file effect into the wave file.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <dirent.h>
#include <map>

#include "audio/midi_file.h"
#include "legacy/legacy.h"
#include "platform/platform.h"
#include "utils/utils.h"

namespace {

// Renders a MIDI file into a wave file in memory-sized blocks, paced by the count of rendered
// frames and not by a clock. MidiToWave::InitAudio has to succeed before render: it creates
// CaptureControl, which owns the synthesizer engine, effect and wave file, then AudioControl,
// which borrows the engine and picks a sound font. Rendering loads and checks the source, then
// pushes each block from the engine through the effect to the file. Failures travel as M2WError,
// and the factory and font paths are shared by the whole process.
constexpr size_t kMidiFileLimit = 64u << 20;
constexpr int32_t kKeyEscape = 27;
// Volume the rendering sets, in hundredths of a decibel over the synthesizer's own gain.
constexpr int32_t kRenderVolume = 350;
constexpr float kBaseGain = 0.2f;   // fluidsynth's default gain

std::function<std::unique_ptr<synth::SynthEngine>()>& synthFactory() {
    static std::function<std::unique_ptr<synth::SynthEngine>()> factory;
    return factory;
}
// Starts at the built-in path on first use; setSoundFonts replaces it through the returned
// reference.
std::string& defaultSoundFont() {
    static std::string path = synth::kDefaultSoundFont;
    return path;
}
std::string& soundFontFolder() {
    static std::string path = synth::kSoundFontFolder;
    return path;
}

}  // namespace

// Reads in chunks of 64 KiB without asking for the size first. A file of exactly limit bytes is
// accepted. When false comes back after a successful open, out may hold the part read so far, so
// callers must not use it.
bool readWholeFile(const char16_t* path, std::vector<uint8_t>* out, size_t limit) {
    FILE* file = std::fopen(utf16ToUtf8(path).c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    out->clear();
    uint8_t chunk[65536];
    bool ok = true;
    for (;;) {
        const size_t n = std::fread(chunk, 1, sizeof chunk, file);
        // Tested before the append, so the vector does not grow past the limit however large the
        // file is.
        if (out->size() + n > limit) {
            ok = false;
            break;
        }
        out->insert(out->end(), chunk, chunk + n);
        // A short read means either end of file or an error, and ferror tells which. A file whose
        // size is a multiple of the chunk ends with one extra read of zero bytes.
        if (n < sizeof chunk) {
            ok = std::ferror(file) == 0;
            break;
        }
    }
    std::fclose(file);
    return ok;
}

// Collects tempo changes and the relevant channel events in one pass, then sorts them by time and
// derives the length and the presets in use. The facts are written only after the reader has
// succeeded, so a rejected file leaves them as they were.
bool loadMidiFile(const uint8_t* data, size_t size, MidiFileFacts* facts) {
    struct ChannelEvent {
        uint64_t tick;
        uint8_t status, data1, data2;
    };
    std::vector<ChannelEvent> events;
    std::vector<std::pair<uint64_t, uint32_t>> tempos;
    uint64_t lastTick = 0;
    MidiHeader header{};
    const int32_t result = readMidiFile(data, size, &header, [&](const MidiEvent& e) {
        // Counts every event delivered, including those not kept below, so the length also covers
        // trailing meta events.
        lastTick = std::max(lastTick, e.tick);
        if (e.status == 0xFF && e.metaType == 0x51 && e.length == 3) {
            // A tempo is a big-endian 24-bit count of microseconds per quarter note: bytes 07 A1
            // 20 make 500000, which is 120 beats per minute.
            tempos.emplace_back(e.tick, (uint32_t{e.body[0]} << 16) | (uint32_t{e.body[1]} << 8) | e.body[2]);
        } else if (e.status >= 0x80 && e.status < 0xF0) {
            const uint8_t kind = e.status & 0xF0;
            // Note on, controller and program change are enough to tell which presets sound; other
            // channel messages are not stored.
            if (kind == 0x90 || kind == 0xB0 || kind == 0xC0) {
                events.push_back({e.tick, e.status, e.data1, e.data2});
            }
        }
        return true;
    });
    // A header without either time base would leave ticks with no duration.
    if (result != kMidiReadOk || (header.ticksPerQuarter == 0 && header.ticksPerSecond == 0)) {
        return false;
    }
    std::stable_sort(tempos.begin(), tempos.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    facts->tempoMap = std::make_shared<MidiTempoMap>(header, 120.0);
    MidiTempoMap& map = *facts->tempoMap;
    for (const auto& [tick, tempo] : tempos) {
        map.add(tick, tempo);
    }
    facts->lastTick = lastTick;
    facts->seconds = map.seconds(lastTick);
    facts->ticksPerQuarter = header.ticksPerQuarter;
    // Music time uses 768 units per quarter: lastTick 960 at 480 ticks per quarter gives 1536. A
    // file timed in seconds has no quarters, so two per second are assumed, and 1.5 seconds give
    // 2304.
    facts->musicTime = header.ticksPerQuarter != 0
                           ? static_cast<int64_t>(lastTick * 768 / static_cast<uint64_t>(header.ticksPerQuarter))
                           : static_cast<int64_t>(std::llround(facts->seconds * 2.0 * 768.0));
    // Events of different tracks are merged by time here. The sort must be stable: a bank or
    // program change on the same tick as a note has to stay ahead of it, or the wrong preset would
    // be recorded.
    std::stable_sort(events.begin(), events.end(),
                     [](const ChannelEvent& a, const ChannelEvent& b) { return a.tick < b.tick; });
    int32_t bank[16] = {};
    int32_t program[16] = {};
    facts->presets.clear();
    for (const ChannelEvent& e : events) {
        const int32_t channel = e.status & 0x0F;
        switch (e.status & 0xF0) {
            case 0xB0:
                if (e.data1 == 0) {
                    bank[channel] = e.data2;
                }
                break;
            case 0xC0:
                program[channel] = e.data1;
                break;
            case 0x90:
                // A note on with velocity 0 is a note off, so it needs no preset. A program that
                // is selected but not played is therefore not required either.
                if (e.data2 != 0) {
                    // Channel 9, counted from zero, is the percussion channel and is looked up in
                    // bank 128, whatever bank select it received.
                    const std::pair<int32_t, int32_t> preset{channel == 9 ? 128 : bank[channel],
                                                             channel == 9 ? program[channel] : program[channel]};
                    // Keeps each pair once, in order of first use.
                    if (std::find(facts->presets.begin(), facts->presets.end(), preset) == facts->presets.end()) {
                        facts->presets.push_back(preset);
                    }
                }
                break;
            default:
                break;
        }
    }
    return true;
}

namespace m2w {

// Takes effect for each CaptureControl built afterwards; an empty function brings back the
// FluidSynth engine.
void setSynthFactory(std::function<std::unique_ptr<synth::SynthEngine>()> factory) {
    synthFactory() = std::move(factory);
}

// An empty argument restores the built-in value for that setting, so one can be changed while the
// other is reset.
void setSoundFonts(const std::string& defaultFont, const std::string& folder) {
    defaultSoundFont() = defaultFont.empty() ? synth::kDefaultSoundFont : defaultFont;
    soundFontFolder() = folder.empty() ? synth::kSoundFontFolder : folder;
}

// ---------------------------------------------------------------------------
// The synthesizer's format and sound font
// ---------------------------------------------------------------------------

PortFormat::PortFormat(uint32_t rate) : mRate(rate) {
    // PCM with two channels of 16 bits makes 4 bytes per frame, hence rate * 4 bytes per second:
    // 176400 at 44100 Hz.
    mFormat = WaveFormatEx{1, 2, rate, rate * 4, 4, 16, 18};
}

Port::Port(synth::SynthEngine* engine) : mEngine(engine) {
    if (engine == nullptr) {
        throw M2WError(0, "Unable to create output port.", "Port::Port Invalid argument(s) passed.");
    }
    // The configured font is tried first; the folder is searched only when it does not load.
    if (tryCreate(defaultSoundFont())) {
        return;
    }
    std::vector<std::string> others;
    // A folder that cannot be opened leaves the list empty, and the constructor ends in the throw
    // below.
    if (DIR* dir = opendir(soundFontFolder().c_str())) {
        while (dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            // The length test rules out a file named only ".sf2". The suffix comparison is
            // case-sensitive.
            if (name.size() > 4 && (name.ends_with(".sf2") || name.ends_with(".sf3"))) {
                others.push_back(soundFontFolder() + "/" + name);
            }
        }
        closedir(dir);
    }
    // readdir gives no defined order, so sorting makes the choice of fallback font repeatable.
    std::sort(others.begin(), others.end());
    for (const std::string& path : others) {
        if (path != defaultSoundFont() && tryCreate(path)) {
            return;
        }
    }
    throw M2WError(0, "No available port meeting requirements.", "Port::Port No available port meeting requirements.");
}

// Effects and format are set only once a font has loaded, so a Port that finished construction has
// a format.
bool Port::tryCreate(const std::string& path) {
    ++mTries;
    const int32_t id = mEngine->loadSoundFont(path);
    mLastResult = id < 0 ? kE_FAIL : 0;
    if (id < 0) {
        return false;
    }
    mSoundFont = path;
    // The synthesizer port's effects: reverb only, as a software synthesizer starts.
    mEngine->setReverb(true);
    mEngine->setChorus(false);
    // beginCapture turns frames into milliseconds with this rate, and the wave header is written
    // from the same format.
    mFormat = std::make_unique<PortFormat>(44100);
    return true;
}

void Port::SetDirectSound(synth::SynthEngine* engine, void* buffer) {
    if (engine == nullptr || buffer == nullptr) {
        throw M2WError(0, "Unable to configure DirectX.", "Port::SetDirectSound Invalid argument(s) passed.");
    }
}

void Port::Activate(bool) {}

// ---------------------------------------------------------------------------
// The buffer, the capture side
// ---------------------------------------------------------------------------

CaptureBuffer::CaptureBuffer(synth::SynthEngine* engine, const PortFormat* format) : mEngine(engine) {
    if (engine == nullptr || format == nullptr) {
        throw M2WError(0, "Unable to Create DirectSound buffer.",
                       "CaptureBuffer::CaptureBuffer Invalid argument(s) passed.");
    }
    // Two samples per frame, left and right. This fixes the largest count renderBlock may be given
    // at kRenderBlockFrames.
    mBlock.assign(static_cast<size_t>(kRenderBlockFrames) * 2, 0);
}

// Stores borrowed pointers; CaptureControl owns the effect and the file, and both must outlive
// rendering.
bool CaptureBuffer::AddDMO(StreamToFileDMO* effect, WaveStreamWriter* handle) {
    if (effect == nullptr || handle == nullptr) {
        throw M2WError(mLastResult, "Unable to add DirectX Media Object.", "CaptureBuffer::AddDMO Invalid parameter(s).");
    }
    effect->setTarget(handle);
    mEffect = effect;
    return true;
}

// Reuses the one block for each call, so the effect has to consume the samples before it returns.
// With no effect attached the audio is rendered and dropped.
void CaptureBuffer::renderBlock(int32_t frames) {
    if (!mEngine->render(mBlock.data(), frames)) {
        throw M2WError(kE_FAIL, "Unable to play Midi file.",
                       std::string("AudioControl::beginCapture ") + dmusResultName(kE_FAIL));
    }
    if (mEffect != nullptr) {
        mEffect->process(mBlock.data(), frames);
    }
}

CaptureControl::CaptureControl(const char16_t* destination) {
    if (destination == nullptr || destination[0] == 0) {
        throw M2WError(mLastResult, "Invalid destination file.",
                       "CaptureControl::CaptureControl Invalid argument(s) passed.");
    }
    if (synthFactory()) {
        mEngine = synthFactory()();
    } else {
        mEngine = synth::createFluidSynth(synth::SynthOptions{});
    }
    // Checked before the effect and the wave file are created, so a missing engine is reported
    // without a WaveFile having been constructed.
    if (mEngine == nullptr) {
        showMessageBoxRes(0, 10361);
        throw M2WError(0, "Unable to initialise DirectSound.",
                       "CaptureControl::CaptureControl Unable to obtain instance of DirectSound.");
    }
    mEffect = std::make_unique<StreamToFileDMO>();
    mWaveFile = std::make_unique<WaveFile>(destination);
}

CaptureControl::~CaptureControl() {
    // The effect may still point at the file's handle, so it goes before the file.
    mEffect.reset();
    mWaveFile.reset();   // an unfinished file is removed
    mBuffer.reset();
}

bool CaptureControl::createBuffer(const PortFormat* format) {
    mBuffer = std::make_unique<CaptureBuffer>(mEngine.get(), format);
    return true;
}

// Needs createBuffer to have run, since mBuffer is dereferenced. The format is given to the file
// before its handle is passed on.
bool CaptureControl::AddDMOToBuffer(const PortFormat* format) {
    mWaveFile->SetChunkInfo(format->waveFormat());
    return mBuffer->AddDMO(mEffect.get(), mWaveFile->handle());
}

bool CaptureControl::closeFile() {
    // Detached before closing, so the effect is not left with a target that has been closed.
    mEffect->setTarget(nullptr);
    return mWaveFile->Close();
}

// ---------------------------------------------------------------------------
// The synthesizer side
// ---------------------------------------------------------------------------

AudioControl::AudioControl(const char16_t* source, synth::SynthEngine* engine, uintptr_t window)
    : mWindow(window), mEngine(engine) {
    if (source == nullptr || source[0] == 0 || engine == nullptr || window == 0) {
        throw M2WError(0, "Unable to initialise audio.", "AudioControl::AudioControl Invalid argument(s) passed.");
    }
    mSource = source;
}

// The engine is stopped but not deleted, because CaptureControl owns it.
AudioControl::~AudioControl() {
    mPort.reset();
    if (mEngine != nullptr) {
        mEngine->stop();
    }
}

// The order is fixed by what each step produces: createPort finds the sound font and yields the
// format, the buffer and the file need that format, and addPort needs the buffer.
bool AudioControl::InitAudio(CaptureControl* capture) {
    if (capture == nullptr) {
        throw M2WError(mLastResult, "Unable to initialise DirectMusic.", "AudioControl::InitAudio Invalid parameter passed.");
    }
    setMasterVolume();
    const PortFormat* format = createPort();
    capture->createBuffer(format);
    capture->AddDMOToBuffer(format);
    return addPort(capture->buffer()) == 0;
}

// The format belongs to mPort, so the returned pointer is valid only as long as that port.
const PortFormat* AudioControl::createPort() {
    mPort = std::make_unique<Port>(mEngine);
    return mPort->format();
}

void AudioControl::setMasterVolume() {
    // Amplitude gains ten times per 20 dB, which is 2000 hundredths. 350 gives 10 to the power
    // 0.175, about 1.496, so the gain is about 0.299.
    const float gain = kBaseGain * std::pow(10.0f, static_cast<float>(kRenderVolume) / 2000.0f);
    mLastResult = mEngine->setGain(gain) ? 0 : kE_FAIL;
}

int32_t AudioControl::addPort(CaptureBuffer* buffer) {
    if (buffer == nullptr) {
        throw M2WError(mLastResult, "Unable to configure DirectX.", "AudioControl::addPort Invalid parameter passed.");
    }
    mPort->SetDirectSound(mEngine, buffer->buffer());
    mPort->Activate(true);
    mLastResult = 0;
    return mLastResult;
}

// Failures in loading or rendering throw past closeFile; the unfinished file is then dealt with
// when CaptureControl is destroyed.
bool AudioControl::CaptureMidi(CaptureControl* capture) {
    if (capture == nullptr) {
        throw M2WError(mLastResult, "Unable to capture MIDI.", "AudioControl::CaptureMidi Invalid parameter passed.");
    }
    mLastResult = loadMidiFile();
    mLastResult = beginCapture(capture);
    capture->closeFile();
    return mLastResult == 0;
}

int32_t AudioControl::loadMidiFile() {
    std::vector<uint8_t> bytes;
    MidiFileFacts facts;
    if (!readWholeFile(mSource.c_str(), &bytes, kMidiFileLimit)) {
        mLastResult = kDMUS_E_LOADER_FAILEDOPEN;
        throw M2WError(mLastResult, "Unable to load Midi file.",
                       std::string("AudioControl::loadMidiFile LoadObjectFromFile() failed. ") + dmusResultName(mLastResult));
    }
    // The leading :: selects the free function that gathers the facts, not this method. The engine
    // parses the bytes only when our reader accepted them.
    if (!::loadMidiFile(bytes.data(), bytes.size(), &facts) || !mEngine->loadFile(bytes.data(), bytes.size())) {
        mLastResult = kDMUS_E_INVALIDFILE;
        throw M2WError(mLastResult, "Unable to load Midi file.",
                       std::string("AudioControl::loadMidiFile LoadObjectFromFile() failed. ") + dmusResultName(mLastResult));
    }
    // One missing preset rejects the whole file before anything is rendered, so no instrument is
    // silently left out.
    for (const auto& [bank, program] : facts.presets) {
        if (!mEngine->hasPreset(bank, program)) {
            mLastResult = kDMUS_S_PARTIALDOWNLOAD;
            throw M2WError(mLastResult, "Unable to load Midi file.",
                           std::string("AudioControl::loadMidiFile Download() failed. ") + dmusResultName(mLastResult));
        }
    }
    mLengthSeconds = facts.seconds;
    return kS_OK;
}

int32_t AudioControl::beginCapture(CaptureControl* capture) {
    // The player must be running before the first block is rendered.
    if (!mEngine->play()) {
        mLastResult = kE_FAIL;
        throw M2WError(mLastResult, "Unable to play Midi file.", std::string("AudioControl::beginCapture ") + dmusResultName(mLastResult));
    }
    const uint32_t rate = mPort->format()->rate();
    const int64_t startMs = 0;
    const int64_t endMs = static_cast<int64_t>(mLengthSeconds * 1000.0);
    uiHost().setCursor(UiCursor::Wait);
    char16_t text[256];
    formatWide(text, 256, u"%s%d%s", resourceString(10420), static_cast<int32_t>((endMs - startMs) / 1000),
               resourceString(10421));
    mProgressText = utf16ToUtf8(text);
    beginProgress(text);
    CaptureBuffer* buffer = capture->buffer();
    int64_t frames = 0;
    // A player that never reports its end stops a minute past the file's length.
    const int64_t lastMs = endMs + 60000;
    for (;;) {
        buffer->renderBlock(kRenderBlockFrames);
        frames += kRenderBlockFrames;
        // This is position in the audio, not elapsed time. It is computed from the total frame
        // count, so rounding does not add up over blocks: 44100 frames at 44100 Hz give 1000 ms.
        const int64_t nowMs = frames * 1000 / rate;
        // A file of zero length counts as complete at once, which also avoids dividing by zero.
        // Otherwise 5000 of 20000 ms gives 25.
        const uint32_t progress = endMs > startMs
                                      ? static_cast<uint32_t>((nowMs - startMs) * 100 / (endMs - startMs))
                                      : 100u;
        // Capped because the loop can run past the computed length while the engine is still
        // playing.
        setProgress(static_cast<int32_t>(std::min<uint32_t>(progress, 100)), nullptr);
        if (uiHost().isKeyDown(kKeyEscape)) {
            mEngine->stop();   // nothing sounds on past the file's end
            // Leaves the loop as a normal end does: the result is still 0, and CaptureMidi closes
            // the file with the audio rendered so far.
            break;
        }
        // Both conditions are needed for a normal end: the computed length has been reached and
        // the player has finished. The time limit alone ends the loop otherwise.
        if ((progress >= 100 && !mEngine->isPlaying()) || nowMs >= lastMs) {
            break;
        }
    }
    uiHost().setCursor(UiCursor::Arrow);
    endProgress();
    return 0;
}

// ---------------------------------------------------------------------------
// The driver
// ---------------------------------------------------------------------------

MidiToWave::MidiToWave(const char16_t* source, const char16_t* destination, uintptr_t window)
    : mSource(source), mDestination(destination), mWindow(window) {
    // The two paths are kept as plain pointers, so the caller's strings must stay alive until
    // InitAudio has returned.
    if (source == nullptr || destination == nullptr || window == 0) {
        throw M2WError(0, "Invalid destination and or source file", "MidiToWave::MidiToWave Invalid arguments supplied.");
    }
}

// AudioControl stops the engine in its destructor and CaptureControl owns that engine, so this
// order must not be swapped.
MidiToWave::~MidiToWave() {
    mAudio.reset();
    mCapture.reset();
}

bool MidiToWave::InitAudio() {
    mCapture = std::make_unique<CaptureControl>(mDestination);
    mAudio = std::make_unique<AudioControl>(mSource, mCapture->directSound(), mWindow);
    return mAudio->InitAudio(mCapture.get());
}

// Dereferences both objects, so InitAudio must have been called first.
bool MidiToWave::render() {
    return mAudio->CaptureMidi(mCapture.get());
}

}  // namespace m2w
