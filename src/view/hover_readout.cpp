// The hover read-out: on every pointer move over the editor, the time and
// pitch under the pointer, the note under it (the louder at the pointer
// first, a selected note before louder unselected ones, a selected pitched
// note ending the search), whether the pointer is on its start or end edge,
// the join tool's neighbour and the move tool's audio group; and the five
// read-out lines. While a drag, a range drag or an armed press runs, the hit
// tests are skipped and the lines follow the note found before.
// The lines are read and written under their own small lock: the painter
// draws a copy it takes under that lock, so it never sees them half written,
// and a pointer move never waits for a frame to finish drawing.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "document/audio_groups.h"
#include "document/bars.h"
#include "document/layers.h"
#include "document/note_body.h"
#include "document/note_groups.h"
#include "document/track_locks.h"
#include "document/track_store.h"
#include "document/zel_view_state.h"
#include "editing/document_slots.h"
#include "editing/edit_frames.h"
#include "editing/effect_types.h"
#include "editing/note_effects.h"
#include "editing/pointer_drags.h"
#include "render/frame.h"
#include "utils/utils.h"
#include "view/editor_input_internal.h"
#include "view/effect_handles.h"
#include "view/guitar_chord_overlay.h"

using namespace editor_input;

// Each pointer move enters through updateHoverReadout, which lets the title bar, side panels and
// window elements claim the pointer before it works out the time and pitch and takes the track
// data lock. hitTestNotes then walks the notes and leaves its result in the hover globals below,
// with edgeTest or joinTest adding the flags for the note it settles on. writeTexts turns those
// globals into a local ReadoutLines and publishes it in one assignment under gReadoutMutex. The
// hit tests only raise flags and compare levels against what is already stored, so
// clearHoverTargets and the reset of gHoverLevel have to run before them.
float gPointerTime = 0.0f;
uint8_t gPointerInNotePlane = 0;
// 0 is no note, 2 an unpitched note whose body has harmonics, and 1 any other note, including one
// without a body.
std::atomic<int32_t> gHoverNoteKind{0};
std::atomic<uint8_t> gHoverNoteStartEdge{0};
std::atomic<uint8_t> gHoverNoteEndEdge{0};
// 1 while joinTest has put a partner into gSecondaryNote. clearHoverTargets resets this flag but
// leaves gSecondaryNote alone, so as a join partner that index counts only while the flag is 1.
uint8_t gJoinCandidate = 0;
std::atomic<uint8_t> gHoverGroupStartEdge{0};
std::atomic<uint8_t> gHoverGroupEndEdge{0};
// During the hit test this is the level of the best note so far, and -1 lets the first measured
// note win. Afterwards writeTexts sets it back to -1 for a pitched read-out, or to the summed
// level in the unpitched tool.
float gHoverLevel = -1.0f;
std::atomic<int32_t> gHoverBarLine{-1};
// The published read-out. The painter's copy and the pointer's writes both go through
// gReadoutMutex, so no code may touch the fields without it.
ReadoutLines gReadout{{}, {}, {}, {}, {}, -1.0f, -1, 0, false};
std::mutex gReadoutMutex;

namespace {

// Edge zones in pixels: S and U, and both in the join tool.
constexpr float kEdgePixels = 7.0f;
// The smallest edge zone outside the join tool: however short a note is, its edges keep one pixel.
constexpr float kInnerEdgePixels = 1.0f;
constexpr float kJoinEdgePixels = 24.0f;
// The join search looks back this many notes, and joins pitches this close.
constexpr int32_t kJoinLookBack = 1024;
// In note numbers, where 1 is a semitone: an end at 60.0 can join a start at 62.4, but not one at
// 62.5.
constexpr float kJoinPitchLimit = 2.5f;
// Lies above kJoinPitchLimit, so the first neighbour is measured against the limit alone.
constexpr float kJoinNoBest = 1000.0f;
// Frequencies from this on are shown without a decimal.
constexpr float kWholeHzFrom = 1000.0f;
// Half a millisecond rounds the pointer time to its frame.
constexpr float kFrameRounding = 0.0005f;

// Indexed by note number modulo 12, with C at 0.
constexpr const char16_t* kNoteNames[12] = {u"C", u"C#", u"D", u"D#", u"E", u"F",
                                            u"F#", u"G", u"G#", u"A", u"A#", u"B"};

void copyText(char16_t* out, int32_t count, const char16_t* text) {
    formatWide(out, static_cast<size_t>(count), u"%s", text);
}

// Note 60 gives index 0 and octave 60 / 12 - 1 = 4, so "C4"; 69 gives "A4". A negative note writes
// an empty text, because its remainder could index before the table.
void noteNameText(char16_t* out, int32_t count, int32_t note) {
    if (note < 0) {
        out[0] = 0;
        return;
    }
    formatWide(out, static_cast<size_t>(count), u"%s%d", kNoteNames[note % 12], note / 12 - 1);
}

// Every line but the title, under the display mutex.
void emptyLines(bool title) {
    // The lock is held for the whole clearing, so a copy taken meanwhile has either the old lines
    // or the empty ones. With title false the previous title stays on show.
    std::lock_guard<std::mutex> lock(gReadoutMutex);
    if (title) {
        gReadout.title[0] = 0;
    }
    gReadout.start[0] = 0;
    gReadout.end[0] = 0;
    gReadout.noteName[0] = 0;
    gReadout.frequency[0] = 0;
}

// A note without a body counts as pitched here, so callers may treat it as such but still have to
// check the body before reading it.
bool isUnpitched(const NoteRecord& note) {
    return note.body != nullptr && note.body->isSingleValue();
}

// Only the first layer slot decides. A missing body or an unset type falls back to layer 0, the
// same id hitTestNotes uses for a track without layers.
uint16_t layerOf(const NoteRecord& note) {
    if (note.body == nullptr) {
        return 0;
    }
    const uint16_t id = note.body->layerTypeSlots[0].type;
    return id == kNoLayerType ? 0 : id;
}

// The pitch at the note's very first frame, which the join search compares with the last pitch of
// the note before it. Without frames the note's own pitch stands in.
float firstPitch(const NoteRecord& note) {
    if (note.body == nullptr || note.body->frameCount() <= 0) {
        return note.pitch;
    }
    return pitchOfHz(note.body->frequencyAtFrame(note.body->firstFrame));
}

float lastPitch(const NoteRecord& note) {
    if (note.body == nullptr || note.body->frameCount() <= 0) {
        return note.pitch;
    }
    // endFrame is one past the last frame, so the last pitch is read at endFrame - 1.
    return pitchOfHz(note.body->frequencyAtFrame(note.body->endFrame - 1));
}

// The selection's edges for the edge test: earliest start and latest end of
// its selected pitched (P) and unpitched (U) notes, clamped into its range.
struct SelectionEdges {
    // Can be true while all four edges are still -1, as in a time range that holds no notes.
    // edgeTest then gives an unpitched note no edges of its own.
    bool inside = false;    // I: the pointer lies in a non-empty selected range
    float p0 = -1.0f, p1 = -1.0f, u0 = -1.0f, u1 = -1.0f;
};

// Computed once per hit test. An edge of -1 means there is none, and edgeTest tests for that
// before using it.
SelectionEdges selectionEdges(float t, int32_t track) {
    SelectionEdges edges;
    const NoteGroupNode* selection = gCurrentSelection;
    if (selection == nullptr) {
        return edges;
    }
    const float start = selection->startTime;
    const float end = selection->endTime;
    edges.inside = end >= 0.0f && end > start + kTimeEpsilon && start - kTimeEpsilon < t && t < end + kTimeEpsilon;
    // Past this check start is below end, which std::clamp further down requires of its bounds.
    if (!(end >= 0.0f && end > start) || selection->noteCount == 0) {
        return edges;
    }
    const TrackRecord& record = gTracks[track];
    for (uint32_t i = 0; i < selection->noteCount; ++i) {
        const uint32_t index = selection->noteIndices[i];
        // The selection stores indices into the note list, so one beyond the current count is
        // skipped instead of read.
        if (index >= record.noteLists[0].count) {
            continue;
        }
        const NoteRecord& note = record.noteLists[0].notes[index];
        const bool unpitched = isUnpitched(note);
        if (!unpitched && gToolMode == kToolUnpitched) {
            continue;
        }
        // The references choose which pair this note widens, so the same code below serves pitched
        // and unpitched notes.
        float& first = unpitched ? edges.u0 : edges.p0;
        float& last = unpitched ? edges.u1 : edges.p1;
        // Clamping keeps a note that sticks out of the range from moving the edge past it: in a
        // range of 2 to 4 s, a note from 1 to 3 s contributes 2 to 3 s.
        const float s = std::clamp(note.effectiveStart, start, end);
        const float e = std::clamp(note.effectiveEnd, start, end);
        first = first < 0.0f ? s : std::min(first, s);
        last = last < 0.0f ? e : std::max(last, e);
    }
    return edges;
}

// The group span of an unpitched note on a percussion layer, or false.
bool percussionGroupSpan(const NoteRecord& note, int32_t track, float* start, float* end) {
    // The outputs are written only when the note has such a group. writeTexts relies on this: it
    // fills in the note's own times first and ignores the result.
    if (!isUnpitched(note) || note.audioGroupId == 0 ||
        (layerFlags(layerOf(note), track) & kLayerFlagPercussion) == 0) {
        return false;
    }
    const AudioGroup* group = findAudioGroup(gTracks[track], note.audioGroupId);
    if (group == nullptr) {
        return false;
    }
    *start = note.effectiveStart;
    *end = note.effectiveEnd;
    audioGroupTimeRange(gTracks[track], group, start, end);
    return true;
}

// Sets the start and end flags for one note but does not clear them; hitTestNotes does that before
// the call. The edges come by value because they are changed below for this note alone.
void edgeTest(const NoteRecord& note, int32_t track, float t, float s, float u, SelectionEdges edges) {
    const NoteBody* body = note.body;
    // A note with this effect offers no edge to grab, so both flags stay at 0.
    if (body != nullptr && effectListContainsType(body->effects, body->effectCount, kEffectTypeFitToBars)) {
        return;
    }
    // A third of the note, held between u and s. With s at 7 pixels and u at 1, a note 60 pixels
    // long gets 7, one of 12 pixels gets 4, and one of 2 pixels gets 1. This leaves a middle part
    // in all but the tiniest notes.
    const float zone = std::min(s, std::max(u, (note.effectiveEnd - note.effectiveStart) / 3.0f));
    const bool unpitched = isUnpitched(note);
    if (!edges.inside) {
        float groupStart = -1.0f;
        float groupEnd = -1.0f;
        if (percussionGroupSpan(note, track, &groupStart, &groupEnd)) {
            // Outside a selected range a percussion group acts as one piece, so a note has an edge
            // only where it forms the group's outer end. In a group from 1.0 to 3.0 s, a note from
            // 1.0 to 1.5 s keeps the start edge and loses the end edge.
            edges.u0 = groupStart == note.effectiveStart ? groupStart : -1.0f;
            edges.u1 = groupEnd == note.effectiveEnd ? groupEnd : -1.0f;
            // Marks the group span as the range in force, which switches off the note's own edges
            // through the test of own below.
            edges.inside = true;
        } else {
            // Without a group, the selection's unpitched edges do not apply to a pointer outside
            // the range; the note's own edges are used instead.
            edges.u0 = -1.0f;
            edges.u1 = -1.0f;
        }
    }
    // The start zone reaches from the edge into the note and the end zone back from the edge, so
    // neither extends beyond the note by more than the tolerance. The check for a negative edge
    // filters out the -1 of a missing one.
    const auto inStart = [&](float edge) { return edge >= 0.0f && t >= edge - kTimeEpsilon && t < edge + zone; };
    const auto inEnd = [&](float edge) { return edge >= 0.0f && t > edge - kTimeEpsilon - zone && t < edge; };
    // An unpitched note inside a range or a group has just the shared outer edges; a pitched note
    // keeps its own in addition to the selection's.
    const bool own = !(unpitched && edges.inside);
    if (inStart(edges.p0) || inStart(edges.u0) || (own && inStart(note.effectiveStart))) {
        gHoverNoteStartEdge = 1;
    }
    if (inEnd(edges.p1) || inEnd(edges.u1) || (own && inEnd(note.effectiveEnd))) {
        gHoverNoteEndEdge = 1;
    }
}

// Partners must be of the same kind, both pitched or both unpitched, and the candidate must be
// active on a layer the selection does not exclude.
bool joinable(NoteRecord& candidate, const NoteRecord& note, int32_t track) {
    return isUnpitched(candidate) == isUnpitched(note) && candidate.isNoteActive(track, false, false) &&
           !isLayerExcludedBySelection(layerOf(candidate), track);
}

// Looks for the neighbour whose pitch continues this note best, before it when the pointer is near
// the start and after it when near the end. best carries the smallest pitch distance found so far
// from one call to the next, so a later note has to beat the earlier finds.
void joinTest(int32_t index, int32_t track, float t, float s, float u, float* best) {
    TrackRecord& record = gTracks[track];
    NoteRecord* notes = record.noteLists[0].notes;
    const NoteRecord& note = notes[index];
    if (t < note.effectiveStart + s / 2.0f) {
        // Notes are walked in order of start, which says nothing about where they end. A gap that
        // is too wide therefore does not stop this loop, and the look-back limit bounds it
        // instead.
        for (int32_t m = index - 1; m >= 0 && m >= index - kJoinLookBack; --m) {
            NoteRecord& other = notes[m];
            // The gap is negative when the two notes overlap, so overlapping neighbours qualify
            // too.
            if (note.effectiveStart - other.effectiveEnd < u && other.effectiveStart <= note.effectiveStart &&
                joinable(other, note, track)) {
                const float d = std::fabs(lastPitch(other) - firstPitch(note));
                // The strict comparison keeps the first of equal distances, which on this side is
                // the one nearest in the list.
                if (d < std::min(*best, kJoinPitchLimit)) {
                    gJoinCandidate = 1;
                    gSecondaryNote = m;
                    gHoverNoteStartEdge = 1;
                    *best = d;
                }
            }
        }
    }
    if (t > note.effectiveEnd - s / 2.0f) {
        const int32_t count = static_cast<int32_t>(record.noteLists[0].count);
        // Starts only grow in this direction, so the first one too far away ends the search.
        for (int32_t m = index + 1; m < count && notes[m].effectiveStart - note.effectiveEnd < u; ++m) {
            NoteRecord& other = notes[m];
            if (other.effectiveStart >= note.effectiveStart && joinable(other, note, track)) {
                const float d = std::fabs(lastPitch(note) - firstPitch(other));
                if (d < std::min(*best, kJoinPitchLimit)) {
                    gJoinCandidate = 1;
                    gSecondaryNote = m;
                    *best = d;
                }
            }
        }
    }
}

// The unpitched (note, harmonic) pairs under the pointer, summed by the
// unpitched tool's level.
struct UnpitchedHit {
    int32_t note;
    int32_t harmonic;
};
// Hits beyond this number are left out of the summed level but can still become the hovered note.
constexpr int32_t kMaxUnpitchedHits = 64;
UnpitchedHit gUnpitchedHits[kMaxUnpitchedHits];
int32_t gUnpitchedHitCount = 0;

// The pointer's frame in a note's body, or -1 outside it.
int32_t bodyFrameAt(const NoteRecord& note, int32_t track, float t) {
    // The result counts from the note's start, so callers add the body's firstFrame. At a period
    // of 0.01 s, a pointer 0.057 s into the note is in frame 5. The cast truncates toward zero, so
    // a pointer less than one period before the start still gives frame 0.
    const NoteBody* body = note.body;
    const float period = note.framePeriod(track);
    // Written as a negation so that a period that is not a number is refused as well as zero and
    // negative ones.
    if (body == nullptr || !(period > 0.0f)) {
        return -1;
    }
    const auto frame = static_cast<int32_t>((t - note.effectiveStart) / period);
    return frame >= 0 && frame < body->frameCount() ? frame : -1;
}

// The harmonic of an unpitched body whose first frame lies nearest f (the
// first of equals); -1 without harmonics.
int32_t nearestHarmonic(const NoteBody& body, float f) {
    // Distances are measured in hertz at the body's first frame, so the harmonic chosen does not
    // depend on the pointer's time.
    int32_t best = -1;
    float bestDistance = INFINITY;
    for (int32_t h = 0; h < body.harmonicCount; ++h) {
        const float distance = std::fabs(harmonicFrequency(&body, h, body.firstFrame, 0) - f);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = h;
        }
    }
    return best;
}

// The level of a candidate at the pointer (harmonic: the unpitched note's
// found one, -1 every harmonic); false when it has none.
bool candidateLevel(const NoteRecord& note, int32_t track, float t, int32_t harmonic, float gain, float* level) {
    // A false result leaves level untouched. The hit test then takes the note without any
    // comparison, which happens when the pointer is within the tolerance but just outside the
    // note's frames.
    const NoteBody* body = note.body;
    const int32_t frame = bodyFrameAt(note, track, t);
    if (body == nullptr || body->harmonicCount == 0 || frame < 0) {
        return false;
    }
    // One harmonic is asked for as the range from h to h + 1; the empty range from 0 to 0 asks for
    // all of them.
    const int32_t first = harmonic >= 0 ? harmonic : 0;
    const int32_t end = harmonic >= 0 ? harmonic + 1 : 0;
    const float sum = body->amplitudeAtFrame(body->firstFrame + frame, -1, first, end, nullptr);
    const float effect = dbToFactor(static_cast<float>(noteLevelOffsetFromEffects(body, note, track)));
    *level = effect * gain * sum;
    return true;
}

// The unpitched tool's level: the recorded hits' amplitude rows at the
// pointer's frame, with the notes' amplitude effects applied.
float unpitchedLevelSum(int32_t track, float t) {
    // One view shared by every call, so two sums must not run at once; writeTexts gets here with
    // the track data lock held.
    static EffectAmplitudeView view;
    const TrackRecord& record = gTracks[track];
    float sum = 0.0f;
    for (int32_t i = 0; i < gUnpitchedHitCount; ++i) {
        const UnpitchedHit hit = gUnpitchedHits[i];
        if (hit.note < 0 || static_cast<uint32_t>(hit.note) >= record.noteLists[0].count) {
            continue;
        }
        const NoteRecord& note = record.noteLists[0].notes[hit.note];
        const int32_t frame = bodyFrameAt(note, track, t);
        if (frame < 0) {
            continue;
        }
        const NoteBody* withEffects = noteAmplitudesWithEffects(note, 1, track, &view);
        // Without a body that has the effects applied, the note's own amplitudes are summed. That
        // body exists, because bodyFrameAt found a frame in it.
        const NoteBody* body = withEffects != nullptr ? withEffects : note.body;
        sum += body->amplitudeAtFrame(body->firstFrame + frame, -1, hit.harmonic, hit.harmonic + 1, nullptr);
    }
    return sum;
}

// The note hit test over the current track: the track's layers in their
// order, each later layer only over the notes that overlapped the pointer
// time in the walk before.
void hitTestNotes(int32_t track, float t, float f, int32_t row) {
    TrackRecord& record = gTracks[track];
    const int32_t tool = gToolMode;
    // The zones are set in pixels but compared with times, so at a higher zoom the same zone
    // covers less time.
    const float secondsPerPixel = 1.0f / (timeZoom() * kPixelsPerSecondAtZoom1);
    const float s = (tool == kToolJoin ? kJoinEdgePixels : kEdgePixels) * secondsPerPixel;
    const float u = (tool == kToolJoin ? kJoinEdgePixels : kInnerEdgePixels) * secondsPerPixel;
    // In the join tool a note is also found from 24 pixels outside its ends, so a pointer in the
    // gap between two notes still reaches them.
    const float epsilon = tool == kToolJoin ? s : kTimeEpsilon;
    if (tool == kToolMove && !altDown()) {
        bool startEdge = false;
        bool endEdge = false;
        // The group is looked up before the notes; the end of this function decides whether the
        // group or the note keeps the hover.
        gHoveredAudioGroup = audioGroupAt(t, pitchOfHz(f), &startEdge, &endEdge);
        gHoverGroupStartEdge = startEdge ? 1 : 0;
        gHoverGroupEndEdge = endEdge ? 1 : 0;
    }
    const SelectionEdges edges = selectionEdges(t, track);
    float joinBest = kJoinNoBest;
    // The recorded hits belong to one pointer position, so the sum must start from an empty list.
    gUnpitchedHitCount = 0;
    NoteRecord* notes = record.noteLists[0].notes;
    int32_t first = 0;
    int32_t end = static_cast<int32_t>(record.noteLists[0].count);
    // A track without layers is walked once, as layer 0.
    const int32_t layerCount = std::max<int32_t>(record.layerCount, 1);
    bool searching = true;
    for (int32_t position = 0; position < layerCount && searching; ++position) {
        const LayerEntry* layer = record.layerCount > 0 ? &record.layers[position] : nullptr;
        const uint16_t layerId = layer != nullptr ? layer->id : 0;
        // Without layers the gain is 0, so all levels tie at 0 and the later note in the list
        // wins.
        const float gain = layer != nullptr ? layerGainFactor(layer->level + record.masterLevel) : 0.0f;
        const int32_t flags = layer != nullptr ? layer->flags : 0;
        int32_t overlapFirst = -1;
        int32_t overlapLast = -1;
        for (int32_t i = first; i < end; ++i) {
            NoteRecord& note = notes[i];
            // Relies on the list being in order of effectiveStart. The test on the end below can
            // only skip one note, since ends are in no order.
            if (note.effectiveStart > t + epsilon) {
                break;
            }
            if (note.effectiveEnd < t - epsilon) {
                continue;
            }
            // Noted before the layer and row filters, because a note that fails them here may
            // belong to the next layer. If notes 120 to 135 overlap the pointer, the next layer
            // walks just those.
            overlapFirst = overlapFirst < 0 ? i : overlapFirst;
            overlapLast = i;
            const bool unpitched = isUnpitched(note);
            if (layerOf(note) != layerId || !note.isNoteActive(track, false, false) ||
                isLayerExcludedBySelection(layerId, track) || (tool == kToolUnpitched && !unpitched)) {
                continue;
            }
            int32_t top = 0;
            int32_t bottom = 0;
            // The pointer may lie up to epsilon outside the note, where it has no drawn rows, so
            // the rows are asked for at the nearest time within it.
            const float at = std::clamp(t, note.effectiveStart, note.effectiveEnd);
            if (!noteDrawnRows(i, at, at, &top, &bottom) || row < top || row >= bottom) {
                continue;
            }
            int32_t harmonic = -1;
            if (unpitched) {
                // Outside the unpitched tool, a percussion layer's unpitched notes are passed over
                // here, except those without an audio group on a layer that also carries
                // kLayerFlagOtherPercussion.
                if (tool != kToolUnpitched && (flags & kLayerFlagPercussion) != 0 &&
                    !((flags & kLayerFlagOtherPercussion) != 0 && note.audioGroupId == 0)) {
                    continue;
                }
                harmonic = note.body != nullptr ? nearestHarmonic(*note.body, f) : -1;
                if (harmonic >= 0 && gUnpitchedHitCount < kMaxUnpitchedHits) {
                    gUnpitchedHits[gUnpitchedHitCount++] = UnpitchedHit{i, harmonic};
                }
            }
            float level = 0.0f;
            if (tool != kToolUnpitched && (!unpitched || harmonic >= 0) &&
                candidateLevel(note, track, t, unpitched ? harmonic : -1, gain, &level)) {
                // A quieter note loses unless it is selected and the current one is not: a
                // selected note at 0.2 replaces an unselected one at 0.5, and 0.2 becomes the
                // level to beat. At equal levels the later note wins.
                if (gHoverNote >= 0 && level < gHoverLevel &&
                    !(isNoteSelected(i, nullptr) && !isNoteSelected(gHoverNote, nullptr))) {
                    continue;
                }
                gHoverLevel = level;
            }
            gHoverNote = i;
            gHoverNoteKind = unpitched && note.body != nullptr && note.body->harmonicCount > 0 ? 2 : 1;
            // These flags describe the candidate just replaced and have to go before the tests
            // below raise them for the new one.
            gJoinCandidate = 0;
            gHoverNoteStartEdge = 0;
            gHoverNoteEndEdge = 0;
            if (tool == kToolJoin) {
                joinTest(i, track, t, s, u, &joinBest);
                if (gJoinCandidate != 0) {
                    break;
                }
            } else if (tool != kToolDrawPitch) {
                edgeTest(note, track, t, s, u, edges);
            }
            // Ends the walk over all layers, not just this one, so no later note can displace a
            // selected pitched note.
            if (tool != kToolJoin && gHoverNoteKind == 1 && isNoteSelected(i, nullptr)) {
                searching = false;
                break;
            }
        }
        if (overlapFirst < 0) {
            // The first walk covers the whole list, so if nothing overlaps the pointer's time, no
            // other layer can have a hit either.
            break;
        }
        first = overlapFirst;
        end = overlapLast + 1;
    }
    // A note and a group are not both left hovered: a note that belongs to the hovered group gives
    // way to it, and any other note removes the group.
    if (gHoverNote >= 0 && gHoveredAudioGroup != 0) {
        const NoteRecord& note = notes[gHoverNote];
        if (note.audioGroupId != 0 && audioGroupContainsNote(record, gHoveredAudioGroup, static_cast<uint32_t>(gHoverNote))) {
            gHoverNote = -1;
            gHoverNoteKind = 0;
        } else {
            gHoveredAudioGroup = 0;
        }
    }
}

// The frequency the read-out shows for the hovered note.
float hoveredFrequency(const NoteRecord& note, int32_t track, float t) {
    // With the move bit set the note's single frequency is shown; the other tools follow the pitch
    // curve under the pointer. Zero stands for no frequency.
    if ((gToolMode & kToolMove) != 0 || note.body == nullptr) {
        return note.body != nullptr || note.frequency > 0.0f ? note.frequency : 0.0f;
    }
    const double period = gTracks[track].framePeriod;
    // The frame number counts from time zero of the track, as frameSpan's do here. With a period
    // of 0.01 s, a pointer at 0.4996 s gives 50 rather than 49.
    const int32_t m = period > 0.0 ? static_cast<int32_t>((t + kFrameRounding) / period) : 0;
    int32_t first = 0;
    int32_t end = 0;
    note.frameSpan(0, &first, &end, false, track);
    float best = 0.0f;
    int32_t bestDistance = INT32_MAX;
    for (int32_t k = first; k < end; ++k) {
        const float hz = note.frequencyAtFrame(0, k, nullptr);
        // Frames with frequency 0 are passed over, so in an unvoiced stretch the nearest frame
        // with a pitch is shown. If 48 and 52 are equally near to 50, the earlier one wins.
        if (hz != 0.0f && std::abs(k - m) < bestDistance) {
            bestDistance = std::abs(k - m);
            best = hz;
        }
    }
    return best;
}

// Builds the lines from the hover globals without holding the read-out lock while it formats. It
// also alters gHoverLevel, and in the unpitched tool gHoverNote, so it has to run after the hit
// test.
void writeTexts(int32_t track, float f) {
    ReadoutLines lines{};
    {
        std::lock_guard<std::mutex> lock(gReadoutMutex);
        std::memcpy(lines.title, gReadout.title, sizeof lines.title);
    }
    const float t = gPointerTime;
    NoteRecord* note = noteOf(gHoverNote);
    if (note != nullptr && gToolMode != kToolUnpitched) {
        copyText(lines.title, kReadoutTitleCount, u"NOTE");
        float start = note->effectiveStart;
        float end = note->effectiveEnd;
        (void)percussionGroupSpan(*note, track, &start, &end);
        formatTimeText(lines.start, start, 2, false);
        formatTimeText(lines.end, end, 2, false);
        gHoverLevel = -1.0f;
        const float hz = hoveredFrequency(*note, track, t);
        // Adding 0.5 and taking the floor rounds to the nearest note number: 69.4 gives 69 and
        // 69.5 gives 70. Numbers outside 0 to 127 become an empty name on the next line.
        const int32_t number = (gToolMode & kToolMove) != 0 ? notePitchAfterEffects(*note, track)
                                                             : static_cast<int32_t>(std::floor(pitchOfHz(hz) + 0.5f));
        noteNameText(lines.noteName, kReadoutLineCount, number >= 0 && number < 128 ? number : -1);
        if (gHoverNoteKind == 2 && note->body != nullptr && note->body->harmonicCount > 0) {
            const NoteBody& body = *note->body;
            const float h0 = harmonicFrequency(&body, 0, body.firstFrame, 0);
            const float h1 = body.harmonicCount > 1 ? harmonicFrequency(&body, 1, body.firstFrame, 0) : h0;
            // Half the spacing of the first two harmonics widens the band on both sides. With
            // harmonics from 100 to 500 Hz spaced by 100 and hz at 100, w is 50 and the text reads
            // 50.0-550.0 Hz. A single harmonic gives w = 0.
            const float w = (h1 - h0) / 2.0f;
            const float top = harmonicFrequency(&body, body.harmonicCount - 1, body.firstFrame, 0) + w;
            formatWide(lines.frequency, kReadoutLineCount, hz < kWholeHzFrom ? u"%.1f-%.1f Hz" : u"%.0f-%.0f Hz",
                       static_cast<double>(hz - w), static_cast<double>(top));
        } else {
            formatFrequencyText(lines.frequency, kReadoutLineCount, hz);
        }
    } else {
        if (note != nullptr) {
            // The unpitched tool: the summed level of the bands under the pointer.
            gHoverLevel = unpitchedLevelSum(track, t);
            // Cleared after the sum, so in this tool the read-out carries a level but no hovered
            // note.
            gHoverNote = -1;
        }
        const NoteGroupNode* selection = gCurrentSelection;
        if (gRangeDragActive && selection != nullptr) {
            copyText(lines.title, kReadoutTitleCount, hasTimeRangeOnly() ? u"TIME SELECTION" : u"NOTE SELECTION");
            formatTimeText(lines.start, std::max(0.0f, selection->startTime), 2, false);
            formatTimeText(lines.end, std::max(0.0f, selection->endTime), 2, false);
        } else {
            copyText(lines.title, kReadoutTitleCount, u"PERFORMANCE");
            formatTimeText(lines.start, t, 2, false);
        }
        // Below the lowest frequency of the axis, or without a track, the note name and frequency
        // stay empty.
        if (f > 0.0f && f >= axisLowFrequency()) {
            noteNameText(lines.noteName, kReadoutLineCount, static_cast<int32_t>(std::floor(gPointerPitch + 0.5f)));
            formatFrequencyText(lines.frequency, kReadoutLineCount, f);
        }
    }
    lines.level = gHoverLevel;
    lines.note = gHoverNote;
    lines.noteKind = gHoverNoteKind;
    lines.selectionInProgress = gRangeDragActive;
    std::lock_guard<std::mutex> lock(gReadoutMutex);
    gReadout = lines;
}

// The hit tests are skipped and the hover stays on the note found before.
bool dragHoldsHover(bool scriptHolds) {
    // Joining, panel and effect handle drags are exempt because they need a fresh target on each
    // move; the other drags keep acting on the note they began with.
    const int32_t state = gInteractionState;
    return (scriptHolds || state != 0 || gDrag.armed || gRangeDragActive) && state != kDragJoin &&
           state != kDragPanelItem && state != kDragEffectHandle;
}

}  // namespace

void formatFrequencyText(char16_t* out, int32_t count, float hz) {
    // The format is chosen before rounding: 999.96 Hz keeps its decimal.
    formatWide(out, static_cast<size_t>(count), hz < kWholeHzFrom ? u"%.1f Hz" : u"%.0f Hz", static_cast<double>(hz));
}

void copyReadoutLines(ReadoutLines* out) {
    std::lock_guard<std::mutex> lock(gReadoutMutex);
    *out = gReadout;
}

// With keepNote the note, its kind, its edges and the join flag survive, while the group and the
// note plane flag are still cleared. Callers that go on in the note plane must set
// gPointerInNotePlane again.
void clearHoverTargets(bool keepNote) {
    gHoveredAudioGroup = 0;
    gHoverGroupStartEdge = 0;
    gHoverGroupEndEdge = 0;
    gPointerInNotePlane = 0;
    if (!keepNote) {
        gHoverNote = -1;
        gHoverNoteKind = 0;
        gHoverNoteStartEdge = 0;
        gHoverNoteEndEdge = 0;
        gJoinCandidate = 0;
    }
}

// The steps run from the outermost claim on the pointer to the notes, and a step that returns
// early decides what stays on show. A claim by the title bar leaves the old lines, while one by
// updateHoverTarget comes after they were emptied.
void updateHoverReadout(WindowHandle window, int32_t x, int32_t y, int32_t view) {
    (void)window;
    if (gViewPanActive) {
        return;
    }
    const bool editor = view == kEditorView;
    const int32_t track = resolveTrack(-1);
    const float f = editor && track >= 0 ? frequencyAtY(static_cast<float>(y)) : 0.0f;
    const int32_t state = gInteractionState;
    if (editor && gDrag.armed && state != 0 && state != kDragMoveNotes && state != kDragNoteStartEdge &&
        state != kDragNoteEndEdge && state != kDragJoin && state != kDragPanelItem && state != kDragEffectHandle) {
        // During these armed drags only the pitch follows the pointer; the time, the lines and the
        // hover stay frozen.
        gPointerPitch = pitchOfHz(f);
        return;
    }
    // The editor's x includes the scroll offset, so x - scroll is the position in the window that
    // the hooks and the client rectangle are measured in.
    const int32_t scroll = editor ? static_cast<int32_t>(scrollX()) : 0;
    if (editor && gEditorInputHooks.hoverTitleBar != nullptr && gEditorInputHooks.hoverTitleBar(x - scroll, y, view)) {
        return;
    }
    // The side panels see the pointer first; during a panel drag nothing else does.
    if (editor && gEditorInputHooks.panelPointerMove != nullptr) {
        const bool overPanels = gEditorInputHooks.panelPointerMove(x - scroll, y);
        if (overPanels || state == kDragPanelItem) {
            clearHoverTargets(false);
            if (gEditorInputHooks.choosePointerShape != nullptr) {
                gEditorInputHooks.choosePointerShape();
            }
            return;
        }
    }
    const bool scriptHolds = editor && gEditorInputHooks.scriptHoldsNoteEdits != nullptr &&
                             gEditorInputHooks.scriptHoldsNoteEdits();
    // Reset ahead of the hook, so a claimed pointer or another view shows empty lines under the
    // old title.
    gPointerTime = 0.0f;
    gHoverBarLine = -1;
    gPointerPitch = 0.0f;
    emptyLines(false);
    const bool claimed =
        gEditorInputHooks.updateHoverTarget != nullptr && gEditorInputHooks.updateHoverTarget(x - scroll, y, view, false);
    if (editor) {
        gHoverBarLine = gFrameHover.barLine.load();
    }
    if (claimed) {
        if (editor) {
            // The window's own elements took the pointer: nothing over the
            // notes stays highlighted.
            clearEffectHover();
            clearGuitarChordHover();
            clearHoverTargets(scriptHolds);
        }
        return;
    }
    if (!editor) {
        return;
    }
    // The current lane stays in view; a note store an analysis holds is not waited for.
    if (track >= 0 && (gTrackDataMutex == nullptr || gTrackDataMutex->tryLockFor(0))) {
        // With a wait of 0, a busy store means this move simply does not scroll, and the pointer
        // handling carries on.
        scrollViewToTime(track, -1.0f, false);
        if (gTrackDataMutex != nullptr) {
            (void)gTrackDataMutex->unlock();
        }
    }
    if (gMidiLearnActive != 0) {
        return;
    }
    // While something is held, the pointer may leave the client area or the note area and the
    // read-out still follows it.
    const bool holding = scriptHolds || state != 0 || gRangeDragActive;
    if (!holding && (x - scroll < gMainClientRect.left || x - scroll >= gMainClientRect.right || x < 0)) {
        emptyLines(true);
        clearHoverTargets(false);
        return;
    }
    gPointerPitch = pitchOfHz(f);
    gPointerInNotePlane = 0;
    gPointerTime = timeAtClientX(static_cast<float>(x - scroll + 1));
    if (!holding && y < editorNoteArea().top) {
        clearHoverTargets(false);
        gHoverBarLine = -1;
        // During playback the title is left in place; when stopped it is emptied too.
        if (!transportPlaying()) {
            emptyLines(true);
        }
        const uint32_t regions = currentHoverRegions();
        // Over these regions the read-out goes on and shows the time; elsewhere above the notes it
        // ends here.
        if ((regions & (kHoverRegionTopSection | kHoverRegionLoopSection | kHoverRegionScriptToolbar)) == 0) {
            return;
        }
    }
    if (track < 0) {
        return;
    }
    // Held to the end of the function, since hitTestNotes and writeTexts keep pointers into the
    // note list. writeTexts takes gReadoutMutex inside this lock, so code holding that mutex must
    // not wait for the track data, or the two could block each other.
    TrackDataLock lock;
    gPointerInNotePlane = 1;
    const int32_t row = y - 1;
    if (!dragHoldsHover(scriptHolds)) {
        clearHoverTargets(false);
        // Set a second time because clearHoverTargets has just cleared it; the first setting
        // serves the case where a drag skips this block.
        gPointerInNotePlane = 1;
        gHoverLevel = -1.0f;
        // The effect handles and chord labels lie over the notes.
        if (gEditorInputHooks.overlayClaimsPointer != nullptr &&
            gEditorInputHooks.overlayClaimsPointer(gPointerTime, gPointerPitch, x - scroll, row)) {
            // Returning before writeTexts leaves the lines as emptyLines made them.
            return;
        }
        if (gTracks[track].noteLists[0].count > 0) {
            hitTestNotes(track, gPointerTime, f, row);
        }
    }
    writeTexts(track, f);
}

// Puts the hover and the published lines back to their starting state; -1 means none for the
// level, bar line and note indices.
void resetHoverReadout() {
    gPointerTime = 0.0f;
    gPointerPitch = 0.0f;
    clearHoverTargets(false);
    gHoverLevel = -1.0f;
    gHoverBarLine = -1;
    gSecondaryNote = -1;
    std::lock_guard<std::mutex> lock(gReadoutMutex);
    gReadout = ReadoutLines{};
    gReadout.level = -1.0f;
    gReadout.note = -1;
}
