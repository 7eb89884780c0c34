// Recording from inputs: the record command, practice recordings, the
// count-in and metronome clicks, the stop and finish, the refusals and the
// prompt texts.
#include "audio/input_recording.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <ctime>
#include <vector>

#include "audio/audio.h"
#include "audio/audio_recording.h"
#include "document/bars.h"
#include "document/document.h"
#include "document/layers.h"
#include "document/markers.h"
#include "document/note_groups.h"
#include "document/note_sort.h"
#include "document/track_locks.h"
#include "document/track_store.h"
#include "document/undo.h"
#include "document/zel_list.h"
#include "document/zel_view_state.h"
#include "editing/effect_retiming.h"
#include "editing/effect_types.h"
#include "editing/live_effects.h"

// At most one input recording runs, on the track in gInputRecordingTrack, which is -1 when idle;
// gAutoStopTime is zero for the record command and otherwise the time in seconds at which a
// practice recording ends. The record command goes through prepareInputRecording and
// startInputRecording, a practice recording through startPracticeRecording. stopInputRecording
// only raises gInputStopRequest; finishInputRecording then cleans up, called directly or by the
// next inputRecordingUpkeep. Metronome clicks are built ahead for a time window and mixed from the
// same list, so both sides must hold the render lock. Devices and panels are reached through
// gInputRecordingHooks, where an entry may be null.
std::atomic<float> gAutoStopTime{0.0f};
// True for a practice recording made over running playback. Its notes are removed again in
// finishInputRecording.
bool gPracticeOverPlayback = false;
bool gInputPromptAnswered = false;
// Raised by stopInputRecording under the track-data lock and cleared by finishInputRecording.
// While it is up, further stop calls return at once.
bool gInputStopRequest = false;
bool gInputMode = false;
// While set, the end of a recording and a plain setInputMode(false, false) leave input mode on.
bool gInputModeKeep = false;
std::atomic<bool> gClickFlag{false};
// Number of notes in list 0 when the recording began, -1 when none runs. Notes from this index on
// belong to the recording.
int32_t gRecordStartNoteCount = -1;
// Seconds per beat of the count-in, 0 when there is none; inputPromptText counts down with it.
float gCountInBeat = 0.0f;
float gCountInQuarterBeat = 0.0f;
// How far the end of the built window lies from the second grid line after it, in percent of the
// span from the last line before it. See buildMetronomeClicks.
uint8_t gClickBeatPercent = 0;
uint8_t gClickGridLevel = 0;
InputRecordingHooks gInputRecordingHooks;

namespace {

// The click list grows by this much whenever fewer than kClickRoom places are free.
constexpr int32_t kClickGrowth = 128;
constexpr int32_t kClickRoom = 32;
constexpr int32_t kMessageMilliseconds = 3000;
constexpr float kPracticeBeats = 1.5f;
// How long past the auto stop a held key may keep a practice recording open before its notes are
// released.
constexpr float kReleaseAfterSeconds = 4.0f;
const char16_t* const kPracticeCutName = u"Practice Clips";
const char16_t* const kLayersPanel = u"Layers";
const char16_t* const kInputPanel = u"Input";

std::vector<MetronomeClick> gClicks;   // under gRenderMutex (lockTrackData takes it too)
bool gClicksMade = false;
char16_t gMessage[256] = {};
int32_t gMessageClock = 0;
// Set for the length of stopInputRecording, so a stop asked for from within the calls it makes
// returns at once.
bool gStopping = false;
// Tells the stop whether the playback belongs to the practice recording. Playback that was already
// running must go on.
bool gPracticeStartedPlayback = false;
char16_t gPromptText[512] = {};

bool callBool(bool (*hook)(), bool fallback) { return hook != nullptr ? hook() : fallback; }

bool playbackActive() { return isPlaybackActive(true, nullptr, nullptr); }

// Audio counts as pending when an input index is waiting, or when a capture is open but no longer
// recording.
bool pendingAudio() { return gPendingInputIndex.load() >= 0 || (isCaptureOpen() && !gRecording.load()); }

// Bars store their ends, so bar 3 starts at barEnds[2]. Bar 0 and below give the start of the
// first bar.
float barStart(int32_t track, int32_t bar) {
    return bar <= 0 ? gTracks[track].firstBarStart : gTracks[track].barEnds[bar - 1];
}

// Beats per bar, with compound time counted in groups of three: 6 gives 2, 9 gives 3, 12 gives 4,
// while 3 and 4 stay as they are. A numerator of zero is raised to 1, so the result can be divided
// by.
float beatsDivisor(int32_t track) {
    const int32_t numerator = std::max<int32_t>(gTracks[track].timeSigNumerator, 1);
    return numerator >= 6 && numerator % 3 == 0 ? static_cast<float>(numerator) / 3.0f
                                                : static_cast<float>(numerator);
}

int32_t currentCursorTrack() { return resolveTrack(-1); }

// A missing selection or a negative start time gives 0.
float cursorTime() {
    return gCurrentSelection != nullptr && gCurrentSelection->startTime >= 0.0f ? gCurrentSelection->startTime : 0.0f;
}

void refreshPanels() {
    if (gInputRecordingHooks.refreshPanels != nullptr) {
        gInputRecordingHooks.refreshPanels();
    }
}

// The grid of one bar: bar line, beats and half beats.
int32_t barGrid(int32_t track, float* fractions, uint8_t* levels, int32_t capacity) {
    // Writes two lines per beat and stops while there is still room for a pair. Four beats give 0,
    // 0.125, 0.25 and so on up to 0.875, with levels 0, 2, 1, 2, 1, 2, 1, 2.
    const auto beats = static_cast<int32_t>(std::lround(beatsDivisor(track)));
    int32_t n = 0;
    for (int32_t b = 0; b < beats && n + 2 <= capacity; ++b) {
        fractions[n] = static_cast<float>(b) / beats;
        levels[n++] = b == 0 ? 0 : 1;
        fractions[n] = (b + 0.5f) / beats;
        levels[n++] = 2;
    }
    return n;
}

// The renderer builds the clicks holding gRenderMutex. Every writer of the
// track data or of the clicks holds it too (lockTrackData takes it after
// gTrackDataMutex), so it alone guards the build: taking gTrackDataMutex
// here, after gRenderMutex, would reverse that order and deadlock with a
// thread inside lockTrackData.
void lockClicks() {
    if (gRenderMutex != nullptr) {
        gRenderMutex->lock();
    } else {
        lockTrackData();
    }
}

// Tests gRenderMutex again to pick the matching unlock, so the pointer must not change between
// lockClicks and this call.
void unlockClicks() {
    if (gRenderMutex != nullptr) {
        gRenderMutex->unlock();
    } else {
        unlockTrackData();
    }
}

void releaseClicks() {
    lockTrackData();
    gClicks.clear();
    // Clearing alone would keep the storage; shrinking asks for it to be given back once the
    // recording is over.
    gClicks.shrink_to_fit();
    gClicksMade = false;
    unlockTrackData();
}

// Returns 0 when the track has a layer or gets one, and a negative number when none could be
// added. The hook's own result is passed on.
int32_t ensureLayer(int32_t track) {
    if (gTracks[track].layerCount > 0) {
        return 0;
    }
    if (gInputRecordingHooks.addDefaultLayer != nullptr) {
        return gInputRecordingHooks.addDefaultLayer(track);
    }
    return addLayerOfType(1, false, track, -1, true) ? 0 : -1;
}

// The row of the current Zel (the Zel itself, not a cut).
int32_t currentZelRowOfTrack() {
    int32_t row = -1;
    int32_t cut = -1;
    findZelOfTrack(&row, &cut, gCurrentTrack);
    return row;
}

// The practice cut of a Zel: its track slot, -1 when it cannot be had.
int32_t practiceCutTrack(int32_t row) {
    // A cut that carries the practice flag is reused, so repeated practice takes gather in one
    // place. Otherwise a new cut is added and flagged.
    ZelEntry& zel = gZelList[row];
    for (int32_t c = 0; c < zel.cutCount; ++c) {
        if ((zel.cuts[c].flags & kCutFlagPractice) != 0 && zel.cuts[c].slot >= 0) {
            return zel.cuts[c].slot;
        }
    }
    char16_t name[kNameLength];
    wideCopy(name, kNameLength, kPracticeCutName);
    // If the name is taken, numbering starts at 2: "Practice Clips", then "Practice Clips 2", and
    // so on until a free one is found.
    for (int32_t n = 2; findZelCutByName(row, name) >= 0; ++n) {
        formatWide(name, kNameLength, u"%s %d", kPracticeCutName, n);
    }
    int32_t index = -1;
    if (addZelCut(row, name, false, &index, false, true) < 0 || index < 0 || index >= gZelList[row].cutCount) {
        return -1;
    }
    // The entry is looked up afresh by row and index after the add, so nothing here depends on
    // addZelCut having left the lists where they were.
    ZelCutEntry& cut = gZelList[row].cuts[index];
    cut.flags = static_cast<uint16_t>(cut.flags | kCutFlagPractice);
    gZelList[row].flags = static_cast<uint16_t>(gZelList[row].flags | kZelFlagCutsShown);
    return cut.slot;
}

// Local time of day, then the short month name and the day. It names the marker of a practice
// take.
std::u16string localTimeName() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[64] = {};
    std::strftime(text, sizeof text, "%T - %b %d", &local);
    return utf8ToUtf16(text);
}

}  // namespace

// The pointer leads into the live list, so it holds only until the clicks next change. Callers
// need the lock that guards them for as long as they read. An empty list gives null and a count of
// 0.
const MetronomeClick* metronomeClicks(int32_t* count) {
    *count = static_cast<int32_t>(gClicks.size());
    return gClicks.empty() ? nullptr : gClicks.data();
}

// Adds the clicks that fall into one block of output to what the channels already hold. Nothing is
// mixed when no recording runs, when the click is off or when the rate is not positive.
void mixMetronomeClicks(float* const* channels, int32_t channelCount, int32_t offset, int32_t frames,
                        int64_t firstFrame, int32_t rate, float fullScale) {
    if (gInputRecordingTrack.load() < 0 || !gClickFlag.load() || rate <= 0) {
        return;
    }
    constexpr double kDecaySeconds = 0.04;
    constexpr float kLevels[3] = {0.3f, 0.22f, 0.15f};   // bar line, beat, subdivision
    const double from = static_cast<double>(firstFrame) / rate;
    const double to = static_cast<double>(firstFrame + frames) / rate;
    for (const MetronomeClick& click : gClicks) {
        // A click sounds until its own end or for kClickSeconds, whichever comes first. Clicks
        // that do not touch the block are skipped.
        const double end = std::min(static_cast<double>(click.end), click.start + static_cast<double>(kClickSeconds));
        if (end <= from || click.start >= to) {
            continue;
        }
        // Equal temperament around pitch 69 at 440 Hz; pitch 81, twelve steps up, gives 880 Hz.
        const double frequency = 440.0 * std::pow(2.0, (static_cast<double>(click.pitch) - 69.0) / 12.0);
        const float level = kLevels[std::min<uint8_t>(click.level, 2)] * fullScale;
        // The first frame at or after the click's start. At 48000 frames per second, a click at
        // 1.0 s in a block starting at frame 47872 begins at frame 48000, which is 128 frames into
        // the block.
        const auto startFrame = static_cast<int64_t>(std::ceil(std::max(static_cast<double>(click.start), from) * rate));
        const auto endFrame = std::min(static_cast<int64_t>(std::ceil(end * rate)), firstFrame + frames);
        for (int64_t f = startFrame; f < endFrame; ++f) {
            // The age is measured from the click's start and not from the block's, so a click cut
            // by a block boundary carries on in the next block with the right phase and loudness.
            const double age = static_cast<double>(f) / rate - click.start;
            const auto sample = static_cast<float>(level * std::exp(-age / kDecaySeconds) *
                                                   std::sin(2.0 * std::numbers::pi * frequency * age));
            for (int32_t c = 0; c < channelCount; ++c) {
                channels[c][offset + (f - firstFrame)] += sample;
            }
        }
    }
}

bool inputRecordingRuns() { return gInputRecordingTrack.load() >= 0; }
bool practiceRecording() { return inputRecordingRuns() && gAutoStopTime.load() != 0.0f; }

// Two seconds stand in when there is no track or no bar. The floor of 0.1 keeps a very short last
// bar from yielding a zero or negative length.
float lastBarLength(int32_t track) {
    const int32_t t = resolveTrack(track);
    if (t < 0 || gTracks[t].barCount <= 0) {
        return 2.0f;
    }
    const int32_t last = gTracks[t].barCount - 1;
    return std::max(gTracks[t].barEnds[last] - barStart(t, last), 0.1f);
}

// Returns the seconds of count-in before the cursor and sets the two beat globals for the prompt
// and the start time. They are zeroed first, so an early return leaves no stale countdown.
float countInLength(float cursor) {
    gCountInBeat = 0.0f;
    gCountInQuarterBeat = 0.0f;
    const int32_t t = currentCursorTrack();
    if (t < 0 || gTracks[t].barCount <= 0) {
        return 0.0f;
    }
    if (gLoopRegionOn.load() && !gPlaybackLooping.load()) {
        float loopStart = -1.0f;
        float loopEnd = -1.0f;
        currentLoopRegion(&loopStart, &loopEnd);
        // A cursor inside a usable loop region gets no count-in. The millisecond tolerance admits
        // a cursor right at the loop's start and excludes one at its end.
        if (loopEnd >= 0.0f && loopEnd > loopStart + 0.001f && cursor >= loopStart - 0.001f &&
            cursor < loopEnd - 0.001f) {
            return 0.0f;
        }
    }
    const TrackRecord& record = gTracks[t];
    int32_t bar = std::max(barIndexBeforeTime(cursor, t), 0);
    // A cursor less than 0.05 s before a bar's end is treated as standing on the next bar, so the
    // count-in takes its length from the bar about to be played.
    if (bar < record.barCount && record.barEnds[bar] - cursor < 0.05f) {
        ++bar;
    }
    // Past the last bar, the length of that last bar is carried on.
    const float length = bar < record.barCount ? record.barEnds[bar] - barStart(t, bar) : lastBarLength(t);
    if (length <= 0.0f) {
        return 0.0f;
    }
    // Aims at about two seconds in whole bars, from one to four. Bars of 0.7 s give 3 bars, or 2.1
    // s; bars of 6 s still give one; bars of 0.4 s would give 5 and are held to 4.
    const auto bars = std::clamp<int32_t>(static_cast<int32_t>(std::lround(2.0f / length)), 1, 4);
    gCountInBeat = length / beatsDivisor(t);
    gCountInQuarterBeat = gCountInBeat / 4.0f;
    return static_cast<float>(bars) * length;
}

float inputPlaybackStartTime(bool lessQuarterBeat) {
    const float lead = gPlayLeadIn.load();
    float start = gPlayStartBase.load() + lead;
    // The quarter beat is taken off only when there is a lead-in. With base 10, lead 2 and a
    // quarter beat of 0.125 the result is 11.875 instead of 12; with no lead it stays at the base.
    if (lessQuarterBeat && lead != 0.0f) {
        start -= gCountInQuarterBeat;
    }
    return start;
}

// Empties the list but keeps its storage for the next build, unlike releaseClicks.
void clearMetronomeClicks() {
    lockTrackData();
    gClicks.clear();
    gClickBeatPercent = 0;
    gClickGridLevel = 0;
    unlockTrackData();
}

// Keeps the click list filled for the time from from to to. It drops what has ended, walks the bar
// grid and appends the lines not yet in the list. It also works out the beat percentage and the
// grid level at to.
void buildMetronomeClicks(float from, float to) {
    const int32_t t = gInputRecordingTrack.load();
    if (t < 0 || !gClickFlag.load()) {
        return;
    }
    lockClicks();
    const bool stopsAtEnd = stopsAtLoopEnd();
    // When playback stops at the loop's end, clicks at or after to are dropped as well, since they
    // would lie past the stop.
    std::erase_if(gClicks, [&](const MetronomeClick& c) { return c.end <= from || (stopsAtEnd && c.start >= to); });
    // Space is made before the walk, so the pushes below do not reallocate. An empty list with no
    // storage gets room for 128; a list of 97 in 128 leaves 31 free and grows to 256.
    if (gClicks.capacity() - gClicks.size() < static_cast<size_t>(kClickRoom)) {
        gClicks.reserve(gClicks.capacity() + kClickGrowth);
    }
    if (gTracks[t].barCount <= 0) {
        unlockClicks();
        return;
    }
    float fractions[64];
    uint8_t levels[64];
    const int32_t lines = barGrid(t, fractions, levels, 64);
    float anchor = inputPlaybackStartTime(false);
    if (stopsAtEnd) {
        float loopStart = -1.0f;
        float loopEnd = -1.0f;
        currentLoopRegion(&loopStart, &loopEnd);
        if (loopStart >= 0.0f) {
            // In a loop the grid is walked from the loop's start, not from where playback began.
            anchor = loopStart;
        }
    }
    const TrackRecord& record = gTracks[t];
    // Four bars back covers the longest count-in that countInLength gives. The index may be
    // negative, which barSpan handles.
    const int32_t firstBar = std::max(barIndexBeforeTime(anchor, t), 0) - 4;
    const float lastLength = lastBarLength(t);
    // Bars outside the document are extrapolated. If the first bar runs from 0 to 2, bar -1 starts
    // at -2; bars after the last one follow it at its length.
    auto barSpan = [&](int32_t bar, float* start, float* length) {
        if (bar < 0) {
            *length = record.barEnds[0] - barStart(t, 0);
            *start = barStart(t, 0) + static_cast<float>(bar) * *length;
        } else if (bar < record.barCount) {
            *start = barStart(t, bar);
            *length = record.barEnds[bar] - *start;
        } else {
            *start = record.barEnds[record.barCount - 1] + static_cast<float>(bar - record.barCount) * lastLength;
            *length = lastLength;
        }
    };
    // Clicks are appended in time order, so the last one is the latest. Lines up to it are skipped
    // below, or overlapping windows would add the same click twice.
    const float lastClick = gClicks.empty() ? -1e9f : gClicks.back().start;
    float previous = -1e9f;   // the last line before to
    uint8_t previousLevel = 0;
    int32_t previousBar = 0;
    int32_t afterTo = 0;
    uint8_t keptLevel = 0;
    // The walk goes on until two lines at or after to have been seen, because the percentage needs
    // the second one. The bar limit bounds the loop.
    for (int32_t bar = firstBar; afterTo < 2 && bar < firstBar + 100000; ++bar) {
        float start = 0.0f;
        float length = 0.0f;
        barSpan(bar, &start, &length);
        // A bar without length would not move the grid forward, so the walk ends.
        if (length <= 0.0f) {
            break;
        }
        for (int32_t i = 0; i < lines && afterTo < 2; ++i) {
            const float line = start + fractions[i] * length;
            if (line >= to) {
                ++afterTo;
                if (afterTo == 1) {
                    // Takes the level of the last line before to, if the first line after to is in
                    // the same bar. Across a bar line it becomes 0, the level of a bar line.
                    keptLevel = previousBar == bar ? previousLevel : 0;
                } else {
                    // With the last line at 1.0, to at 1.125 and the second line after it at 1.5,
                    // a quarter of the span has passed and the value is 75. The lower bound on the
                    // divisor prevents a division by zero.
                    gClickBeatPercent = static_cast<uint8_t>(
                        std::clamp(100.0f - (to - previous) / std::max(line - previous, 1e-6f) * 100.0f, 0.0f, 100.0f));
                    gClickGridLevel = keptLevel;
                }
                continue;
            }
            previous = line;
            previousLevel = levels[i];
            previousBar = bar;
            // Leaves out lines whose click would be over before from, and lines that are already
            // in the list.
            if (line < from - 5.0f || line < from - kClickSeconds || line <= lastClick + 1e-4f) {
                continue;
            }
            if (gClicks.size() >= gClicks.capacity()) {
                continue;   // full: no more clicks in this call
            }
            gClicks.push_back({line, line + kClickSeconds, kClickPitches[levels[i]], levels[i]});
        }
    }
    gClicksMade = true;
    unlockClicks();
}

// The text is copied, so callers may pass a local buffer, as showSelectLayerFirst does. A new
// message replaces the old one and restarts its time.
void showInputMessage(const char16_t* text) {
    wideCopy(gMessage, 256, text);
    gMessageClock = clockMilliseconds();
}

// Returns the message while it is younger than three seconds: at 2999 ms it is shown, at 3000 ms
// it is erased. The age is left unwritten when there is no message.
const char16_t* transientInputMessage(int32_t* ageMs) {
    if (gMessage[0] == 0) {
        return nullptr;
    }
    *ageMs = clockMilliseconds() - gMessageClock;
    if (*ageMs >= kMessageMilliseconds) {
        gMessage[0] = 0;
        return nullptr;
    }
    return gMessage;
}

// The action completes the sentence after "before". The wording depends on whether the document
// has a layer to select; without a document nothing is shown.
void showSelectLayerFirst(const char16_t* action) {
    const int32_t t = resolveTrack(-1);
    if (t < 0) {
        return;
    }
    const char16_t* format = gTracks[t].layerCount > 0 ? u"Select a layer from the %s panel before %s"
                                                       : u"Add a layer using the %s panel before %s";
    char16_t text[256];
    formatWide(text, 256, format, kLayersPanel, action);
    showInputMessage(text);
}

// Returns true after showing a reason why an edit has to wait, and the caller must then give up. A
// negative track stands for any track.
bool refuseWhileBusy(bool checkRecording, int32_t track) {
    const int32_t recording = gInputRecordingTrack.load();
    const char16_t* message = nullptr;
    // Pending audio is named before practice, and practice before a plain recording, so the
    // message tells the user what is really being waited for.
    auto captureChoice = [&] {
        return pendingAudio() ? u"Please wait for recorded audio to be processed, or cancel it by clicking Stop"
                              : (practiceRecording()
                                     ? u"Please wait for practice session to finish recording, or cancel it by clicking Stop"
                                     : u"Please stop recording first");
    };
    if (checkRecording && recording >= 0 && (track < 0 || track == recording)) {
        // For a track that is not being recorded, or without that check, only audio work on the
        // current track matters. The order is a running capture, then pending audio, then an
        // analysis.
        message = captureChoice();
    } else if (track < 0 || track == currentCursorTrack()) {
        if (gRecording.load()) {
            message = captureChoice();
        } else if (pendingAudio()) {
            message = u"Please wait for recorded audio to be processed, or cancel it by clicking Stop";
        } else if (gAnalysisRunning.load()) {
            message = u"Please wait for audio to be loaded";
        }
    }
    if (message == nullptr) {
        return false;
    }
    showInputMessage(message);
    return true;
}

// Without an input recording, the answer is yes only for pending audio, and only if the caller
// counts it. With onlyRecordCommand a practice recording is left out.
bool isRecordingActive(bool countPendingAudio, bool onlyRecordCommand) {
    if (!inputRecordingRuns()) {
        return countPendingAudio && pendingAudio();
    }
    return !onlyRecordCommand || gAutoStopTime.load() == 0.0f;
}

// Switches input mode, and does nothing when it is already in the wanted state. Switching on ends
// learn mode.
void setInputMode(bool on, bool keep) {
    if (gInputMode == on) {
        return;
    }
    if (on) {
        gInputModeKeep = keep;
        gInputMode = true;
        if (gInputRecordingHooks.endLearnMode != nullptr) {
            gInputRecordingHooks.endLearnMode();
        }
    } else {
        // Input mode cannot be left while a recording runs; finishInputRecording clears it
        // afterwards.
        if (inputRecordingRuns()) {
            return;
        }
        // Switching off with keep works even if the mode was switched on to be kept. Without keep,
        // such a mode stays on.
        if (keep) {
            gInputModeKeep = true;
            gInputMode = false;
        } else if (!gInputModeKeep) {
            gInputMode = false;
        }
    }
    refreshPanels();
}

// Gets a document, a layer and an input ready for the record command. False means that
// startInputRecording must not follow.
bool prepareInputRecording() {
    // During looping playback the record command just stops it; recording takes another press.
    if (gPlaybackLooping.load() && playbackActive()) {
        stopPlayback(true, true);
        return false;
    }
    lockTrackData();
    if (gInputRecordingHooks.clearDeviceRecordFlags != nullptr) {
        gInputRecordingHooks.clearDeviceRecordFlags();
    }
    unlockTrackData();
    // With no layer selected the first active input is remembered: a new
    // document's default layer records from it.
    const int32_t current = resolveTrack(-1);
    // Has to be asked before createZel and ensureLayer run, because those change which layers
    // exist and are selected.
    const int32_t remembered = (current < 0 || selectedLayerCount(current) == 0) &&
                                       gInputRecordingHooks.firstActiveInput != nullptr
                                   ? gInputRecordingHooks.firstActiveInput()
                                   : -1;
    if (current < 0 && createZel(nullptr, true, true, false) < 0) {
        return false;
    }
    const int32_t t = resolveTrack(-1);
    // Read before ensureLayer adds one, since only a layer made here is bound to the remembered
    // input.
    const bool hadLayers = t >= 0 && gTracks[t].layerCount > 0;
    if (t < 0 || ensureLayer(t) < 0) {
        return false;
    }
    if (!hadLayers && remembered >= 0 && gInputRecordingHooks.bindLayerToDevice != nullptr) {
        for (uint16_t i = 0; i < gTracks[t].layerCount; ++i) {
            if ((gTracks[t].layers[i].flags & kLayerFlagSelected) != 0) {
                gInputRecordingHooks.bindLayerToDevice(t, i, remembered);
            }
        }
    }
    const bool bound = gInputRecordingHooks.prepareSelectedLayers != nullptr &&
                       gInputRecordingHooks.prepareSelectedLayers(t);
    gLastLiveChangeTime = -1.0f;
    gLiveChangesFlag = false;
    gInputPromptAnswered = false;
    gPracticeOverPlayback = false;
    // When no selected layer is ready and no MIDI input is connected, nothing could be recorded,
    // so the input panel is opened for the user to choose.
    if (!bound && !callBool(gInputRecordingHooks.midiInputConnected, false) &&
        gInputRecordingHooks.openInputPanel != nullptr) {
        gInputRecordingHooks.openInputPanel();
    }
    if (!gInputMode) {
        setInputMode(true, false);
    }
    return true;
}

// Begins the record command's recording on the current track. It needs the document and layer that
// prepareInputRecording provides.
bool startInputRecording() {
    const int32_t t = resolveTrack(-1);
    if (t < 0) {
        return false;
    }
    (void)saveUndoPoint(nullptr, false, t, false, false);
    // The track, the mode and the starting note count change under one lock, so code that holds it
    // sees either no recording or a complete one.
    lockTrackData();
    const bool reserved =
        gInputRecordingHooks.reserveLiveNotes == nullptr || gInputRecordingHooks.reserveLiveNotes(0);
    gInputRecordingTrack.store(t);
    gAutoStopTime.store(0.0f);
    gClickFlag.store(true);
    clearLiveChangeTable();
    gRecordStartNoteCount = static_cast<int32_t>(gTracks[t].noteLists[0].count);
    unlockTrackData();
    clearMetronomeClicks();
    // When playback already runs, recording joins it in place, without a count-in.
    if (!playbackActive()) {
        gPlaybackLooping.store(false);
        const float cursor = cursorTime();
        float loopStart = -1.0f;
        float loopEnd = -1.0f;
        currentLoopRegion(&loopStart, &loopEnd);
        // Playback gets an end only if the cursor lies before the end of a real loop region.
        // Otherwise -1 lets it run on.
        const float end = loopEnd > 0.0f && cursor < loopEnd - 0.001f && loopEnd > loopStart + 0.001f ? loopEnd : -1.0f;
        const float leadIn = countInLength(cursor);
        (void)startPlayback(cursor, end, false, nullptr, false, true, false, false, false, true, leadIn, t);
    }
    const float position = outputPosition();
    if (gInputRecordingHooks.restartTiming != nullptr) {
        gInputRecordingHooks.restartTiming(-1, position);
    }
    // The position is stored in hundredths of a second, so 12.5 s becomes 1250. Without an output
    // position the old value stays.
    if (position < kNoPosition) {
        gPlayPositionCs.store(static_cast<int32_t>(position * 100.0f));
    }
    if (callBool(gInputRecordingHooks.audioInputSelected, false)) {
        (void)startAudioInputCapture();
    }
    return reserved;
}

// Starts capturing the selected audio input. It is refused while a capture is open or recording;
// startRecording reports success with 0.
bool startAudioInputCapture() {
    if (isCaptureOpen() || gRecording.load()) {
        return false;
    }
    const uint16_t mode =
        gInputRecordingHooks.selectedAudioInputMode != nullptr ? gInputRecordingHooks.selectedAudioInputMode() : 0;
    return startRecording(mode, true) == 0;
}

void toggleRecording() {
    if (inputRecordingRuns()) {
        // The record command's own recording is stopped, with its playback and capture, and the
        // press is used up.
        if (!practiceRecording()) {
            (void)stopInputRecording(true, true, true);
            return;
        }
        (void)stopInputRecording(gPracticeStartedPlayback, false, true);
        // A practice recording is finished at once because this press goes on to start a real
        // recording. If the stop request stayed up, the next upkeep would end the new recording
        // instead.
        finishInputRecording();
    } else if (gRecording.load()) {
        (void)abortCapture();
        return;
    }
    if (prepareInputRecording()) {
        (void)startInputRecording();
    }
}

// Starts a short recording for the given device and returns its start time, or -1 if it cannot
// start. Over running playback it uses the current track; otherwise it records into the practice
// cut of the current Zel and starts playback itself.
float startPracticeRecording(int32_t device) {
    if (!callBool(gInputRecordingHooks.isActiveApplication, false)) {
        return -1.0f;
    }
    if (gInputRecordingHooks.releaseAllLiveNotes != nullptr) {
        gInputRecordingHooks.releaseAllLiveNotes(-1);
    }
    const bool overPlayback = playbackActive();
    int32_t track = -1;
    float start = 0.0f;
    if (overPlayback) {
        track = resolveTrack(-1);
        start = outputPosition();
        if (track < 0 || start >= kNoPosition) {
            return -1.0f;
        }
    } else {
        if (resolveTrack(-1) < 0 && createZel(nullptr, true, true, false) < 0) {
            return -1.0f;
        }
        const int32_t current = resolveTrack(-1);
        if (current < 0 || ensureLayer(current) < 0) {
            return -1.0f;
        }
        const uint16_t type = gInputRecordingHooks.deviceLayerType != nullptr
                                  ? gInputRecordingHooks.deviceLayerType(device, current)
                                  : 0;
        const int32_t row = currentZelRowOfTrack();
        // A device with no layer type, or a track without a row, has nowhere to record to.
        if (type == 0 || row < 0) {
            return -1.0f;
        }
        track = practiceCutTrack(row);
        if (track < 0) {
            return -1.0f;
        }
        TrackRecord& cut = gTracks[track];
        int32_t layer = -1;
        // Deselects the cut's layers while looking for the one that matches the device, so just
        // that layer is selected afterwards and takes the notes.
        for (int32_t i = 0; i < cut.layerCount; ++i) {
            cut.layers[i].flags &= ~kLayerFlagSelected;
            if (cut.layers[i].id == type) {
                layer = i;
            }
        }
        if (layer < 0) {
            if (!addLayerOfType(type, false, track, current, true)) {
                return -1.0f;
            }
            // The new layer is searched for by type, as addLayerOfType does not tell where it was
            // put.
            for (int32_t i = 0; i < cut.layerCount; ++i) {
                if (cut.layers[i].id == type) {
                    layer = i;
                }
            }
            if (layer < 0) {
                return -1.0f;
            }
        }
        cut.layers[layer].flags |= kLayerFlagSelected;
        gZelPanelRedrawRequested.store(true);
        if (gInputRecordingHooks.bindLayerToDevice != nullptr) {
            gInputRecordingHooks.bindLayerToDevice(track, layer, device);
        }
        // Read together with the bar length before a bar is added. A cut without notes starts at
        // 0; one that holds takes already has this one placed after them.
        const bool holdsNotes = cut.noteLists[0].count > 0;
        const float length = lastBarLength(track);
        lockTrackData();
        (void)setBarCount(static_cast<uint32_t>(track), static_cast<uint32_t>(cut.barCount + 1), length);
        unlockTrackData();
        start = holdsNotes && cut.barCount > 0 ? cut.barEnds[cut.barCount - 1] : 0.0f;
    }
    gPracticeOverPlayback = overPlayback;
    // Over playback the music gives the beat, so the click is off.
    gClickFlag.store(!overPlayback);
    gLastLiveChangeTime = -1.0f;
    gLiveChangesFlag = false;
    gInputPromptAnswered = false;
    if (!gInputMode) {
        setInputMode(true, false);
    }
    lockTrackData();
    // Ends one and a half beats after the start unless extendAutoStop moves it: from 8 s with
    // beats of 0.5 s, at 8.75 s.
    gAutoStopTime.store(start + kPracticeBeats * beatLengthAt(start, track));
    if (gInputRecordingHooks.reserveLiveNotes != nullptr) {
        (void)gInputRecordingHooks.reserveLiveNotes(0);
    }
    // Stored after gAutoStopTime. A reader without the lock that saw the track first would find an
    // auto stop of zero and take this for the record command.
    gInputRecordingTrack.store(track);
    gRecordStartNoteCount = static_cast<int32_t>(gTracks[track].noteLists[0].count);
    clearLiveChangeTable();
    unlockTrackData();
    if (!overPlayback) {
        // The marker's position is a bar number, one above the bar index, and 0 for a take at the
        // very start.
        const float position = start == 0.0f ? 0.0f : static_cast<float>(barIndexAtTime(start, track) + 1);
        (void)addMarker(position, localTimeName().c_str(), kPracticeMarkerColour, track);
    }
    clearMetronomeClicks();
    gPracticeStartedPlayback = false;
    if (!overPlayback) {
        // Stays false when playback could not be started, so the stop will not end playback that
        // this recording did not begin.
        gPracticeStartedPlayback =
            startPlayback(start, -1.0f, false, nullptr, false, true, false, false, false, true, 0.0f, track) != 0;
    }
    if (gInputRecordingHooks.restartTiming != nullptr) {
        gInputRecordingHooks.restartTiming(device, start);
    }
    gPlayPositionCs.store(static_cast<int32_t>(start * 100.0f));
    return start;
}

// Moves the end to one and a half beats after the present output position, or after time when
// there is none. At 10 s with beats of 0.5 s it becomes 10.75 s.
void extendAutoStop(float time) {
    // Without this test a nonzero auto stop would turn the record command's recording into a
    // practice one.
    if (!practiceRecording()) {
        return;
    }
    // The time is wrapped into the loop before the beat length is looked up, since during looping
    // it may lie past the loop's end.
    const float beat = kPracticeBeats * beatLengthAt(wrapTimeIntoLoop(time, nullptr), gInputRecordingTrack.load());
    const float position = outputPosition();
    gAutoStopTime.store(beat + (position < kNoPosition ? position : time));
}

// Asks for the end of a recording and stops the capture and the playback as wanted. The notes and
// the recording state are left to finishInputRecording. Returns false when there is nothing to
// stop, and true when a stop is already under way.
bool stopInputRecording(bool stopPlaybackToo, bool stopCapture, bool moveCursor) {
    if (!inputRecordingRuns() && !pendingAudio()) {
        return false;
    }
    if (gStopping || gInputStopRequest) {
        return true;
    }
    gStopping = true;
    if (stopCapture && gRecording.load()) {
        (void)finishCapture();
    }
    // A capture that is still open keeps its pending index, so its audio counts as pending until
    // it has been processed.
    if (!isCaptureOpen()) {
        gPendingInputIndex.store(-1);
    }
    lockTrackData();
    gInputStopRequest = true;
    unlockTrackData();
    if (stopPlaybackToo && playbackActive()) {
        stopPlayback(moveCursor, false);
    }
    refreshPanels();
    gStopping = false;
    return true;
}

void stopPracticeSession() {
    if (!practiceRecording()) {
        return;
    }
    (void)stopInputRecording(true, false, true);
    // On another thread just the request is left behind, and the next inputRecordingUpkeep
    // finishes the recording.
    if (isMainThread()) {
        finishInputRecording();
    }
}

// Ends the notes still held, drops practice notes played over playback, resets the recording state
// and sorts the track. It also runs with no track, for a stop that concerned pending audio alone.
void finishInputRecording() {
    gInputStopRequest = false;
    const int32_t t = gInputRecordingTrack.load();
    if (gInputRecordingHooks.releaseAllLiveNotes != nullptr) {
        // Held notes are ended before the lock is taken and the notes are counted, while the
        // recording track is still set.
        gInputRecordingHooks.releaseAllLiveNotes(t);
    }
    if (t >= 0) {
        markTrackZelModified(t, true);
    }
    lockTrackData();
    // Practice over playback must not alter the document. Notes are appended during recording, so
    // with 40 at the start and 43 now, indices 40 to 42 are deleted. This must come before the
    // sort, which would mix them with the older notes.
    if (t >= 0 && gPracticeOverPlayback && gRecordStartNoteCount >= 0) {
        const auto count = static_cast<int32_t>(gTracks[t].noteLists[0].count);
        std::vector<uint32_t> added;
        for (int32_t i = gRecordStartNoteCount; i < count; ++i) {
            added.push_back(static_cast<uint32_t>(i));
        }
        if (!added.empty()) {
            (void)deleteNotes(t, added.data(), static_cast<uint32_t>(added.size()), -1);
        }
    }
    gRecordStartNoteCount = -1;
    gInputRecordingTrack.store(-1);
    gAutoStopTime.store(0.0f);
    gPracticeOverPlayback = false;
    unlockTrackData();
    // Sorted after the lock is released and the recording track cleared, so the note order does
    // not change under a recording that still runs.
    if (t >= 0) {
        (void)sortTrackNotes(t, 0, true);
    }
    if (gInputMode && !gInputModeKeep) {
        gInputMode = false;
        refreshPanels();
    }
    releaseClicks();
}

// Needs regular calls: it carries out a stop requested earlier, and it ends a practice recording
// whose time has passed.
void inputRecordingUpkeep() {
    if (gInputStopRequest) {
        finishInputRecording();
        return;
    }
    const float stopAt = gAutoStopTime.load();
    // The stop time is tested again because practiceRecording reads it separately, and it may be
    // reset between the two reads.
    if (!practiceRecording() || stopAt == 0.0f) {
        return;
    }
    const float position = static_cast<float>(gPlayPositionCs.load()) / 100.0f;
    const int32_t held =
        gInputRecordingHooks.heldLiveNoteCount != nullptr ? gInputRecordingHooks.heldLiveNoteCount() : 0;
    // A key held on delays the stop, but not forever. With the stop due at 10 s, its note is
    // released at 14 s.
    if (position >= stopAt + kReleaseAfterSeconds && held > 0 && gInputRecordingHooks.releaseAllLiveNotes != nullptr) {
        gInputRecordingHooks.releaseAllLiveNotes(gInputRecordingTrack.load());
    }
    // Counted again, because the release above may have ended the last held note and the stop can
    // then follow in this same call.
    const int32_t stillHeld =
        gInputRecordingHooks.heldLiveNoteCount != nullptr ? gInputRecordingHooks.heldLiveNoteCount() : 0;
    // This raises the request; the cleanup follows in the next call.
    if (position >= stopAt && stillHeld == 0) {
        (void)stopInputRecording(gPracticeStartedPlayback, false, true);
    }
}

// Stores the level and passes it to the selected input's meter. If no input is selected or the
// hook reports that it could not show the level, the selection is cleared. A missing show hook
// counts as shown.
void updateInputLevelMeter(float level) {
    gInputLevel.store(level);
    if (gInputRecordingHooks.selectedAudioInputIndex == nullptr) {
        return;
    }
    const int32_t index = gInputRecordingHooks.selectedAudioInputIndex();
    const bool shown = index >= 0 && (gInputRecordingHooks.showInputLevel == nullptr ||
                                      gInputRecordingHooks.showInputLevel(index, level));
    if (!shown && gInputRecordingHooks.clearSelectedAudioInput != nullptr) {
        gInputRecordingHooks.clearSelectedAudioInput();
    }
}

// Picks one text in order of urgency: a short message, the count-in number, then a hint about what
// to do next. An empty text means no box, and the colour may then be unwritten. The text may sit
// in a shared buffer that the next call overwrites.
const char16_t* inputPromptText(uint32_t* boxColour) {
    int32_t age = 0;
    if (const char16_t* message = transientInputMessage(&age)) {
        *boxColour = 0x456179;
        return message;
    }
    if (!inputRecordingRuns() || practiceRecording()) {
        return u"";
    }
    const float position = static_cast<float>(gPlayPositionCs.load()) / 100.0f;
    const float start = inputPlaybackStartTime(false);
    if (gCountInBeat > 0.0f && position < start) {
        *boxColour = 0x70600000;
        // Counts down in beats: with 1.8 s left and beats of 0.5 s, 3.6 is cut to 3 and one is
        // added, so it shows 4. The last beat shows 1.
        formatWide(gPromptText, 512, u"%d", static_cast<int32_t>((start - position) / gCountInBeat) + 1);
        return gPromptText;
    }
    if (gInputPromptAnswered) {
        return u"";
    }
    const int32_t t = gInputRecordingTrack.load();
    *boxColour = 0xE0A00000;
    if (selectedLayerCount(t) > 0) {
        const TrackRecord& record = gTracks[t];
        const LayerEntry* first = nullptr;
        int32_t unbound = 0;
        for (uint16_t i = 0; i < record.layerCount; ++i) {
            const LayerEntry& layer = record.layers[i];
            if ((layer.flags & kLayerFlagSelected) == 0) {
                continue;
            }
            // At least one layer is selected in this branch, so first is set by the end of the
            // loop.
            first = first != nullptr ? first : &layer;
            unbound += layer.input == 0 ? 1 : 0;
        }
        // The first selected layer decides. If its input is connected there is nothing to prompt
        // for, even when other layers are unbound.
        if (first->input != 0) {
            char16_t device[256] = {};
            // Without the hook the input is taken as connected, so no warning is shown that could
            // not be backed up.
            const int32_t state = gInputRecordingHooks.inputOfLayer != nullptr
                                      ? gInputRecordingHooks.inputOfLayer(first->input, device, 256)
                                      : kLayerInputConnected;
            if (state == kLayerInputConnected) {
                return u"";
            }
            if (state == kLayerInputMissing) {
                formatWide(gPromptText, 512, u"The recording device for %s does not appear to be connected/switched on",
                           first->name);
            } else {
                formatWide(gPromptText, 512, u"'%s' for %s does not appear to be connected/switched on", device,
                           first->name);
            }
        } else if (unbound == 1) {
            formatWide(gPromptText, 512, u"Start playing MIDI device, or select an audio device for %s from the %s panel",
                       first->name, kInputPanel);
        } else {
            formatWide(gPromptText, 512,
                       u"Start playing MIDI device to record to the selected layers\n \nOr, individually select each "
                       u"layer from the %s panel, and then an input from the %s panel",
                       kLayersPanel, kInputPanel);
        }
    } else if (gTracks[t].layerCount > 0) {
        formatWide(gPromptText, 512, u"Select layer to record from the %s panel", kLayersPanel);
    } else {
        formatWide(gPromptText, 512, u"Add layer to record using the %s panel", kLayersPanel);
    }
    return gPromptText;
}

// Returns the recording state to how it is at program start. The hooks are emptied too and must be
// set again before the next recording. The clicks are cleared without the lock, so no renderer may
// be using them.
void resetInputRecording() {
    gInputRecordingTrack.store(-1);
    gAutoStopTime.store(0.0f);
    gPracticeOverPlayback = false;
    gInputPromptAnswered = false;
    gInputStopRequest = false;
    gInputMode = false;
    gInputModeKeep = false;
    gClickFlag.store(false);
    gRecordStartNoteCount = -1;
    gLastLiveChangeTime = -1.0f;
    gLiveChangesFlag = false;
    gCountInBeat = 0.0f;
    gCountInQuarterBeat = 0.0f;
    gClicks.clear();
    gClicks.shrink_to_fit();
    gClicksMade = false;
    gClickBeatPercent = 0;
    gClickGridLevel = 0;
    gMessage[0] = 0;
    gStopping = false;
    gPracticeStartedPlayback = false;
    gInputRecordingHooks = InputRecordingHooks{};
}
