// Note bodies: creating, allocating, resizing, re-laying, duplicating and
// releasing the per-frame harmonic data of a note part, and body ids.
// All layers of a body live in four storage blocks (amplitudes, phase pairs,
// frequencies, pannings) and one block of harmonic records, so a body costs a
// handful of allocations whatever its shape. Every operation that replaces
// storage allocates the new blocks first: on failure the body keeps its data.
// Owns gNextNoteBodyId and gPitchShiftReferenceBody.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "document/document_internal.h"
#include "document/layers.h"
#include "document/note_body.h"
#include "document/shared_body_storage.h"
#include "document/track_store.h"

// Gives a note body its storage and carries its data from one shape to another. Amplitudes, phase
// pairs and pannings are kept as one row per layer with one element per frame; frequency rows and
// the two tracks shrink to one value when the single-value flag is set. allocateBodyArrays serves
// creation and plain duplication, resize serves changes of layers, and both build on
// allocateStorage, pointHarmonics and installStorage. Flags must be right before these calls,
// because row lengths follow from them. Release goes through detachStorage and freeStorage, which
// also handle records allocated one by one and blocks held in a shared store.
std::atomic<int32_t> gNextNoteBodyId{1};
// Released by freePitchShiftReferenceBody, which also resets it to null.
NoteBody* gPitchShiftReferenceBody = nullptr;

namespace {

constexpr double kTwoPi = 6.283185307179586;

// The blocks of one harmonic layout.
struct BodyStorage {
    // Array of harmonic records; each record points at the first row of its harmonic in the four
    // blocks below.
    HarmonicArrays* block = nullptr;
    int32_t blockCount = 0;
    // Row length is the value count, not the frame count: a single-value body has one frequency
    // per layer. Stays null when kStoreLayerFrequencies is off.
    float* frequencies = nullptr;
    uint16_t* amplitudes = nullptr;
    // One element packs a left and a right phase. Null when kStorePhases is off, as pannings is
    // without kStorePannings, so readers have to test both pointers.
    uint32_t* phases = nullptr;
    int16_t* pannings = nullptr;
};

// A block in a shared view (or a store's records) only drops its reference there.
void freeBlock(void* block) {
    // A true result means the shared side has dealt with the block. Free must then be skipped,
    // since the address belongs to a view and not to the heap.
    if (!releaseSharedBodyBlock(block)) {
        std::free(block);
    }
}

// Each block is handed back on its own, which matches the one reference per non-null layer block
// that duplicateNoteBodyInView takes. The reset keeps stale pointers out of the struct.
void freeStorage(BodyStorage& storage) {
    freeBlock(storage.block);
    freeBlock(storage.frequencies);
    freeBlock(storage.amplitudes);
    freeBlock(storage.phases);
    freeBlock(storage.pannings);
    storage = BodyStorage{};
}

// Sums in 64 bits so that the later product with the frame count is computed in 64 bits too.
// Counts of 2, 1 and 3 give 6. The minimum of 1 gives a body without layers one spare row in each
// block.
int64_t totalLayers(int32_t harmonics, const uint8_t* counts) {
    int64_t total = 0;
    for (int32_t h = 0; h < harmonics; ++h) {
        total += counts[h];
    }
    return std::max<int64_t>(total, 1);
}

// A zeroed layer block: one the store this thread fills has taken back, if any.
template <typename T>
T* zeroedLayerBlock(size_t count) {
    // A block from the store is used as it comes and is not cleared here, so it must arrive
    // zeroed: added layers count on zero amplitudes.
    if (void* block = takeFillingStoreBlock(count * sizeof(T))) {
        return static_cast<T*>(block);
    }
    return allocateZeroedArray<T>(count);
}

// Zeroed blocks for a layout; false (nothing allocated) on failure.
bool allocateStorage(BodyStorage& storage, int32_t harmonics, const uint8_t* counts, int64_t frames,
                     int64_t values) {
    // frames is the row length of amplitudes, phases and pannings, values that of frequencies.
    // With 6 layers, 200 frames and a single value, the amplitude block has 1200 elements and the
    // frequency block 6.
    const int64_t layers = totalLayers(harmonics, counts);
    storage.blockCount = std::max(harmonics, 1);
    storage.block = allocateZeroedArray<HarmonicArrays>(static_cast<size_t>(storage.blockCount));
    storage.amplitudes = zeroedLayerBlock<uint16_t>(static_cast<size_t>(layers * frames));
    if (kStoreLayerFrequencies) {
        storage.frequencies = zeroedLayerBlock<float>(static_cast<size_t>(layers * values));
    }
    if (kStorePhases) {
        storage.phases = zeroedLayerBlock<uint32_t>(static_cast<size_t>(layers * frames));
    }
    if (kStorePannings) {
        storage.pannings = zeroedLayerBlock<int16_t>(static_cast<size_t>(layers * frames));
    }
    // A block switched off by its constant is null on purpose and does not count as a failure.
    const bool complete = storage.block != nullptr && storage.amplitudes != nullptr &&
                          (!kStoreLayerFrequencies || storage.frequencies != nullptr) &&
                          (!kStorePhases || storage.phases != nullptr) &&
                          (!kStorePannings || storage.pannings != nullptr);
    if (!complete) {
        // Goes through freeBlock and not plain free, because some of the blocks may have come from
        // the filling store.
        freeStorage(storage);
    }
    return complete;
}

// Tells a record inside the body's block from one allocated on its own, which decides how it is
// freed: a slice goes with the block, a separate record needs freeSeparateHarmonic. The question
// has to be asked while harmonicBlock is still set.
bool isBlockSlice(const NoteBody& body, const HarmonicArrays* arrays) {
    return body.harmonicBlock != nullptr && arrays >= body.harmonicBlock &&
           arrays < body.harmonicBlock + body.harmonicBlockCount;
}

// For records that are not slices: the four arrays and the record are heap blocks of their own, so
// no shared-store test is made. A slice must not be passed, as its pointers lead into the middle
// of larger blocks.
void freeSeparateHarmonic(HarmonicArrays* arrays) {
    std::free(arrays->amplitudes);
    std::free(arrays->phasePairs);
    std::free(arrays->frequencies);
    std::free(arrays->pannings);
    std::free(arrays);
}

// Points harmonics 0..harmonics-1 into the storage at their running layer
// offsets; the other pointers are cleared.
void pointHarmonics(NoteBody& body, const BodyStorage& storage, int32_t harmonics,
                    const uint8_t* counts, int64_t frames, int64_t values) {
    std::fill(std::begin(body.harmonics), std::end(body.harmonics), nullptr);
    // With counts 2, 1, 3 and 100 frames, the amplitude rows of harmonics 0, 1 and 2 start at
    // elements 0, 200 and 300; with one value per layer their frequencies start at 0, 2 and 3. A
    // harmonic without layers gets the same start as the next one, so nothing may be read or
    // written through its pointers.
    int64_t offset = 0;
    for (int32_t h = 0; h < harmonics; ++h) {
        HarmonicArrays& arrays = storage.block[h];
        arrays.amplitudes = storage.amplitudes + offset * frames;
        arrays.phasePairs = storage.phases != nullptr ? storage.phases + offset * frames : nullptr;
        arrays.frequencies =
            storage.frequencies != nullptr ? storage.frequencies + offset * values : nullptr;
        arrays.pannings = storage.pannings != nullptr ? storage.pannings + offset * frames : nullptr;
        body.harmonics[h] = &arrays;
        offset += counts[h];
    }
}

// Overwrites the body's pointers without freeing what they held, so the old blocks must have been
// collected first. The harmonic pointers are set separately by pointHarmonics.
void installStorage(NoteBody& body, const BodyStorage& storage) {
    body.harmonicBlock = storage.block;
    body.harmonicBlockCount = static_cast<uint8_t>(storage.blockCount);
    body.frequencyStore = storage.frequencies;
    body.amplitudeStore = storage.amplitudes;
    body.phaseStore = storage.phases;
    body.panningStore = storage.pannings;
}

// The storage a body owns now, detached from it (to be freed by the caller).
BodyStorage detachStorage(NoteBody& body) {
    BodyStorage old;
    old.block = body.harmonicBlock;
    old.blockCount = body.harmonicBlockCount;
    old.frequencies = body.frequencyStore;
    old.amplitudes = body.amplitudeStore;
    old.phases = body.phaseStore;
    old.pannings = body.panningStore;
    // Separate records are freed at once, while slices are only forgotten because the returned
    // block contains them. The loop has to run before harmonicBlock is cleared: after that,
    // isBlockSlice would report each slice as a separate record and it would be freed wrongly.
    for (HarmonicArrays*& arrays : body.harmonics) {
        if (arrays != nullptr && !isBlockSlice(body, arrays)) {
            freeSeparateHarmonic(arrays);
        }
        arrays = nullptr;
    }
    body.harmonicBlock = nullptr;
    body.harmonicBlockCount = 0;
    body.frequencyStore = nullptr;
    body.amplitudeStore = nullptr;
    body.phaseStore = nullptr;
    body.panningStore = nullptr;
    return old;
}

// Allocates tracks and storage for a literal harmonic count; the body is
// changed only when everything was allocated.
bool allocateBodyArrays(NoteBody& body, int32_t frames, int32_t harmonics, const uint8_t* counts) {
    // The harmonic count is literal here: zero means none, whereas allocateArrays turns zero into
    // the maximum.
    if (frames < 0 || harmonics < 0 || harmonics > kMaxHarmonics) {
        return false;
    }
    uint8_t layerCounts[kMaxHarmonics];
    if (counts != nullptr) {
        // Copies kMaxHarmonics entries whatever the harmonic count is, so the caller's array has
        // to be that long.
        std::memcpy(layerCounts, counts, sizeof(layerCounts));
    } else {
        std::fill(std::begin(layerCounts), std::end(layerCounts), uint8_t{1});
    }
    // The form is read from the body's own flags, which therefore have to be set before the call.
    // An empty body gets zero values even in the single-value form.
    const int32_t values = body.isSingleValue() && frames > 0 ? 1 : frames;
    float* pitch = allocateZeroedArray<float>(static_cast<size_t>(values));
    float* formant = allocateZeroedArray<float>(static_cast<size_t>(values));
    BodyStorage storage;
    if (pitch == nullptr || formant == nullptr ||
        !allocateStorage(storage, harmonics, layerCounts, frames, values)) {
        std::free(pitch);
        std::free(formant);
        return false;
    }
    // Nothing can fail from here on. Tracks go through freeBlock because they may lie in a shared
    // store; frameDurations is plain heap memory and is not replaced, so a caller that wants
    // durations adds them after this call.
    freeBlock(body.pitchTrack);
    freeBlock(body.formantTrack);
    std::free(body.frameDurations);
    body.pitchTrack = pitch;
    body.formantTrack = formant;
    body.frameDurations = nullptr;
    BodyStorage old = detachStorage(body);
    freeStorage(old);
    // Of the shape, only the layer counts are recorded. harmonicCount and the frame range are left
    // for the caller to set.
    std::memcpy(body.layerCounts, layerCounts, sizeof(layerCounts));
    installStorage(body, storage);
    pointHarmonics(body, storage, harmonics, layerCounts, frames, values);
    return true;
}

// Copies layers between two layouts whose rows may differ in length; strides and count are in
// elements, not bytes. Null arrays are skipped because the optional blocks may not exist. Source
// and target must not overlap, since memcpy is used.
template <typename T>
void copyLayerRows(T* target, int64_t targetStride, const T* source, int64_t sourceStride,
                   int32_t layers, int64_t count) {
    if (target == nullptr || source == nullptr || count <= 0) {
        return;
    }
    for (int32_t k = 0; k < layers; ++k) {
        std::memcpy(target + k * targetStride, source + k * sourceStride,
                    sizeof(T) * static_cast<size_t>(count));
    }
}

// Moves the rows of an in-place array from one stride to another; rows at
// rowIndex*oldStride go to rowIndex*newStride, new frames are zeroed.
template <typename T>
void restrideRows(T* base, int64_t rows, int64_t oldStride, int64_t newStride) {
    if (base == nullptr || rows <= 0 || oldStride == newStride) {
        return;
    }
    const int64_t kept = std::min(oldStride, newStride);
    if (newStride > oldStride) {
        // Growing starts at the last row. With 3 rows and strides 4 to 6, row 2 moves from element
        // 8 to 12 before row 1 moves from 4 to 6; the other way round, row 1 would overwrite
        // elements 8 and 9 while row 2 still needs them. A row can also overlap its own old place,
        // hence memmove.
        for (int64_t row = rows - 1; row >= 0; --row) {
            std::memmove(base + row * newStride, base + row * oldStride,
                         sizeof(T) * static_cast<size_t>(kept));
            std::memset(static_cast<void*>(base + row * newStride + kept), 0,
                        sizeof(T) * static_cast<size_t>(newStride - kept));
        }
    } else {
        // Shrinking starts at the first row: each target ends at or before the start of the next
        // row's source, so no row is overwritten before it has moved.
        for (int64_t row = 0; row < rows; ++row) {
            std::memmove(base + row * newStride, base + row * oldStride,
                         sizeof(T) * static_cast<size_t>(kept));
        }
    }
}

// Scales the plain multiple by 1 + (number squared - 1) * inharmonicity, which leaves harmonic 1
// unchanged. Number 2 of 100 Hz with 0.001 gives 200 * 1.003 = 200.6 Hz. A zero or negative
// coefficient has no effect.
float stretchedHarmonic(float fundamental, int32_t number, float inharmonicity) {
    double f = static_cast<double>(number) * fundamental;
    if (inharmonicity > 0.0f) {
        f *= (static_cast<double>(number) * number - 1.0) * inharmonicity + 1.0;
    }
    return static_cast<float>(f);
}

// Wrapping at each step keeps the running phase from growing with the length of the note.
double advancePhase(double phase, double step) { return wrapPhase(phase + step); }

}  // namespace

// ---------------------------------------------------------------------------
// Shape
// ---------------------------------------------------------------------------

// The playback thread clears the edited mark in the same flags while a frame
// reads the shape, so the read is atomic.
uint16_t NoteBody::flagsNow() const {
    // atomic_ref needs a non-const object, hence the cast; nothing is written. Relaxed order
    // yields an untorn value but puts no order on other data.
    return std::atomic_ref<uint16_t>(const_cast<uint16_t&>(flags)).load(std::memory_order_relaxed);
}

bool NoteBody::isSingleValue() const { return (flagsNow() & kBodyFlagSingleValue) != 0; }

// Length of the pitch and formant tracks and of one frequency row: 0 for an empty or inverted
// frame range, 1 in the single-value form, otherwise the frame count.
int32_t NoteBody::valueCount() const {
    const int32_t n = frameCount();
    if (n <= 0) {
        return 0;
    }
    return isSingleValue() ? 1 : n;
}

// fetch_add returns the value before the increment, so the first id is 1 and two threads asking at
// once get different ids.
int32_t newNoteBodyId() { return gNextNoteBodyId.fetch_add(1); }

bool NoteBody::allocateArrays(int32_t frames, int32_t harmonicCountArg,
                              const uint8_t* layerCountsArg) {
    // A frame count of -1 keeps the present one, and a harmonic count of 0 stands for
    // kMaxHarmonics. Neither harmonicCount nor the frame range is updated from these arguments.
    const int32_t n = frames == -1 ? frameCount() : frames;
    const int32_t harmonics = harmonicCountArg == 0 ? kMaxHarmonics : harmonicCountArg;
    return allocateBodyArrays(*this, n, harmonics, layerCountsArg);
}

// Replaces only the harmonic storage, laid out by the body's present layerCounts; tracks,
// harmonicCount and frame range stay. Old contents are dropped, not copied, but only once the new
// blocks exist.
bool NoteBody::allocateHarmonics(int32_t harmonicCountArg, int32_t frames, int32_t valuesPerLayer) {
    if (harmonicCountArg < 0 || harmonicCountArg > kMaxHarmonics || frames < 0 ||
        valuesPerLayer < 0) {
        return false;
    }
    BodyStorage storage;
    if (!allocateStorage(storage, harmonicCountArg, layerCounts, frames, valuesPerLayer)) {
        return false;
    }
    BodyStorage old = detachStorage(*this);
    freeStorage(old);
    installStorage(*this, storage);
    pointHarmonics(*this, storage, harmonicCountArg, layerCounts, frames, valuesPerLayer);
    return true;
}

// Builds a complete new layout beside the old one, copies what fits both, then swaps. Passing -1
// for frames or singleValue, 255 for the harmonic count or null for the layer counts keeps the
// present setting. The frame range is not changed, so a caller that passes another frame count has
// to set firstFrame and endFrame itself. A nonzero frame period asks for added layers to be filled
// in.
bool NoteBody::resize(int32_t frames, int32_t harmonicCountArg, const uint8_t* layerCountsArg,
                      float framePeriodSeconds, int32_t singleValue) {
    const int32_t n = std::max(frameCount(), 0);
    const int32_t newFrames = frames == -1 ? n : frames;
    const int32_t newHarmonics = harmonicCountArg == 255 ? harmonicCount : harmonicCountArg;
    if (newFrames < 0 || newHarmonics < 0 || newHarmonics > kMaxHarmonics) {
        return false;
    }
    uint8_t newCounts[kMaxHarmonics];
    std::memcpy(newCounts, layerCountsArg != nullptr ? layerCountsArg : layerCounts,
                sizeof(newCounts));
    // Checked before any allocation, so a refused layout leaves the body as it was.
    for (int32_t h = 0; h < newHarmonics; ++h) {
        if (newCounts[h] > kMaxLayersPerHarmonic) {
            return false;
        }
    }
    const bool wasSingle = isSingleValue();
    const bool single = singleValue == -1 ? wasSingle : singleValue == 1;
    const int32_t kept = std::min(n, newFrames);
    // Row lengths of the frequencies and tracks before and after. Going from 200 single-value
    // frames to 300 per-frame ones gives oldValues 1, keptValues 1 and newValues 300, and expands
    // is true.
    const int32_t oldValues = wasSingle ? (n > 0 ? 1 : 0) : n;
    const int32_t keptValues = wasSingle ? (kept > 0 ? 1 : 0) : kept;
    const int32_t newValues = single ? (newFrames > 0 ? 1 : 0) : newFrames;
    const bool expands = wasSingle && !single;

    // Everything new is allocated before anything old is touched.
    float* pitch = allocateZeroedArray<float>(static_cast<size_t>(newValues));
    float* formant =
        formantTrack != nullptr ? allocateZeroedArray<float>(static_cast<size_t>(newValues)) : nullptr;
    float* durations = frameDurations != nullptr
                           ? allocateZeroedArray<float>(static_cast<size_t>(newFrames))
                           : nullptr;
    BodyStorage storage;
    const bool allocated = pitch != nullptr && (formantTrack == nullptr || formant != nullptr) &&
                           (frameDurations == nullptr || durations != nullptr) &&
                           allocateStorage(storage, newHarmonics, newCounts, newFrames, newValues);
    if (!allocated) {
        std::free(pitch);
        std::free(formant);
        std::free(durations);
        return false;
    }

    // The last point of failure is passed, so state tied to the old layout can be dropped now.
    if (voices != nullptr) {
        callFreeNoteVoices(this);
    }
    if (preEffectCopy != nullptr) {
        // The copy no longer matches the body.
        clearNoteBody(preEffectCopy);
        std::free(preEffectCopy);
        preEffectCopy = nullptr;
    }

    // Tracks.
    const auto fillTrack = [&](float* target, const float* source) {
        if (target == nullptr || source == nullptr) {
            return;
        }
        // From one value to many, the single value is repeated in each frame. From many to one,
        // the minimum is 1 and the first frame's value survives.
        if (expands && keptValues > 0) {
            std::fill(target, target + newValues, source[0]);
        } else {
            std::copy(source, source + std::min(newValues, keptValues), target);
        }
    };
    fillTrack(pitch, pitchTrack);
    fillTrack(formant, formantTrack);
    if (durations != nullptr) {
        std::copy(frameDurations, frameDurations + std::min(newFrames, kept), durations);
    }

    // Layers, harmonic by harmonic. Old arrays are read through copies of
    // their records; records allocated one by one are freed at the end.
    HarmonicArrays oldArrays[kMaxHarmonics] = {};
    HarmonicArrays* separate[kMaxHarmonics] = {};
    int32_t separateCount = 0;
    const int32_t oldHarmonics = harmonicCount;
    uint8_t oldCounts[kMaxHarmonics];
    std::memcpy(oldCounts, layerCounts, sizeof(oldCounts));
    // Walks all slots, not just those below harmonicCount, because a separate record in a later
    // slot has to be freed as well.
    for (int32_t h = 0; h < kMaxHarmonics; ++h) {
        if (harmonics[h] == nullptr) {
            continue;
        }
        if (h < oldHarmonics) {
            oldArrays[h] = *harmonics[h];
        }
        if (!isBlockSlice(*this, harmonics[h])) {
            separate[separateCount++] = harmonics[h];
        }
    }
    // Overwrites the harmonic pointers, which is why the old records were saved above. The old
    // blocks are still allocated, so the saved pointers stay readable until the swap at the end.
    pointHarmonics(*this, storage, newHarmonics, newCounts, newFrames, newValues);
    for (int32_t h = 0; h < newHarmonics; ++h) {
        harmonics[h]->harmonicNumber = static_cast<uint8_t>(h + 1);
        if (h >= oldHarmonics) {
            continue;
        }
        const HarmonicArrays& from = oldArrays[h];
        HarmonicArrays& to = *harmonics[h];
        // Rows above the smaller count are dropped or stay zeroed: going from 2 layers to 3, layer
        // 2 starts with zero amplitude.
        const int32_t layers = std::min<int32_t>(oldCounts[h], newCounts[h]);
        copyLayerRows(to.amplitudes, newFrames, from.amplitudes, n, layers, kept);
        copyLayerRows(to.phasePairs, newFrames, from.phasePairs, n, layers, kept);
        copyLayerRows(to.pannings, newFrames, from.pannings, n, layers, kept);
        if (to.frequencies != nullptr && from.frequencies != nullptr) {
            // oldValues is 1 in this branch, so the element read is the one frequency of layer k,
            // repeated over its new row.
            if (expands && oldValues > 0) {
                for (int32_t k = 0; k < layers; ++k) {
                    std::fill(to.frequencies + static_cast<int64_t>(k) * newValues,
                              to.frequencies + static_cast<int64_t>(k) * newValues + newValues,
                              from.frequencies[k * oldValues]);
                }
            } else {
                copyLayerRows(to.frequencies, newValues, from.frequencies, oldValues, layers,
                              std::min(newValues, oldValues));
            }
        }
    }

    // Added layers of an unchanged frame count get frequencies and continuous phases.
    if (newFrames == n && framePeriodSeconds != 0.0f && newHarmonics > 0) {
        for (int32_t h = 0; h < newHarmonics; ++h) {
            const int32_t oldLayers = h < oldHarmonics ? oldCounts[h] : 0;
            // Harmonics that gained no layer are left alone. In a body that was single-value, so
            // are those whose stored count was zero, and their rows stay zeroed.
            if (oldLayers >= newCounts[h] || (wasSingle && oldCounts[h] == 0)) {
                continue;
            }
            HarmonicArrays& arrays = *harmonics[h];
            const bool hadLayers = h < oldHarmonics && oldCounts[h] > 0;
            double left = 0.0;
            double right = 0.0;
            for (int32_t j = 0; j < newFrames; ++j) {
                const int32_t index = std::min(j, newValues - 1);
                float f = 0.0f;
                // Where layer 0 already has a nonzero frequency, added layers take it over and so
                // follow their sibling. Otherwise the frequency is derived from the pitch track.
                if (hadLayers && arrays.frequencies != nullptr && arrays.frequencies[index] != 0.0f) {
                    f = arrays.frequencies[index];
                } else {
                    f = stretchedHarmonic(pitch[index], h + 1, inharmonicity);
                }
                // Packed before the step is added, so frame 0 has phase zero and frame j the sum
                // of the steps of the frames before it.
                const uint32_t pair = packPhasePair(left, right);
                for (int32_t k = oldLayers; k < newCounts[h]; ++k) {
                    if (arrays.frequencies != nullptr) {
                        arrays.frequencies[static_cast<int64_t>(k) * newValues + index] = f;
                    }
                    if (arrays.phasePairs != nullptr) {
                        arrays.phasePairs[static_cast<int64_t>(k) * newFrames + j] = pair;
                    }
                    if (arrays.pannings != nullptr) {
                        arrays.pannings[static_cast<int64_t>(k) * newFrames + j] = 0;
                    }
                }
                // The step is the frequency times the period in turns, times two pi. At 440 Hz and
                // 0.01 s a frame advances 4.4 turns, which is a net 0.4 turn.
                const double step = f * kTwoPi * framePeriodSeconds;
                left = advancePhase(left, step);
                right = advancePhase(right, step);
            }
        }
    }

    // The new layout replaces the old.
    freeBlock(pitchTrack);
    freeBlock(formantTrack);
    std::free(frameDurations);
    pitchTrack = pitch;
    formantTrack = formant;
    frameDurations = durations;
    // Freed only now, since the row copies above read from these arrays.
    for (int32_t i = 0; i < separateCount; ++i) {
        freeSeparateHarmonic(separate[i]);
    }
    // The old blocks are gathered by hand because detachStorage would not fit here: the harmonic
    // pointers already lead into the new block, so it would take them for separate records and
    // free them.
    BodyStorage old;
    old.block = harmonicBlock;
    old.frequencies = frequencyStore;
    old.amplitudes = amplitudeStore;
    old.phases = phaseStore;
    old.pannings = panningStore;
    freeStorage(old);
    installStorage(*this, storage);
    harmonicCount = static_cast<uint8_t>(newHarmonics);
    std::memcpy(layerCounts, newCounts, static_cast<size_t>(newHarmonics));
    flags = static_cast<uint16_t>(single ? (flags | kBodyFlagSingleValue)
                                         : (flags & ~kBodyFlagSingleValue));
    // Set when the single value has been spread over the frames; no branch here clears it again.
    if (expands) {
        flags |= kBodyFlagExpanded;
    }
    return true;
}

// Changes the row length inside the existing blocks, without allocating. Growing therefore needs
// blocks that already have room for all rows at the new length. The pitch, formant and duration
// tracks and the frame range are not touched; the caller looks after them.
void NoteBody::restrideFrames(int32_t newFrames) {
    const int32_t n = std::max(frameCount(), 0);
    if (newFrames < 0 || newFrames == n) {
        return;
    }
    const bool perFrame = !isSingleValue();
    // Block slices move as rows of the whole block, so that no harmonic's
    // rows run into the next one's; their row offsets come from their place
    // in the block (or from the layout order when there were no frames).
    int64_t rows = 0;
    int64_t offsets[kMaxHarmonics] = {};
    int64_t running = 0;
    for (int32_t h = 0; h < harmonicCount; ++h) {
        HarmonicArrays* arrays = harmonics[h];
        if (arrays == nullptr || !isBlockSlice(*this, arrays)) {
            continue;
        }
        // At 100 frames, a slice that starts 300 elements into the store has row offset 3, and at
        // 80 frames it will start at 240. Taking the offset from the pointer stays right after
        // removeHarmonicSlot, when the order of the slots no longer gives the position in the
        // block.
        offsets[h] = n > 0 && amplitudeStore != nullptr ? (arrays->amplitudes - amplitudeStore) / n
                                                        : running;
        running += layerCounts[h];
        rows = std::max(rows, offsets[h] + layerCounts[h]);
    }
    // The offsets were taken beforehand because the rows move here, while the record pointers
    // still reflect the old length; they are rebuilt in the next loop.
    restrideRows(amplitudeStore, rows, n, newFrames);
    restrideRows(phaseStore, rows, n, newFrames);
    restrideRows(panningStore, rows, n, newFrames);
    if (perFrame) {
        restrideRows(frequencyStore, rows, n, newFrames);
    }
    for (int32_t h = 0; h < harmonicCount; ++h) {
        HarmonicArrays* arrays = harmonics[h];
        if (arrays == nullptr) {
            continue;
        }
        if (isBlockSlice(*this, arrays)) {
            arrays->amplitudes = amplitudeStore + offsets[h] * newFrames;
            if (phaseStore != nullptr) {
                arrays->phasePairs = phaseStore + offsets[h] * newFrames;
            }
            if (panningStore != nullptr) {
                arrays->pannings = panningStore + offsets[h] * newFrames;
            }
            if (perFrame && frequencyStore != nullptr) {
                arrays->frequencies = frequencyStore + offsets[h] * newFrames;
            }
            continue;
        }
        // A separate record owns its arrays, so its rows move within them and its pointers stay
        // valid.
        restrideRows(arrays->amplitudes, layerCounts[h], n, newFrames);
        restrideRows(arrays->phasePairs, layerCounts[h], n, newFrames);
        restrideRows(arrays->pannings, layerCounts[h], n, newFrames);
        if (perFrame) {
            restrideRows(arrays->frequencies, layerCounts[h], n, newFrames);
        }
    }
}

// Cuts up to count frames out of the body in place: each row closes its gap at the old stride,
// then restrideFrames packs the rows together. Frames past the end are clipped, and a start
// outside the body does nothing. The blocks keep their allocated size.
void NoteBody::removeFrames(int32_t startFrame, int32_t count) {
    if (count <= 0 || startFrame < firstFrame || startFrame >= endFrame) {
        return;
    }
    const int32_t n = frameCount();
    count = std::min(count, endFrame - startFrame);
    // With 10 frames from frame 0, removing 2 at frame 3 gives at = 3 and tail = 5: elements 5 to
    // 9 of a row move to 3 to 7, and the stride then goes from 10 to 8.
    const int32_t at = startFrame - firstFrame;
    const int32_t tail = n - at - count;
    const bool perFrame = !isSingleValue();
    const auto closeGap = [&](auto* row) {
        if (row != nullptr && tail > 0) {
            std::memmove(row + at, row + at + count, sizeof(*row) * static_cast<size_t>(tail));
        }
    };
    for (int32_t h = 0; h < harmonicCount; ++h) {
        HarmonicArrays* arrays = harmonics[h];
        if (arrays == nullptr) {
            continue;
        }
        for (int32_t k = 0; k < layerCounts[h]; ++k) {
            const int64_t row = static_cast<int64_t>(k) * n;
            closeGap(arrays->amplitudes + row);
            closeGap(arrays->phasePairs != nullptr ? arrays->phasePairs + row : nullptr);
            closeGap(arrays->pannings != nullptr ? arrays->pannings + row : nullptr);
            if (perFrame) {
                closeGap(arrays->frequencies != nullptr ? arrays->frequencies + row : nullptr);
            }
        }
    }
    // In the single-value form the one value stands for all frames, so there is no gap to close.
    if (perFrame) {
        closeGap(pitchTrack);
        closeGap(formantTrack);
    }
    closeGap(frameDurations);
    // Has to come before the frame range changes, because restrideFrames reads the old stride from
    // frameCount.
    restrideFrames(n - count);
    // A cut at the front raises firstFrame, so the remaining frames keep their numbers. A cut
    // further in lowers endFrame, and the frames behind it move down by count.
    if (startFrame == firstFrame) {
        firstFrame += count;
    } else {
        endFrame -= count;
    }
}

// ---------------------------------------------------------------------------
// Harmonic layout
// ---------------------------------------------------------------------------

uint8_t NoteBody::addHarmonicLayer(int32_t harmonic, float framePeriodSeconds) {
    constexpr uint8_t kFailed = 255;
    if (harmonic < 0 || harmonic >= harmonicCount) {
        return kFailed;
    }
    uint8_t counts[kMaxHarmonics] = {};
    std::memcpy(counts, layerCounts, harmonicCount);
    if (counts[harmonic] >= kMaxLayersPerHarmonic) {
        return kFailed;
    }
    ++counts[harmonic];
    // Keeps frames, harmonic count and form, so resize takes its path for added layers and fills
    // in frequency and phase when the period is nonzero. The amplitudes of the new layer are zero
    // until the caller writes them.
    if (!resize(-1, 255, counts, framePeriodSeconds, -1)) {
        return kFailed;
    }
    // The new layer is the last of its harmonic, so its index is the raised count minus one; 255
    // is kept for failure.
    return static_cast<uint8_t>(counts[harmonic] - 1);
}

// Guarantees a slot, not a layer: added harmonics take the counts already held in their
// layerCounts entries, which may be 0. Existing harmonics are left as they are.
bool NoteBody::ensureHarmonic(int32_t harmonic, float framePeriodSeconds) {
    if (harmonic < 0 || harmonic >= kMaxHarmonics) {
        return false;
    }
    if (harmonic >= harmonicCount) {
        return resize(-1, harmonic + 1, nullptr, framePeriodSeconds, -1);
    }
    return true;
}

// Packs the audible layers of each harmonic to the front, then lets resize shrink the storage.
// Should resize fail, the result is false but the silent rows are already gone; the body stays
// consistent, because rows and counts were changed together.
bool NoteBody::removeSilentLayers() {
    const int32_t n = std::max(frameCount(), 0);
    const int32_t v = valueCount();
    bool removed = false;
    for (int32_t h = 0; h < harmonicCount; ++h) {
        HarmonicArrays* arrays = harmonics[h];
        if (arrays == nullptr) {
            continue;
        }
        int32_t k = 0;
        while (k < layerCounts[h]) {
            const uint16_t* row = arrays->amplitudes + static_cast<int64_t>(k) * n;
            // In a body without frames the row is empty, so each layer counts as silent.
            if (std::any_of(row, row + n, [](uint16_t a) { return a != 0; })) {
                ++k;
                continue;
            }
            // The rows behind close up by one, so k is not advanced and the next pass tests the
            // layer that moved in. With counts of 3 and a silent layer 1, behind is 1 and layer 2
            // becomes layer 1.
            const int32_t behind = layerCounts[h] - k - 1;
            const auto dropRow = [&](auto* base, int64_t stride) {
                if (base != nullptr && behind > 0 && stride > 0) {
                    std::memmove(base + k * stride, base + (k + 1) * stride,
                                 sizeof(*base) * static_cast<size_t>(behind * stride));
                }
            };
            dropRow(arrays->amplitudes, n);
            dropRow(arrays->phasePairs, n);
            dropRow(arrays->pannings, n);
            dropRow(arrays->frequencies, v);
            --layerCounts[h];
            removed = true;
        }
    }
    // Only empty harmonics at the end are cut; one in the middle keeps its slot, so that higher
    // ones keep their numbers. Counts of 2, 0, 1 and 0 leave 3 harmonics.
    int32_t newHarmonics = 0;
    for (int32_t h = 0; h < harmonicCount; ++h) {
        if (layerCounts[h] > 0) {
            newHarmonics = h + 1;
        }
    }
    if (removed || newHarmonics < harmonicCount) {
        // The zero period skips the filling of added layers, as nothing is added here.
        return resize(-1, newHarmonics, nullptr, 0.0f, -1);
    }
    return true;
}

// Closes the gap in the slots without moving or freeing any sample data. A slice stays in its
// block until the storage is released; a separate record has to be freed with freeHarmonicArrays
// beforehand, since its pointer is overwritten here.
void NoteBody::removeHarmonicSlot(int32_t harmonic) {
    if (harmonic < 0 || harmonic >= harmonicCount) {
        return;
    }
    // The layer count moves with its pointer, so that every pointer keeps
    // the count its arrays were laid out for.
    for (int32_t h = harmonic; h + 1 < harmonicCount; ++h) {
        harmonics[h] = harmonics[h + 1];
        layerCounts[h] = layerCounts[h + 1];
    }
    harmonics[harmonicCount - 1] = nullptr;
    layerCounts[harmonicCount - 1] = 0;
    --harmonicCount;
}

// Frees a record of its own and leaves slices alone, as they cannot be released apart from their
// block. The layer count of the slot stays, so loops have to test the pointer.
void NoteBody::freeHarmonicArrays(int32_t harmonic) {
    if (harmonic < 0 || harmonic >= kMaxHarmonics || harmonics[harmonic] == nullptr ||
        isBlockSlice(*this, harmonics[harmonic])) {
        return;
    }
    freeSeparateHarmonic(harmonics[harmonic]);
    harmonics[harmonic] = nullptr;
}

// ---------------------------------------------------------------------------
// Creating and duplicating
// ---------------------------------------------------------------------------

bool NoteRecord::createBody(int32_t part, const NoteBody* templateBody, int32_t track,
                            const char16_t* layerTypeName, float framePeriodSeconds) {
    const int32_t t = resolveTrack(track);
    if (t < 0 || part != 0) {
        return false;
    }
    if (body == nullptr) {
        body = static_cast<NoteBody*>(documentCalloc(1, sizeof(NoteBody)));
        if (body == nullptr) {
            return false;
        }
    } else {
        // An existing record is reused in place, so its address stays the same. Its data has to go
        // before the memset, which would otherwise wipe the only pointers to it.
        releaseNoteBodyData(body);
        std::memset(static_cast<void*>(body), 0, sizeof(NoteBody));
    }
    partCount = std::max<uint8_t>(partCount, 1);
    NoteBody& b = *body;
    b.bodyId = newNoteBodyId();
    b.setId = -1;

    // A zero argument falls back to the track's period. If that is not positive either, the body
    // gets no frames.
    const double period = framePeriodSeconds != 0.0f ? framePeriodSeconds : gTracks[t].framePeriod;
    effectiveStart = start;
    int32_t frames = 0;
    if (period > 0.0) {
        // Rounds to the nearest whole number of frames and moves the end to match: from 1.0 to
        // 2.03 with a period of 0.5, the sum is 2.56, so there are 2 frames and the note ends at
        // 2.0. An end before the start gives 0 frames.
        frames = static_cast<int32_t>(std::max(std::floor((end - start) / period + 0.5), 0.0));
    }
    end = static_cast<float>(start + frames * period);
    effectiveEnd = end;

    // The form decides how many values the tracks get, so it is set first.
    b.flags = templateBody != nullptr ? templateBody->flags : 0;
    const int32_t harmonicsWanted = templateBody != nullptr ? templateBody->harmonicCount : 0;
    // Without a template the body gets kMaxHarmonics harmonics of one layer each. The frame count
    // is passed explicitly because the frame range is set only after this call.
    if (!b.allocateArrays(frames, harmonicsWanted,
                          templateBody != nullptr ? templateBody->layerCounts : nullptr)) {
        return false;
    }
    b.framePeriod = static_cast<float>(period);
    b.harmonicCount = static_cast<uint8_t>(templateBody != nullptr ? templateBody->harmonicCount
                                                                   : kMaxHarmonics);
    b.firstFrame = 0;
    b.endFrame = frames;
    for (int32_t h = 0; h < kMaxHarmonics; ++h) {
        if (b.harmonics[h] != nullptr) {
            b.harmonics[h]->harmonicNumber = static_cast<uint8_t>(h + 1);
        }
    }

    // Depends on both the flags and the frame range, which are in place by now.
    const int32_t values = b.valueCount();
    std::fill(b.pitchTrack, b.pitchTrack + values, frequency);
    std::fill(b.formantTrack, b.formantTrack + values, frequency);
    // Adding 0.5 before the cast rounds to nearest, so a level of 100.7 becomes 101; the clamp
    // keeps the cast within 16 bits.
    const auto amplitude = static_cast<uint16_t>(std::clamp(level + 0.5, 0.0, 65535.0));
    for (int32_t h = 0; h < b.harmonicCount; ++h) {
        HarmonicArrays* arrays = b.harmonics[h];
        if (arrays == nullptr) {
            continue;
        }
        // Harmonic index 0 is the fundamental, hence h + 1: at 220 Hz, index 2 gets 660 Hz.
        // Single-value bodies keep zero here, which resize reads as a sign to derive the frequency
        // from the pitch.
        const float harmonicFrequency = !b.isSingleValue() && frames > 0 && frequency != 0.0f
                                            ? static_cast<float>(h + 1) * frequency
                                            : 0.0f;
        // Each layer of the fundamental gets the full level, while higher harmonics exist but
        // start silent.
        for (int32_t k = 0; k < b.layerCounts[h]; ++k) {
            std::fill(arrays->amplitudes + static_cast<int64_t>(k) * frames,
                      arrays->amplitudes + static_cast<int64_t>(k + 1) * frames,
                      h == 0 ? amplitude : uint16_t{0});
            if (arrays->frequencies != nullptr) {
                std::fill(arrays->frequencies + static_cast<int64_t>(k) * values,
                          arrays->frequencies + static_cast<int64_t>(k + 1) * values,
                          harmonicFrequency);
            }
        }
    }

    uint16_t type = 0;
    if (layerTypeName != nullptr) {
        type = callFindOrAddLayerType(layerTypeName, callRandomLayerColour(), 6, 0, t, kNoLayerType,
                                      0);
    }
    b.layerTypeSlots[0] = LayerTypeSlot{type, 0, 0, 0.0f};
    for (int32_t slot = 1; slot < kLayerTypeSlotCount; ++slot) {
        b.layerTypeSlots[slot] = LayerTypeSlot{kNoLayerType, 0, 0, 0.0f};
    }
    // A layer entry is added only when the track has none of this type yet, so creating several
    // notes of one type does not repeat it.
    if (type != 0 && type != kNoLayerType && findLayerEntry(type, t) == nullptr) {
        addLayerOfType(type, false, t, -1, false);
    }
    return true;
}

// Fills frequency, panning and phase of the target's layers from firstAddedLayer up; amplitudes
// are not written. The pitch is read once per frame, so the source must not be in the single-value
// form, which duplicateNoteBody checks before calling.
void synthesiseAddedLayers(const NoteBody* source, NoteBody* target, int32_t harmonic,
                           int32_t firstAddedLayer, float framePeriodSeconds) {
    if (source == nullptr || target == nullptr || harmonic < 0 || harmonic >= kMaxHarmonics ||
        target->harmonics[harmonic] == nullptr) {
        return;
    }
    const int32_t n = source->frameCount();
    if (n <= 0 || source->pitchTrack == nullptr) {
        return;
    }
    HarmonicArrays& arrays = *target->harmonics[harmonic];
    const int32_t targetFrames = target->frameCount();
    const int32_t targetValues = target->valueCount();
    // Bounded by both bodies, because each has its own frame count and therefore its own row
    // stride.
    const int32_t frames = std::min(n, targetFrames);
    const int32_t number = harmonic + 1;
    double left = 0.0;
    double right = 0.0;
    for (int32_t i = 0; i < frames; ++i) {
        const float f = stretchedHarmonic(source->pitchTrack[i], number, source->inharmonicity);
        // Amplitude-weighted panning of the source's layers at this frame.
        double weighted = 0.0;
        double weights = 0.0;
        for (int32_t h = 0; h < source->harmonicCount; ++h) {
            const HarmonicArrays* from = source->harmonics[h];
            if (from == nullptr || from->pannings == nullptr) {
                continue;
            }
            for (int32_t k = 0; k < source->layerCounts[h]; ++k) {
                const double a = from->amplitudes[static_cast<int64_t>(k) * n + i];
                weighted += a * from->pannings[static_cast<int64_t>(k) * n + i];
                weights += a;
            }
        }
        int16_t panning = 0;
        // Amplitudes 300 and 100 with pannings 100 and -100 give (30000 - 10000) / 400 = 50. A
        // frame that is silent throughout has no weights to divide by and stays at 0.
        if (weights > 0.0) {
            panning = static_cast<int16_t>(std::clamp(std::round(weighted / weights), -32767.0, 32767.0));
        }
        const uint32_t pair = packPhasePair(left, right);
        for (int32_t k = firstAddedLayer; k < target->layerCounts[harmonic]; ++k) {
            if (arrays.frequencies != nullptr && targetValues > 0) {
                arrays.frequencies[static_cast<int64_t>(k) * targetValues +
                                   std::min(i, targetValues - 1)] = f;
            }
            if (arrays.pannings != nullptr) {
                arrays.pannings[static_cast<int64_t>(k) * targetFrames + i] = panning;
            }
            if (arrays.phasePairs != nullptr) {
                arrays.phasePairs[static_cast<int64_t>(k) * targetFrames + i] = pair;
            }
        }
        const double step = f * kTwoPi * framePeriodSeconds;
        left = advancePhase(left, step);
        right = advancePhase(right, step);
    }
}

// The source's fields without any of its storage or of the engines' state.
static void copyBodyFields(const NoteBody* source, NoteBody* copy) {
    // Copies everything, then clears each owning pointer and its count. Until the copy has storage
    // of its own, deleting it must not reach the source's blocks, and the failure paths depend on
    // that.
    std::memcpy(static_cast<void*>(copy), source, sizeof(NoteBody));
    copy->voices = nullptr;
    copy->voiceCount = 0;
    copy->voiceCapacity = 0;
    copy->preEffectCopy = nullptr;
    copy->synthVoice = nullptr;
    copy->frameDurations = nullptr;
    copy->effects = nullptr;
    copy->effectCount = 0;
    copy->effectCapacity = 0;
    copy->pitchTrack = nullptr;
    copy->formantTrack = nullptr;
    copy->harmonicBlock = nullptr;
    copy->harmonicBlockCount = 0;
    copy->frequencyStore = nullptr;
    copy->amplitudeStore = nullptr;
    copy->phaseStore = nullptr;
    copy->panningStore = nullptr;
    std::fill(std::begin(copy->harmonics), std::end(copy->harmonics), nullptr);
}

// Makes an independent copy, optionally with another layer layout. harmonicCountArg is used only
// together with layerCountsArg, which must hold kMaxHarmonics entries. Layers the source lacks
// stay zeroed when zeroAdded is set, and otherwise get frequency, panning and phase. On failure
// the output is null.
bool duplicateNoteBody(const NoteBody* source, NoteBody** out, bool widen, bool newId,
                       bool copyEffects, int32_t harmonicCountArg, const uint8_t* layerCountsArg,
                       bool zeroAdded, float effectFrom, float effectTo, bool copyDurations) {
    *out = nullptr;
    if (source == nullptr) {
        return false;
    }
    auto* copy = static_cast<NoteBody*>(documentMalloc(sizeof(NoteBody)));
    if (copy == nullptr) {
        return false;
    }
    copyBodyFields(source, copy);

    // deleteNoteBody copes with a half-built copy, since the pointers not yet filled are null.
    const auto fail = [&]() {
        deleteNoteBody(copy);
        return false;
    };
    if (copyEffects && !callCopyNoteEffects(source, copy, effectFrom, effectTo)) {
        return fail();
    }
    if (newId) {
        copy->bodyId = newNoteBodyId();
    }

    uint8_t working[kMaxHarmonics];
    if (layerCountsArg != nullptr) {
        copy->harmonicCount =
            static_cast<uint8_t>(std::clamp<int32_t>(harmonicCountArg, 0, kMaxHarmonics));
        std::memcpy(working, layerCountsArg, sizeof(working));
    } else {
        std::memcpy(working, source->layerCounts, sizeof(working));
    }
    if (widen && !source->isSingleValue()) {
        // Harmonic i takes as many layers as any harmonic two octaves around it.
        uint8_t widened[kMaxHarmonics];
        const int32_t sourceHarmonics = source->harmonicCount;
        for (int32_t i = 0; i < kMaxHarmonics; ++i) {
            uint8_t count = layerCountsArg != nullptr ? working[i] : 0;
            // Harmonic number i + 1 spans from a quarter to four times itself, in indices i / 4 to
            // 4 * i + 3. For i = 2, number 3, that is indices 0 to 11, numbers 1 to 12. The upper
            // end stops at the source's last harmonic.
            for (int32_t j = i / 4; j <= std::min(4 * i + 3, sourceHarmonics - 1); ++j) {
                count = std::max(count, working[j]);
            }
            widened[i] = count;
        }
        std::memcpy(working, widened, sizeof(working));
        copy->harmonicCount = kMaxHarmonics;
    }
    for (int32_t h = 0; h < copy->harmonicCount; ++h) {
        if (working[h] > kMaxLayersPerHarmonic) {
            return fail();
        }
    }

    const int32_t n = std::max(source->frameCount(), 0);
    // The copied flags already give the right form. This call also points each harmonic below
    // harmonicCount at a record, so the copy loop can dereference them without a test.
    if (!allocateBodyArrays(*copy, n, copy->harmonicCount, working)) {
        return fail();
    }
    // Has to follow allocateBodyArrays, which resets frameDurations to null.
    if (copyDurations && source->frameDurations != nullptr) {
        copy->frameDurations = allocateArray<float>(static_cast<size_t>(n));
        if (copy->frameDurations == nullptr) {
            return fail();
        }
        std::copy(source->frameDurations, source->frameDurations + n, copy->frameDurations);
    }

    const int32_t values = source->valueCount();
    if (source->pitchTrack != nullptr) {
        std::copy(source->pitchTrack, source->pitchTrack + values, copy->pitchTrack);
    }
    if (source->formantTrack != nullptr) {
        std::copy(source->formantTrack, source->formantTrack + values, copy->formantTrack);
    }
    for (int32_t i = 0; i < copy->harmonicCount; ++i) {
        HarmonicArrays& to = *copy->harmonics[i];
        const bool inSource = i < source->harmonicCount && source->harmonics[i] != nullptr;
        // A slot can hold a harmonic with another number after removeHarmonicSlot, so the number
        // is taken from the source and not from the index.
        to.harmonicNumber = inSource ? source->harmonics[i]->harmonicNumber
                                     : static_cast<uint8_t>(i + 1);
        const int32_t sourceLayers = inSource ? source->layerCounts[i] : 0;
        const int32_t layers = std::min<int32_t>(sourceLayers, copy->layerCounts[i]);
        if (inSource) {
            const HarmonicArrays& from = *source->harmonics[i];
            copyLayerRows(to.amplitudes, n, from.amplitudes, n, layers, n);
            copyLayerRows(to.phasePairs, n, from.phasePairs, n, layers, n);
            copyLayerRows(to.pannings, n, from.pannings, n, layers, n);
            copyLayerRows(to.frequencies, values, from.frequencies, values, layers, values);
        }
        // Only layers beyond the source's own are synthesised, so copied rows are not overwritten.
        // A zero period would give no phase advance, and such a source is left with zeroed layers.
        if (copy->layerCounts[i] > sourceLayers && !zeroAdded && source->framePeriod != 0.0f &&
            !source->isSingleValue()) {
            synthesiseAddedLayers(source, copy, i, sourceLayers, source->framePeriod);
        }
    }
    *out = copy;
    return true;
}

// Makes a copy that shares the large layer blocks through a view offset bytes away and owns only
// its record, tracks and harmonic records. Sources that do not qualify get a full copy instead, so
// the caller receives a usable body either way unless an allocation or the view fails.
bool duplicateNoteBodyInView(const NoteBody* source, NoteBody** out, bool newId, bool copyEffects,
                             const SharedBodyStore* store, ptrdiff_t offset) {
    const auto plainCopy = [&]() {
        return duplicateNoteBody(source, out, false, newId, copyEffects, 0, nullptr, false, -1.0f,
                                 -1.0f, true);
    };
    if (source == nullptr || source->harmonicBlock == nullptr) {
        return plainCopy();
    }
    // Only a body whose blocks all lie in the store and whose harmonics are
    // all slices of its block is shared; any other is copied.
    const void* blocks[4] = {source->amplitudeStore, source->phaseStore, source->frequencyStore,
                             source->panningStore};
    // One reference for each layer block that exists, because freeStorage later gives them back
    // one by one.
    int64_t holds = 0;
    for (const void* block : blocks) {
        if (block != nullptr) {
            if (!sharedBodyStoreHolds(store, block)) {
                return plainCopy();
            }
            ++holds;
        }
    }
    for (int32_t h = 0; h < source->harmonicCount; ++h) {
        if (source->harmonics[h] != nullptr && !isBlockSlice(*source, source->harmonics[h])) {
            return plainCopy();
        }
    }
    *out = nullptr;
    auto* copy = static_cast<NoteBody*>(documentMalloc(sizeof(NoteBody)));
    if (copy == nullptr) {
        return false;
    }
    copyBodyFields(source, copy);
    const auto fail = [&]() {
        deleteNoteBody(copy);
        return false;
    };
    if (copyEffects && !callCopyNoteEffects(source, copy, -1.0f, -1.0f)) {
        return fail();
    }
    if (newId) {
        copy->bodyId = newNoteBodyId();
    }
    const int32_t n = std::max(source->frameCount(), 0);
    const int32_t values = source->valueCount();
    copy->pitchTrack = allocateZeroedArray<float>(static_cast<size_t>(values));
    copy->formantTrack = allocateZeroedArray<float>(static_cast<size_t>(values));
    // The harmonic records cannot be shared, as the copy's pointers have to lead into its own
    // view.
    auto* block = allocateArray<HarmonicArrays>(static_cast<size_t>(source->harmonicBlockCount));
    if (copy->pitchTrack == nullptr || copy->formantTrack == nullptr || block == nullptr) {
        // Not yet attached to the copy, so deleteNoteBody would not free it.
        std::free(block);
        return fail();
    }
    if (source->frameDurations != nullptr) {
        copy->frameDurations = allocateArray<float>(static_cast<size_t>(n));
        if (copy->frameDurations == nullptr) {
            std::free(block);
            return fail();
        }
        std::copy(source->frameDurations, source->frameDurations + n, copy->frameDurations);
    }
    if (source->pitchTrack != nullptr) {
        std::copy(source->pitchTrack, source->pitchTrack + values, copy->pitchTrack);
    }
    if (source->formantTrack != nullptr) {
        std::copy(source->formantTrack, source->formantTrack + values, copy->formantTrack);
    }
    // Shifts a pointer into the store by the byte offset to reach the same element in the other
    // view; null and outside pointers pass unchanged.
    const auto moved = [&](auto* pointer) {
        using Pointer = decltype(pointer);
        return pointer == nullptr || !sharedBodyStoreHolds(store, pointer)
                   ? pointer
                   : reinterpret_cast<Pointer>(reinterpret_cast<char*>(pointer) + offset);
    };
    std::memcpy(static_cast<void*>(block), source->harmonicBlock,
                sizeof(HarmonicArrays) * source->harmonicBlockCount);
    for (int32_t h = 0; h < source->harmonicBlockCount; ++h) {
        block[h].amplitudes = moved(block[h].amplitudes);
        block[h].phasePairs = moved(block[h].phasePairs);
        block[h].frequencies = moved(block[h].frequencies);
        block[h].pannings = moved(block[h].pannings);
    }
    // Pointers are carried over by their position in the block, since a slot need not match its
    // record's index: if slot 1 uses record 2 in the source, it does so in the copy.
    for (int32_t h = 0; h < source->harmonicCount; ++h) {
        if (source->harmonics[h] != nullptr) {
            copy->harmonics[h] = block + (source->harmonics[h] - source->harmonicBlock);
        }
    }
    copy->harmonicBlock = block;
    copy->harmonicBlockCount = source->harmonicBlockCount;
    copy->amplitudeStore = moved(source->amplitudeStore);
    copy->phaseStore = moved(source->phaseStore);
    copy->frequencyStore = moved(source->frequencyStore);
    copy->panningStore = moved(source->panningStore);
    // Taken last, after each allocation has succeeded, so the earlier failure paths have no
    // references to give back.
    if (!holdSharedBodyBlock(copy->amplitudeStore, holds)) {
        // No view at the moved place: the blocks are not the copy's to free.
        copy->amplitudeStore = nullptr;
        copy->phaseStore = nullptr;
        copy->frequencyStore = nullptr;
        copy->panningStore = nullptr;
        std::fill(std::begin(copy->harmonics), std::end(copy->harmonics), nullptr);
        return fail();
    }
    *out = copy;
    return true;
}

// ---------------------------------------------------------------------------
// Releasing
// ---------------------------------------------------------------------------

void releaseHarmonicStorage(NoteBody* body) {
    if (body == nullptr) {
        return;
    }
    // harmonicCount and layerCounts stay as they are, so code that walks the harmonics afterwards
    // meets null pointers.
    BodyStorage old = detachStorage(*body);
    freeStorage(old);
}

// Empties the body but keeps the record. Pointers released directly are reset to null, so they are
// not freed twice if the body is released again, and the pre-effect copy is emptied before its own
// record is freed.
void releaseNoteBodyData(NoteBody* body) {
    if (body == nullptr) {
        return;
    }
    freeBlock(body->pitchTrack);
    freeBlock(body->formantTrack);
    std::free(body->frameDurations);
    body->pitchTrack = nullptr;
    body->formantTrack = nullptr;
    body->frameDurations = nullptr;
    if (body->voices != nullptr) {
        callFreeNoteVoices(body);
    }
    if (body->preEffectCopy != nullptr) {
        clearNoteBody(body->preEffectCopy);
        std::free(body->preEffectCopy);
        body->preEffectCopy = nullptr;
    }
    if (body->synthVoice != nullptr) {
        callDetachBodyVoices(body);
    }
    if (body->effects != nullptr) {
        callFreeEffectInstanceList(&body->effects, nullptr, &body->effectCount,
                                   &body->effectCapacity);
    }
    releaseHarmonicStorage(body);
}

void clearNoteBody(NoteBody* body) {
    if (body == nullptr) {
        return;
    }
    // Drops to zero before the release, so a loop over the harmonics finds none. The record
    // remains and belongs to the caller.
    body->harmonicCount = 0;
    releaseNoteBodyData(body);
}

void deleteNoteBody(NoteBody* body) {
    if (body == nullptr) {
        return;
    }
    releaseNoteBodyData(body);
    // The record itself may lie in a store, so it goes through freeBlock as well. The pointer is
    // invalid afterwards.
    freeBlock(body);
}

// The global is reset after the deletion, so a repeated call does nothing.
void freePitchShiftReferenceBody() {
    if (gPitchShiftReferenceBody != nullptr) {
        deleteNoteBody(gPitchShiftReferenceBody);
        gPitchShiftReferenceBody = nullptr;
    }
}
