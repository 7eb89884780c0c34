// audio: the sound engine. Notes become sound: grains of each harmonic frame
// with the layer gain laws, the voices of notes and their cache, the block
// renderer and mixer (real time and offline), the offline render on worker
// threads into the render file and on to a WAV file, the takes of a looping
// playback (Zelples) and setting notes to a musical scale; the transport,
// the output device with its playback threads (the default output and the
// low-latency driver) and the model of the playback options dialog; Standard
// MIDI Files (midi_file.h: export, import, the General MIDI table).
// Owns the play state and output globals the renderer reads (idle until the
// playback issue drives them), gPlaybackFormat, gTrackMarked, the voice cache
// and voice list, the render state and gAudioServiceHooks. Render threads
// never write a document; the real-time renderer writes note marks and voice
// lists only under gRenderMutex, which edits hold through lockTrackData.
// Uses: editing, document, analysis (through editing), audio_wave, utils, platform.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "audio/midi_file.h"
#include "audio/wave_file.h"
#include "editing/note_effects.h"
#include "platform/audio_out/audio_out.h"

struct LayerEntry;
struct NoteBody;
struct NoteGroupNode;
struct NoteRecord;
struct RenderJob;

// ===========================================================================
// Limits
// ===========================================================================

// Voice cache entries kept between blocks.
constexpr int32_t kMaxCachedVoices = 8192;
// Harmonic voice entries one collection lists (860,160 bytes of 40 each).
constexpr int32_t kMaxVoiceEntries = 21504;
// Layers of a harmonic the offline walk visits (a harmonic holds at most 254).
constexpr int32_t kMaxHarmonicPasses = 254;
// Offline render threads at most.
constexpr int32_t kMaxRenderThreads = 248;
// Rendered audio: full scale of the float samples (16-bit units).
constexpr float kRenderFullScale = 32767.0f;
// Output band levels shown as the spectrum of what plays.
constexpr int32_t kOutputBandCount = 30;
// The largest WAV data a RIFF size field holds with its header: 2^32 - 58.
constexpr uint64_t kMaxWaveDataBytes = 4294967238ull;

// ===========================================================================
// Play state and output (read by the renderer; the playback issue drives them)
// ===========================================================================

// Output format of playback and offline renders (setPlaybackFormat writes it,
// main thread, before a render or playback starts).
extern WaveFormatRecord gPlaybackFormat;
extern std::atomic<bool> gPlaybackLooping;       // the range repeats (transport)
extern std::atomic<bool> gLoopRegionOn;          // the loop region is switched on (user toggle)
extern std::atomic<int32_t> gPlayingSlot;        // document being played, -1 none
extern std::atomic<bool> gMultiDocumentPlay;     // playback mixes several documents
extern std::atomic<float> gPlayStartBase;        // seconds: play start minus lead-in (transport)
extern std::atomic<float> gPlayLeadIn;           // seconds (transport)
extern std::atomic<float> gOutputPlayTime;       // seconds of the output, 2^31 while nothing plays
extern std::atomic<bool> gOutputPlaying;         // the output device plays
extern float gOutputLatency;                     // seconds (output device)
extern std::atomic<bool> gFirstFill;             // the block is the first of a play range
extern std::atomic<bool> gFillReachesEnd;        // the block reaches the end of the range
constexpr int32_t kRenderBlockFrames = 512;      // frames of a real-time block
// Overload mark of the real-time renderer (written only by it).
extern std::atomic<bool> gRenderOverloaded;
extern std::atomic<int32_t> gRenderOverloadClock;   // clockMilliseconds when set
// Band levels of the last real-time collection (panels read them).
extern float gOutputBandLevels[kOutputBandCount];

// Fills gPlaybackFormat: rate 0 = 48,000, channels 0 = 2, bits 0 = 16; tag 3
// (float) at 32 bits, else 1 (PCM). Also sets the document's gOutputSampleRate.
void setPlaybackFormat(int32_t rate, int32_t channels, int32_t bits);
// Output sample rate in Hz (gPlaybackFormat's, 48,000 until set).
int32_t outputRate();

// ===========================================================================
// Services of later issues (harmless defaults until they are built)
// ===========================================================================
struct AudioServiceHooks {
    // Draws new keys and scales for the random scale-map entries. Default: nothing.
    void (*randomizeScaleMap)(int32_t track) = nullptr;
    // Rebuilds the per-layer table of random effect choices. Default: nothing.
    void (*rebuildLayerEffectTable)(const NoteGroupNode* node) = nullptr;
    // Advances a note's random choices by a pass length (the document is only
    // read); true when its voices must be built again. Default: nothing.
    bool (*applyLayerEffectChoice)(const NoteRecord* note, int32_t track, float passSeconds) = nullptr;
    // Key (0..11) and major flag of a document's notes over [start, end).
    // Default: C major.
    void (*detectMusicalScale)(int32_t track, float start, float end, uint8_t* key,
                               bool* major) = nullptr;
    // Moves a pitched note by semitones (clipped to the allowed range).
    // Default: moves frequency, pitch and every harmonic frequency of the body.
    void (*shiftNotePitch)(int32_t track, uint32_t note, float semitones) = nullptr;
    // Loads the sound palettes a document's notes play, before it plays or
    // renders. Main thread. Default: nothing.
    void (*loadDocumentSounds)(int32_t track) = nullptr;
};
extern AudioServiceHooks gAudioServiceHooks;

// Clears the play state, the render state, the voice cache, the takes and the
// service hooks (tests).
void resetAudioState();
// Installs the audio engine's hooks into the document and list of Zels
// (voice freeing, unkept Zelples, keeping a Zelple). Main thread, start-up.
void installAudioHooks();

// ===========================================================================
// Harmonic resynthesis and layer gain laws (harmonic_synthesis.cpp)
// ===========================================================================

// Grains read the document's sine table (kSineTableSize entries, a power of
// two: the phase accumulator masks with it), built by installAudioHooks and
// never freed.

// Adds one grain to the planar buffers: a sinusoid at frequency with the
// phases (left, right, radians) at index start, triangular window over
// [start - length/2, start + length + length/2), clipped to the buffer.
// Silent for amplitude 0, frequency <= 0 or >= rate/2, or length < 2. Mono
// ignores the pan and the right phase. Any thread.
void addHarmonicGrain(float* const* channels, int32_t bufferLength, int64_t start,
                      int32_t length, float frequency, const float* phases, float amplitude,
                      int16_t pan, int32_t channelCount);

// One harmonic (multiple m, layer k) of a voice over frames [firstFrame,
// endFrame) into the buffers. positionOffset and delaySamples place frame 0's
// start; passOffset/passLength limit the frames visited.
struct HarmonicFramesRequest {
    const NoteBody* body;
    int32_t track;
    int32_t multiple;          // harmonic index of the body, 0..47
    int32_t harmonic;          // layer index within it
    float* const* channels;
    int32_t channelCount;
    int32_t bufferLength;
    int32_t passOffset;
    int32_t passLength;
    bool realTime;
    int32_t halfGrain;         // samples
    int32_t segmentLength;     // samples of an unpitched segment
    int32_t firstFrame;
    int32_t endFrame;
    int64_t positionOffset;    // buffer index of the body's start
    int32_t delaySamples;      // the voice's start offset in samples
    uint32_t seed;             // seeds the unpitched segment lengths of this note
};
void synthesizeHarmonicFrames(const HarmonicFramesRequest& request);

// Renders harmonic layer h of every harmonic of a voice (offline); true when
// some harmonic of the voice has a layer h. noteStartFrame is the buffer index
// of the note's first grain start (block relative).
bool synthesizeNoteHarmonic(const NoteBody* voice, int32_t track, int32_t h,
                            float* const* channels, int32_t channelCount, int32_t bufferLength,
                            int64_t noteStartFrame, int32_t halfGrain, int32_t noteFrameSamples,
                            uint32_t seed);

// Linear gain of a voice's layer with the master values; frequency 0 leaves
// the equaliser out. A layer id without a layer takes layer 0's values (1.0
// when there is none).
float layerGainAt(const NoteBody* body, int32_t track, float frequency);
// Layer pan + master pan, clamped.
int16_t layerPanOf(const NoteBody* body, int32_t track);
// Setters of the mixer panels: index -1 level, 1..3 band gains; layer id
// 0xFFFE the current document's master. Main thread.
void setLayerLevel(uint16_t layerId, int32_t index, float db);
void setLayerPan(uint16_t layerId, float percent);
float layerLevelOf(uint16_t layerId, int32_t index);
float layerPanPercentOf(uint16_t layerId);

// ===========================================================================
// Voice collection and voice cache (voice_cache.cpp)
// ===========================================================================

// One harmonic of one voice listed by collectVoices.
struct VoiceEntry {
    NoteBody* voice;          // the voice body
    uint8_t multiple;         // harmonic index in the voice
    uint8_t harmonic;         // layer index in it
    float framePeriod;        // seconds
    NoteRecord* note;         // the note
    int32_t samplesPerFrame;  // of the note before time effects
    int32_t startFrame;       // output frame where frame 0's grain starts
    float peak;               // peak amplitude estimate, the sort key
    float barLength;          // seconds, bar at the note's middle
};
static_assert(std::is_trivially_copyable_v<VoiceEntry>);

// Fills list with the harmonic voices sounding in [passStart, passEnd)
// (output frames), loudest first. Playback thread under gRenderMutex.
void collectVoices(int32_t track, const int32_t* order, int32_t orderCount, int32_t passStart,
                   int32_t passEnd, const NoteGroupNode* playNode, VoiceEntry* list,
                   int32_t* count, int32_t budgetMs);
// Frees cached voices whose expiry has passed (or all at the loop end).
void expireCachedVoices(float time, float loopEnd);
// Frees every cached voice (takes gRenderMutex).
void clearVoiceCache();
// Drops one body's voices (takes gRenderMutex). Installed as the document's hook.
void freeNoteVoices(NoteBody* body, float rangeStart, float rangeEnd);
// Marks the owners of cached voices with an effect of these ids for a rebuild.
void markVoicesOfEffects(const int32_t* effectIds, int32_t count);
// The same for owners on these layers (caller holds gRenderMutex).
void markVoicesOfLayers(const uint16_t* layerIds, int32_t count);
// Appends a voice made by the input service to a note (within its list's
// capacity) and the cache; false when the note did not take it.
[[nodiscard]] bool addLiveVoice(NoteRecord* note, NoteBody* voice, float expiry, int32_t track);
void removeVoiceFromOwner(NoteBody* owner, NoteBody* voice);
[[nodiscard]] bool reserveVoiceList(NoteBody* body, int32_t capacity);
float maxVoiceDelay(const NoteBody* body);
void sortVoicesByLoudness(VoiceEntry* entries, int32_t count);
float longestBarTwice(int32_t track);
float reverbTailLimit();
int32_t cachedVoiceCount();

// ===========================================================================
// Block renderer and mixer (block_renderer.cpp)
// ===========================================================================

// Note indices of list 0 in order of effective start (stable); the notes from
// the recording start on keep their stored order. New array, caller frees it
// with delete[]; *count receives the length. Reads only.
int32_t* noteOrderByStart(int32_t track, bool force, bool upToRecordingStart, int32_t* count);
// Whether a note sounds by its layer's switches (off, solo). A layer id
// without a layer is decided by layer 0; without a body or while an analysis
// runs such a note is silent. Reads only.
bool isNoteAudible(const NoteRecord& note, int32_t track);

// Renders the chosen documents into the planar buffers (each holds
// endFrame - firstFrame + overlapFrames samples, zeroed by the caller).
// realTime: playback mode with deadline, loop wrap and crossfade, under
// gRenderMutex (taken here); offline: the start-ordered walk, cancellable
// by Escape or a failed sibling job. False for an invalid document or a
// cancelled offline render.
bool renderBlock(float* const* channels, int32_t firstFrame, int32_t endFrame,
                 int32_t channelCount, const NoteGroupNode* playNode, bool realTime,
                 bool singleDocument, int32_t documentSlot, RenderJob* job, bool primingFill,
                 int32_t overlapFrames, int32_t requestClock);
// Frees the overlap tails and the voice list (tests, shutdown).
void releaseRenderState();

// ===========================================================================
// Render file and offline render (render_file.cpp, offline_render.cpp)
// ===========================================================================

// Creates the work wave files: render = "TEMP.fw" in the shared data folder
// (or path) in gPlaybackFormat with channelCount channels; else the slot's
// three side files. 0 on success, 1 on failure. Takes gWaveFileMutex.
int32_t createWorkWaveFiles(int32_t slot, bool render, int32_t channelCount,
                            const char16_t* path);
// The render file's path; false when it does not fit.
bool renderFilePath(char16_t* out);
// Writes n frames of planar float samples (channel k at k x n) into the render
// file from frame first on, in gPlaybackFormat's width, and fixes the chunk
// sizes so the file holds exactly first + n frames. Every write, seek, flush
// and sync is checked; on failure the render file is removed and false
// returned. Takes gWaveFileMutex.
[[nodiscard]] bool updateWaveFile(const float* samples, int64_t first, int64_t n,
                                  int64_t nAgain, bool render, const char16_t* path,
                                  int32_t document);
// One converted sample (8, 16, 24 or 32 bits) into out (little-endian).
void convertSample(float value, int32_t bits, uint8_t* out);

// Renders [start, end) seconds (end < 0: the whole document) to the render
// file and moves it to destination (nullptr: the render file is the result).
// The destination is replaced only by a complete file. False after a message.
bool renderRangeToWaveFile(float start, float end, const NoteGroupNode* node,
                           const char16_t* destination, bool singleThread, bool singleDocument,
                           int32_t rate, int32_t channels, int32_t bits, int32_t slot);
// Renders frames [first, end) into a buffer and writes it with updateWaveFile.
bool renderRangeToBuffer(int64_t first, int64_t end, const NoteGroupNode* node,
                         bool singleThread, bool singleDocument, int32_t slot);
// 0 invalid, 1 when no audible note needs stereo, else 2.
int32_t documentChannelCount(int32_t slot);
// Jobs of the last multi-threaded render (tests read the split).
struct RenderSplit {
    int32_t jobCount;
    int64_t sliceFrames;
};
RenderSplit lastRenderSplit();

// ===========================================================================
// Zelples (zelples.cpp)
// ===========================================================================

// A voice captured during a loop pass.
struct TakeRecord {
    float startTime;         // seconds
    float framePeriod;       // seconds
    uint16_t framesWritten;
    NoteBody* body;          // the take body
    NoteBody* owner;         // the note body whose voice it was, nullptr when gone
};
static_assert(std::is_trivially_copyable_v<TakeRecord>);

extern std::atomic<bool> gTakesArmed;
extern std::atomic<bool> gLoopPassChanged;
extern float gTakeLoopStart;
extern float gTakeLoopEnd;
extern int32_t gTakeDocument;
extern int32_t gZelpleDocument;

// "%d%s Zelple" with the English ordinal suffix, into out (128 units).
void formatZelpleName(char16_t* out, int32_t ordinal);
void armLoopTakes(int32_t slot);
void storeLoopTakes(int32_t slot, float loopStart, float loopEnd);
void invalidatePlaybackRange(float start, float end, int32_t slot);
void removeUnkeptZelples(int32_t slot);
void keepZelple(int32_t row, int32_t cutIndex);
void finishZelpleDocument();
void forgetTakeOwner(NoteBody* body);
// Appends a take (takes its body); false when short of memory. Nothing in
// the program captures takes yet.
[[nodiscard]] bool appendTake(const TakeRecord& take);
int32_t takeCount();
// Whether a body is a take's body (never freed with the voices).
bool isTakeBody(const NoteBody* body);

// ===========================================================================
// Setting notes to a musical scale (scale_snap.cpp)
// ===========================================================================

constexpr int32_t kScaleTypeCount = 20;
// (first, second) candidate moves in semitones for pitch class pc (relative
// to the key; absolute for types 0 and 11).
void nearestScaleSteps(int32_t type, bool major, int32_t pc, int32_t* first, int32_t* second);
// Moves every audible pitched note of the current document onto the scale.
void snapNotesToScale(int32_t type);

// ===========================================================================
// Output device and playback threads (output_device.cpp, asio_output.cpp)
// ===========================================================================
// Lock order: gPlaybackMutex before gOutputDeviceMutex; gDisplayMutex
// (lockDisplayMutex) before gOutputDeviceMutex when the output stops or
// closes; gOutputRenderMutex only tried with zero wait around each block.
// Device callbacks take no lock and allocate nothing.

class CWavePlayback;
// The output of the current playback; created, deleted and read by the
// transport under gPlaybackMutex.
extern CWavePlayback* gWavePlayback;
extern std::atomic<int32_t> gRenderBlockFrames;     // frames per render block (512, or the driver's)
extern std::atomic<int32_t> gPlayStartBlock;        // first render block of the range
extern std::atomic<int32_t> gPlayEndBlock;          // end block; kOpenEndBlock = open end
extern std::atomic<const NoteGroupNode*> gOutputPlayNode;   // node handed to the output
extern std::atomic<int32_t> gOutputFillClock;       // clockMilliseconds of the last fill
// A Zel or cut removal that waits until playback has stopped (-1 none) and its option.
extern std::atomic<int32_t> gDeferredRemovalSlot;
extern bool gDeferredRemovalOption;
// The chosen driver: the JACK server's name; empty = the default output.
// The same storage as the setting "TL Output Audio Device".
extern char16_t* const gAsioDriverName;
extern std::atomic<bool> gUseAsio;                  // gAsioDriverName is not empty
extern std::atomic<bool> gAsioReady;                // the loaded driver is initialised
extern std::atomic<bool> gAsioResetRequested;       // the driver asked for a reset (or was lost)

// End block of an open range (an input recording without an end).
constexpr int32_t kOpenEndBlock = 0x40000000;
// Seconds of gOutputPlayTime while nothing plays.
constexpr float kNoPlayTime = 2147483648.0f;

// Back ends (tests install fakes; nullptr restores SDL2 audio and JACK).
using OutputStreamFactory = std::unique_ptr<OutputStream> (*)();
void setOutputStreamFactory(OutputStreamFactory factory);
void setDriverHost(DriverHost* host);
DriverHost& driverHost();

// The output moves the start time the play position counts from (the
// display's loop wrap). Caller holds gOutputDeviceMutex.
void setOutputStartTime(float seconds);
// Ends the running output 25 ms after its position (main thread).
void endPlaybackSoon();
// After a document change: stops or shortens a looping playback (or a node
// playback whose range is no longer valid). Returns 1 when it acted.
uint8_t refreshPlaybackAfterChange(bool keepPlaying);
// Finishes a Zel or cut removal that waited for playback to stop.
void finishDeferredRemoval(bool force);

// The driver list, choice and panel.
std::vector<std::u16string> listAsioDrivers();
void selectAsioDriver();
void releaseAsioDriver();
void showAsioControlPanel();

// Choice of the driver's buffer size for halves of at least 1,024 frames.
struct AsioBufferChoice {
    int32_t half;    // frames per half, a multiple of size and of block
    int32_t size;    // driver buffer size in frames
    int32_t block;   // render block frames (512, or the size when larger)
};
// False when no size of the driver divides a half (the caller shows the message).
[[nodiscard]] bool chooseAsioBufferSize(double rate, int32_t coreCount, int32_t minimum,
                                        int32_t maximum, int32_t preferred, int32_t granularity,
                                        AsioBufferChoice* out);
// Bytes of one sample of a driver sample type; 0 for undefined types.
int32_t asioSampleBytes(int32_t type);
// Writes h (-1..1) as a sample of type at out. audio thread
void writeAsioSampleRt(double h, int32_t type, uint8_t* out);

// Messages from playback threads wait for the main thread (the analysis'
// message queue, shown by the main loop).
void postPlaybackMessage(const char16_t* text);
// The three-way advice of a device that could not begin playback ("%s" the
// driver's text, or "Device could not begin playback.").
std::u16string playbackFailureText(const std::u16string& reason);

// ===========================================================================
// Transport (transport.cpp)
// ===========================================================================
// Main thread unless said otherwise. gOutputPlaying counts as playing.

extern std::atomic<int32_t> gPlayEndCs;             // range end, hundredths; kOpenEndCs open
extern std::atomic<int32_t> gPlayPositionCs;        // play position, hundredths (the output advances it)
extern std::atomic<int32_t> gLastStartPositionCs;   // position of the last start; INT32_MAX while no output exists
extern std::atomic<int32_t> gPlayStartClockCs;      // clockCentiseconds at the last start
extern std::atomic<bool> gDeferredStart;            // the output is opened but not started
constexpr int32_t kOpenEndCs = 0x40000000;
// A repeated range may be at most this long.
constexpr float kMaxLoopedRangeSeconds = 20.1f;

// Calls upward of the transport, with harmless defaults until their areas build them.
struct TransportHooks {
    void (*closeMenus)() = nullptr;                                   // nothing
    void (*scrollTimeIntoView)(float seconds, bool centre) = nullptr; // nothing
    // Scrolls the view to the selection (only when it lies outside the shown
    // range, when asked). Default: nothing.
    void (*scrollToSelection)(bool onlyOutside) = nullptr;
    // The visible time range of the editor. Default 0, 0 (not scrolled).
    void (*visibleTimeRange)(float* start, float* end) = nullptr;
    bool (*isRecording)() = nullptr;                                  // false
    // An input recording with an automatic stop (practice recording). Default false.
    bool (*practiceRecording)() = nullptr;
    void (*stopInputRecording)(bool stopPlayback, bool stopCapture, bool moveCursor) = nullptr;
    bool (*isProToolsRunning)() = nullptr;                            // false
    int32_t (*countSeparatorProcesses)() = nullptr;                   // 0
    // Removes the Zel or cut of a slot (deferred removal). Default: nothing.
    void (*removeZelOfSlot)(int32_t slot, bool option) = nullptr;
    // Whether the older modules' synthesizer plays. Default false.
    bool (*midiPlaybackActive)(bool includePending) = nullptr;
};
extern TransportHooks gTransportHooks;

int32_t startPlayback(float start, float end, bool loop, NoteGroupNode* node, bool prepareOnly,
                      bool singleDocument, bool allowInViewMode1, bool rangeFileMode, bool deferStart,
                      bool closeMenus, float leadIn, int32_t slot);
void togglePlayback(float start, float end, bool loop, NoteGroupNode* node);
void stopPlayback(bool moveCursor, bool endSoftly);
bool stopPlaybackForEdit(bool force, bool endSoftly);
void pauseAtCurrentPosition();
bool isPlaying(bool includePending, uint8_t* currentDocumentPlays, uint8_t* looping,
               const NoteGroupNode** node);
bool isPlaybackActive(bool includePending, uint8_t* currentDocumentPlays, const NoteGroupNode** node);
bool isLoopPlaying();
bool isPlayingWithoutLoop();
bool stopsAtLoopEnd();
int32_t playingDocumentSlot();
void rewindToLoopStart();
void jumpToNextBar();
bool completeDeferredStart();
void releaseWavePlayback();
void afterPlaybackStopHook();
bool afterDocumentChangeHook();
// The play start (seconds), less the lead-in when asked: the analysis' hook.
double playbackStartTime(bool subtractLead);
// Stops any playback and drops the output and driver (tests, shutdown).
void resetPlayback();

// ===========================================================================
// Playback Device and Options dialog (playback_options_dialog.cpp)
// ===========================================================================

// Control ids of dialog 1303.
constexpr int32_t kPlaybackOptionsDialogId = 1303;
constexpr int32_t kDeviceListId = 1352;
constexpr int32_t kCancelButtonId = 1353;
constexpr int32_t kOkButtonId = 1354;
constexpr int32_t kPanelButtonId = 1355;
constexpr int32_t kSampleRateListId = 1356;
constexpr int32_t kZelsFolderButtonId = 1357;
constexpr int32_t kStemsFolderButtonId = 1358;
constexpr int32_t kZelsFolderEditId = 1380;
constexpr int32_t kStemsFolderEditId = 1381;
// The command of a double click in the device list.
constexpr int32_t kDeviceListDoubleClick = kDialogDoubleClick | kDeviceListId;

// The first item of the device list: the default output.
constexpr const char16_t* kDefaultOutputName = u"System Default Output (SDL)";
// Runs the dialog through uiHost().runDialog; 1 after OK or a double click
// on a device, 0 after Cancel or closing. A selection change in the device
// list is the command kDeviceListId. Main thread.
int32_t showPlaybackOptionsDialog();
// The dialog's model, as showPlaybackOptionsDialog runs it.
std::unique_ptr<DialogModel> makePlaybackOptionsDialog();
