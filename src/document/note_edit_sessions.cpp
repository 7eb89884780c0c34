// Script edit sessions, the read-outs scripts see, reversing a note's frames
// and tidying a note after script changes.
// Layer k's frame j lies at k x n + j in every array of a harmonic.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "document/document_internal.h"
#include "document/frame_edits.h"
#include "document/edit_hooks.h"
#include "document/note_body.h"
#include "document/note_edit_sessions.h"
#include "document/note_phases.h"
#include "document/track_store.h"
#include "document/zel_list.h"

// Lets scripts edit a note's body while reading from a copy, and holds the body operations they
// use: weighted read-outs, clearing and reversing frames, and tidying afterwards. One session
// exists at a time, in this global: starting it copies the body twice, pausing makes reads go back
// to the live body, and ending it marks the zel or cut as script-edited and frees both copies. The
// read-outs take their body from noteEditSource, bound it with readRange and gather values through
// forSelectedLayers. Tidying merges added layers, drops the silent ones, then resizes the body,
// and refuses the body a session still holds.
NoteEditSession gNoteEditSession{};

namespace {

// Panning limits, full left and right.
constexpr int32_t kFullPan = 32767;
// Amplitude ceiling of a merged layer.
constexpr float kMaxAmplitude = 65535.0f;
// Each 16-bit half of a phase pair divided by this gives the phase: a stored 15000 reads as 1.5.
constexpr double kPhaseScale = 10000.0;

// The reset also closes the session, since sessionOpen looks at readCopy alone, and clears the
// paused flag, the zel id and the touched range. editedBody is not deleted: it belongs to the
// note.
void releaseCopies() {
    deleteNoteBody(gNoteEditSession.readCopy);
    deleteNoteBody(gNoteEditSession.layoutCopy);
    gNoteEditSession = NoteEditSession{};
}

bool sessionOpen() { return gNoteEditSession.readCopy != nullptr; }

// Null for an invalid track or an index outside the list. The result points into the track's own
// list, so writes through it change the note itself.
NoteRecord* noteOf(int32_t track, int32_t note) {
    const int32_t t = validTrack(track);
    if (t < 0 || note < 0 || static_cast<uint32_t>(note) >= gTracks[t].noteLists[0].count) {
        return nullptr;
    }
    return &gTracks[t].noteLists[0].notes[note];
}

// A negative cut from findZelById means the id names the row itself, otherwise one of its cuts;
// each has its own archive files. An unknown id counts as no undo point.
bool undoPointInProgress(int32_t zelId) {
    int32_t row = -1;
    int32_t cut = -1;
    findZelById(zelId, &row, &cut);
    if (row < 0) {
        return false;
    }
    const NoteArchiveFiles& files =
        cut < 0 ? gZelList[row].archiveFiles : gZelList[row].cuts[cut].archiveFiles;
    return files.archive != nullptr;
}

// The caller owns the result and frees it with deleteNoteBody; null when the duplication fails.
NoteBody* copyOf(const NoteBody* body) {
    NoteBody* copy = nullptr;
    if (!duplicateNoteBody(body, &copy, false, false, false, 0, nullptr, false, -1.0f, -1.0f,
                           false)) {
        return nullptr;
    }
    return copy;
}

// The inclusive range of a read-out in the body's frames; false when empty.
bool readRange(const NoteBody* body, int32_t first, int32_t last, int32_t* from, int32_t* to) {
    const int32_t n = body->frameCount();
    if (n <= 0) {
        return false;
    }
    int32_t a = first < 0 ? 0 : first;
    // A missing last means just the frame first when first was given, else the rest of the body.
    // With 10 frames, (4, -1) reads 4..4 and (-1, -1) reads 0..9.
    int32_t b = last < 0 ? (first >= 0 ? first : n - 1) : last;
    // Ranges past the end fall on the last frame instead of being empty: (12, 20) in 10 frames
    // reads 9..9. Only a reversed range such as (8, 3) fails below.
    a = std::clamp(a, 0, n - 1);
    b = std::clamp(b, 0, n - 1);
    *from = a;
    *to = b;
    return a <= b;
}

bool selected(const uint8_t* mask, int32_t harmonic) {
    return mask == nullptr || mask[harmonic] != 0;
}

// Calls visit(amplitude, frequency, panning) for each selected layer at frame i.
template <typename Visit>
void forSelectedLayers(const NoteBody* body, int32_t i, const uint8_t* mask, int32_t layer,
                       Visit visit) {
    const int32_t n = body->frameCount();
    // A single-value body stores one frequency per layer, found at k, while its amplitudes and
    // pannings still have one entry per frame.
    const bool single = body->isSingleValue();
    for (int32_t h = 0; h < body->harmonicCount; ++h) {
        const HarmonicArrays* arrays = body->harmonics[h];
        if (arrays == nullptr || !selected(mask, h)) {
            continue;
        }
        const int32_t count = body->layerCounts[h];
        const int32_t from = layer < 0 ? 0 : layer;
        // A layer the harmonic does not have leaves from at or above to, so that harmonic is
        // passed over.
        const int32_t to = layer < 0 ? count : std::min(layer + 1, count);
        for (int32_t k = from; k < to; ++k) {
            const int64_t at = static_cast<int64_t>(k) * n + i;
            const float frequency =
                arrays->frequencies == nullptr ? 0.0f
                                               : arrays->frequencies[single ? k : at];
            visit(static_cast<float>(arrays->amplitudes[at]), frequency,
                  arrays->pannings != nullptr ? arrays->pannings[at] : 0);
        }
    }
}

// Reads kMaxHarmonics entries, so the mask must be that long even for a body with fewer harmonics.
// The index in only is meaningful just when the count is 1; with more it is the last one selected.
int32_t selectedHarmonicCount(const uint8_t* mask, int32_t* only) {
    int32_t count = 0;
    for (int32_t h = 0; h < kMaxHarmonics; ++h) {
        if (mask[h] != 0) {
            *only = h;
            ++count;
        }
    }
    return count;
}

// Swaps frames a and b of a row.
template <typename T>
void swapFrames(T* row, int64_t a, int64_t b) {
    // Optional arrays such as the formant track or the pannings may be absent; then there is
    // nothing to swap.
    if (row != nullptr) {
        std::swap(row[a], row[b]);
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Sessions
// ---------------------------------------------------------------------------

bool startNoteEdits(int32_t note, int32_t track) {
    if (resolveTrack(track) < 0) {
        return false;
    }
    // Resuming keeps the copies and the touched range as they were at the pause. The note passed
    // in is not looked at on this path.
    if (sessionOpen() && gNoteEditSession.paused != 0) {
        gNoteEditSession.paused = 0;
        return true;
    }
    const int32_t t = resolveTrack(track);
    NoteRecord* record = noteOf(t, note);
    if (record == nullptr || record->body == nullptr) {
        return false;
    }
    // The checks above come first so that a bad note leaves an open session alone. From here the
    // previous session is gone, even if copying fails below.
    releaseCopies();
    NoteBody* readCopy = copyOf(record->body);
    NoteBody* layoutCopy = readCopy != nullptr ? copyOf(record->body) : nullptr;
    // The second copy is tried only after the first succeeded, so this one test covers both
    // failures and a session never opens with only one copy.
    if (layoutCopy == nullptr) {
        deleteNoteBody(readCopy);
        return false;
    }
    gNoteEditSession.editedBody = record->body;
    gNoteEditSession.readCopy = readCopy;
    gNoteEditSession.layoutCopy = layoutCopy;
    gNoteEditSession.sessionZelId = zelIdOfTrack(t);
    // An archive already open for this zel counts as the undo point of the session.
    gNoteEditSession.undoPointTaken = undoPointInProgress(gNoteEditSession.sessionZelId) ? 1 : 0;
    gNoteEditSession.refreshPending = 1;
    gNoteEditSession.paused = 0;
    gNoteEditSession.firstTouchedFrame = kNoTouchedFrame;
    gNoteEditSession.lastTouchedFrame = 0;
    return true;
}

bool pauseNoteEdits(int32_t note, int32_t track) {
    const NoteRecord* record = track >= 0 ? noteOf(track, note) : nullptr;
    // The note is matched by body id, not by index, so it is still recognised after its place in
    // the list changed. This relies on the copy carrying the id of its source.
    if (!sessionOpen() || record == nullptr || record->body == nullptr ||
        record->body->bodyId != gNoteEditSession.readCopy->bodyId) {
        return false;
    }
    gNoteEditSession.paused = 1;
    return true;
}

bool endNoteEdits(int32_t note, int32_t track) {
    if (!sessionOpen()) {
        return false;
    }
    // With both arguments given, the session ends only if it belongs to that note. A negative note
    // or track ends whatever session is open.
    if (note >= 0 && track >= 0) {
        const NoteRecord* record = noteOf(track, note);
        if (record == nullptr || record->body == nullptr ||
            record->body->bodyId != gNoteEditSession.readCopy->bodyId) {
            return false;
        }
    }
    // The mark has to be set before releaseCopies, which resets sessionZelId. If the zel no longer
    // exists the session still ends, just without a mark.
    int32_t row = -1;
    int32_t cut = -1;
    findZelById(gNoteEditSession.sessionZelId, &row, &cut);
    if (row >= 0) {
        if (cut < 0) {
            gZelList[row].flags |= kZelFlagScriptEdited;
        } else {
            gZelList[row].cuts[cut].flags |= kCutFlagScriptEdited;
        }
    }
    releaseCopies();
    return true;
}

// A paused session still reports its id, so tidyScriptEditedNote leaves its body alone as well.
int32_t editSessionBodyId() {
    return sessionOpen() && gNoteEditSession.editedBody != nullptr
               ? gNoteEditSession.readCopy->bodyId
               : -1;
}

const NoteBody* noteEditSource(const NoteRecord& note) {
    const NoteBody* copy = gNoteEditSession.readCopy;
    const NoteBody* own = note.body;
    // The copy stands in only while its frame limits equal the note's; otherwise a frame number
    // would mean different frames in the two. The session owns the copy, so the result must not be
    // kept past its end.
    if (copy != nullptr && gNoteEditSession.paused == 0 && own != nullptr &&
        copy->bodyId == own->bodyId && copy->firstFrame == own->firstFrame &&
        copy->endFrame == own->endFrame) {
        return copy;
    }
    return own;
}

// Unlike endNoteEdits this checks no note and leaves the zel's script-edited flag untouched.
void resetNoteEditSession() { releaseCopies(); }

// ---------------------------------------------------------------------------
// Read-outs
// ---------------------------------------------------------------------------

float noteWeightedFrequency(const NoteRecord& note, bool useFormant, int32_t first, int32_t last,
                            const uint8_t* mask, int32_t layer, bool useSession) {
    const NoteBody* body = useSession ? noteEditSource(note) : note.body;
    int32_t from = 0;
    int32_t to = -1;
    // A layer number has meaning only within chosen harmonics, so a layer without a mask gives 0,
    // as an empty range does.
    if (body == nullptr || (layer >= 0 && mask == nullptr) || !readRange(body, first, last, &from, &to)) {
        return 0.0f;
    }
    const bool single = body->isSingleValue();
    // There is just one pitch value to read, so one pass over frame 0 is enough.
    if (single) {
        to = from = 0;
    }
    int32_t only = -1;
    // With exactly one harmonic selected, the frequencies of its own layers are averaged and
    // useFormant has no effect. Otherwise the mean runs over the pitch or formant track.
    const bool oneHarmonic = mask != nullptr && selectedHarmonicCount(mask, &only) == 1;
    double sum = 0.0;
    double weights = 0.0;
    for (int32_t i = from; i <= to; ++i) {
        if (oneHarmonic) {
            uint8_t one[kMaxHarmonics] = {};
            one[only] = 1;
            forSelectedLayers(body, i, one, layer, [&](float amplitude, float frequency, int16_t) {
                if (frequency != 0.0f) {
                    // The floor keeps silent layers in the mean, so a fully silent stretch still
                    // gives a frequency instead of 0. Weighting example: 100 at amplitude 3 and
                    // 200 at amplitude 1 give 500 / 4 = 125.
                    const double w = std::max(0.001f, amplitude);
                    sum += frequency * w;
                    weights += w;
                }
            });
            continue;
        }
        const float* track = useFormant && body->formantTrack != nullptr ? body->formantTrack
                                                                          : body->pitchTrack;
        const float f = track[single ? 0 : i];
        // A zero in the track counts as no value: it adds neither to the sum nor to the weights,
        // so it does not pull the mean down.
        if (f == 0.0f) {
            continue;
        }
        double w = 1.0;
        if (!single) {
            float total = 0.0f;
            // The frame's weight is the amplitude of the selected harmonics over all their layers;
            // the layer argument is not applied here.
            forSelectedLayers(body, i, mask, -1,
                              [&](float amplitude, float, int16_t) { total += amplitude; });
            w = std::max(0.001f, total);
        }
        sum += f * w;
        weights += w;
    }
    return weights > 0.0 ? static_cast<float>(sum / weights) : 0.0f;
}

double noteVolumeOverRange(const NoteRecord& note, int32_t first, int32_t last,
                           const uint8_t* mask, int32_t layer, bool useSession) {
    const NoteBody* body = useSession ? noteEditSource(note) : note.body;
    int32_t from = 0;
    int32_t to = -1;
    if (body == nullptr || (layer >= 0 && mask == nullptr) || !readRange(body, first, last, &from, &to)) {
        return 0.0;
    }
    double sum = 0.0;
    for (int32_t i = from; i <= to; ++i) {
        forSelectedLayers(body, i, mask, layer,
                          [&](float amplitude, float, int16_t) { sum += amplitude; });
    }
    // Amplitudes add up across layers but are averaged across frames: 10 + 20 in one frame and 30
    // in the next give 30. The divisor is at least 1 because readRange accepted the range.
    return sum / (to - from + 1);
}

int32_t bodyPanningOverRange(const NoteBody* body, int32_t first, int32_t last,
                             const uint8_t* mask, int32_t layer) {
    int32_t from = 0;
    int32_t to = -1;
    if (body == nullptr || (layer >= 0 && mask == nullptr) || !readRange(body, first, last, &from, &to)) {
        return 0;
    }
    double sum = 0.0;
    double weights = 0.0;
    for (int32_t i = from; i <= to; ++i) {
        forSelectedLayers(body, i, mask, layer, [&](float amplitude, float, int16_t pan) {
            // Silent layers weigh 1, so a silent range still has a panning. Pan 1000 at amplitude
            // 3 and -1000 at amplitude 1 give 2000 / 4 = 500.
            const double w = std::max(1.0f, amplitude);
            sum += pan * w;
            weights += w;
        });
    }
    if (weights == 0.0) {
        return 0;
    }
    // A 16-bit panning can hold -32768, one past full left, so both ends are limited to keep the
    // result symmetric.
    const double value = std::min(sum / weights, static_cast<double>(kFullPan));
    return value <= -kFullPan ? -kFullPan : static_cast<int32_t>(std::lround(value));
}

int32_t notePanningOverRange(const NoteRecord& note, int32_t first, int32_t last,
                             const uint8_t* mask, int32_t layer, bool useSession) {
    return bodyPanningOverRange(useSession ? noteEditSource(note) : note.body, first, last, mask,
                                layer);
}

// ---------------------------------------------------------------------------
// Harmonic setters and reversal
// ---------------------------------------------------------------------------

bool allHarmonicsSelected(const NoteRecord& note, const uint8_t* mask, int32_t track) {
    if (resolveTrack(track) < 0 || note.body == nullptr) {
        return false;
    }
    // No mask means every harmonic, as in selected. A mask is checked only up to the body's
    // harmonic count; entries beyond it do not matter.
    if (mask == nullptr) {
        return true;
    }
    for (int32_t h = 0; h < note.body->harmonicCount; ++h) {
        if (mask[h] == 0) {
            return false;
        }
    }
    return true;
}

void clearHarmonicFrames(NoteRecord& note, int32_t first, int32_t count, const uint8_t* mask,
                         int32_t track) {
    NoteBody* body = note.body;
    if (resolveTrack(track) < 0 || body == nullptr) {
        return;
    }
    const int32_t n = body->frameCount();
    const int32_t from = std::clamp(first, 0, n);
    // The end is counted from the unclamped first, so a start before the body shortens the range:
    // first -2 and count 5 clear frames 0 to 2. A negative count clears nothing.
    const int32_t to = std::clamp(first + std::max(count, 0), from, n);
    for (int32_t h = 0; h < body->harmonicCount; ++h) {
        HarmonicArrays* arrays = body->harmonics[h];
        if (arrays == nullptr || !selected(mask, h)) {
            continue;
        }
        for (int32_t k = 0; k < body->layerCounts[h]; ++k) {
            // Only the amplitudes go to zero; frequencies, phases and pannings of the cleared
            // frames stay.
            std::fill(arrays->amplitudes + static_cast<int64_t>(k) * n + from,
                      arrays->amplitudes + static_cast<int64_t>(k) * n + to, uint16_t{0});
        }
    }
}

void reverseNoteFrames(uint32_t note, int32_t first, int32_t count, const uint8_t* mask,
                       int32_t track, bool alignFlag) {
    const int32_t t = resolveTrack(track);
    NoteRecord* record = t >= 0 ? noteOf(t, static_cast<int32_t>(note)) : nullptr;
    if (record == nullptr || record->body == nullptr) {
        return;
    }
    NoteBody* body = record->body;
    const int32_t n = body->frameCount();
    const int32_t s = std::clamp(first < 0 ? 0 : first, 0, n);
    // A negative count reaches to the end of the body, and a longer one is cut there, so the
    // mirrored index j stays inside the frames.
    const int32_t q = std::clamp(count < 0 ? n - s : count, 0, n - s);
    // Has to be taken before the swaps: alignNotePhases gets the frames in their old order from
    // it.
    NoteBody* kept = copyOf(body);
    const bool single = body->isSingleValue();
    for (int32_t i = s; i < s + q / 2; ++i) {
        // Mirrors within the range: for s = 2 and q = 5, frame 2 swaps with 6 and 3 with 5, while
        // 4 stays. The loop stops halfway, since going on would swap everything back.
        const int32_t j = 2 * s + q - 1 - i;
        if (!single) {
            // The tracks belong to the whole note, so they are reversed even when the mask selects
            // only some harmonics.
            swapFrames(body->pitchTrack, i, j);
            swapFrames(body->formantTrack, i, j);
        }
        for (int32_t h = 0; h < body->harmonicCount; ++h) {
            HarmonicArrays* arrays = body->harmonics[h];
            if (arrays == nullptr || !selected(mask, h)) {
                continue;
            }
            for (int32_t k = 0; k < body->layerCounts[h]; ++k) {
                const int64_t row = static_cast<int64_t>(k) * n;
                swapFrames(arrays->amplitudes, row + i, row + j);
                swapFrames(arrays->pannings, row + i, row + j);
                // A single-value body has one frequency per layer and nothing to swap there; its
                // phase pairs move with the frames instead. In other bodies the phase pairs keep
                // their places until alignNotePhases runs.
                if (!single) {
                    swapFrames(arrays->frequencies, row + i, row + j);
                } else {
                    swapFrames(arrays->phasePairs, row + i, row + j);
                }
            }
        }
    }
    record->frequency = body->meanFrequency(1, -1, -1, false, t);
    if (record->frequency > 0.0f) {
        // Twelve steps per octave, with 440 at 69: 440 x 32 / 440 = 32 is five octaves, 60 + 9 =
        // 69. Without a positive mean frequency the old pitch stays, as the logarithm has no value
        // there.
        record->pitch = static_cast<float>(12.0 * std::log10(record->frequency * 32.0 / 440.0) /
                                               std::log10(2.0) +
                                           9.0);
    }
    alignNotePhases(note, false, kept, alignFlag, t, false, nullptr, -1);
    deleteNoteBody(kept);
}

// ---------------------------------------------------------------------------
// Tidying after script changes
// ---------------------------------------------------------------------------

bool tidyScriptEditedNote(NoteBody* body, uint8_t kinds, bool merge,
                          const RememberedLayout* record, int32_t note, int32_t track) {
    // The result tells whether the body was resized. A merge alone changes amplitudes and phases
    // and still returns false.
    if (body == nullptr || record == nullptr || body->bodyId == editSessionBodyId()) {
        return false;
    }
    const int32_t n = body->frameCount();
    NoteRecord* owner = noteOf(track, note);
    const double period = owner != nullptr ? owner->framePeriod(track)
                          : resolveTrack(track) >= 0 ? gTracks[resolveTrack(track)].framePeriod
                                                     : 0.0;
    const bool single = body->isSingleValue();
    if (merge && n > 0) {
        for (int32_t h = 0; h < body->harmonicCount; ++h) {
            HarmonicArrays* arrays = body->harmonics[h];
            const int32_t layers = body->layerCounts[h];
            if (arrays == nullptr || layers < 2 || arrays->phasePairs == nullptr) {
                continue;
            }
            for (int32_t i = 0; i < n; ++i) {
                for (int32_t k = 0; k < layers; ++k) {
                    // Only layers beyond the remembered count are folded away, into any layer
                    // below them. With 2 remembered of 4, layers 0 and 1 can take 2 and 3, and
                    // layer 2 can take 3.
                    for (int32_t l = std::max(k + 1, static_cast<int32_t>(record->layerCounts[h]));
                         l < layers; ++l) {
                        const int64_t a = static_cast<int64_t>(k) * n + i;
                        const int64_t b = static_cast<int64_t>(l) * n + i;
                        const float ak = arrays->amplitudes[a];
                        const float al = arrays->amplitudes[b];
                        float* fk = arrays->frequencies + (single ? k : a);
                        float* fl = arrays->frequencies + (single ? l : b);
                        // Amplitudes are whole numbers, so this means both are silent; it also
                        // keeps the division for w from having a zero divisor.
                        if (ak + al < 1.0f) {
                            continue;
                        }
                        const uint32_t pk = arrays->phasePairs[a];
                        const uint32_t pl = arrays->phasePairs[b];
                        const auto phase = [](uint32_t pair, int32_t half) {
                            return static_cast<float>((half == 0 ? pair & 0xFFFFu : pair >> 16) /
                                                      kPhaseScale);
                        };
                        // Both phases of the pair must fit, since the two halves are mixed
                        // separately below.
                        if (!phasesCoherent(*fk, *fl, phase(pk, 0), phase(pl, 0), ak, al, period) ||
                            !phasesCoherent(*fk, *fl, phase(pk, 1), phase(pl, 1), ak, al, period)) {
                            continue;
                        }
                        // Layer k's share of the sum: amplitudes 300 and 100 give w = 0.75, a
                        // merged amplitude of 400 and, where frequencies are per frame, a quarter
                        // of the way from fk to fl.
                        const float w = ak / (ak + al);
                        arrays->amplitudes[a] =
                            static_cast<uint16_t>(std::min(ak + al, kMaxAmplitude));
                        // Silencing the source keeps the sound from counting twice. A layer
                        // emptied this way in every frame can be dropped by the layer step below.
                        arrays->amplitudes[b] = 0;
                        arrays->phasePairs[a] =
                            packPhasePair(mixPhases(phase(pk, 0), phase(pl, 0), w),
                                          mixPhases(phase(pk, 1), phase(pl, 1), w));
                        // In a single-value body this frequency serves all frames of the layer, so
                        // a merge in one frame must not shift it.
                        if (!single) {
                            *fk = (1.0f - w) * *fl + w * *fk;
                        }
                    }
                }
            }
        }
    }
    // New layer counts: silent layers added by the script go.
    uint8_t counts[kMaxHarmonics];
    // The new counts are kept apart because body->layerCounts must go on describing the arrays as
    // they lie until resize.
    std::memcpy(counts, body->layerCounts, sizeof(counts));
    bool layersRemoved = false;
    if ((kinds & kRememberedLayerCounts) != 0) {
        for (int32_t h = 0; h < body->harmonicCount; ++h) {
            HarmonicArrays* arrays = body->harmonics[h];
            if (arrays == nullptr) {
                continue;
            }
            // Remembered layers stay even when silent. With 2 remembered of 5 and only layer 3
            // sounding among the added ones, kept becomes 3 and layer 3 moves to place 2.
            int32_t kept = record->layerCounts[h];
            for (int32_t k = record->layerCounts[h]; k < body->layerCounts[h]; ++k) {
                const uint16_t* row = arrays->amplitudes + static_cast<int64_t>(k) * n;
                if (std::any_of(row, row + n, [](uint16_t a) { return a != 0; })) {
                    ++kept;
                }
            }
            if (kept < body->layerCounts[h]) {
                // Silent layers drop out; the sounding ones move down.
                int32_t to = record->layerCounts[h];
                for (int32_t k = record->layerCounts[h]; k < body->layerCounts[h]; ++k) {
                    const int64_t from = static_cast<int64_t>(k) * n;
                    const uint16_t* row = arrays->amplitudes + from;
                    if (!std::any_of(row, row + n, [](uint16_t a) { return a != 0; })) {
                        continue;
                    }
                    // Places fill in ascending order and to never passes k, so no row is
                    // overwritten before it has been moved.
                    if (to != k) {
                        const int64_t at = static_cast<int64_t>(to) * n;
                        std::memmove(arrays->amplitudes + at, arrays->amplitudes + from, n * sizeof(uint16_t));
                        if (arrays->phasePairs != nullptr) {
                            std::memmove(arrays->phasePairs + at, arrays->phasePairs + from, n * sizeof(uint32_t));
                        }
                        if (arrays->pannings != nullptr) {
                            std::memmove(arrays->pannings + at, arrays->pannings + from, n * sizeof(int16_t));
                        }
                        if (arrays->frequencies != nullptr) {
                            // Frequencies have a stride of their own: one value per layer in a
                            // single-value body, n otherwise.
                            const int64_t v = single ? 1 : n;
                            std::memmove(arrays->frequencies + to * v, arrays->frequencies + k * v,
                                         v * sizeof(float));
                        }
                    }
                    ++to;
                }
                counts[h] = static_cast<uint8_t>(kept);
                layersRemoved = true;
            }
        }
    }
    int32_t harmonics = body->harmonicCount;
    if ((kinds & kRememberedHarmonicCount) != 0) {
        // Harmonics left without layers are cut from the top only, and never below the remembered
        // count; an empty one under a sounding one keeps its place.
        int32_t highest = 0;
        for (int32_t h = 0; h < body->harmonicCount; ++h) {
            if (counts[h] > 0) {
                highest = h + 1;
            }
        }
        harmonics = std::max(highest, static_cast<int32_t>(record->harmonicCount));
    }
    int32_t frames = n;
    if ((kinds & kRememberedFrameCount) != 0 && owner != nullptr) {
        // Only silent frames past the remembered count go, from the end backwards, and one frame
        // always remains. With 100 remembered and 110 present, six silent ones at the end leave
        // 104.
        while (frames - 1 >= record->frameCount && frames > 1 &&
               body->amplitudeAtFrame(body->firstFrame + frames - 1, -1, 0, harmonics, nullptr) ==
                   0.0f) {
            --frames;
        }
    }
    if (!layersRemoved && harmonics >= body->harmonicCount && frames == n) {
        return false;
    }
    if (!body->resize(frames, harmonics, counts, 0.0f, -1)) {
        return false;
    }
    if (frames < n && owner != nullptr) {
        body->endFrame = body->firstFrame + frames;
        // The note loses the same share of its length as the body lost frames: 6 of 110 frames
        // from a 1.1 s note cut 0.06 s. All three end times move by that amount before the note is
        // retimed.
        const float cut = static_cast<float>(n - frames) * (owner->end - owner->start) /
                          static_cast<float>(n);
        owner->end -= cut;
        owner->effectiveEnd -= cut;
        owner->baseEnd -= cut;
        callRetimeNote(*owner, track, nullptr);
    }
    return true;
}
