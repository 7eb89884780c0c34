// The stepped harmonic transfer: its states and amount, the partners it
// places and the energy it moves between a note and its partners.
#include "editing/harmonic_transfer.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/harmonic_profiles.h"
#include "document/document_hooks.h"
#include "document/frame_edits.h"
#include "document/note_body.h"
#include "document/note_groups.h"
#include "document/note_phases.h"
#include "document/note_rebuild.h"
#include "document/note_sort.h"
#include "document/track_locks.h"
#include "document/zel_list_lock.h"
#include "document/track_store.h"
#include "document/undo.h"
#include "document/zel_list.h"
#include "editing/edit_frames.h"
#include "editing/pointer_drags.h"
#include "editing/selection_ranges.h"
#include "editing/transfer_tool.h"
#include "editing/unpitched_buffer.h"
#include "platform/platform.h"
#include "utils/utils.h"

// Moves harmonic energy between the selected notes and partner notes whose pitch stands in a
// chosen ratio to theirs. Choosing a direction and an amount sets the shared state in
// gTransferStep; placing then extends existing partners or inserts silent repitched copies, and
// moveHarmonicEnergy shifts amplitude frame by frame between multiples that share a frequency. A
// step first measures how far the transfer has come and then moves towards a new fraction, so
// partners have to be placed before energy is moved. The undo flag in the state keeps one transfer
// to one undo point, and editing runs under the Zel list lock followed by the track data lock.
TransferStepState gTransferStep;
HarmonicTransferHooks gHarmonicTransferHooks;

namespace {

constexpr int32_t kUnpitchedTool = 64;
constexpr int32_t kEscapeKey = 0x1B;
constexpr int32_t kMultiples = kMaxHarmonics;
// Capacity of the array that findCoveringPartners fills; its callers must provide this many
// entries.
constexpr int32_t kMaxCoveringPartners = 600;
constexpr int32_t kMappedBodies = 32;
// The two powers are reciprocals, so a level taken to loudness and back is unchanged. With this
// one, ten times the amplitude gives four times the loudness.
constexpr double kLoudnessPower = 0.6020599913;
constexpr double kLoudnessInverse = 1.6609640475208238;

bool unpitchedToolSelected() { return gToolMode.load() == kUnpitchedTool; }

int32_t currentTrack() { return resolveTrack(-1); }

NoteList& notesOf(int32_t t) { return gTracks[t].noteLists[0]; }

bool single(const NoteBody* b) { return b->isSingleValue(); }

double trackPeriod(int32_t t) { return gTracks[t].framePeriod; }

// A note's place on the track's frames.
struct NoteFrames {
    int32_t start = 0;
    int32_t end = 0;
    float stretch = 1.0f;
};

// Start is truncated after adding half a millisecond, so a note just short of a frame boundary
// still lands on it: 0.0999 s at a 0.01 s period gives 10.04, frame 10 instead of 9. The end
// follows from the body's length: 100 frames at stretch 1.5 from frame 10 end at 160, exclusive. A
// stretch of zero or less counts as 1, because bodyFrameAt divides by it.
NoteFrames framesOf(const NoteRecord& note, int32_t t) {
    NoteFrames f;
    const double period = trackPeriod(t);
    f.start = period > 0.0 ? static_cast<int32_t>((note.effectiveStart + 0.0005) / period) : 0;
    f.stretch = noteStretchFactor(note, t);
    if (f.stretch <= 0.0f) {
        f.stretch = 1.0f;
    }
    const int32_t frames = note.body != nullptr ? note.body->frameCount() : 0;
    f.end = f.start + static_cast<int32_t>(frames * f.stretch + 0.5f);
    return f;
}

// Inverse of the stretch: with start 10 and stretch 1.5, track frame 40 gives 20.5 and so body
// frame 20. Rounding can reach one past the body, as with 100 frames at stretch 4, where the last
// track frame gives 100.25; callers therefore check the result against the frame count.
int32_t bodyFrameAt(const NoteFrames& f, int32_t trackFrame) {
    return static_cast<int32_t>((trackFrame - f.start) / f.stretch + 0.5f);
}

// Single-value bodies are left out because they hold one pitch and one frequency per layer for the
// whole note, and so cannot follow another note frame by frame.
bool takesPart(NoteRecord& note, int32_t t) {
    return note.body != nullptr && !single(note.body) && note.isNoteActive(t, false, false);
}

// A body without a pitch track gives 0, and a single-value body answers with its one value for
// whatever frame is asked.
float fundamentalAt(const NoteBody* body, int32_t frame) {
    return body->pitchTrack != nullptr ? body->pitchTrack[single(body) ? 0 : frame] : 0.0f;
}

// About 5.8% of the target, but at least 6 Hz: 440 Hz allows 25.4 Hz, while 100 Hz would allow
// only 5.8 and gets 6. The floor takes over below about 104 Hz.
float tolerance(float target) { return std::max(target / 17.317154f, 6.0f); }

// Layers lie one after another, a whole body length each. Nothing is checked here: the multiple
// must exist, and the layer and frame must be in range.
uint16_t& amp(NoteBody* b, int32_t m, int32_t k, int32_t frame) {
    return b->harmonics[m]->amplitudes[static_cast<size_t>(k) * b->frameCount() + frame];
}
// Frequencies are strided by valueCount, not frameCount, because a single-value body stores one
// frequency per layer. Using the amplitude stride here would read the wrong layer.
float& freq(NoteBody* b, int32_t m, int32_t k, int32_t frame) {
    return b->harmonics[m]->frequencies[static_cast<size_t>(k) * b->valueCount() + (single(b) ? 0 : frame)];
}
uint32_t& phasePair(NoteBody* b, int32_t m, int32_t k, int32_t frame) {
    return b->harmonics[m]->phasePairs[static_cast<size_t>(k) * b->frameCount() + frame];
}
// Absent multiples count as having no layers, so loops over layers can run without checking first
// that the multiple exists. The index must not be negative.
int32_t layersOf(const NoteBody* b, int32_t m) {
    return m < b->harmonicCount && b->harmonics[m] != nullptr ? b->layerCounts[m] : 0;
}
double multipleSum(NoteBody* b, int32_t m, int32_t frame) {
    double sum = 0.0;
    for (int32_t k = 0; k < layersOf(b, m); ++k) {
        sum += amp(b, m, k, frame);
    }
    return sum;
}

// The first multiple stays exactly at f0 because the inharmonic term is zero for n = 1. With f0 =
// 100 and B = 0.0001 the tenth becomes 1000 * 1.0099 = 1009.9 Hz.
float idealFrequency(int32_t m, float f0, float B) {
    const double n = m + 1;
    return static_cast<float>(B > 0.0f ? n * f0 * (1.0 + B * (n * n - 1.0)) : n * f0);
}

void markModified() {
    if (gHarmonicTransferHooks.markModified != nullptr) {
        gHarmonicTransferHooks.markModified();
    } else if (gCurrentZelRow >= 0) {
        setZelModified(gCurrentZelRow, true, -1);
    }
}

void dropDrawings() {
    if (gHarmonicTransferHooks.invalidateNoteRenders != nullptr) {
        gHarmonicTransferHooks.invalidateNoteRenders();
    }
}

void playSelection() {
    if (gHarmonicTransferHooks.playSelection != nullptr) {
        gHarmonicTransferHooks.playSelection();
    }
}

bool escapeDown() { return uiHost().isKeyDown(kEscapeKey); }

// An undo point of the selection with its overlapping notes, once per transfer.
void saveTransferUndo(NoteIndexSet* given) {
    // Placing and each later step both call this, and the flag makes the first call the only one
    // that saves. Undoing once therefore takes back the whole transfer.
    if (gTransferStep.transferUndoSaved != 0) {
        return;
    }
    if (given != nullptr) {
        (void)saveUndoPoint(given, false, -1, false, false);
    } else {
        NoteIndexSet set{};
        captureSelection(&set, true, gCurrentSelection);
        (void)saveUndoPoint(&set, false, -1, false, false);
    }
    gTransferStep.transferUndoSaved = 1;
}

void resortAndDraw(int32_t t) {
    (void)sortTrackNotes(t, 0, true);
    dropDrawings();
}

// The harmonic index each moved layer took in a destination body.
struct MappingEntry {
    int32_t bodyId = -1;
    // Indexed by the source multiple and source layer; 255 means that no destination layer has
    // been recorded.
    uint8_t map[kMultiples][256];
};

}  // namespace

// ---------------------------------------------------------------------------
// States and amount
// ---------------------------------------------------------------------------

float transferRatio() {
    // Symmetric around zero: 0.5 gives 1.5, 1 gives 2 and 2 gives 3, while -1 gives 1/2 and -2
    // gives 1/3. It multiplies the note's fundamental to get the partner's.
    const float t = gTransferStep.transferAmount;
    return t > 0.0f ? t + 1.0f : t < 0.0f ? 1.0f / (1.0f - t) : 1.0f;
}

// Has a side effect: when no forward transfer is pending, a call from the main thread also clears
// the amount left behind.
float transferTotal() {
    if (!unpitchedToolSelected() && gTransferStep.transferState == 1) {
        return gTransferStep.transferAmount;
    }
    // Only the main thread changes the amount: the display thread's menu
    // update must not clear one the main thread has just set.
    if (isMainThread()) {
        gTransferStep.transferAmount = 0.0f;
    }
    return 0.0f;
}

bool transferForwardPending() { return !unpitchedToolSelected() && gTransferStep.transferState == 1; }

bool transferBackwardPending() { return !unpitchedToolSelected() && gTransferStep.transferState == 2; }

void stepTransferAmount(int32_t step) {
    TransferStepState& s = gTransferStep;
    if (unpitchedToolSelected()) {
        s.transferState = 0;
        s.transferAmount = 0.0f;
        return;
    }
    // Steps are halved near zero so that the ratio 1.5 can be reached: going up from -1 the
    // amounts are -0.5, 0, 0.5, 1, then 2. The bounds sit 0.01 off the whole numbers so that
    // rounding in the stored amount cannot choose the wrong step size.
    float n = static_cast<float>(step);
    if ((step > 0 && s.transferAmount >= -1.01f && s.transferAmount < 0.99f) ||
        (step < 0 && s.transferAmount > -0.99f && s.transferAmount <= 1.01f)) {
        n *= 0.5f;
    }
    s.transferAmount += n;
    // Only a start from the idle state forgets the earlier placing and undo point. Changing the
    // amount of a running transfer keeps both.
    if (s.transferState == 0) {
        s.transferPlaced = 0;
        s.transferUndoSaved = 0;
    }
    // Entered even for a step of 0, which is how chooseTransferDirection starts a forward transfer
    // without changing the amount.
    s.transferState = 1;
    // A forward transfer needs the drag snapshot of the selection; when it cannot be taken, the
    // transfer falls back to idle.
    if (!snapshotSelectionForDrag(true, false, false, false, false, false)) {
        s.transferAmount = 0.0f;
        s.transferState = 0;
    } else if (s.transferAmount > 0.0f) {
        s.transferPreviewArmed = 1;
    }
    // Zero makes the next stepHarmonicTransfer place partners again, as those placed earlier may
    // not fit the new ratio.
    s.lastStepAmount = 0.0f;
}

// Going back is state 2 and forward is state 1; zero changes neither and only makes the next step
// place partners again. Entering a new direction clears the placed and undo flags, so that it gets
// an undo point of its own.
void chooseTransferDirection(int32_t direction) {
    TransferStepState& s = gTransferStep;
    s.lastStepAmount = 0.0f;
    if (direction < 0) {
        if (s.transferState != 2) {
            s.transferState = 2;
            s.transferPlaced = 0;
            s.transferUndoSaved = 0;
        }
        s.transferAmount = 0.0f;
    } else if (direction > 0) {
        s.transferAmount = 0.0f;
        if (s.transferState != 1) {
            s.transferState = 1;
            // The state is already 1 here, so stepTransferAmount does not clear the flags itself;
            // the two lines after it do.
            stepTransferAmount(0);
            s.transferPlaced = 0;
            s.transferUndoSaved = 0;
        } else {
            stepTransferAmount(0);
        }
    }
}

// Ends a transfer in either direction and does nothing when idle. With undo set, the edit is
// rolled back only if this transfer saved an undo point; otherwise an unrelated earlier edit would
// be undone.
void resetTransfer(bool undo) {
    TransferStepState& s = gTransferStep;
    if (s.transferState == 0) {
        return;
    }
    s.transferAmount = 0.0f;
    s.transferState = 0;
    (void)snapshotSelectionForDrag(true, true, false, true, false, false);   // drops the snapshot only
    if (s.transferUndoSaved != 0) {
        if (undo) {
            undoLastEdit(false);
        }
        s.transferUndoSaved = 0;
    }
}

// Lowers by 20 dB the multiples that a transfer upwards would hand on, so the choice can be heard
// before anything is moved. It changes the amplitudes of the body it is given, and only while the
// preview is armed and the amount is positive.
void attenuateTransferPreview(NoteBody* body, int32_t skip) {
    const float amount = gTransferStep.transferAmount;
    if (body == nullptr || amount <= 0.0f || gTransferStep.transferPreviewArmed == 0 || skip != 0) {
        return;
    }
    const double factor = dbToFactor(-20.0f);
    float counter = 0.0f;
    const int32_t n = body->frameCount();
    for (int32_t m = 0; m < std::min<int32_t>(body->harmonicCount, kMultiples); ++m) {
        // The counter picks each multiple that follows a run of as many others as the amount: 1
        // selects the 2nd, 4th and 6th, 2 selects the 3rd and 6th. A fractional amount never
        // equals the counter, so nothing is lowered then.
        if (counter == amount) {
            counter = 0.0f;
            for (int32_t k = 0; k < layersOf(body, m); ++k) {
                for (int32_t i = 0; i < n; ++i) {
                    uint16_t& a = amp(body, m, k, i);
                    a = static_cast<uint16_t>(std::clamp(static_cast<int64_t>(a * factor + 0.5), int64_t{0},
                                                         int64_t{65535}));
                }
            }
        } else {
            counter += 1.0f;
        }
    }
}

// ---------------------------------------------------------------------------
// Partners
// ---------------------------------------------------------------------------

void transferNeighbourRange(int32_t note, int32_t* first, int32_t* last) {
    *first = note;
    *last = note;
    // On an invalid track or index the range stays the note itself, and the callers then skip that
    // note and find no partner.
    const int32_t t = currentTrack();
    if (t < 0 || note < 0 || static_cast<uint32_t>(note) >= notesOf(t).count) {
        return;
    }
    NoteList& list = notesOf(t);
    const NoteRecord& own = list.notes[note];
    const float start = own.effectiveStart;
    // Both loops rely on the list being ordered by start time. The backward one cannot stop at the
    // first note that has already ended, since an earlier and longer one may still sound, so it
    // goes on until a start lies 30 seconds back. The resulting range may contain notes that do
    // not overlap; callers test each one again.
    for (int32_t i = note - 1; i >= 0; --i) {
        NoteRecord& other = list.notes[i];
        if (!takesPart(other, t)) {
            continue;
        }
        if (other.effectiveStart <= start + 0.001f - 30.0f) {
            break;
        }
        if (other.effectiveEnd <= start + 0.001f) {
            continue;
        }
        *first = i;
    }
    for (uint32_t i = static_cast<uint32_t>(note) + 1; i < list.count; ++i) {
        NoteRecord& other = list.notes[i];
        if (!takesPart(other, t)) {
            continue;
        }
        if (other.effectiveStart >= own.effectiveEnd - 0.001f) {
            break;
        }
        *last = static_cast<int32_t>(i);
    }
}

NoteBody* findHarmonicPartner(int32_t note, int32_t trackFrame, int32_t bodyFrame, int32_t startFrame,
                              int32_t endFrame, int32_t first, int32_t last, int32_t* partner,
                              int32_t* partnerFrame) {
    *partner = -1;
    *partnerFrame = 0;
    const int32_t t = currentTrack();
    if (t < 0) {
        return nullptr;
    }
    NoteList& list = notesOf(t);
    const NoteBody* own = list.notes[note].body;
    // A 200 Hz frame with amount 0.5 looks for 300 Hz, and a note within 17.3 Hz of that can be
    // its partner.
    const float target = fundamentalAt(own, bodyFrame) * transferRatio();
    double best = -1.0;
    NoteBody* found = nullptr;
    for (int32_t i = first; i <= last && static_cast<uint32_t>(i) < list.count; ++i) {
        NoteRecord& other = list.notes[i];
        if (i == note || !takesPart(other, t)) {
            continue;
        }
        const NoteFrames f = framesOf(other, t);
        // Stopping here is sound because later notes in the list start no earlier.
        if (f.start >= endFrame) {
            break;
        }
        if (f.end <= startFrame) {
            continue;
        }
        const int32_t q = bodyFrameAt(f, trackFrame);
        if (q < 0 || q >= other.body->frameCount()) {
            continue;
        }
        const double distance = std::fabs(fundamentalAt(other.body, q) - target);
        // Strictly smaller, so of two equally near notes the earlier in the list wins. The -1 in
        // best stands for no candidate yet.
        if (best < 0.0 || distance < best) {
            best = distance;
            *partner = i;
            *partnerFrame = q;
            found = other.body;
        }
    }
    // The nearest note is still refused when it is off by the tolerance or more, and the outputs
    // are cleared so that no caller sees the rejected index.
    if (found == nullptr || best >= tolerance(target)) {
        *partner = -1;
        *partnerFrame = 0;
        return nullptr;
    }
    return found;
}

// Lists the neighbours whose pitch stays at the ratio in the frames they share with the note. They
// need not span the note: partnersCoverNote tests that, and fillPartnerGaps closes what is open.
int32_t findCoveringPartners(int32_t note, int32_t* out) {
    const int32_t t = currentTrack();
    if (t < 0) {
        return 0;
    }
    int32_t first = 0;
    int32_t last = 0;
    transferNeighbourRange(note, &first, &last);
    NoteList& list = notesOf(t);
    NoteRecord& own = list.notes[note];
    if (own.body == nullptr) {
        return 0;
    }
    const NoteFrames nf = framesOf(own, t);
    const float ratio = transferRatio();
    int32_t count = 0;
    for (int32_t i = first; i <= last && count < kMaxCoveringPartners; ++i) {
        NoteRecord& other = list.notes[i];
        if (i == note || !takesPart(other, t)) {
            continue;
        }
        const NoteFrames f = framesOf(other, t);
        if (f.start >= nf.end) {
            break;
        }
        if (f.end <= nf.start) {
            continue;
        }
        bool follows = true;
        // One shared frame outside the tolerance rules the neighbour out. Frames that rounding
        // puts outside either body are passed over and do not count against it.
        for (int32_t j = std::max(f.start, nf.start); j < std::min(f.end, nf.end) && follows; ++j) {
            const int32_t q = bodyFrameAt(f, j);
            const int32_t w = bodyFrameAt(nf, j);
            if (q < 0 || q >= other.body->frameCount() || w < 0 || w >= own.body->frameCount()) {
                continue;
            }
            const float target = ratio * fundamentalAt(own.body, w);
            follows = std::fabs(fundamentalAt(other.body, q) - target) < tolerance(target);
        }
        if (follows) {
            out[count++] = i;
        }
    }
    return count;
}

// Different notes may serve different frames; what matters is that no frame of the note is left
// without a partner. The first uncovered frame ends the search.
bool partnersCoverNote(int32_t note) {
    const int32_t t = currentTrack();
    if (t < 0 || notesOf(t).notes[note].body == nullptr) {
        return false;
    }
    NoteRecord& own = notesOf(t).notes[note];
    int32_t first = 0;
    int32_t last = 0;
    transferNeighbourRange(note, &first, &last);
    const NoteFrames nf = framesOf(own, t);
    for (int32_t j = nf.start; j < nf.end; ++j) {
        const int32_t w = bodyFrameAt(nf, j);
        if (w < 0 || w >= own.body->frameCount()) {
            continue;
        }
        int32_t partner = -1;
        int32_t frame = 0;
        if (findHarmonicPartner(note, j, w, nf.start, nf.end, first, last, &partner, &frame) == nullptr) {
            return false;
        }
    }
    return true;
}

bool extendPartnerNote(int32_t partner, int32_t note, float duration, bool atEnd) {
    const int32_t t = currentTrack();
    if (t < 0) {
        return false;
    }
    NoteList& list = notesOf(t);
    NoteRecord& p = list.notes[partner];
    if (p.body == nullptr) {
        return false;
    }
    const int32_t before = p.body->frameCount();
    const float position = atEnd ? p.end - p.start : 0.0f;
    // A negative count is a failure. Zero means the duration added no frame, which counts as
    // success because there is nothing to retune.
    const int32_t added = insertFrames(p, position, duration, !atEnd, t, 0.0f);
    if (added == 0) {
        return true;
    }
    if (added < 0) {
        return false;
    }
    NoteRecord& own = list.notes[note];
    if (own.body == nullptr) {
        return true;
    }
    // Measured after the insertion, since that changes the partner's length and, at the front, the
    // place of its frames on the track.
    const NoteFrames pf = framesOf(p, t);
    const NoteFrames nf = framesOf(own, t);
    const float ratio = transferRatio();
    // The inserted frames lie from the old length onwards when added at the end, and at 0 up to
    // the added count when added in front. Only these are retuned; the partner's older frames keep
    // their pitch.
    const int32_t newFirst = atEnd ? before : 0;
    const int32_t newEnd = atEnd ? p.body->frameCount() : added;
    NoteBody* body = p.body;
    // Goes from the partner's frame to the track frame and on to the note's own frame, because the
    // two notes may be stretched differently. The pitch there times the ratio makes the new frames
    // pass the test in findHarmonicPartner.
    for (int32_t q = newFirst; q < newEnd; ++q) {
        const int32_t j = pf.start + static_cast<int32_t>(q * pf.stretch + 0.5f);
        const int32_t w = bodyFrameAt(nf, j);
        if (w < 0 || w >= own.body->frameCount() || single(body)) {
            continue;
        }
        const float f0 = ratio * fundamentalAt(own.body, w);
        body->pitchTrack[q] = f0;
        if (body->formantTrack != nullptr && own.body->formantTrack != nullptr) {
            body->formantTrack[q] = ratio * own.body->formantTrack[w];
        }
        for (int32_t m = 0; m < body->harmonicCount; ++m) {
            for (int32_t k = 0; k < layersOf(body, m); ++k) {
                freq(body, m, k, q) = idealFrequency(m, f0, body->inharmonicity);
            }
        }
    }
    return true;
}

bool fillPartnerGaps(int32_t note) {
    const int32_t t = currentTrack();
    if (t < 0) {
        return false;
    }
    std::vector<int32_t> partners(kMaxCoveringPartners);
    // False means that no neighbour follows the ratio, and the caller then places a new note. With
    // at least one follower the gaps are closed by extending notes that are already there.
    const int32_t count = findCoveringPartners(note, partners.data());
    if (count == 0) {
        return false;
    }
    partners.resize(static_cast<size_t>(count));
    NoteList& list = notesOf(t);
    std::stable_sort(partners.begin(), partners.end(), [&](int32_t a, int32_t b) {
        return list.notes[a].effectiveStart < list.notes[b].effectiveStart;
    });
    const float period = static_cast<float>(trackPeriod(t));
    const NoteRecord& own = list.notes[note];
    const float ownStart = own.effectiveStart;
    const float ownEnd = own.effectiveEnd;
    const float lead = list.notes[partners[0]].effectiveStart - ownStart;
    // Gaps shorter than a frame, less a millisecond for rounding, are left open since no whole
    // frame fits into them.
    if (lead > period - 0.001f) {
        (void)extendPartnerNote(partners[0], note, lead, false);
    }
    float latest = 0.0f;
    for (size_t i = 0; i < partners.size(); ++i) {
        // The furthest end so far, not this partner's end: if one partner lasts to 1.0 s, a
        // shorter one ending at 0.8 s leaves no gap before a start at 0.9 s.
        latest = std::max(latest, list.notes[partners[i]].effectiveEnd);
        // After the last partner the gap is measured to the end of the note itself.
        const float next = i + 1 < partners.size() ? list.notes[partners[i + 1]].effectiveStart : ownEnd;
        const float gap = next - latest;
        if (gap > period - 0.001f) {
            (void)extendPartnerNote(partners[i], note, gap, true);
            latest = std::max(latest, list.notes[partners[i]].effectiveEnd);
        }
    }
    return true;
}

// Turns a copy of a note into a silent partner: pitch, formant and layer frequencies are laid out
// for the new fundamental and amplitudes are cleared, so that moveHarmonicEnergy can fill them.
// Outside a forward transfer it succeeds without changing anything. It returns false when the body
// cannot be duplicated or resized.
bool repitchNoteByHarmonicRatio(NoteRecord& copy, NoteBody* body, bool frequenciesOnly, float framePeriod) {
    if (gTransferStep.transferState != 1 || unpitchedToolSelected()) {
        return true;
    }
    const float r = transferRatio();
    const float t = gTransferStep.transferAmount;
    const int32_t track = currentTrack();
    copy.frequency *= r;
    if (copy.frequency > 0.0f) {
        // 440 Hz is pitch 69, with twelve steps to the octave. A frequency of zero keeps the old
        // pitch because it has no logarithm.
        copy.pitch = static_cast<float>(12.0 * std::log2(copy.frequency / 440.0) + 69.0);
    }
    if (body == nullptr) {
        return true;
    }
    const float low = track >= 0 ? gTracks[track].lowFrequencyLimit : 0.0f;
    const float high = track >= 0 && gTracks[track].highFrequencyLimit > 0.0f ? gTracks[track].highFrequencyLimit
                                                                              : 1e9f;
    for (int32_t v = 0; v < body->valueCount(); ++v) {
        const float old = body->pitchTrack[v];
        const float now = std::min(std::max(old * r, low), high);
        body->pitchTrack[v] = now;
        if (body->formantTrack != nullptr && old > 0.0f) {
            // Scaled by the ratio the pitch really took, which is smaller than r where the track's
            // limits cut it off. Values within 0.01 Hz of the pitch are set equal to it.
            float second = body->formantTrack[v] * now / old;
            if (std::fabs(second - now) <= 0.01f) {
                second = now;
            }
            body->formantTrack[v] = second;
        }
    }
    if (frequenciesOnly) {
        return true;
    }
    // The new layout: an old multiple whose harmonic number is whole at the
    // new pitch lands on the new multiple of that number.
    const int32_t oldCount = body->harmonicCount;
    // Entry k names the old multiple that becomes new multiple k, or -1 for none.
    std::vector<int32_t> source(kMultiples, -1);
    int32_t newCount;
    if (t >= 0.0f) {
        // With t = 1, ten old multiples become five, and the new first takes the old second, since
        // (0 + 1) * 2 = 2. With t = 0.5 the new first would need harmonic 1.5 and gets nothing,
        // while the new second takes the old third.
        newCount = std::max(1, static_cast<int32_t>(std::lround(oldCount / (t + 1.0f))));
        for (int32_t k = 0; k < newCount; ++k) {
            const float number = (k + 1) * (t + 1.0f);
            const int32_t whole = static_cast<int32_t>(std::lround(number));
            if (std::fabs(number - whole) <= 0.01f && whole - 1 < oldCount) {
                source[static_cast<size_t>(k)] = whole - 1;
            }
        }
    } else {
        // Downwards the layout grows, capped at the number of multiples a body can hold. With t =
        // -1 the loop visits k = 1, 3, 5, so the old first lands on the new second and the old
        // second on the new fourth.
        newCount = std::min(kMultiples, static_cast<int32_t>(std::lround(oldCount * (1.0f - t))));
        for (float x = std::trunc(-t); x < newCount; x += 1.0f - t) {
            const int32_t k = static_cast<int32_t>(x);
            const float number = (k + 1) / (1.0f - t);
            const int32_t whole = static_cast<int32_t>(std::lround(number));
            if (k < newCount && std::fabs(number - whole) <= 0.01f && whole - 1 < oldCount && whole >= 1) {
                source[static_cast<size_t>(k)] = whole - 1;
            }
        }
    }
    uint8_t counts[kMultiples] = {};
    for (int32_t k = 0; k < newCount; ++k) {
        counts[k] = source[static_cast<size_t>(k)] >= 0
                        ? static_cast<uint8_t>(layersOf(body, source[static_cast<size_t>(k)]))
                        : 0;
    }
    NoteBody* kept = nullptr;
    // The resize below changes the layout in place, so the old phases and frequencies are read
    // from this duplicate. Its holder frees it on both ways out.
    if (!duplicateNoteBody(body, &kept, false, false, false, 255, nullptr, false, -1.0f, -1.0f, false)) {
        return false;
    }
    std::unique_ptr<NoteBody, void (*)(NoteBody*)> hold(kept, deleteNoteBody);
    if (!body->resize(-1, newCount, counts, framePeriod, -1)) {
        return false;
    }
    const int32_t n = body->frameCount();
    for (int32_t k = 0; k < newCount; ++k) {
        const int32_t from = source[static_cast<size_t>(k)];
        if (from < 0) {
            continue;
        }
        for (int32_t j = 0; j < layersOf(body, k) && j < layersOf(kept, from); ++j) {
            for (int32_t i = 0; i < n; ++i) {
                // Only the amplitude is dropped. Phases and frequencies are carried over so that
                // energy moved later can find a coherent layer here and need not add one.
                amp(body, k, j, i) = 0;
                phasePair(body, k, j, i) = phasePair(kept, from, j, i);
            }
            for (int32_t v = 0; v < body->valueCount(); ++v) {
                body->harmonics[k]->frequencies[static_cast<size_t>(j) * body->valueCount() + v] =
                    kept->harmonics[from]->frequencies[static_cast<size_t>(j) * kept->valueCount() + v];
            }
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// Moving energy
// ---------------------------------------------------------------------------

void moveHarmonicEnergy(int32_t note, float* fraction, float direction, bool measure) {
    // The fraction says how much has gone from the lower-pitched to the higher-pitched note. When
    // measuring it is only an output and no note is changed; otherwise it is the goal, where below
    // 0 means all down and above 1, with an upward direction, all up. A measured note without any
    // partner frame reports 1.
    if (measure) {
        *fraction = 1.0f;
    }
    const int32_t t = currentTrack();
    if (gTransferStep.transferState != 1 || unpitchedToolSelected() || t < 0) {
        return;
    }
    NoteList& list = notesOf(t);
    if (note < 0 || static_cast<uint32_t>(note) >= list.count || list.notes[note].body == nullptr) {
        return;
    }
    int32_t first = 0;
    int32_t last = 0;
    transferNeighbourRange(note, &first, &last);
    const NoteFrames nf = framesOf(list.notes[note], t);
    const float w = list.notes[note].body->framePeriod > 0.0f ? list.notes[note].body->framePeriod
                                                              : static_cast<float>(trackPeriod(t));
    const float amount = gTransferStep.transferAmount;
    // The ratio as a number of at least 1, whichever side the partner is on: amounts 1 and -1 both
    // give 2.
    const double N = amount >= 0.0f ? amount + 1.0 : 1.0 - amount;
    const float p = *fraction;
    // A goal outside 0 to 1 moves everything, so it needs neither the profiles nor the reference
    // pass that finds K.
    const bool profiles = measure || (p >= 0.0f && p <= 1.0f);
    std::vector<std::unique_ptr<MappingEntry>> mapping;
    std::vector<int32_t> recorded;
    double K = 0.0;

    // Pass 0 only finds K, the largest span between the two profiles over the note. Pass 1 needs
    // the finished K to measure or move, so the passes cannot be joined.
    for (int32_t pass = profiles ? 0 : 1; pass < 2; ++pass) {
        const bool reference = pass == 0;
        for (int32_t j = nf.start; j < nf.end; ++j) {
            NoteRecord& own = list.notes[note];
            const int32_t L = bodyFrameAt(nf, j);
            if (own.body == nullptr || L < 0 || L >= own.body->frameCount()) {
                continue;
            }
            int32_t partner = -1;
            int32_t partnerFrame = 0;
            NoteBody* partnerBody =
                findHarmonicPartner(note, j, L, nf.start, nf.end, first, last, &partner, &partnerFrame);
            if (partnerBody == nullptr) {
                continue;
            }
            // From here on the code speaks of the lower and upper note, which makes one piece of
            // code serve both signs of the amount.
            NoteBody* lower = amount >= 0.0f ? own.body : partnerBody;
            NoteBody* upper = amount >= 0.0f ? partnerBody : own.body;
            const int32_t lf = amount >= 0.0f ? L : partnerFrame;
            const int32_t uf = amount >= 0.0f ? partnerFrame : L;
            // Spectra.
            double A[kMultiples] = {};
            double Z[kMultiples] = {};
            for (int32_t k = 0; k < std::min<int32_t>(lower->harmonicCount, kMultiples); ++k) {
                A[k] = multipleSum(lower, k, lf);
                Z[k] = A[k];
            }
            const int32_t upperLimit =
                std::min(static_cast<int32_t>(48.0 / N + 0.5), static_cast<int32_t>(upper->harmonicCount));
            // Adds the upper note's multiples where they fall among the lower note's, so Z is the
            // spectrum of both together. With N = 1.5 the upper first falls on 1.5 and is passed
            // over, while its second lands on 3, index 2.
            for (int32_t q = 0; q < upperLimit; ++q) {
                const double number = (q + 1) * N;
                const int32_t m = static_cast<int32_t>(std::lround(number));
                if (std::fabs(number - m) <= 0.001 && m >= 1 && m <= kMultiples) {
                    Z[m - 1] += multipleSum(upper, q, uf);
                }
            }
            const int32_t b = std::max<int32_t>(
                lower->harmonicCount, std::min(48, static_cast<int32_t>(upper->harmonicCount * N + 0.5)));
            std::vector<int32_t> positions;
            // Indices of the lower note's multiples that coincide with one of the upper note's: 1,
            // 3, 5 for N = 2, and 2, 5, 8 for N = 1.5. Only these can exchange energy.
            for (double u = N - 1.0; u < b; u += N) {
                const int32_t whole = static_cast<int32_t>(std::lround(u));
                if (std::fabs(u - whole) <= 0.001 && whole >= 0 && whole < kMultiples) {
                    positions.push_back(whole);
                }
            }
            float D[kMultiples] = {};
            float E[kMultiples] = {};
            double o = 0.0;
            if (profiles) {
                float Y[kMultiples] = {};
                for (int32_t k = 0; k < kMultiples; ++k) {
                    // The profiles are formed on loudness, scaled so that 32767 maps to itself,
                    // and are taken back to amplitudes below before they are compared with A.
                    Y[k] = Z[k] > 0.0 ? static_cast<float>(32767.0 * std::pow(Z[k] / 32767.0, kLoudnessPower)) : 0.0f;
                }
                clipHarmonicPeaks(Y, D, b);
                fitHarmonicProfile(Y, E, fundamentalAt(lower, lf), b);
                for (int32_t k = 0; k < kMultiples; ++k) {
                    D[k] = D[k] > 0.0f ? static_cast<float>(32767.0 * std::pow(D[k] / 32767.0, kLoudnessInverse)) : 0.0f;
                    E[k] = E[k] > 0.0f ? static_cast<float>(32767.0 * std::pow(E[k] / 32767.0, kLoudnessInverse)) : 0.0f;
                }
                // The sum of E - D over the shared multiples is how much this frame's lower note
                // can give between fraction 0, near E, and fraction 1, near D.
                for (int32_t u : positions) {
                    o += E[u] - D[u];
                }
            }
            if (reference) {
                K = std::max(K, o);
                continue;
            }
            if (measure) {
                double X = 0.0;
                for (int32_t u : positions) {
                    if (u < lower->harmonicCount) {
                        // What the lower note still holds above D counts as not yet moved. If K is
                        // 2000 and 500 remains, the fraction is 1 - 500 / 2000 = 0.75. The
                        // smallest over the frames is reported.
                        X += std::max(0.0, A[u] - D[u]);
                    }
                }
                const double F = K > 0.0 ? std::clamp(1.0 - X / K, 0.0, 1.0) : 0.0;
                *fraction = static_cast<float>(std::min<double>(*fraction, F));
                continue;
            }
            if (o == 0.0 && p >= 0.0f && p <= 1.0f && K == 0.0) {
                continue;
            }
            for (int32_t u : positions) {
                double h;
                if (p < 0.0f || (K == 0.0 && o == 0.0 && direction < 0.0f)) {
                    // The lower note is to hold the combined level, so the whole of the upper
                    // note's share comes down.
                    h = Z[u];
                } else if (p > 1.0f || (K == 0.0 && o == 0.0 && direction >= 0.0f)) {
                    h = 0.0;
                } else if (o == 0.0) {
                    continue;   // nothing to measure the kept level by: the frame keeps its levels
                } else {
                    // The level the lower note should keep. With E = 3000, D = 1000, K = o and p =
                    // 0.25 it is 1000 + 2000 * 0.75 = 2500. In a frame whose span is half of K the
                    // same p gives 4000, which E caps at 3000: weaker frames start to give later.
                    h = std::min<double>(E[u], D[u] + (E[u] - D[u]) * K / o * (1.0 - p));
                }
                // Positive means that the lower note has too much and gives upwards; negative
                // means that it takes from the upper one.
                const double diff = A[u] - h;
                // A move never runs against the asked direction, so a step up cannot pull back
                // energy in frames that are already past the goal. Differences of up to half a
                // unit are ignored, as amplitudes are whole numbers.
                if ((direction > 0.0f && diff < 0.0) || (direction < 0.0f && diff > 0.0) ||
                    (diff >= -0.5 && diff <= 0.5)) {
                    continue;
                }
                // The same harmonic counted in the upper note: index 3 with N = 2 is (3 + 1) / 2 -
                // 1 = 1.
                const int32_t upperMultiple = static_cast<int32_t>((u + 1) / N - 1.0);
                NoteBody* from = diff > 0.0 ? lower : upper;
                NoteBody* to = diff > 0.0 ? upper : lower;
                const int32_t fromMultiple = diff > 0.0 ? u : upperMultiple;
                const int32_t toMultiple = diff > 0.0 ? upperMultiple : u;
                const int32_t fromFrame = diff > 0.0 ? lf : uf;
                const int32_t toFrame = diff > 0.0 ? uf : lf;
                // The destination may lack this multiple, so it is made on demand; if that fails,
                // the energy stays where it is.
                if (fromMultiple < 0 || toMultiple < 0 || layersOf(from, fromMultiple) == 0 ||
                    !to->ensureHarmonic(toMultiple, w)) {
                    continue;
                }
                const double total = multipleSum(from, fromMultiple, fromFrame);
                if (total <= 0.0) {
                    continue;
                }
                // Layers give in proportion to their size. For a difference of 600 out of 1000,
                // layers of 700 and 300 lose 420 and 180.
                const double share = std::fabs(diff) / total;
                MappingEntry* entry = nullptr;
                // The map outlives the frame, so a layer that needed a new place in this
                // destination goes on using it in later frames and does not add one per frame.
                for (auto& e : mapping) {
                    if (e->bodyId == to->bodyId) {
                        entry = e.get();
                    }
                }
                // Past the limit there is no entry, and layers are then matched by phase in each
                // frame.
                if (entry == nullptr && static_cast<int32_t>(mapping.size()) < kMappedBodies) {
                    mapping.push_back(std::make_unique<MappingEntry>());
                    entry = mapping.back().get();
                    entry->bodyId = to->bodyId;
                    std::memset(entry->map, 255, sizeof entry->map);
                }
                for (int32_t k = 0; k < layersOf(from, fromMultiple); ++k) {
                    const uint16_t a = amp(from, fromMultiple, k, fromFrame);
                    // The cap matters where the difference exceeds what the source holds:
                    // amplitudes are unsigned and must not fall below zero.
                    const int32_t moved = std::min<int32_t>(a, static_cast<int32_t>(a * share + 0.5));
                    if (moved == 0) {
                        continue;
                    }
                    int32_t target = entry != nullptr && k < 256 ? entry->map[fromMultiple][k] : 255;
                    // Without a recorded place the first existing layer that is coherent with the
                    // source is used. The recorded index is also refused when the destination no
                    // longer has that many layers.
                    if (target == 255 || target >= layersOf(to, toMultiple)) {
                        target = -1;
                        const uint32_t fp = phasePair(from, fromMultiple, k, fromFrame);
                        for (int32_t x = 0; x < layersOf(to, toMultiple) && target < 0; ++x) {
                            const uint32_t tp = phasePair(to, toMultiple, x, toFrame);
                            const bool low = phasesCoherent(freq(from, fromMultiple, k, fromFrame),
                                                            freq(to, toMultiple, x, toFrame), (fp & 0xFFFF) / 10000.0f,
                                                            (tp & 0xFFFF) / 10000.0f, a, amp(to, toMultiple, x, toFrame),
                                                            w != 0.0f ? w : 0.0);
                            const bool high = phasesCoherent(freq(from, fromMultiple, k, fromFrame),
                                                             freq(to, toMultiple, x, toFrame), (fp >> 16) / 10000.0f,
                                                             (tp >> 16) / 10000.0f, a, amp(to, toMultiple, x, toFrame),
                                                             w != 0.0f ? w : 0.0);
                            // A phase pair holds two phases of 16 bits, each scaled by 10,000.
                            // Both must agree, as a layer matching in only one would be the wrong
                            // one to add amplitude to.
                            if (low && high) {
                                target = x;
                            }
                        }
                        if (target < 0) {
                            const uint8_t added = to->addHarmonicLayer(toMultiple, w);
                            // 255 reports that no layer could be added. This layer then keeps its
                            // amplitude, so nothing is lost.
                            if (added == 255) {
                                continue;
                            }
                            target = added;
                            // Fills the new layer's whole length with ideal frequencies, because
                            // only the frames that receive energy are given the source's frequency
                            // afterwards.
                            for (int32_t i = 0; i < to->valueCount(); ++i) {
                                to->harmonics[toMultiple]->frequencies[static_cast<size_t>(target) * to->valueCount() + i] =
                                    idealFrequency(toMultiple, fundamentalAt(to, i), to->inharmonicity);
                            }
                            if (entry != nullptr && k < 256) {
                                entry->map[fromMultiple][k] = static_cast<uint8_t>(target);
                            }
                        }
                    }
                    uint16_t& destination = amp(to, toMultiple, target, toFrame);
                    // The louder of the two decides the frequency and phases of the merged layer,
                    // and the source wins a tie. The comparison must come before the amplitudes
                    // change.
                    if (a >= destination) {
                        freq(to, toMultiple, target, toFrame) = freq(from, fromMultiple, k, fromFrame);
                        phasePair(to, toMultiple, target, toFrame) = phasePair(from, fromMultiple, k, fromFrame);
                    }
                    amp(from, fromMultiple, k, fromFrame) = static_cast<uint16_t>(a - moved);
                    // The sum stops at 32767, so 30000 plus 5000 gives 32767.
                    destination = static_cast<uint16_t>(std::min<int32_t>(destination + moved, 32767));
                }
                // Partners are only noted here and tidied after the loops. Deleting one now would
                // shift the list indices that the loops still use.
                if (std::find(recorded.begin(), recorded.end(), partner) == recorded.end()) {
                    recorded.push_back(partner);
                }
            }
        }
    }
    if (measure) {
        return;
    }
    // Emptied partners: deleted when the move went back, else trimmed.
    int32_t self = note;
    for (size_t r = 0; r < recorded.size(); ++r) {
        NoteRecord& partner = list.notes[recorded[r]];
        if (partner.body == nullptr) {
            continue;
        }
        (void)partner.body->removeSilentLayers();
        bool empty = true;
        for (int32_t m = 0; m < partner.body->harmonicCount && empty; ++m) {
            empty = layersOf(partner.body, m) == 0;
        }
        // True when energy flowed from the partner back to the note: downwards with a higher
        // partner, or upwards with a lower one. An emptied partner has then served its purpose; in
        // the other cases the note stays and only its silent ends are trimmed.
        if (empty && (direction < 0.0f) != (amount < 0.0f)) {
            const int32_t gone = recorded[r];
            deleteNote(static_cast<uint32_t>(gone), t, -1, false, true);
            // Deleting shifts later indices down by one. With partners 4 and 7 and the note at 6,
            // removing 4 leaves them at 6 and 5.
            for (size_t later = r + 1; later < recorded.size(); ++later) {
                if (recorded[later] > gone) {
                    --recorded[later];
                }
            }
            if (self > gone) {
                --self;
            }
        } else {
            trimSilentEnds(partner, t);
        }
    }
    if (list.notes[self].body != nullptr) {
        (void)list.notes[self].body->removeSilentLayers();
    }
}

// ---------------------------------------------------------------------------
// Placing and stepping
// ---------------------------------------------------------------------------

void transferHarmonicsSelection(int32_t mode, bool saveUndo, NoteIndexSet* set) {
    // Places the partners and, unless the mode is 0, moves the energy and ends the transfer. Mode
    // 1 stops at the level D of moveHarmonicEnergy, while mode 2 moves everything.
    TransferStepState& s = gTransferStep;
    const int32_t t = currentTrack();
    NoteGroupNode* selection = gCurrentSelection;
    if (s.transferState != 1 || unpitchedToolSelected() || t < 0 || selection == nullptr ||
        selection->noteCount == 0) {
        return;
    }
    const auto finish = [&] {
        if (mode != 0) {
            s.transferAmount = 0.0f;
            s.transferState = 0;
            (void)snapshotSelectionForDrag(true, true, false, true, false, false);   // drops the snapshot only
        }
    };
    // Partners placed by an earlier step have already received their energy, so the transfer only
    // has to be closed.
    if (mode == 1 && s.transferPlaced != 0) {
        finish();
        return;
    }
    if (mode == 0) {
        s.transferPlaced = 1;
    }
    {
        // The undo point writes the Zel list: its lock comes before the data's.
        ZelListLock zelList;
        TrackDataLock lock;
        beginProgress(u"Transferring Harmonics");
        if (saveUndo) {
            saveTransferUndo(set);
        }
        setProgress(10, nullptr);
        float start = -1.0f;
        float end = -1.0f;
        (void)selectedTimeRange(&start, &end, false, nullptr);
        freeNoteArray(&s.partners);
        // Runs parallel to the captured notes: entry i is the list index of the note that copy i
        // came from. Both must lose the same entry when one is removed.
        std::vector<int32_t> sources(selection->noteCount + 1, -1);
        bool stopped = false;
        if (end > start && captureNotes(start, end - start, selection, &s.partners, true, sources.data())) {
            NoteList& list = notesOf(t);
            uint32_t i = 0;
            while (i < s.partners.count) {
                setProgress(20 + 20 * static_cast<int32_t>(i) / static_cast<int32_t>(s.partners.count), nullptr);
                if (escapeDown()) {
                    stopped = true;
                    break;
                }
                const int32_t source = sources[i];
                const bool valid = source >= 0 && static_cast<uint32_t>(source) < list.count;
                // A copy is needed only where no existing note can be the partner. The cover test
                // comes first because fillPartnerGaps changes notes, which a covered note does not
                // need.
                if (!valid || list.notes[source].body == nullptr || partnersCoverNote(source) ||
                    fillPartnerGaps(source)) {
                    (void)removeNoteArrayEntry(i, &s.partners);
                    sources.erase(sources.begin() + i);
                    // The next entry has moved to position i, so the index is not advanced.
                    continue;
                }
                NoteRecord& copy = s.partners.notes[i];
                const float period = list.notes[source].body->framePeriod > 0.0f
                                         ? list.notes[source].body->framePeriod
                                         : static_cast<float>(trackPeriod(t));
                if (!repitchNoteByHarmonicRatio(copy, copy.body, false, period)) {
                    endProgress();
                    resortAndDraw(t);
                    showMessageBox(0, u"There was a problem placing the note.");
                    return;
                }
                ++i;
            }
            // The copies have to be in the list before energy is moved, because
            // findHarmonicPartner looks for partners there.
            if (!stopped && s.partners.count > 0) {
                (void)insertNoteArray(start, true, 1.0, &s.partners, false);
            }
            setProgress(50, nullptr);
            if (!stopped && mode != 0) {
                // A negative amount puts the partner below the note, so a goal under 0 sends
                // everything down to it. For a positive amount, mode 1 leaves the note its D
                // level, and mode 2 goes beyond 1 and empties its shared multiples.
                const float target = s.transferAmount < 0.0f ? -kTransferOvershoot
                                                             : (mode == 1 ? 1.0f : 1.0f + kTransferOvershoot);
                for (uint32_t n = 0; n < selection->noteCount; ++n) {
                    setProgress(50 + 50 * static_cast<int32_t>(n) / static_cast<int32_t>(selection->noteCount), nullptr);
                    // Escape stops before the next note; energy already moved stays moved and is
                    // covered by the undo point.
                    if (escapeDown()) {
                        break;
                    }
                    const int32_t index = static_cast<int32_t>(selection->noteIndices[n]);
                    if (static_cast<uint32_t>(index) < notesOf(t).count && takesPart(notesOf(t).notes[index], t)) {
                        float fraction = target;
                        moveHarmonicEnergy(index, &fraction, s.transferAmount, false);
                    }
                }
            }
        }
        freeNoteArray(&s.partners);
        endProgress();
        resortAndDraw(t);
    }
    // A step passes false here, because it marks the change and starts playback itself once it is
    // done.
    if (saveUndo) {
        markModified();
        s.transferPreviewArmed = 0;
        playSelection();
    }
    finish();
}

// Changes the transferred fraction of the selected notes by a signed step. It can be repeated,
// since each call first measures where a note stands and does not rely on a stored position.
void stepHarmonicTransfer(float step) {
    TransferStepState& s = gTransferStep;
    const int32_t t = currentTrack();
    NoteGroupNode* selection = gCurrentSelection;
    if (s.transferState != 1 || unpitchedToolSelected() || t < 0 || selection == nullptr) {
        return;
    }
    {
        // transferHarmonicsSelection takes both locks again below, so they must allow a second
        // acquisition by the same thread.
        ZelListLock zelList;
        TrackDataLock lock;
        // Saved before the partners are placed, so that undo removes those too.
        saveTransferUndo(nullptr);
        // Partners are placed on the first step after a change of direction or amount, not on each
        // step.
        if (s.lastStepAmount == 0.0f) {
            transferHarmonicsSelection(0, false, nullptr);
        }
        s.lastStepAmount = step;
        for (uint32_t n = 0; n < selection->noteCount; ++n) {
            const int32_t index = static_cast<int32_t>(selection->noteIndices[n]);
            if (static_cast<uint32_t>(index) >= notesOf(t).count || !takesPart(notesOf(t).notes[index], t)) {
                continue;
            }
            const float direction = step > 0.0f ? 1.0f : -1.0f;
            float reached = 0.0f;
            moveHarmonicEnergy(index, &reached, direction, true);
            if ((step > 0.0f && reached > 1.001f) || (step < 0.0f && reached < -0.001f)) {
                continue;
            }
            // From 0.5 a quarter step aims at 0.75. The clamp also makes the commands for
            // everything work: a step of 1 plus the overshoot reaches the upper limit from any
            // measured fraction, and its negative reaches the lower one.
            float goal = std::clamp(reached + step, -kTransferOvershoot, 1.0f + kTransferOvershoot);
            moveHarmonicEnergy(index, &goal, direction, false);
        }
        // Sorting can change the place of notes in the list, so the source note further down is
        // looked up again through the selection's index.
        resortAndDraw(t);
    }
    markModified();
    if (transferModeActive()) {
        // With more than one note selected the pointer stays null and no single source note is
        // set.
        NoteRecord* single = nullptr;
        if (selection->noteCount == 1 && selection->noteIndices[0] < notesOf(t).count) {
            single = &notesOf(t).notes[selection->noteIndices[0]];
        }
        setTransferSourceNote(single, 1);
    }
    s.transferPreviewArmed = 0;
    playSelection();
}

// ---------------------------------------------------------------------------
// Commands
// ---------------------------------------------------------------------------

bool runHarmonicTransferCommand(int32_t code) {
    // The commands' keys read plainly: choose a direction, step the energy by
    // a quarter, move all of it, to or from the unpitched sound (while a
    // backward transfer is pending) or to or from the new partner notes,
    // hand everything on, finish.
    constexpr float kQuarter = 0.25f;
    // Lies past the end of the 0 to 1 scale, where moveHarmonicEnergy moves everything and does
    // not stop at the profile level.
    constexpr float kAll = 1.0f + kTransferOvershoot;
    const bool backward = transferBackwardPending();
    switch (code) {
        case 600: chooseTransferDirection(1); stepTransferAmount(1); return true;    // choose higher
        case 601: chooseTransferDirection(1); stepTransferAmount(-1); return true;   // choose lower
        case 602: chooseTransferDirection(1); return true;                           // same pitch
        case 603: chooseTransferDirection(-1); return true;                          // percussion
        case 604: stepHarmonicTransfer(kQuarter); return true;                       // higher
        case 605: stepHarmonicTransfer(-kQuarter); return true;                      // lower
        case 606: stepHarmonicTransfer(kAll); return true;                           // all higher
        case 607: stepHarmonicTransfer(-kAll); return true;                          // all lower
        // To percussion: the last layer of each harmonic, or all of them; from
        // percussion: one new layer per harmonic estimated out of the span.
        // Without a backward transfer: from or to the new notes, by a quarter
        // or all of it.
        case 608: backward ? (void)transferSelectionToUnpitched(1, nullptr) : stepHarmonicTransfer(-kQuarter); return true;
        case 609: backward ? (void)transferSelectionToUnpitched(-1, nullptr) : stepHarmonicTransfer(kQuarter); return true;
        case 610: backward ? (void)transferSelectionToUnpitched(255, nullptr) : stepHarmonicTransfer(-kAll); return true;
        case 611: backward ? (void)transferSelectionToUnpitched(-1, nullptr) : stepHarmonicTransfer(kAll); return true;
        case 612:   // all, before the selection is deleted
            // transferTotal is non-zero only for a pending forward transfer with an amount, so
            // otherwise the command is accepted without an edit. Mode 2 also ends the transfer.
            if (transferTotal() != 0.0f) {
                transferHarmonicsSelection(2, true, nullptr);
            }
            return true;
        case 613: resetTransfer(false); return true;   // finish, keeping the result
        default: return false;
    }
}

// Lets document and drag code reach the transfer through hooks. They have to be set before a
// rebuild or undo should take a pending transfer into account.
void installHarmonicTransferHooks() {
    gDocumentEditingHooks.resetTransfer = resetTransfer;
    gNoteEffectHooks.transferTotal = transferTotal;
    // The rebuild passes its purpose as the skip flag: the preview is not attenuated.
    gNoteEffectHooks.applyPendingTransfer = [](NoteBody* body) { attenuateTransferPreview(body, kRebuildTransfer); };
    gPointerDragHooks.transferPending = [] { return transferForwardPending() || transferBackwardPending(); };
}

// Returns the state to its initial values without undoing an edit or dropping the drag snapshot.
// The partner array is freed before it is overwritten, as its storage would otherwise be lost. The
// hooks are cleared too and must be set again before marking, redrawing or playback can go through
// them.
void resetHarmonicTransfer() {
    freeNoteArray(&gTransferStep.partners);
    gTransferStep.transferState = 0;
    gTransferStep.transferAmount = 0.0f;
    gTransferStep.transferUndoSaved = 0;
    gTransferStep.transferPlaced = 0;
    gTransferStep.transferPreviewArmed = 0;
    gTransferStep.partners = NoteArray{};
    gTransferStep.lastStepAmount = 0.0f;
    gHarmonicTransferHooks = HarmonicTransferHooks{};
}
