// Standard MIDI File export: a conductor track with every bar's tempo, a track
// per pitched layer on its own channel, and the drum layers as General MIDI
// keys on channel 10; in the performance form with key pressure and pitch
// bend from the notes as they sound. The file is written beside the target
// and renamed over it when complete. Main thread.
//
// The file written: "MThd", 6, format 1, 1 + tracks, 256 ticks a counted
// beat; the conductor track (creator notice, time signature unless 4/4, a
// tempo per bar, end); a track per channel with a layer, the percussion track
// in channel 10's place: name, pan 61, bank 0/0, program, key signature
// (pitched), the notes, end one tick after the last event. No running status.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include <unistd.h>

#include "analysis/layer_types.h"
#include "audio/audio.h"
#include "audio/audio_internal.h"
#include "audio/midi_file.h"
#include "document/document.h"
#include "document/note_rebuild.h"
#include "platform/platform.h"
#include "utils/utils.h"

namespace {

// Must agree with the division bytes 1, 0 in the file header (1 x 256 + 0). Changing it alone
// would make players run the file at the wrong speed.
constexpr int32_t kTicksPerBeat = 256;
// Counted from 0 as in the status bytes, so this is channel 10 of the General MIDI convention.
constexpr int32_t kPercussionChannel = 9;
// Most notes of one track that can sound at once; a note that finds the cache full is left out for
// good.
constexpr int32_t kCacheEntries = 128;
constexpr int32_t kEscapeKey = 0x1B;
constexpr double kLongExport = 5.0;   // seconds of range that show the progress line

bool isUnpitched(const NoteBody* body) { return (body->flagsNow() & 0x8080) != 0; }

// A body without a layer type counts as layer 0, the default layer, so callers need no special
// case for it.
uint16_t bodyLayer(const NoteBody* body) {
    const uint16_t id = body->layerTypeSlots[0].type;
    return id == kNoLayerType ? 0 : id;
}

// Maps a level to 1..127 on a power curve: 32767 gives 127, half of it 84 (83.67 rounded), a tenth
// of it 32 (31.75 rounded). The result is at least 1 because a note-on with velocity 0 means
// note-off in MIDI. The negated test also sends a NaN level to 1.
int32_t velocityOf(double level) {
    if (!(level > 0.0)) {
        return 1;
    }
    return clampMidiValue(static_cast<int32_t>(std::lround(127.0 * std::pow(level / 32767.0, 0.6020599913))));
}

// Ticks of bar lines: each bar of the document counts beats x 256 ticks.
class BarGrid {
public:
    BarGrid(int32_t track, double rangeStart) {
        const TrackRecord& record = gTracks[track];
        mBeats = beatsPerBar(record.timeSigNumerator != 0 ? record.timeSigNumerator : 4);
        const int32_t count = std::clamp(record.barCount, 0, kMaxBarsPerTrack);
        // mLines holds one entry more than there are bars: bar k runs from mLines[k] to mLines[k +
        // 1], and the last entry is the end of the last bar. A document without bars leaves a
        // single entry, which is what hasBars tests.
        mLines.push_back(record.firstBarStart);
        for (int32_t k = 0; k < count; ++k) {
            mLines.push_back(record.barEnds[k]);
        }
        mFirstBar = 0;
        if (count > 0) {
            // The millisecond added keeps a range start that rounding left just before a bar line
            // in the bar that follows. With a line at 2.0, a start of 1.9995 is looked up as
            // 2.0005 and gives the bar starting at 2.0.
            mFirstBar = barAt(rangeStart + 0.001);
            mFirstBar = std::clamp(mFirstBar, 0, count - 1);
        }
        mRangeStart = rangeStart;
    }
    bool hasBars() const { return mLines.size() > 1; }
    int32_t beats() const { return mBeats; }
    int32_t firstBar() const { return mFirstBar; }
    int32_t barCount() const { return static_cast<int32_t>(mLines.size()) - 1; }
    double barStart(int32_t k) const { return mLines[static_cast<size_t>(k)]; }
    double barLength(int32_t k) const { return mLines[static_cast<size_t>(k) + 1] - mLines[static_cast<size_t>(k)]; }
    int64_t ticksPerBar() const { return static_cast<int64_t>(mBeats) * kTicksPerBeat; }

    // Ticks count from the start of the first exported bar, not from the range start. Each bar is
    // the same number of ticks whatever its length in seconds; the conductor's tempo per bar makes
    // up the difference. With 4 beats a bar, first bar 0 and bar 1 from 2.0 to 4.0 s, time 3.0
    // gives 1024 + 512 = 1536.
    int64_t ticks(double time) const {
        if (!hasBars()) {
            // Without bars: the default tempo's grid from the range start.
            const double beatsPerSecond = gDefaultTempo > 0.0f ? gDefaultTempo / 60.0 : 2.0;
            // At a default tempo of 120 this is 2 beats a second, so 1.5 s after the range start
            // is tick 768. Times before the range start give 0.
            return std::max<int64_t>(0, std::llround((time - mRangeStart) * beatsPerSecond * kTicksPerBeat));
        }
        const int32_t count = barCount();
        // barAt cannot return a bar past the last one, so times from the final bar line on are all
        // held at the tick of that line.
        if (time >= mLines.back()) {
            return (count - mFirstBar) * ticksPerBar();
        }
        const int32_t k = barAt(time);
        if (k < mFirstBar) {
            return 0;
        }
        const double length = barLength(k);
        // A bar of no length would divide by zero; its times fall on its start tick instead.
        const int64_t within = length > 0.0 ? std::llround((time - barStart(k)) * ticksPerBar() / length) : 0;
        return std::max<int64_t>(0, (k - mFirstBar) * ticksPerBar() + within);
    }

private:
    // Bar holding a time: the last whose start is at or before it.
    int32_t barAt(double time) const {
        // The last line is left out of the search since no bar starts there, which keeps the
        // result at barCount() - 1 or lower. A time before the first line gives bar 0, and ticks()
        // then cuts the negative offset to 0.
        const auto it = std::upper_bound(mLines.begin(), mLines.end() - 1, time);
        return std::max(0, static_cast<int32_t>(it - mLines.begin()) - 1);
    }
    int32_t mBeats = 4;
    int32_t mFirstBar = 0;
    double mRangeStart = 0.0;
    std::vector<double> mLines;
};

// Events of one track with their deltas.
struct TrackBytes {
    std::vector<uint8_t> bytes;
    // Tick of the last event written. Deltas are taken from it, so events have to be appended in
    // playing order.
    int64_t lastTick = 0;

    // A tick earlier than the last one is raised to it, because a delta time cannot be negative.
    // The delta is capped at 0x0FFFFFFF, the largest value a four-byte variable-length quantity
    // holds.
    void event(int64_t tick, std::initializer_list<uint8_t> data) {
        tick = std::max(tick, lastTick);
        writeMidiVlq(bytes, static_cast<uint32_t>(std::min<int64_t>(tick - lastTick, 0x0FFFFFFF)));
        lastTick = tick;
        bytes.insert(bytes.end(), data);
    }
    // Writes the delta, 0xFF, the type, the body length as a variable-length quantity and the
    // body. An empty body is valid and is how the end-of-track event is made.
    void meta(int64_t tick, uint8_t type, const std::string& body) {
        tick = std::max(tick, lastTick);
        writeMidiVlq(bytes, static_cast<uint32_t>(tick - lastTick));
        lastTick = tick;
        bytes.push_back(0xFF);
        bytes.push_back(type);
        writeMidiVlq(bytes, static_cast<uint32_t>(body.size()));
        bytes.insert(bytes.end(), body.begin(), body.end());
    }
};

// The type must have four characters. The length follows with its high byte first and counts the
// body alone: 300 bytes are written as 0, 0, 1, 44.
void appendChunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& body) {
    out.insert(out.end(), type, type + 4);
    const auto n = static_cast<uint32_t>(body.size());
    out.insert(out.end(), {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                           static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
    out.insert(out.end(), body.begin(), body.end());
}

// The result is UTF-8 whatever the name suggests, and a null text gives an empty string.
std::string ansi(const char16_t* text) { return utf16ToUtf8(text != nullptr ? text : u""); }

// Whether a note's layer lets it sound (switched off, solo), a missing layer
// judged by layer 0.
bool layerPasses(const NoteRecord& note, int32_t track) {
    bool missing = false;
    return layerLetsNoteSound(note, track, &missing);
}

// One export's working state.
class MidiExport {
public:
    MidiExport(int32_t track, bool performance, const NoteGroupNode* node, double start, double end)
        : mTrack(track), mPerformance(performance), mNode(node), mGrid(track, start) {
        // A document without a frame period falls back to 1024 samples at 44100 Hz, about 23 ms.
        // The half millisecond added below stops a time that rounding put just under a frame
        // boundary from being cut to the frame before it.
        mPeriod = gTracks[track].framePeriod > 0.0 ? gTracks[track].framePeriod : 1024.0 / 44100.0;
        mStartFrame = static_cast<int32_t>((start + 0.0005) / mPeriod);
        // The range covers at least one frame, so an empty or reversed range still gives a forward
        // loop.
        mEndFrame = std::max(mStartFrame + 1, static_cast<int32_t>((end + 0.0005) / mPeriod));
        mRangeStart = start;
        mRangeEnd = end;
        int32_t count = 0;
        mOrder.reset(noteOrderByStart(track, true, true, &count));
        // With no order array the count stays 0, so the note loop never indexes the null pointer.
        mOrderCount = mOrder != nullptr ? count : 0;
    }

    bool inNode(int32_t note) const {
        return mNode == nullptr || isNoteInGroup(mNode, static_cast<uint32_t>(note), static_cast<int16_t>(mTrack), nullptr, 0);
    }

    // Chooses the layers and channels; false when nothing is to be written.
    void chooseLayers() {
        // Works in two passes. The first marks which layers have notes to write, kept apart as
        // pitched and drum use; the second walks the layers in document order and hands out the
        // channels. writeTrack depends on mChannelLayer and mDrumLayers being set here first.
        TrackRecord& record = gTracks[mTrack];
        const NoteList& list = record.noteLists[0];
        std::vector<uint8_t> pitched(kMaxLayerTypes, 0);
        std::vector<uint8_t> drums(kMaxLayerTypes, 0);
        for (uint32_t i = 0; i < list.count; ++i) {
            const NoteRecord& note = list.notes[i];
            if (note.body == nullptr || !layerPasses(note, mTrack) || !inNode(static_cast<int32_t>(i))) {
                continue;
            }
            uint16_t layer = bodyLayer(note.body);
            // takesPart falls back to layer 0 in the same way. The two must stay alike, or a layer
            // would get a track here that its notes are then refused from.
            if (findLayerEntry(layer, mTrack) == nullptr) {
                layer = 0;   // judged by the default layer
            }
            if (!isUnpitched(note.body)) {
                // Of a group of unpitched notes only the lead one is written as a hit, so the
                // others do not make a drum track necessary.
                pitched[layer] = 1;
            } else if (isGroupLeadNote(static_cast<int32_t>(i), mTrack, nullptr)) {
                drums[layer] = 1;
            }
        }
        // The document's layers in order; the default layer after them when
        // notes use it without the document listing it.
        std::vector<uint16_t> order;
        for (int32_t k = 0; k < record.layerCount; ++k) {
            order.push_back(record.layers[k].id == kNoLayerType ? 0 : record.layers[k].id);
        }
        if (std::find(order.begin(), order.end(), 0) == order.end() && (pitched[0] != 0 || drums[0] != 0)) {
            order.push_back(0);
        }
        int32_t next = 0;
        for (const uint16_t id : order) {
            if (findLayerEntry(id, mTrack) != nullptr && isLayerSilenced(id, mTrack)) {
                continue;
            }
            // Duration 0 only asks whether the layer has a drum key at all. A layer that has one
            // goes to the shared percussion track when it has drum hits, and does not take a
            // channel of its own in any case.
            if (midiDrumKey(id, mTrack, 0.0f) != 0) {
                if (drums[id] != 0) {
                    mPercussion = true;
                    mDrumLayers.push_back(id);
                }
                continue;
            }
            if (pitched[id] == 0) {
                continue;
            }
            // Pitched layers take indexes 0 to 8 and then 10 to 15, which makes 15 at most; the
            // tenth pitched layer lands on 10.
            if (next == kPercussionChannel) {
                ++next;
            }
            // The loop goes on after the channels run out, so mDropped collects the name of each
            // further pitched layer for the message in writeMidiFile.
            if (next > 15) {
                mDropped.push_back(layerName(id, mTrack) != nullptr ? layerName(id, mTrack) : u"Unknown");
                continue;
            }
            mChannelLayer[next] = id;
            std::vector<uint8_t> slots;
            (void)assignNoteVoices(mTrack, mNode, id, &slots);
            ++next;
        }
    }

    std::vector<uint8_t> conductor() const {
        TrackBytes track;
        track.meta(0, 0x02, ansi(resourceString(10707)));
        const TrackRecord& record = gTracks[mTrack];
        const int32_t numerator = record.timeSigNumerator != 0 ? record.timeSigNumerator : 4;
        const int32_t denominator = record.timeSigDenominator != 0 ? record.timeSigDenominator : 4;
        // 4/4 can be left out because a Standard MIDI File without a time signature is taken as
        // 4/4.
        if (numerator != 4 || denominator != 4) {
            int32_t power = 0;
            // The event stores the denominator as a power of two, so 6/8 is written as 6 and 3.
            // The limit of 6 ends the search at 64.
            while ((1 << power) < denominator && power < 6) {
                ++power;
            }
            track.meta(0, 0x58, std::string{static_cast<char>(numerator), static_cast<char>(power),
                                             static_cast<char>(midiClocksPerClick(numerator, power)), 8});
        }
        // A tempo event holds microseconds per quarter note in three bytes, high byte first: 120
        // gives 500000, the bytes 07 A1 20. The clamp keeps the value above 0 and within 24 bits,
        // and a tempo of 0 or less is written as 120.
        auto tempoBytes = [](double tempo) {
            const double value = tempo > 0.0 ? 60000000.0 / tempo : 500000.0;
            const auto v = static_cast<uint32_t>(std::clamp(value, 1.0, 16777215.0));
            return std::string{static_cast<char>(v >> 16), static_cast<char>((v >> 8) & 0xFF), static_cast<char>(v & 0xFF)};
        };
        if (!mGrid.hasBars()) {
            track.meta(0, 0x51, tempoBytes(gDefaultTempo));
        } else {
            const int32_t last = std::min(lastBarOfRange(), mGrid.barCount() - 1);
            int64_t tick = 0;
            for (int32_t k = mGrid.firstBar(); k <= last; ++k) {
                const double length = mGrid.barLength(k);
                // The tempo that makes this bar's fixed tick count last its real time: 4 beats in
                // 1.6 s give 150 beats per minute. The tick advances by whole bars just as
                // BarGrid::ticks counts them, so notes and tempo changes stay aligned.
                track.meta(tick, 0x51, tempoBytes(length > 0.0 ? mGrid.beats() * 60.0 / length : gDefaultTempo));
                tick += mGrid.ticksPerBar();
            }
        }
        track.meta(track.lastTick, 0x2F, {});
        return track.bytes;
    }

    // A bar that starts within a millisecond of the range end is not counted. With two-second bars
    // and a range of 0 to 4, the bar starting at 4.0 gets no tempo event.
    int32_t lastBarOfRange() const {
        int32_t last = mGrid.firstBar();
        for (int32_t k = mGrid.firstBar(); k < mGrid.barCount(); ++k) {
            if (mGrid.barStart(k) < mRangeEnd - 0.001) {
                last = k;
            }
        }
        return last;
    }

    // Writes the whole file into out; false on Escape.
    bool build(std::vector<uint8_t>& out) {
        // Has to come first: the track count in the header and the choice of tracks below both
        // rest on its result.
        chooseLayers();
        int32_t tracks = 1 + (mPercussion ? 1 : 0);
        for (int32_t c = 0; c < 16; ++c) {
            // The percussion index is skipped when channels are given out and stays -1 here, so
            // the percussion track is not counted twice.
            tracks += mChannelLayer[c] >= 0 ? 1 : 0;
        }
        // Format 1, the track count and the division, each as two bytes with the high one first.
        const std::vector<uint8_t> header = {0, 1, static_cast<uint8_t>(tracks >> 8), static_cast<uint8_t>(tracks), 1, 0};
        appendChunk(out, "MThd", header);
        appendChunk(out, "MTrk", conductor());
        for (int32_t c = 0; c < 16; ++c) {
            const bool percussion = c == kPercussionChannel && mPercussion;
            if (!percussion && mChannelLayer[c] < 0) {
                continue;
            }
            std::vector<uint8_t> bytes;
            // False means Escape was pressed. The chunks already in out are then incomplete, and
            // the caller must not write them to disk.
            if (!writeTrack(percussion ? kPercussionChannel : c, percussion, &bytes)) {
                return false;
            }
            appendChunk(out, "MTrk", bytes);
        }
        return true;
    }

    const std::vector<std::u16string>& dropped() const { return mDropped; }

private:
    // One note while it passes through writeTrack. It waits until its key is free, then holds from
    // note-on to note-off, then is done. The voice is a body owned by this entry with no
    // destructor to free it, so release must run before the entry is dropped.
    struct Sounding {
        int32_t note = -1;
        NoteBody* voice = nullptr;
        double level = 0.0;
        int32_t key = 0;
        int32_t first = 0;        // span, frames
        int32_t end = 0;
        bool holding = false;
        bool done = false;        // written or left out
        bool pressureSent = false;
        int32_t lastPressure = 0;
    };

    // Whether the note takes part in this track, with its drum key.
    bool takesPart(int32_t index, bool percussion, uint16_t layer, float* groupEnd, int32_t* drumKey) {
        const NoteRecord& note = gTracks[mTrack].noteLists[0].notes[index];
        if (note.body == nullptr || !layerPasses(note, mTrack) || !inNode(index)) {
            return false;
        }
        // Same fallback to the default layer as in chooseLayers.
        uint16_t id = bodyLayer(note.body);
        if (findLayerEntry(id, mTrack) == nullptr) {
            id = 0;
        }
        if (!percussion) {
            return id == layer && !isUnpitched(note.body);
        }
        if (!isUnpitched(note.body) || std::find(mDrumLayers.begin(), mDrumLayers.end(), id) == mDrumLayers.end()) {
            return false;
        }
        *groupEnd = note.effectiveEnd;
        // This call also raises groupEnd to the latest end in the group. The duration given to
        // midiDrumKey, and later the note's span, therefore cover the whole group and not only its
        // lead note.
        if (!isGroupLeadNote(index, mTrack, groupEnd)) {
            return false;
        }
        *drumKey = midiDrumKey(id, mTrack, *groupEnd - note.effectiveStart);
        return *drumKey != 0;
    }

    void span(const NoteRecord& note, bool bodySpan, float end, int32_t* first, int32_t* last) const {
        // Frames are counted from the document start in both forms. The caller's end is used only
        // in the second one, where a drum hit passes the end of its group. The last line gives the
        // note at least one frame, so its note-off comes at a later frame than its note-on.
        if (bodySpan) {
            note.frameSpan(0, first, last, true, mTrack);
        } else {
            *first = static_cast<int32_t>((note.effectiveStart + 0.0005) / mPeriod);
            *last = static_cast<int32_t>((end + 0.0005) / mPeriod);
        }
        *last = std::max(*last, *first + 1);
    }

    double amplitudeAt(const Sounding& s, int32_t frame) const {
        // Turns a document frame into a frame of the body: with a span from 100 and a body whose
        // first frame is 3, document frame 110 reads body frame 13.
        return s.voice->amplitudeAtFrame(frame - s.first + s.voice->firstFrame, -1, 0, 0, nullptr);
    }
    double frequencyAt(const Sounding& s, int32_t frame) const {
        return s.voice->frequencyAtFrame(frame - s.first + s.voice->firstFrame);
    }

    bool writeTrack(int32_t channel, bool percussion, std::vector<uint8_t>* out) {
        // The track is made by stepping through the range frame by frame. At each frame new notes
        // join the cache, then the cached notes write their note-off, note-on, pressure and bend
        // events, and last the finished ones are freed. All events of a frame share one tick.
        TrackBytes track;
        const uint16_t layer = percussion ? 0 : static_cast<uint16_t>(mChannelLayer[channel]);
        std::u16string name = u"Percussion";
        if (!percussion) {
            const char16_t* n = layerName(layer, mTrack);
            name = n != nullptr ? n : u"Unknown";
            // The new name is used for both the track name and the program lookup below.
            if (compareNoCase(name.c_str(), u"Bass") == 0) {
                name = u"Bass guitar";
            }
        }
        const auto ch = static_cast<uint8_t>(channel);
        track.meta(0, 0x03, ansi(name.c_str()));
        track.event(0, {static_cast<uint8_t>(0xB0 | ch), 0x0A, 0x3D});
        // Bank select takes effect at the next program change, so both bank controllers must come
        // before it.
        track.event(0, {static_cast<uint8_t>(0xB0 | ch), 0x00, 0x00});
        track.event(0, {static_cast<uint8_t>(0xB0 | ch), 0x20, 0x00});
        const int32_t program = percussion ? 0 : std::clamp(findGeneralMidiProgram(name.c_str(), nullptr, nullptr, nullptr, nullptr) - 1, 0, 127);
        track.event(0, {static_cast<uint8_t>(0xC0 | ch), static_cast<uint8_t>(program)});
        if (!percussion) {
            track.meta(0, 0x59, std::string{0, 0});
        }

        const bool expressive = mPerformance && !percussion;
        const NoteRecord* notes = gTracks[mTrack].noteLists[0].notes;
        std::vector<Sounding> sounding;   // cache entries in use, at most 128
        // Note index holding each key, or -1. A note-off names only channel and key, so two notes
        // on one key could not be told apart; the later one waits.
        int32_t keyHolder[128];
        // Pitch last sent while each key was sounding. -1000 is far from any real pitch and so
        // forces the next bend to be written.
        double lastPitch[128];
        std::fill(std::begin(keyHolder), std::end(keyHolder), -1);
        std::fill(std::begin(lastPitch), std::end(lastPitch), -1000.0);
        // 8192 is the centre of the 14-bit range, meaning no bend.
        int32_t bend = 8192;
        // A pitch bend moves the whole channel, so one note at a time drives it; -1 means that no
        // note does.
        int32_t bendOwner = -1;
        int32_t firstOpen = 0;   // first position in the order still to be looked at
        // Marks positions in the order that have been decided, whether taken or refused. firstOpen
        // moves past those at the front, so finished notes are not gone through again at each
        // frame.
        std::vector<uint8_t> visited(static_cast<size_t>(std::max(mOrderCount, 1)), 0);
        auto release = [&](Sounding& s) {
            deleteNoteBody(s.voice);
            s.voice = nullptr;
        };
        bool cancelled = false;
        // The end frame is included so that a note ending exactly there still gets its note-off
        // inside the loop.
        for (int32_t f = mStartFrame; f <= mEndFrame; ++f) {
            // Escape and the progress value are handled once in 100 frames, about 2.3 s of music
            // at the fallback frame period.
            if ((f - mStartFrame) % 100 == 0) {
                if (uiHost().isKeyDown(kEscapeKey)) {
                    cancelled = true;
                    break;
                }
                if (mEndFrame > mStartFrame) {
                    setProgress(static_cast<int32_t>(100.0 * (f - mStartFrame) / (mEndFrame - mStartFrame)), nullptr);
                }
            }
            const int64_t tick = mGrid.ticks(f * mPeriod);
            // New notes that sound at f join the cache.
            for (int32_t i = firstOpen; i < mOrderCount; ++i) {
                const int32_t index = mOrder[i];
                const NoteRecord& note = notes[index];
                // Relies on mOrder being sorted by start: once one note lies more than a frame
                // ahead, so do those after it.
                if (note.effectiveStart > (f + 1) * mPeriod + 0.0005) {
                    break;
                }
                if (visited[static_cast<size_t>(i)] != 0) {
                    if (i == firstOpen) {
                        ++firstOpen;
                    }
                    continue;
                }
                float groupEnd = note.effectiveEnd;
                int32_t drumKey = 0;
                if (!takesPart(index, percussion, layer, &groupEnd, &drumKey)) {
                    visited[static_cast<size_t>(i)] = 1;
                    continue;
                }
                int32_t first = 0;
                int32_t end = 0;
                span(note, expressive, groupEnd, &first, &end);
                // The position is not marked as visited, so the note is looked at again at the
                // next frame.
                if (first > f) {
                    break;
                }
                // From here on the note is decided once, even when it is skipped below because it
                // has ended, finds no free entry, cannot be rebuilt or is silent.
                visited[static_cast<size_t>(i)] = 1;
                // Applies to notes that were over before the range. One that began earlier but
                // still sounds joins at the first frame and gets its note-on there.
                if (end <= f || end <= mStartFrame) {
                    continue;   // ended before this frame
                }
                if (static_cast<int32_t>(sounding.size()) >= kCacheEntries) {
                    continue;   // no free cache entry: left out
                }
                Sounding s;
                s.note = index;
                s.first = first;
                s.end = end;
                NoteRecord& record = gTracks[mTrack].noteLists[0].notes[index];
                // Renders the note into a body of its own, which is what the level, pitch and
                // per-frame values are read from. A failed rebuild may still have left a body, so
                // it is deleted before moving on.
                if (!rebuildNoteAfterEdit(record.body, &s.voice, &record, mTrack, kRebuildRender, false, nullptr,
                                          0.0f, 0, -1.0f, -1.0f) ||
                    s.voice == nullptr) {
                    deleteNoteBody(s.voice);
                    continue;
                }
                // A grouped drum hit is as loud as the loudest body of its group.
                s.level = percussion && record.audioGroupId != 0
                              ? peakAmplitude(s.voice, record.audioGroupId, mTrack)
                              : s.voice->attackPeak(-1, -1, nullptr, static_cast<float>(mPeriod));
                if (percussion) {
                    s.key = drumKey;
                } else {
                    const float pitch = s.voice->meanPitch(1, -1, -1, false, mTrack);
                    // The key is the mean pitch rounded to the nearest semitone: 60.4 becomes key
                    // 60. In the performance form, pitch bend carries the remainder.
                    const long rounded = std::lround(pitch);
                    s.key = rounded >= 0 && rounded <= 127 ? static_cast<int32_t>(rounded) : 127;
                }
                if (s.level <= 0.0) {
                    release(s);
                    continue;   // silent: nothing written
                }
                sounding.push_back(s);
            }
            for (Sounding& s : sounding) {
                if (s.done || f < s.first) {
                    continue;
                }
                if (f >= s.end) {
                    // A note that ended while still waiting for its key never sent a note-on, so
                    // it must not send a note-off that would cut the holder.
                    if (s.holding) {
                        track.event(tick, {static_cast<uint8_t>(0x80 | ch), static_cast<uint8_t>(s.key), 0});
                        keyHolder[s.key] = -1;
                        s.holding = false;
                    }
                    // Frees the bend for the next holding note in the list.
                    if (bendOwner == s.note) {
                        bendOwner = -1;
                    }
                    s.done = true;
                    continue;
                }
                if (!s.holding) {
                    if (keyHolder[s.key] >= 0) {
                        continue;   // waits for the key
                    }
                    // In the performance form the velocity is the level at this very frame, which
                    // also fits a note that joins midway or had to wait. Otherwise it is the peak
                    // found when the note joined.
                    const double amplitude = expressive ? amplitudeAt(s, f) : s.level;
                    // A note-on under a bent channel would sound out of tune. The bend is centred
                    // and passed to the new note when its former owner is gone or is quieter now
                    // than the new note's peak. Otherwise the note starts under the present bend
                    // and the owner keeps control.
                    if (expressive && bend != 8192) {
                        const Sounding* owner = nullptr;
                        for (const Sounding& o : sounding) {
                            owner = o.note == bendOwner ? &o : owner;
                        }
                        if (owner == nullptr || s.level > amplitudeAt(*owner, f)) {
                            track.event(tick, {static_cast<uint8_t>(0xE0 | ch), 0x00, 0x40});
                            bend = 8192;
                            bendOwner = s.note;
                            // Makes the bend step below write this note's own bend even if the key
                            // last sounded at the same pitch.
                            lastPitch[s.key] = -1000.0;
                        }
                    }
                    track.event(tick, {static_cast<uint8_t>(0x90 | ch), static_cast<uint8_t>(s.key),
                                       static_cast<uint8_t>(velocityOf(amplitude))});
                    keyHolder[s.key] = s.note;
                    s.holding = true;
                }
                if (expressive) {
                    const int32_t p = velocityOf(amplitudeAt(s, f));
                    // Pressure goes out once at the start and then only when its value changes,
                    // which keeps steady notes from filling the file.
                    if (!s.pressureSent || p != s.lastPressure) {
                        track.event(tick, {static_cast<uint8_t>(0xA0 | ch), static_cast<uint8_t>(s.key), static_cast<uint8_t>(p)});
                        s.pressureSent = true;
                        s.lastPressure = p;
                    }
                    if (bendOwner < 0) {
                        bendOwner = s.note;
                    }
                    const double hz = bendOwner == s.note ? frequencyAt(s, f) : 0.0;
                    if (hz > 0.0) {
                        // Pitch as a fractional key number: 440 Hz gives 12 x log2(32) + 9 = 69.
                        const double pitch = 12.0 * std::log2(hz * 32.0 / 440.0) + 9.0;
                        // Changes below 5 cents since the last bend are not written. The
                        // comparison is with the last pitch sent, so a slow drift still goes out
                        // once it adds up.
                        if (std::fabs(pitch - lastPitch[s.key]) >= 0.05) {
                            const double keyHz = 13.75 * std::pow(2.0, (s.key - 9) / 12.0);
                            // 40 units a cent, as in MidiNoteBuilder::bendFactor, so the full
                            // range is about two semitones each way. 445 Hz on key 69 is 19.56
                            // cents up, which gives 782 units and the value 8974, sent as low byte
                            // 14 and high byte 70.
                            double units = std::trunc(std::log(hz / keyHz) * 1200.0 / std::log(2.0) * 40.0);
                            // Holds the units in -8192..8191 so that the value fits 14 bits. A
                            // note further from its key than that stays at the limit.
                            units = units > 8190.0 ? 8191.0 : units < -8191.0 ? -8192.0 : units;
                            const int32_t value = static_cast<int32_t>(units) + 8192;
                            track.event(tick, {static_cast<uint8_t>(0xE0 | ch), static_cast<uint8_t>(value & 0x7F),
                                               static_cast<uint8_t>((value >> 7) & 0x7F)});
                            bend = value;
                            lastPitch[s.key] = pitch;
                        }
                    }
                }
            }
            // Entries of notes that ended are freed.
            for (auto it = sounding.begin(); it != sounding.end();) {
                if (it->done) {
                    release(*it);
                    it = sounding.erase(it);
                } else {
                    ++it;
                }
            }
            // With nothing sounding and all positions decided, the rest of the range cannot add
            // events.
            if (sounding.empty() && firstOpen >= mOrderCount) {
                break;
            }
        }
        // Notes that last beyond the range are closed at its end, so no key is left hanging in the
        // file.
        const int64_t endTick = timeToTicks(mEndFrame * mPeriod, mRangeStart, mTrack);
        for (Sounding& s : sounding) {
            if (s.holding && !cancelled) {
                track.event(endTick, {static_cast<uint8_t>(0x80 | ch), static_cast<uint8_t>(s.key), 0});
            }
            // Runs after Escape too, which is why the cancelled case returns only after this loop.
            release(s);
        }
        if (cancelled) {
            return false;
        }
        track.meta(track.lastTick + 1, 0x2F, {});
        *out = std::move(track.bytes);
        return true;
    }

    int32_t mTrack;
    bool mPerformance;
    const NoteGroupNode* mNode;
    BarGrid mGrid;
    double mPeriod = 0.0;
    int32_t mStartFrame = 0;
    int32_t mEndFrame = 0;
    double mRangeStart = 0.0;
    double mRangeEnd = 0.0;
    // Note indexes in order of start, owned by this object.
    std::unique_ptr<int32_t[]> mOrder;
    int32_t mOrderCount = 0;
    // Layer id for each channel index, -1 for a channel without a track.
    int32_t mChannelLayer[16] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    bool mPercussion = false;
    std::vector<uint16_t> mDrumLayers;
    std::vector<std::u16string> mDropped;
};

bool writeFileAtomically(const char16_t* path, const std::vector<uint8_t>& bytes) {
    const std::string target = utf16ToUtf8(path);
    // Kept in the target's folder, so the rename stays on one file system and can replace the
    // target in a single step.
    const std::string temporary = target + ".tmp";
    {
        std::FILE* file = std::fopen(temporary.c_str(), "wb");
        if (file == nullptr) {
            showMessageBox(0, (std::u16string(u"Cannot open ") + path + u".tmp").c_str());
            return false;
        }
        // The data is forced to storage before the rename, so that a crash cannot leave the
        // target's name on a file whose contents were not written.
        const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size() &&
                             std::fflush(file) == 0 && ::fsync(fileno(file)) == 0;
        // The close comes first in the condition so that it also runs after a failed write, and
        // because it can itself report a write error. The old target is untouched at this point.
        if (std::fclose(file) != 0 || !written) {
            std::remove(temporary.c_str());
            showMessageBox(0, u"File could not be written - please check there is enough disk space.");
            return false;
        }
    }
    if (std::rename(temporary.c_str(), target.c_str()) != 0) {
        std::remove(temporary.c_str());
        showMessageBox(0, u"File could not be overwritten - please check it is not open in another app and try again.");
        return false;
    }
    return true;
}

}  // namespace

// Builds a new bar grid on each call, copying the bar lines, so code that converts many times
// should keep a BarGrid as MidiExport does. An invalid track gives 0.
int64_t timeToTicks(double time, double rangeStart, int32_t track) {
    const int32_t t = resolveTrack(track);
    if (t < 0) {
        return 0;
    }
    return BarGrid(t, rangeStart).ticks(time);
}

bool isGroupLeadNote(int32_t index, int32_t track, float* end) {
    const int32_t t = resolveTrack(track);
    if (t < 0 || index < 0 || static_cast<uint32_t>(index) >= gTracks[t].noteLists[0].count) {
        return false;
    }
    const NoteRecord& note = gTracks[t].noteLists[0].notes[index];
    // A note outside a group leads itself, except in layer 33 or a layer whose name is a
    // percussion kind. The end value is left as it was in this case.
    if (note.audioGroupId == 0) {
        if (note.body == nullptr) {
            return true;
        }
        const uint16_t layer = bodyLayer(note.body);
        const char16_t* name = layerName(layer, t);
        return layer != 33 && !(name != nullptr && nameIsPercussionKind(name));
    }
    const AudioGroup* group = findAudioGroup(gTracks[t], note.audioGroupId);
    if (group == nullptr) {
        return false;
    }
    const NoteList& list = gTracks[t].noteLists[0];
    int32_t lead = -1;
    float latest = note.effectiveEnd;
    for (uint32_t m = 0; m < group->memberCount; ++m) {
        const uint32_t member = group->members[m];
        // Members marked as nested groups are not note indexes, and an index beyond the list would
        // read past its end.
        if ((member & kAudioGroupNestedBit) != 0 || member >= list.count) {
            continue;
        }
        // The strict comparison keeps the first listed member when several start together, so a
        // group has a single lead note.
        if (lead < 0 || list.notes[member].effectiveStart < list.notes[lead].effectiveStart) {
            lead = static_cast<int32_t>(member);
        }
        latest = std::max(latest, list.notes[member].effectiveEnd);
    }
    // Raised even when the note asked about turns out not to be the lead.
    if (end != nullptr) {
        *end = std::max(*end, latest);
    }
    return lead == index;
}

int32_t midiDrumKey(uint16_t layer, int32_t track, float duration) {
    if ((layerFlags(layer, track) & kLayerFlagPercussion) == 0) {
        return 0;
    }
    // Longer hits take more open sounds: 0.05 s gives 42 (closed hi-hat), 0.2 s gives 46 (open
    // hi-hat) and 0.5 s gives 49 (crash cymbal). Exactly 0 is the query chooseLayers makes, where
    // any key other than 0 will do.
    auto byDuration = [duration] { return duration == 0.0f ? 46 : duration < 0.1f ? 42 : duration < 0.3f ? 46 : 49; };
    if (layer == 31) {
        return 35;
    }
    if (layer == 32) {
        return 38;
    }
    if (layer == 33) {
        return byDuration();
    }
    const char16_t* name = layerName(layer, track);
    if (name == nullptr || name[0] == 0) {
        return 0;
    }
    uint8_t map[kDrumMapSize];
    // A number below 1000 is a melodic program, or the 1 returned when nothing matched, so the
    // layer is not treated as drums.
    if (findGeneralMidiProgram(name, nullptr, map, nullptr, nullptr) < kFirstDrumKitNumber) {
        return 0;
    }
    // Entry for staff position 64, index 15 of the map. Entries hold the key plus one, so 39
    // stands for key 38.
    const uint8_t entry = map[64 - kDrumMapFirstPosition];
    if (entry != kDrumMapUnsetKey) {
        return entry - 1;
    }
    std::string lower = utf16ToUtf8(name);
    for (char& c : lower) {
        // The cast matters because bytes of UTF-8 text above 127 can be negative as char, which
        // tolower does not accept.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    // The first word found wins, so the order counts: "bass drum" must meet "bass" (35) before
    // "drum" (38), and "closed hi" and "open hi" have to come before "hat". The words are in lower
    // case to match the lowered name.
    static const struct {
        const char* word;
        int32_t key;
    } kWords[] = {{"kick", 35},  {"bass", 35},     {"snare", 38},  {"side", 38},      {"bongo", 61},
                  {"conga", 64}, {"tom", 45},      {"drum", 38},   {"perc", -1},      {"tambourine", 54},
                  {"cymbal", 49}, {"closed hi", 42}, {"open hi", 46}, {"hat", 42},     {"bell", 53},
                  {"claves", 75}, {"block", 76},   {"triangle", 81}};
    for (const auto& w : kWords) {
        if (lower.find(w.word) != std::string::npos) {
            return w.key < 0 ? byDuration() : w.key;
        }
    }
    // With 0 the layer counts as no drum layer, and chooseLayers considers it for a pitched
    // channel instead.
    return 0;
}

int32_t assignNoteVoices(int32_t track, const NoteGroupNode* node, int32_t layer, std::vector<uint8_t>* slots) {
    const int32_t t = resolveTrack(track);
    if (t < 0) {
        return 0;
    }
    const NoteList& list = gTracks[t].noteLists[0];
    // Slots start at 0, so notes that are skipped or find all 16 slots taken also read as slot 0
    // and do not raise the returned count.
    slots->assign(list.count, 0);
    int32_t held[16];
    std::fill(std::begin(held), std::end(held), -1);
    int32_t used = 0;
    for (uint32_t i = 0; i < list.count; ++i) {
        const NoteRecord& note = list.notes[i];
        if (note.body == nullptr || (layer >= 0 && bodyLayer(note.body) != layer)) {
            continue;
        }
        if (node != nullptr && !isNoteInGroup(node, i, static_cast<int16_t>(t), nullptr, 0)) {
            continue;
        }
        for (int32_t s = 0; s < 16; ++s) {
            // Each note takes the lowest slot whose latest note has ended. The small margin lets
            // notes that just touch share one: spans 0 to 1, 0.5 to 1.5 and 1 to 2 get slots 0, 1
            // and 0, and the result is 2.
            if (held[s] < 0 || list.notes[held[s]].effectiveEnd <= note.effectiveStart + 0.0001f) {
                held[s] = static_cast<int32_t>(i);
                (*slots)[i] = static_cast<uint8_t>(s);
                used = std::max(used, s + 1);
                break;
            }
        }
    }
    return used;
}

bool writeMidiFile(const char16_t* path, bool performance, float start, float end, const NoteGroupNode* node,
                   int32_t track) {
    const int32_t t = resolveTrack(track);
    if (t < 0 || path == nullptr) {
        return false;
    }
    // A negative start means the document's start, and no range begins before the first bar line.
    double rangeStart = std::max<double>(start < 0.0f ? 0.0 : start, gTracks[t].firstBarStart);
    double rangeEnd = end >= 0.0f ? end : trackEndTime(t);
    if (end < 0.0f && gTracks[t].barCount <= 0) {
        // Without bars the notes set the end.
        const NoteList& list = gTracks[t].noteLists[0];
        for (uint32_t i = 0; i < list.count; ++i) {
            rangeEnd = std::max<double>(rangeEnd, list.notes[i].effectiveEnd);
        }
    }
    uiHost().setCursor(UiCursor::Wait);
    const bool progress = rangeEnd - rangeStart > kLongExport;
    if (progress) {
        beginProgress(resourceString(10418));
    }
    std::vector<uint8_t> bytes;
    bool built = false;
    std::vector<std::u16string> dropped;
    {
        // The job lives only in this block, so the names of dropped layers are copied out before
        // it goes away.
        MidiExport job(t, performance, node, rangeStart, rangeEnd);
        built = job.build(bytes);
        dropped = job.dropped();
    }
    if (progress) {
        endProgress();
    }
    uiHost().setCursor(UiCursor::Arrow);
    // The whole file is built in memory first, so Escape returns false before anything on disk has
    // been touched.
    if (!built || !writeFileAtomically(path, bytes)) {
        return false;
    }
    // Dropped layers do not count as a failure: the file has been written with the others, the
    // user is told, and the result is still true.
    if (!dropped.empty()) {
        std::u16string text = u"A MIDI file holds at most 15 instrument tracks, so these layers were not exported: ";
        for (size_t i = 0; i < dropped.size(); ++i) {
            text += (i > 0 ? u", " : u"") + dropped[i];
        }
        text += u".";
        showMessageBox(0, text.c_str());
    }
    return true;
}
