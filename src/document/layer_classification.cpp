// The layer classification run: every note of a track gets its timbre
// candidates from up to 16 threads, then evidence from the whole document
// corrects them (a piano-or-guitar vote per bar, close pairs merged, weak
// types dropped, neighbouring notes voting) and the layers no note uses go.
// Owns gTimbreThreads and the analysis mode values the run reads.
//
// The threads add the scores the timbre groups earn to per-thread totals in
// fixed point; the run adds them to the groups after the threads end, so the
// totals are the same however the notes were split.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "document/bars.h"
#include "document/document_hooks.h"
#include "document/document_internal.h"
#include "document/layers.h"
#include "document/timbre.h"
#include "document/track_locks.h"
#include "document/track_store.h"

// Gives each note its instrument type and trims the track's layers to match.
// classifyTrackNotesByTimbre drives the run under the track lock. It either assigns one fixed type
// to the whole track or makes one or two passes of classifyAllNotes, voteBarsPianoOrGuitar and
// mergeClosePairs, with dropWeakTypes after the first of two. Neighbour voting may follow before
// removeUnusedLayers. The steps communicate through the layerTypeSlots in the note bodies, where
// slot 0 is the note's current type and later slots are alternatives. Worker threads share
// gPassRun for reading, and each reports its end by clearing its entry in gTimbreThreads.
std::atomic<WorkerThread*> gTimbreThreads[kMaxTimbreWorkers] = {};
AnalysisModeFlags gAnalysisModeFlags = {};
// The single-instrument test compares this with 2; dropWeakTypes reads the separate
// gAnalysisInstrumentKind as its limit.
uint16_t gRequestedInstrumentKind = 1;
uint16_t gAnalysisInstrumentKind = kDefaultInstrumentKind;

namespace {

// Notes per classification thread at least, and threads per core.
constexpr uint32_t kNotesPerWorker = 16;
constexpr int32_t kWorkersPerCore = 2;
// Polling of the threads, and how often the drawings are refreshed meanwhile.
constexpr int32_t kWorkerPollMs = 20;
constexpr int32_t kRedrawIntervalMs = 2000;
constexpr int32_t kThreadStartDelayMs = 5;
// Progress: each pass adds 30 percent, each voting round 5.
constexpr int32_t kPassPercent = 30;
constexpr int32_t kVotingRoundPercent = 5;
// Built-in types that take part in the evidence steps.
constexpr int32_t kFirstBuiltInType = 1;
// Layer types the analysis never sets up layers for.
constexpr uint16_t kFluteType = 9;
constexpr uint16_t kClarinetType = 11;
// The types the single-instrument case and the votes name.
constexpr uint16_t kOtherType = 0;
constexpr uint16_t kVoiceType = 1;
constexpr uint16_t kPianoType = 3;
constexpr uint16_t kGuitarType = 4;
constexpr uint16_t kElectricGuitarType = 5;
constexpr uint16_t kDistortedGuitarType = 6;
constexpr uint16_t kBassType = 7;
constexpr uint16_t kSfxType = 30;
// Types never kept by the weak-type step unless they have unpitched notes.
constexpr uint16_t kLowUnpitchedType = 19;
constexpr uint16_t kHighUnpitchedType = 20;
constexpr uint16_t kUnusedBuiltInType = 35;
// Weak types: the energy of types 3..6 counts a quarter; a type below this
// share of the strongest is dropped.
constexpr double kPluckedEnergyShare = 0.25;
constexpr double kWeakTypeShare = 0.1;
// Above this instrument kind (or in the wide mode) the kind is the limit of
// pitched types kept; otherwise one.
constexpr uint16_t kKindLimitFloor = 8;
// A bar's notes end at the first note starting this close to its end.
constexpr float kBarEdge = 0.001f;
// Voting: who asks, who answers, and how much a neighbour counts.
constexpr float kConfidentScore = 0.9f;
constexpr float kCloseScores = 0.15f;
constexpr int32_t kVotingPitchRange = 8;
constexpr int32_t kVotingPanRange = 0x7000;
constexpr double kMinVotingWindow = 1.0;
constexpr double kMaxVotingWindow = 2.0;
constexpr double kGapAllowance = 0.5;
constexpr double kPitchAllowance = 3.75;
constexpr double kPitchPenaltyPerSemitone = 0.125;
constexpr double kShortNeighbour = 0.3;
constexpr double kLevelFloorWeight = 0.7;
constexpr double kLevelRatioWeight = 0.3;
constexpr double kLevelRatioScale = 4.0;
constexpr double kMonophonicOverlap = 0.8;
constexpr double kVoteDivisor = 3.0;
// Agreement check: few agreeing neighbours, and how much longer the others must last.
constexpr int32_t kFewAgreeing = 2;
constexpr double kDurationMajority = 3.0;
// Wide mode: untyped pitched notes go to "Guitar" in its range, else "Piano".
constexpr float kGuitarLowHz = 79.0f;
constexpr float kGuitarHighHz = 1450.0f;

// Pairs of close types: each maps to its partner.
struct TypePair {
    uint16_t a;
    uint16_t b;
};
// partnerOf returns the first match, so a type may stand in one pair at most. The numbers also
// index arrays of kMaxTimbreTypes entries and must stay below that size.
constexpr TypePair kClosePairs[] = {{1, 2}, {4, 5}, {7, 8}, {13, 14}};

// Pitched here means just that the body is not a single value. Single-value notes keep their slots
// between passes and are left out of the voting.
bool isPitched(const NoteBody* body) { return !body->isSingleValue(); }

// Maps the empty marker to type 0, so a note without a candidate is looked up and counted under
// layer type 0.
uint16_t slotType(const LayerTypeSlot& slot) { return slot.type == kNoLayerType ? 0 : slot.type; }

// Typed: slot 0 names a type other than 0 and 0xFFFF.
bool isTyped(const NoteBody* body) {
    return body != nullptr && body->layerTypeSlots[0].type != 0 &&
           body->layerTypeSlots[0].type != kNoLayerType;
}

bool isTypedPitched(const NoteRecord& note) { return isTyped(note.body) && isPitched(note.body); }

// Marks a slot without a candidate. It differs from type 0, which rankLayerTypeSlots writes into
// slot 0 when nothing scores high enough; isTyped treats both as untyped.
const LayerTypeSlot kEmptySlot = {kNoLayerType, 0, 0, 0.0f};

// An installed hook replaces the progress display instead of adding to it.
void showPercent(int32_t percent) {
    if (gDocumentAnalysisHooks.showAnalysisPercent != nullptr) {
        gDocumentAnalysisHooks.showAnalysisPercent(percent);
    } else {
        setProgress(percent, nullptr);
    }
}

// A run may be started from another thread; the cursor is then left alone.
void setCursorOnMainThread(UiCursor cursor) {
    if (isMainThread()) {
        uiHost().setCursor(cursor);
    }
}

double duration(const NoteRecord& note) {
    return static_cast<double>(note.effectiveEnd) - note.effectiveStart;
}

// Rounds halves up, so 60.5 becomes 61, and keeps the low eight bits. Both sides of a pitch
// comparison go through this, so the voting range is measured in whole steps.
int32_t roundedPitch(float pitch) {
    return static_cast<int32_t>(std::floor(pitch + 0.5f)) & 0xFF;
}

// ---------------------------------------------------------------------------
// Classifying every note
// ---------------------------------------------------------------------------

bool layerAudible(const LayerEntry& layer, bool soloActive) {
    // The off flag wins over solo: a layer with both flags set is silent. Without any solo layer
    // the off flag alone decides.
    return !((soloActive && (layer.flags & kLayerFlagSolo) == 0) || (layer.flags & kLayerFlagOff) != 0);
}

// Classifies one note by the worker's rules; passes over notes of silenced layers.
void classifyNote(NoteRecord& note, int32_t track, bool soloActive, int64_t* totals) {
    NoteBody* body = note.body;
    if (body == nullptr || gDocumentAnalysisHooks.classifyTimbre == nullptr) {
        return;
    }
    // Pitched notes start each pass from a blank result, so candidates of an earlier pass can't
    // leak into this one. Their layer lookup below therefore uses type 0, while a single-value
    // note is looked up under the type it already has.
    if (isPitched(body)) {
        body->layerTypeSlots[0] = {0, 0, 0, 0.0f};
        std::fill(body->layerTypeSlots + 1, body->layerTypeSlots + kLayerTypeSlotCount, kEmptySlot);
    }
    const LayerEntry* layer = findLayerEntry(slotType(body->layerTypeSlots[0]), track);
    if (layer == nullptr) {
        // While an analysis is running, a note whose layer is missing is left as it stands.
        // Otherwise it loses its type and is judged by the type 0 layer instead.
        if (gAnalysisRunning.load()) {
            return;
        }
        body->layerTypeSlots[0].type = kNoLayerType;
        layer = findLayerEntry(0, track);
    }
    // A missing layer does not block classification; one that is present but silent does.
    if (layer != nullptr && !layerAudible(*layer, soloActive)) {
        return;
    }
    gDocumentAnalysisHooks.classifyTimbre(body, -1, track, totals);
}

struct PassRun {
    int32_t track;
    bool soloActive;
};
// Written before the pass starts its threads and only read by them, so it needs no lock of its
// own. Changing it while threads run would break that.
PassRun gPassRun = {-1, false};   // the pass the threads serve

void sleepMs(int32_t milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// Reads the slots that the threads clear themselves. A cleared slot means the notes are done, not
// that the thread has exited, which is why classifyAllNotes still waits for each one.
bool anyThreadRunning() {
    for (const auto& slot : gTimbreThreads) {
        if (slot.load() != nullptr) {
            return true;
        }
    }
    return false;
}

void classifyAllNotes(int32_t track) {
    const uint32_t count = gTracks[track].noteLists[0].count;
    const uint32_t groups = std::min(gTimbreGroupCount, kMaxTimbreGroups);
    // Scores start at zero in each pass, also for a track without notes, so after the pass a group
    // holds what that pass alone earned.
    for (uint32_t g = 0; g < groups; ++g) {
        gTimbreGroups[g]->totalScore = 0.0f;
    }
    if (count == 0) {
        return;
    }
    const int32_t workers = timbreWorkerCount(count, gProcessorCoreCount);
    gPassRun = {track, trackHasSoloLayer(track)};
    // All three vectors get their full size here because the threads keep pointers into them.
    // Growing one later could move its elements under a running thread.
    std::vector<TimbreClassifierJob> jobs(static_cast<size_t>(workers));
    std::vector<WorkerThread> threads(static_cast<size_t>(workers));
    // One row of kMaxTimbreGroups totals per worker. No two threads write the same row, so adding
    // needs no lock.
    std::vector<int64_t> totals(static_cast<size_t>(workers) * kMaxTimbreGroups, 0);
    uint32_t start = 0;
    int32_t started = 0;
    for (int32_t k = 0; k < workers; ++k) {
        uint32_t end = count;
        if (k < workers - 1) {
            // Multiplies in 64 bits so that a large note count can't overflow. With 100 notes and
            // 6 workers the ranges end at 16, 33, 50, 66, 83 and 100; the last worker takes
            // whatever remains.
            end = static_cast<uint32_t>(static_cast<uint64_t>(k + 1) * count / static_cast<uint32_t>(workers));
            end = std::min(std::max(end, start + 1), count);
        }
        if (end <= start) {
            break;   // an empty range: no further thread
        }
        jobs[k] = {start, end, static_cast<uint32_t>(k), track, &totals[static_cast<size_t>(k) * kMaxTimbreGroups]};
        // The slot is set before the thread starts, which clears it as it ends.
        gTimbreThreads[k].store(&threads[k]);
        startWorkerThread(threads[k], timbreClassifierThread, &jobs[k], nullptr, false, kThreadPriorityNormal);
        // The classifier clears its own slot in this case too, so the polling loop below does not
        // wait for a thread that was never created.
        if (threads[k].thread == nullptr) {
            timbreClassifierThread(&jobs[k]);   // no thread: the work is done here
        }
        // Counts work done without a thread as well, so its row of totals is included in the sums
        // below.
        ++started;
        start = end;
    }
    // A long run shows the classes found so far every two seconds.
    int32_t shownAt = clockMilliseconds();
    // The calling thread stays here until every slot is empty, waking regularly so that it can
    // refresh the drawings.
    while (anyThreadRunning()) {
        sleepMs(kWorkerPollMs);
        if (clockMilliseconds() - shownAt >= kRedrawIntervalMs) {
            // classifyTrackNotesByTimbre already holds this lock on the same thread, so this
            // relies on one thread being able to take it more than once.
            const TrackDataLock lock;
            if (gDocumentViewHooks.refreshCachedNoteDrawings != nullptr) {
                gDocumentViewHooks.refreshCachedNoteDrawings(true);
            }
            shownAt = clockMilliseconds();
        }
    }
    // Waits for the real end of each thread before its record is closed and before the vectors it
    // points into go away.
    for (int32_t k = 0; k < started; ++k) {
        (void)waitWorkerThread(threads[k], kWaitForever);
        closeWorkerThread(threads[k]);
    }
    for (uint32_t g = 0; g < groups; ++g) {
        int64_t sum = 0;
        for (int32_t k = 0; k < started; ++k) {
            // Integer sums do not depend on the order of adding, unlike float sums. The conversion
            // to float comes once per group, after all rows are added.
            sum += totals[static_cast<size_t>(k) * kMaxTimbreGroups + g];
        }
        gTimbreGroups[g]->totalScore += static_cast<float>(static_cast<double>(sum) / kGroupTotalScale);
    }
}

// ---------------------------------------------------------------------------
// Evidence of the whole document
// ---------------------------------------------------------------------------

void voteBarsPianoOrGuitar(int32_t track) {
    // Relies on the notes being ordered by effectiveStart: one index walks through the list once,
    // and each bar continues where the previous one stopped. Notes after the last bar end are left
    // unchanged.
    TrackRecord& record = gTracks[track];
    NoteList& list = record.noteLists[0];
    const int32_t bars = std::clamp(record.barCount, 0, kMaxBarsPerTrack);
    uint32_t first = 0;
    for (int32_t bar = 0; bar < bars; ++bar) {
        uint32_t end = first;
        // A note starting at 3.9995 before a bar end at 4.0 falls within the edge and counts for
        // the next bar, so a slightly early downbeat votes with its own bar.
        while (end < list.count && list.notes[end].effectiveStart < record.barEnds[bar] - kBarEdge) {
            ++end;
        }
        double sums[kMaxTimbreTypes] = {};
        for (uint32_t i = first; i < end; ++i) {
            if (!isTypedPitched(list.notes[i])) {
                continue;
            }
            // Every candidate slot counts, not just the top one, so a bar can lean towards piano
            // even where piano is often second.
            for (const LayerTypeSlot& slot : list.notes[i].body->layerTypeSlots) {
                if (slot.type >= kFirstBuiltInType && slot.type < kMaxTimbreTypes) {
                    sums[slot.type] += slot.score;
                }
            }
        }
        // The guitars compete by their best sum, not their total. With piano 3.0, guitar 1.5 and
        // electric guitar 2.0, piano wins 3.0 to 2.0 although the guitars add up to 3.5. On a tie
        // piano does not win.
        const double guitar = std::max({sums[kGuitarType], sums[kElectricGuitarType], sums[kDistortedGuitarType]});
        const bool pianoWins = sums[kPianoType] > guitar;
        for (uint32_t i = first; i < end; ++i) {
            NoteBody* body = list.notes[i].body;
            if (body == nullptr) {
                continue;
            }
            LayerTypeSlot& top = body->layerTypeSlots[0];
            // Untyped single-value notes take the bar's winner in wide mode, but just when that
            // side has a positive sum. A bar without evidence leaves them untyped.
            if (gAnalysisModeFlags.wide && !isPitched(body) && (top.type == 0 || top.type == kNoLayerType)) {
                if (pianoWins && sums[kPianoType] > 0.0) {
                    top.type = kPianoType;
                } else if (guitar > 0.0) {
                    top.type = kGuitarType;
                }
            } else if (isTyped(body)) {
                for (LayerTypeSlot& slot : body->layerTypeSlots) {
                    const bool guitarSlot = slot.type == kGuitarType || slot.type == kElectricGuitarType ||
                                            slot.type == kDistortedGuitarType;
                    // The losing side's slots are renamed rather than removed, which keeps their
                    // positions. The score of 0 stops a renamed slot from adding weight to its new
                    // type in mergeClosePairs or later votes.
                    if (pianoWins && guitarSlot) {
                        slot.type = kPianoType;
                        slot.score = 0.0f;
                    } else if (!pianoWins && slot.type == kPianoType) {
                        slot.type = kGuitarType;
                        slot.score = 0.0f;
                    }
                }
            }
        }
        first = end;
    }
}

int32_t partnerOf(uint16_t type) {
    for (const TypePair& pair : kClosePairs) {
        if (pair.a == type) {
            return pair.b;
        }
        if (pair.b == type) {
            return pair.a;
        }
    }
    return -1;
}

// Settles each close pair for the whole track: the totals are complete before any slot changes, so
// the outcome doesn't depend on note order. With totals of 5.0 for type 1 and 3.0 for type 2, type
// 2 slots become type 1. Equal totals leave both types as they are.
void mergeClosePairs(int32_t track) {
    NoteList& list = gTracks[track].noteLists[0];
    double totals[kMaxTimbreTypes] = {};
    for (uint32_t i = 0; i < list.count; ++i) {
        if (!isTypedPitched(list.notes[i])) {
            continue;
        }
        for (const LayerTypeSlot& slot : list.notes[i].body->layerTypeSlots) {
            if (slot.type >= kFirstBuiltInType && slot.type < kMaxTimbreTypes) {
                totals[slot.type] += slot.score;
            }
        }
    }
    for (uint32_t i = 0; i < list.count; ++i) {
        if (!isTypedPitched(list.notes[i])) {
            continue;
        }
        NoteBody* body = list.notes[i].body;
        for (int32_t k = 0; k < kLayerTypeSlotCount; ++k) {
            const uint16_t t = body->layerTypeSlots[k].type;
            // The range test keeps the empty marker from being used as an index into totals.
            const int32_t u = t < kMaxTimbreTypes ? partnerOf(t) : -1;
            if (u < 0 || !(totals[u] > totals[t])) {
                continue;
            }
            body->layerTypeSlots[k].type = static_cast<uint16_t>(u);
            // The note may already list the partner further down. Removing that later entry avoids
            // naming one type twice; the renamed slot keeps its own score.
            for (int32_t later = k + 1; later < kLayerTypeSlotCount; ++later) {
                if (body->layerTypeSlots[later].type == u) {
                    removeLayerTypeSlot(body, later);
                    break;
                }
            }
        }
    }
}

void removeTypeFromNotes(int32_t track, uint16_t type) {
    NoteList& list = gTracks[track].noteLists[0];
    for (uint32_t i = 0; i < list.count; ++i) {
        NoteBody* body = list.notes[i].body;
        if (body == nullptr) {
            continue;
        }
        // Runs from the last slot to the first because a removal moves the later slots down by
        // one. Going forwards would skip the slot that moved into place.
        for (int32_t k = kLayerTypeSlotCount - 1; k >= 0; --k) {
            if (body->layerTypeSlots[k].type == type) {
                removeLayerTypeSlot(body, k);
            }
        }
    }
}

// A type counts when it is defined and not flagged as unpitched; other types do not use up the
// limit in dropWeakTypes.
bool countsAsPitchedType(int32_t t) {
    const InstrumentTimbreType* type = gInstrumentTimbreTypes[t];
    return type != nullptr && (type->flags & kTimbreTypeUnpitched) == 0;
}

// Drops the weak types from the notes' slots and returns them, so that the
// run can remove their layers before the next pass.
std::vector<uint16_t> dropWeakTypes(int32_t track) {
    NoteList& list = gTracks[track].noteLists[0];
    double energy[kMaxTimbreTypes] = {};
    bool unpitched[kMaxTimbreTypes] = {};
    for (uint32_t i = 0; i < list.count; ++i) {
        const NoteBody* body = list.notes[i].body;
        if (body == nullptr) {
            continue;
        }
        // Only the top slot earns energy for its type; alternatives don't keep a type alive.
        const uint16_t t = body->layerTypeSlots[0].type;
        if (t < kFirstBuiltInType || t >= kMaxTimbreTypes) {
            continue;
        }
        if (!isPitched(body)) {
            // One single-value note is enough to protect its type: it can't be chosen as weakest
            // and is skipped in the final drop.
            unpitched[t] = true;
            continue;
        }
        // Energy adds up the amplitude of each frame, so long and loud notes weigh more than many
        // short, quiet ones.
        for (int32_t f = body->firstFrame; f < body->endFrame; ++f) {
            energy[t] += body->amplitudeAtFrame(f, 0, 0, 0, nullptr);
        }
    }
    const uint16_t kind = gAnalysisInstrumentKind;
    // With kind 10 up to ten pitched types survive this step; with kind 5 outside wide mode just
    // one does, apart from types protected by single-value notes.
    const int32_t limit = kind > kKindLimitFloor || gAnalysisModeFlags.wide ? kind : 1;
    for (;;) {
        int32_t count = 0;
        int32_t weakest = -1;
        for (int32_t t = kFirstBuiltInType; t < kMaxTimbreTypes; ++t) {
            if (!countsAsPitchedType(t) || !(energy[t] > 0.0)) {
                continue;
            }
            ++count;
            // On equal energy the lower type number is taken as the weakest. Protected types are
            // counted but can't be picked, so the loop may stop while still above the limit.
            if (!unpitched[t] && (weakest < 0 || energy[t] < energy[weakest])) {
                weakest = t;
            }
        }
        if (weakest < 0 || count <= limit) {
            break;
        }
        // Zero energy takes the type out of the next count and also makes it fail the share test
        // below, which is what finally drops it.
        energy[weakest] = 0.0;
    }
    double strongest = 0.0;
    for (int32_t t = kFirstBuiltInType; t < kMaxTimbreTypes; ++t) {
        // The reduced share applies to the yardstick, not to the type being tested. If piano has
        // energy 400 and leads, it sets the strongest value to 100, so a type with 10 is dropped
        // and one with 11 stays.
        const bool plucked = t >= kPianoType && t <= kDistortedGuitarType;
        strongest = std::max(strongest, plucked ? energy[t] * kPluckedEnergyShare : energy[t]);
    }
    std::vector<uint16_t> dropped;
    for (int32_t t = kFirstBuiltInType; t < kMaxTimbreTypes; ++t) {
        if (unpitched[t]) {
            continue;
        }
        // The comparison includes equality, so a type without energy is dropped even when the
        // strongest value is 0.
        if (t == kLowUnpitchedType || t == kHighUnpitchedType || t == kUnusedBuiltInType ||
            gInstrumentTimbreTypes[t] == nullptr || energy[t] <= kWeakTypeShare * strongest) {
            removeTypeFromNotes(track, static_cast<uint16_t>(t));
            dropped.push_back(static_cast<uint16_t>(t));
        }
    }
    return dropped;
}

// ---------------------------------------------------------------------------
// Neighbour voting
// ---------------------------------------------------------------------------

struct Neighbourhood {
    // Holds a reference and a snapshot of the note ends. It is valid as long as the list exists
    // and its notes keep their number and times; voting changes just the type slots.
    const NoteList& list;
    std::vector<float> maxEndBefore;   // largest effectiveEnd of notes 0..i

    explicit Neighbourhood(const NoteList& l) : list(l), maxEndBefore(l.count) {
        float running = -1e30f;
        for (uint32_t i = 0; i < l.count; ++i) {
            running = std::max(running, l.notes[i].effectiveEnd);
            maxEndBefore[i] = running;
        }
    }
    // First note that can end at or after time: every earlier one ends before it.
    uint32_t firstEndingAfter(double time) const {
        // Ends are not sorted, but their running maximum is, which allows a binary search. Ends of
        // 2, 9 and 3 give 2, 9 and 9, so time 5 returns index 1. The third note is then visited
        // although it ended at 3, so callers must test each note's own end as well.
        const auto it = std::lower_bound(maxEndBefore.begin(), maxEndBefore.end(), time,
                                         [](float end, double t) { return static_cast<double>(end) < t; });
        return static_cast<uint32_t>(it - maxEndBefore.begin());
    }
};

// A note asks for help when its best score is low or its lead is small. Scores 0.95 and 0.7 need
// none; 0.95 and 0.85 do, since the lead is 0.10.
bool needsVotes(const NoteBody* body) {
    const LayerTypeSlot* s = body->layerTypeSlots;
    return s[0].score < kConfidentScore || s[0].score - s[1].score <= kCloseScores;
}

// Accepts a type just when it is nearly as good as the note's best. With a top score of 0.8, a
// candidate at 0.7 passes and one at 0.6 does not.
bool hasSlotOfType(const NoteBody* body, uint16_t type) {
    for (const LayerTypeSlot& slot : body->layerTypeSlots) {
        if (slot.type == type && body->layerTypeSlots[0].score - slot.score < kCloseScores) {
            return true;
        }
    }
    return false;
}

// Multiplies penalties for distance in time, pitch, length and level; 1.0 means none applies. The
// gap part can't reach zero for notes voteNote lets through, since their gap is at most the
// window: at a window of 2.0 the lowest factor is 1 - 1.5 / 2 = 0.25.
double neighbourWeight(const NoteRecord& i, const NoteRecord& j, double window) {
    const double di = duration(i);
    const double dj = duration(j);
    double gap = 1.0;
    if (j.effectiveStart - i.effectiveEnd > kGapAllowance) {
        gap = 1.0 - (j.effectiveStart - i.effectiveEnd - kGapAllowance) / window;
    } else if (i.effectiveStart - j.effectiveEnd > kGapAllowance) {
        gap = 1.0 - (i.effectiveStart - j.effectiveEnd - kGapAllowance) / window;
    }
    // Pitch differences up to 3.75 cost nothing. At 8 semitones the excess of 4.25 takes off 0.53,
    // leaving a factor of about 0.47.
    double w = gap * (1.0 - std::max(std::fabs(static_cast<double>(j.pitch) - i.pitch) - kPitchAllowance, 0.0) *
                                kPitchPenaltyPerSemitone);
    // The test on di avoids a division by zero. The clamp means a neighbour at least as long as
    // the note loses nothing.
    if (dj < std::max(di, kShortNeighbour) && di > 0.0) {
        w *= std::clamp(dj / di, 0.0, 1.0);
    }
    const auto li = static_cast<uint32_t>(i.level);
    const auto lj = static_cast<uint32_t>(j.level);
    // Two zero levels would divide by zero, so they skip this factor. Otherwise a neighbour within
    // a factor of four in level counts fully, and one zero level gives the lowest factor, 0.7.
    if (li != 0 || lj != 0) {
        const double smaller = std::min(li, lj);
        const double larger = std::max(li, lj);
        w *= kLevelFloorWeight + kLevelRatioWeight * std::min(kLevelRatioScale * smaller / larger, 1.0);
    }
    return w;
}

// Collects the neighbours' support for the note's own leading candidates and ranks them again. The
// result goes to out, not to the body, so notes judged later in the round still see the old slots.
// Without a usable neighbour out stays as it was.
void voteNote(const Neighbourhood& around, uint32_t index, int32_t round, LayerTypeSlot* out) {
    const NoteList& list = around.list;
    const NoteRecord& note = list.notes[index];
    const NoteBody* body = note.body;
    const int32_t p = roundedPitch(note.pitch);
    const double window = std::clamp(duration(note), kMinVotingWindow, kMaxVotingWindow);
    const int32_t pan = body->meanPanning(-1, -1);
    float votes[kMaxTimbreTypes] = {};
    float weights[kMaxTimbreTypes] = {};
    float values[kMaxTimbreTypes] = {};
    bool anyNeighbour = false;
    // The search skips notes that ended too early, and the start order allows the loop to stop at
    // the first note beginning too late.
    for (uint32_t j = around.firstEndingAfter(note.effectiveStart - window); j < list.count; ++j) {
        const NoteRecord& other = list.notes[j];
        if (other.effectiveStart > note.effectiveEnd + window) {
            break;
        }
        // A neighbour must also be close in rounded pitch and panning, and its slot 0 value must
        // be at least the note's own, so weaker evidence can't overrule stronger.
        if (j == index || other.effectiveEnd < note.effectiveStart - window || !isTypedPitched(other) ||
            std::abs(roundedPitch(other.pitch) - p) > kVotingPitchRange ||
            std::abs(other.body->meanPanning(-1, -1) - pan) > kVotingPanRange ||
            other.body->layerTypeSlots[0].value < body->layerTypeSlots[0].value) {
            continue;
        }
        anyNeighbour = true;
        const double w = neighbourWeight(note, other, window);
        const double dj = duration(other);
        const double overlap = std::min(note.effectiveEnd - other.effectiveStart, other.effectiveEnd - note.effectiveStart);
        const LayerTypeSlot* slots = other.body->layerTypeSlots;
        for (int32_t k = 0; k < kLayerTypeSlotCount; ++k) {
            // Round 0 listens to confident neighbours and accepts their near-equal candidates too.
            // Round 1 takes each neighbour's top slot whatever its score, after the first round's
            // results have been written back.
            if (round == 0) {
                if (slots[k].score < kConfidentScore || slots[0].score - slots[k].score > kCloseScores) {
                    break;
                }
            } else if (k > 0) {
                break;
            }
            const uint16_t t = slots[k].type;
            if (t < kFirstBuiltInType || t >= kMaxTimbreTypes) {
                continue;
            }
            const InstrumentTimbreType* type = gInstrumentTimbreTypes[t];
            const bool monophonic = type != nullptr && (type->flags & kTimbreTypeMonophonic) != 0;
            // Two notes overlapping for more than 80 percent of the shorter one are unlikely to
            // come from one monophonic instrument, so such a neighbour gives no support for that
            // type. Neighbours can't introduce a type the note does not already rank near its top.
            if ((monophonic && overlap > kMonophonicOverlap * std::min(duration(note), dj)) ||
                !hasSlotOfType(body, t)) {
                continue;
            }
            votes[t] += static_cast<float>(w * slots[k].score * dj);
            weights[t] += static_cast<float>(dj);
        }
    }
    if (!anyNeighbour) {
        return;
    }
    for (int32_t t = 0; t < kMaxTimbreTypes; ++t) {
        if (weights[t] != 0.0f) {
            // Turns the sum into a duration-weighted mean divided by three. Two neighbours of
            // lengths 1 and 2, both with weight 1 and score 0.9, give 2.7 / (3 * 3) = 0.3; an own
            // score of 0.7 then becomes 1.0.
            votes[t] /= static_cast<float>(kVoteDivisor) * weights[t];
        }
    }
    for (const LayerTypeSlot& slot : body->layerTypeSlots) {
        if (slot.type >= kFirstBuiltInType && slot.type < kMaxTimbreTypes) {
            // The note's own scores are added after the division, so they count in full beside the
            // reduced neighbour votes.
            votes[slot.type] += slot.score;
            values[slot.type] = slot.value;
        }
    }
    rankLayerTypeSlots(out, votes, values);
}

// Looks again at near ties and may promote an alternative that fills much more time nearby.
// Positions are read from the body and swapped in out, so both must hold the same slots on entry;
// the write-back after the voting rounds ensures that.
void checkAgreement(const Neighbourhood& around, uint32_t index, LayerTypeSlot* out) {
    const NoteList& list = around.list;
    const NoteRecord& note = list.notes[index];
    const LayerTypeSlot* slots = note.body->layerTypeSlots;
    const int32_t p = roundedPitch(note.pitch);
    const double window = std::max(duration(note), kMinVotingWindow);
    int32_t counts[kLayerTypeSlotCount] = {};
    double durations[kLayerTypeSlotCount] = {};
    // The note itself is not excluded here, so it adds one to the count and its own length to the
    // duration of its top type.
    for (uint32_t j = around.firstEndingAfter(note.effectiveStart - window); j < list.count; ++j) {
        const NoteRecord& other = list.notes[j];
        if (other.effectiveStart > note.effectiveEnd + window) {
            break;
        }
        if (other.effectiveEnd < note.effectiveStart - window || !isTypedPitched(other) ||
            std::abs(roundedPitch(other.pitch) - p) > kVotingPitchRange) {
            continue;
        }
        for (int32_t k = 0; k < kLayerTypeSlotCount; ++k) {
            if (k > 0 && (slots[k].type == 0 || slots[k].type == kNoLayerType)) {
                continue;
            }
            if (other.body->layerTypeSlots[0].type == slots[k].type) {
                ++counts[k];
                durations[k] += duration(other);
            }
        }
    }
    // As the note counts itself, more than two means at least two other notes agree, which settles
    // the matter.
    if (counts[0] > kFewAgreeing) {
        return;
    }
    // If the top type fills 1.0 nearby, an alternative needs at least 3.0 to take its place.
    const double majority = kDurationMajority * durations[0];
    for (int32_t k = 1; k < kLayerTypeSlotCount; ++k) {
        if (durations[k] >= majority) {
            std::swap(out[0], out[k]);
        }
    }
}

// Returns false when the working copy could not be made.
bool voteByNeighbours(int32_t track, int32_t* percent) {
    // Works on a copy of the slots so that every note in a round is judged from the same state. If
    // the copy can't be allocated, the bodies have not been touched yet.
    NoteList& list = gTracks[track].noteLists[0];
    std::vector<LayerTypeSlot> work;
    std::vector<uint8_t> typed;
    try {
        work.resize(static_cast<size_t>(list.count) * kLayerTypeSlotCount);
        typed.resize(list.count);
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (uint32_t i = 0; i < list.count; ++i) {
        typed[i] = isTypedPitched(list.notes[i]) ? 1 : 0;
        if (typed[i] != 0) {
            std::copy_n(list.notes[i].body->layerTypeSlots, kLayerTypeSlotCount, &work[i * kLayerTypeSlotCount]);
        }
    }
    auto writeBack = [&] {
        for (uint32_t i = 0; i < list.count; ++i) {
            if (typed[i] != 0) {
                std::copy_n(&work[i * kLayerTypeSlotCount], kLayerTypeSlotCount, list.notes[i].body->layerTypeSlots);
            }
        }
    };
    const Neighbourhood around(list);
    for (int32_t round = 0; round < 2; ++round) {
        for (uint32_t i = 0; i < list.count; ++i) {
            // The type is tested again because a round can leave a note untyped when no score
            // reaches the ranking's minimum. The first flag still marks which entries of the copy
            // were filled.
            if (typed[i] != 0 && isTypedPitched(list.notes[i]) && needsVotes(list.notes[i].body)) {
                voteNote(around, i, round, &work[i * kLayerTypeSlotCount]);
            }
        }
        writeBack();
        *percent += kVotingRoundPercent;
        showPercent(*percent);
    }
    for (uint32_t i = 0; i < list.count; ++i) {
        const NoteBody* body = list.notes[i].body;
        if (typed[i] != 0 && isTypedPitched(list.notes[i]) &&
            body->layerTypeSlots[0].score - body->layerTypeSlots[1].score <= kCloseScores) {
            checkAgreement(around, i, &work[i * kLayerTypeSlotCount]);
        }
    }
    writeBack();
    if (gAnalysisModeFlags.wide) {
        const bool hasGuitar = findLayerEntry(kGuitarType, track) != nullptr;
        const bool hasPiano = findLayerEntry(kPianoType, track) != nullptr;
        for (uint32_t i = 0; i < list.count; ++i) {
            NoteBody* body = list.notes[i].body;
            if (body == nullptr || !isPitched(body) || isTyped(body)) {
                continue;
            }
            // Without a pitch track the frequency counts as 0, which lies outside the guitar
            // range, so the piano layer is tried first.
            const float hz = body->pitchTrack != nullptr && body->frameCount() > 0 ? body->pitchTrack[0] : 0.0f;
            if (hz > kGuitarLowHz && hz < kGuitarHighHz && hasGuitar) {
                body->layerTypeSlots[0].type = kGuitarType;
            } else if (hasPiano) {
                body->layerTypeSlots[0].type = kPianoType;
            } else if (hasGuitar) {
                // Guitar also takes notes outside its range when the track has no piano layer.
                // With neither layer the note stays untyped.
                body->layerTypeSlots[0].type = kGuitarType;
            }
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// Layers
// ---------------------------------------------------------------------------

bool wantsSingleInstrument() {
    const AnalysisModeFlags& f = gAnalysisModeFlags;
    // The single-instrument flag isn't enough by itself: a named instrument or requested kind 2
    // must say which type to use.
    return f.singleInstrument && (f.voice || f.sfx || f.bass || f.piano || f.guitar || gRequestedInstrumentKind == 2);
}

// Several flags may be set; the first match in this order wins. The last return serves requested
// kind 2 without a named instrument.
uint16_t singleInstrumentType() {
    const AnalysisModeFlags& f = gAnalysisModeFlags;
    if (f.sfx) {
        return kSfxType;
    }
    if (f.voice) {
        return kVoiceType;
    }
    if (f.bass) {
        return kBassType;
    }
    if (f.piano) {
        return kPianoType;
    }
    if (f.guitar) {
        return kGuitarType;
    }
    return kVoiceType;
}

void setUpSingleLayer(int32_t track) {
    TrackRecord& record = gTracks[track];
    for (int32_t i = 0; i < std::min<int32_t>(record.layerCount, kMaxLayersPerTrack); ++i) {
        // The effect lists must be freed while the entries are still counted; after layerCount is
        // reset nothing here would reach them.
        freeLayerEffectLists(&record.layers[i]);
    }
    record.layerCount = 0;
    const uint16_t type = singleInstrumentType();
    (void)addLayerOfType(type, false, track, -1, true);
    NoteList& list = record.noteLists[0];
    for (uint32_t i = 0; i < list.count; ++i) {
        if (list.notes[i].body != nullptr) {
            // Sets the type without any classification; the remaining slot contents are left as
            // they are.
            list.notes[i].body->layerTypeSlots[0].type = type;
        }
    }
}

// Offers the classifier a layer for every type except two. Those two are also removed in case the
// track already had them.
void setUpAllLayers(int32_t track) {
    for (uint16_t id = 0; id < kMaxTimbreTypes; ++id) {
        if (id != kFluteType && id != kClarinetType) {
            (void)addLayerOfType(id, false, track, -1, true);
        }
    }
    (void)removeLayerOfType(kFluteType, false, track);
    (void)removeLayerOfType(kClarinetType, false, track);
}

void removeUnusedLayers(int32_t track) {
    const NoteList& list = gTracks[track].noteLists[0];
    // Sums the top-slot scores by type; alternatives do not keep a layer. Untyped notes are
    // counted under type 0.
    double sums[kMaxTimbreTypes] = {};
    for (uint32_t i = 0; i < list.count; ++i) {
        const NoteBody* body = list.notes[i].body;
        if (body != nullptr) {
            const uint16_t t = slotType(body->layerTypeSlots[0]);
            if (t < kMaxTimbreTypes) {
                sums[t] += body->layerTypeSlots[0].score;
            }
        }
    }
    for (uint16_t t = 0; t < kMaxTimbreTypes; ++t) {
        if (sums[t] == 0.0) {
            (void)removeLayerOfType(t, false, track);
        }
    }
}

void closeRun() {
    setCursorOnMainThread(UiCursor::Arrow);
    endProgress();
    callClearCachedBitmaps();
}

}  // namespace

// The number of notes, the cores and the fixed maximum all limit the result, but it is at least 1.
// With 100 notes and 4 cores the limits are 6 and 8, giving 6 workers; 10 notes give 0 by division
// and still get one.
int32_t timbreWorkerCount(uint32_t noteCount, int32_t cores) {
    const int64_t byNotes = noteCount / kNotesPerWorker;
    const int64_t byCores = static_cast<int64_t>(std::max(cores, 1)) * kWorkersPerCore;
    return static_cast<int32_t>(std::max<int64_t>(1, std::min({byCores, int64_t{kMaxTimbreWorkers}, byNotes})));
}

// Also called directly when a thread can't be started, so it must not assume that it runs on a
// thread of its own. It stops at the current list length even if the job names a later end.
uint32_t timbreClassifierThread(void* parameter) {
    auto* job = static_cast<TimbreClassifierJob*>(parameter);
    sleepMs(kThreadStartDelayMs);
    NoteList& list = gTracks[job->track].noteLists[0];
    const uint32_t end = std::min(job->endNote, list.count);
    for (uint32_t i = job->firstNote; i < end; ++i) {
        classifyNote(list.notes[i], job->track, gPassRun.soloActive, job->groupTotals);
    }
    // The starter owns the thread record and closes it once every slot is empty.
    if (job->slot < static_cast<uint32_t>(kMaxTimbreWorkers)) {
        // Must stay the last step on shared data, because the starter takes an empty slot as the
        // sign that this range is finished.
        gTimbreThreads[job->slot].store(nullptr);
    }
    return 0;
}

void removeLayerTypeSlot(NoteBody* body, int32_t k) {
    if (body == nullptr || k < 0 || k >= kLayerTypeSlotCount) {
        return;
    }
    // Copying towards the front is valid for these overlapping ranges. Removing k = 0 from A, B, C
    // leaves B, C and an empty slot at the end.
    std::copy(body->layerTypeSlots + k + 1, body->layerTypeSlots + kLayerTypeSlotCount, body->layerTypeSlots + k);
    body->layerTypeSlots[kLayerTypeSlotCount - 1] = kEmptySlot;
}

void rankLayerTypeSlots(LayerTypeSlot* slots, float* scores, float* values) {
    constexpr float kLowestCandidate = 0.1f;
    slots[0] = {0, 0, 0, 0.0f};
    std::fill(slots + 1, slots + kLayerTypeSlotCount, kEmptySlot);
    for (int32_t k = 0; k < kLayerTypeSlotCount; ++k) {
        int32_t best = 0;
        for (int32_t t = 1; t < kMaxTimbreTypes; ++t) {
            if (scores[t] > scores[best]) {
                best = t;
            }
        }
        if (scores[best] < kLowestCandidate) {
            break;
        }
        // The value is stored in eight bits, so it is rounded and clamped: 254.6 becomes 255 and
        // 300 is also held at 255.
        const float value = std::floor(values[best] + 0.5f);
        slots[k] = {static_cast<uint16_t>(best), static_cast<uint8_t>(std::clamp(value, 0.0f, 255.0f)), 0,
                    scores[best]};
        scores[best] = 0.0f;
        values[best] = 0.0f;
    }
}

void classifyNotesByTimbre(bool setUpLayers, bool refine) {
    const int32_t track = resolveTrack(-1);
    if (track >= 0) {
        classifyTrackNotesByTimbre(track, setUpLayers, refine);
    }
}

void classifyTrackNotesByTimbre(int32_t track, bool setUpLayers, bool refine) {
    // The track must resolve to itself, so -1 is refused here; classifyNotesByTimbre resolves it
    // beforehand.
    if (resolveTrack(track) != track || track < 0) {
        return;
    }
    // Held for the whole run, including the wait for the threads. Work on those threads must not
    // wait for this lock, or neither side could go on.
    const TrackDataLock lock;
    setCursorOnMainThread(UiCursor::Wait);
    int32_t percent = 0;
    showPercent(percent);
    // This shortcut replaces the layers and types without starting any classification.
    if (setUpLayers && wantsSingleInstrument()) {
        setUpSingleLayer(track);
        closeRun();
        return;
    }
    if (setUpLayers) {
        setUpAllLayers(track);
    }
    clearTimbreGroupMarks();
    const int32_t passes = setUpLayers ? 2 : 1;
    for (int32_t pass = 0; pass < passes; ++pass) {
        // The order matters: the bar vote settles piano against guitar first, so the pair totals
        // and the energies are taken from corrected types.
        classifyAllNotes(track);
        voteBarsPianoOrGuitar(track);
        mergeClosePairs(track);
        if (pass == 0 && setUpLayers) {
            // The second pass matches only the document's layers: the weak
            // types lose theirs, or that pass would bring them back.
            for (uint16_t type : dropWeakTypes(track)) {
                (void)removeLayerOfType(type, false, track);
            }
        }
        percent += kPassPercent;
        showPercent(percent);
    }
    setCursorOnMainThread(UiCursor::Arrow);
    // When the voting can't get its memory, the run stops with the classified slots kept and the
    // unused layers still in place.
    if (refine && !voteByNeighbours(track, &percent)) {
        endProgress();
        return;
    }
    removeUnusedLayers(track);
    closeRun();
}

// Meant for times when no run is active. Clearing the slots makes anyThreadRunning return false,
// which would end a run's refresh loop early, although the run would still wait for its threads.
void resetTimbreRunSettings() {
    gAnalysisModeFlags = {};
    gRequestedInstrumentKind = 1;
    gAnalysisInstrumentKind = kDefaultInstrumentKind;
    for (auto& slot : gTimbreThreads) {
        slot.store(nullptr);
    }
}
