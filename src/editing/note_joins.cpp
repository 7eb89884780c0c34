// Joining notes.
#include "editing/note_joins.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <vector>

#include "document/audio_groups.h"
#include "document/edit_hooks.h"
#include "document/note_body.h"
#include "document/note_groups.h"
#include "document/note_phases.h"
#include "document/note_rebuild.h"
#include "document/note_sort.h"
#include "document/time_base.h"
#include "document/track_locks.h"
#include "document/track_store.h"
#include "document/undo.h"
#include "editing/edit_frames.h"
#include "editing/editing_hooks.h"
#include "editing/effect_creation.h"
#include "platform/platform.h"
#include "utils/utils.h"

namespace {

constexpr int32_t kEscapeKey = 27;
constexpr int32_t kSetSkipped = -1000;   // joinSet: the set was left as it was
constexpr int32_t kKindPasses = 129;   // pass 0 pitched, 1..128 unpitched values
constexpr uint16_t kUnpitchedFlag = kBodyFlagSingleValue;
constexpr float kGapFrequency = 261.62558f;
constexpr double kTwoPi = 2.0 * std::numbers::pi;
constexpr char16_t kSupportLine[] =
    u"\n\nIf this keeps happening, please report it with the steps that led to it.";

void sayJoinFailed(const char16_t* what) {
    char16_t text[320];
    formatWide(text, 320, u"%s%s", what, kSupportLine);
    showMessageBox(0, text);
}

// A body marked kNoLayerType is treated as layer 0, so such notes join with those whose type is 0.
uint16_t layerIdOf(const NoteBody* body) {
    const uint16_t id = body->layerTypeSlots[0].type;
    return id == kNoLayerType ? 0 : id;
}

bool isUnpitched(const NoteBody* body) { return (body->flagsNow() & kUnpitchedFlag) != 0; }

// For an unpitched body this one value stands for the whole note, and collectSet compares it
// exactly to tell the sets apart. A body without values or pitch track gives 0.
float firstValue(const NoteBody* body) {
    return body->valueCount() > 0 && body->pitchTrack != nullptr ? body->pitchTrack[0] : 0.0f;
}

// A pair holds the left phase in the low 16 bits and the right one in the high 16 bits, in
// ten-thousandths of a radian: 15708 reads as 1.5708, a quarter turn.
double phaseOf(uint32_t pair, bool right) {
    return static_cast<double>(right ? pair >> 16 : pair & 0xFFFFu) / 10000.0;
}

// Single-value bodies keep one value per layer for the whole note, so any frame reads index 0.
int32_t valueIndex(const NoteBody* body, int32_t frame) { return body->isSingleValue() ? 0 : frame; }

// One member of a join set, named by index (records move when notes are reserved).
struct Member {
    uint32_t index;
    float start;         // own start
    float period;        // body frame period
};

// Frame k of a member maps to this frame of the joined note.
int32_t mapFrame(const Member& m, int32_t k, float joinedStart, double meanPeriod) {
    // Adding 0.5 rounds to the nearest frame. For a member starting at 1.0 with period 0.01, in a
    // joined note starting at 0.5 with mean period 0.0125, frame 10 lies 0.6 s in and maps to
    // frame 48. Differing periods can send two frames to one target or leave a target unreached,
    // and the result may lie outside the note, so callers check the range.
    const double x = (k * static_cast<double>(m.period) + m.start - joinedStart) / meanPeriod;
    return static_cast<int32_t>(x + 0.5);
}

void addToAudioGroup(int32_t t, uint32_t note, int32_t id) {
    AudioGroup* group = findAudioGroup(gTracks[t], id);
    if (group == nullptr) {
        return;
    }
    // The result is held apart from group->members until it is known to be good, because a failed
    // realloc leaves the old block valid. On failure neither the list nor the note's record is
    // changed, so the two still agree.
    auto* members = static_cast<uint32_t*>(
        std::realloc(group->members, sizeof(uint32_t) * (group->memberCount + 1)));
    if (members == nullptr) {
        return;
    }
    group->members = members;
    group->members[group->memberCount++] = note;
    NoteRecord& record = gTracks[t].noteLists[0].notes[note];
    record.audioGroupId = id;
    record.audioGroup = group;
    // The flag marks the group as changed by the new member.
    group->flags |= kAudioGroupFlagDirty;
}

struct JoinState {
    int32_t track;
    bool interactive;
    NoteGroupNode* group;
    // This is kept apart from group->noteCount, since an interactive join puts the joined note
    // back into the group while the loops are still running.
    uint32_t count;                         // group entries still to visit
    // Bodies are remembered instead of indices, because deleting the members of another set shifts
    // the indices of the notes that stay.
    std::vector<const NoteBody*> skipped;   // members of sets that cannot be joined
};

NoteRecord& noteAt(int32_t t, uint32_t index) { return gTracks[t].noteLists[0].notes[index]; }

// The frequency tracks of a pitched joined note from the loudest member per frame.
void chooseFrames(int32_t t, const std::vector<Member>& members, NoteBody* joined,
                  float joinedStart, double meanPeriod, bool* overlap) {
    const int32_t frames = joined->frameCount();
    std::vector<float> score(static_cast<size_t>(frames), 0.0f);
    // An owner of -1 marks a joined frame no member has scored on.
    std::vector<int32_t> owner(static_cast<size_t>(frames), -1);
    for (size_t i = 0; i < members.size(); ++i) {
        const NoteBody* body = noteAt(t, members[i].index).body;
        for (int32_t k = 0; k < body->frameCount(); ++k) {
            const int32_t f = mapFrame(members[i], k, joinedStart, meanPeriod);
            if (f < 0 || f >= frames) {
                continue;
            }
            const float freq = body->frequencyAtFrame(k);
            // A frame without frequency has no score, and dividing by its square would give
            // infinity or NaN.
            if (freq == 0.0f) {
                continue;
            }
            // Dividing by the squared frequency favours the lower note over a louder high one:
            // amplitude 1000 at 100 Hz scores 0.1, while 4000 at 400 Hz scores only 0.025.
            const float s = body->amplitudeAtFrame(k, -1, 0, 0, nullptr) / (freq * freq);
            if (owner[f] < 0 || s > score[f]) {
                // Overlap means that two different members reach the same joined frame. Two frames
                // of one member rounding to the same target do not count, which is why the owner
                // is compared with i. The flag covers the whole set and later decides on the
                // formant track and on which body mergeHarmonics reads.
                if (owner[f] >= 0 && owner[f] != static_cast<int32_t>(i)) {
                    *overlap = true;
                }
                owner[f] = static_cast<int32_t>(i);
                score[f] = s;
            } else if (owner[f] != static_cast<int32_t>(i)) {
                *overlap = true;
            }
        }
    }
    // Members write in the order of their best frame's score, loudest first
    // (the first of equals); a frame written once is not a candidate again.
    std::vector<std::pair<float, int32_t>> queue;
    queue.reserve(static_cast<size_t>(frames));
    for (int32_t f = 0; f < frames; ++f) {
        if (score[f] > 0.0f) {
            // Negating the frame makes the heap prefer the lower one among equal scores: for
            // frames 3 and 7 the pairs end in -3 and -7, and -3 is the larger.
            queue.emplace_back(score[f], -f);
        }
    }
    std::make_heap(queue.begin(), queue.end());
    while (!queue.empty()) {
        std::pop_heap(queue.begin(), queue.end());
        const int32_t best = -queue.back().second;
        queue.pop_back();
        // Entries are not taken out of the heap when another member's pass covers their frame;
        // they are recognised here by their cleared score and dropped.
        if (score[best] <= 0.0f) {
            continue;
        }
        const Member& m = members[static_cast<size_t>(owner[best])];
        const NoteBody* body = noteAt(t, m.index).body;
        // The owner of the best frame writes its whole mapped length in one go, not just that
        // frame. Clearing the scores as it goes means that no frame it owns can bring it up again,
        // so a member writes at most once.
        for (int32_t k = 0; k < body->frameCount(); ++k) {
            const int32_t f = mapFrame(m, k, joinedStart, meanPeriod);
            if (f < 0 || f >= frames) {
                continue;
            }
            const float freq = body->frequencyAtFrame(k);
            joined->pitchTrack[f] = freq;
            if (joined->formantTrack != nullptr) {
                const float formant = body->formantTrack != nullptr
                                          ? body->formantTrack[valueIndex(body, k)]
                                          : freq;
                // Once members overlap, the formant track simply follows the pitch for the whole
                // joined note. Otherwise the member's own formant is kept, with the pitch in its
                // place when the member has no formant track.
                joined->formantTrack[f] = *overlap ? freq : formant;
            }
            score[f] = 0.0f;
        }
    }
}

// Writes member layer j of harmonic n into joined slot b over the mapped frames.
void writeLayer(const NoteBody* body, int32_t n, int32_t j, NoteBody* joined, int32_t b,
                const Member& m, float joinedStart, double meanPeriod) {
    const int32_t frames = joined->frameCount();
    const int32_t bodyFrames = body->frameCount();
    const HarmonicArrays* src = body->harmonics[n];
    HarmonicArrays* dst = joined->harmonics[n];
    for (int32_t k = 0; k < bodyFrames; ++k) {
        const int32_t f = mapFrame(m, k, joinedStart, meanPeriod);
        if (f < 0 || f >= frames) {
            continue;
        }
        // Two index pairs are needed. Amplitudes, phases and pannings have a cell per layer and
        // frame, so layer 2 of a 100-frame body at frame 5 is cell 205. Frequencies have
        // valueCount() cells per layer, and an unpitched body has a single one, so the frame index
        // would run past its data.
        const int64_t s = static_cast<int64_t>(j) * bodyFrames + k;
        const int64_t d = static_cast<int64_t>(b) * frames + f;
        const int64_t sv = static_cast<int64_t>(j) * body->valueCount() + valueIndex(body, k);
        const int64_t dv = static_cast<int64_t>(b) * joined->valueCount() + valueIndex(joined, f);
        const float memberAmp = src->amplitudes[s];
        const float memberFreq = src->frequencies != nullptr ? src->frequencies[sv] : 0.0f;
        const uint32_t memberPhase = src->phasePairs != nullptr ? src->phasePairs[s] : 0;
        const int16_t memberPan = src->pannings != nullptr ? src->pannings[s] : 0;
        const float joinedFreq = dst->frequencies != nullptr ? dst->frequencies[dv] : 0.0f;
        const float joinedAmp = dst->amplitudes[d];
        // Amplitudes are whole numbers, so the limit of 1.001 treats 0 and 1 as silence. A cell
        // without sound or frequency takes the member's values unmixed, as mixing would pull them
        // towards the zeros. A joined body without frequency arrays takes this path for each cell.
        if (joinedFreq == 0.0f || joinedAmp < 1.001f) {
            dst->amplitudes[d] = static_cast<uint16_t>(std::min(memberAmp + 0.5f, 65535.0f));
            if (dst->frequencies != nullptr) {
                dst->frequencies[dv] = memberFreq;
            }
            if (dst->phasePairs != nullptr) {
                dst->phasePairs[d] = memberPhase;
            }
            if (dst->pannings != nullptr) {
                dst->pannings[d] = memberPan;
            }
            continue;
        }
        // w is the share of what the slot already holds. With 3000 in the slot and 1000 in the
        // member it is 0.75, so 440 Hz and 444 Hz give 441 Hz. The slot holds at least 2 here, so
        // the divisor cannot be 0.
        const float w = joinedAmp / (joinedAmp + memberAmp);
        // Amplitudes add up, and the cap at 65535 comes before the cast, since a larger float
        // would not fit the 16-bit cell.
        dst->amplitudes[d] = static_cast<uint16_t>(std::min(memberAmp + 0.5f + joinedAmp, 65535.0f));
        if (dst->phasePairs != nullptr) {
            const uint32_t joinedPhase = dst->phasePairs[d];
            const double left = wrapPhase(mixPhases(static_cast<float>(phaseOf(joinedPhase, false)),
                                                    static_cast<float>(phaseOf(memberPhase, false)), w));
            const double right = wrapPhase(mixPhases(static_cast<float>(phaseOf(joinedPhase, true)),
                                                     static_cast<float>(phaseOf(memberPhase, true)), w));
            // The mixed phases are wrapped before packing because each has only 16 bits of the
            // pair.
            dst->phasePairs[d] = packPhasePair(left, right);
        }
        if (dst->frequencies != nullptr) {
            // Pitched notes keep this mixed frequency; for unpitched ones joinSet afterwards puts
            // the first member's value back where that member has the layer.
            dst->frequencies[dv] = memberFreq * (1.0f - w) + joinedFreq * w;
        }
        if (dst->pannings != nullptr) {
            const double pan = dst->pannings[d] * static_cast<double>(w) + memberPan * (1.0 - w);
            dst->pannings[d] = static_cast<int16_t>(std::clamp(std::round(pan), -32767.0, 32767.0));
        }
    }
}

// The first joined slot of harmonic n whose phases agree with member layer j
// wherever the slot already sounds; -1 when none.
int32_t acceptingSlot(const NoteBody* body, int32_t n, int32_t j, const NoteBody* joined,
                      const Member& m, float joinedStart, double meanPeriod) {
    const int32_t frames = joined->frameCount();
    const int32_t bodyFrames = body->frameCount();
    const HarmonicArrays* src = body->harmonics[n];
    const HarmonicArrays* dst = joined->harmonics[n];
    for (int32_t b = 0; b < joined->layerCounts[n]; ++b) {
        bool accepted = true;
        for (int32_t k = 0; k < bodyFrames && accepted; ++k) {
            const int32_t f = mapFrame(m, k, joinedStart, meanPeriod);
            if (f < 0 || f >= frames) {
                continue;
            }
            const int64_t d = static_cast<int64_t>(b) * frames + f;
            // Silent cells cannot clash, so a slot that is silent under the whole member accepts
            // it. A member that follows the others in time therefore reuses the first slot instead
            // of adding one.
            if (dst->amplitudes[d] == 0) {
                continue;
            }
            const int64_t s = static_cast<int64_t>(j) * bodyFrames + k;
            const float a1 = dst->amplitudes[d];
            const float a2 = src->amplitudes[s];
            const float f1 = dst->frequencies != nullptr
                                 ? dst->frequencies[static_cast<int64_t>(b) * joined->valueCount() + valueIndex(joined, f)]
                                 : 0.0f;
            const float f2 = src->frequencies != nullptr
                                 ? src->frequencies[static_cast<int64_t>(j) * body->valueCount() + valueIndex(body, k)]
                                 : 0.0f;
            const uint32_t p1 = dst->phasePairs != nullptr ? dst->phasePairs[d] : 0;
            const uint32_t p2 = src->phasePairs != nullptr ? src->phasePairs[s] : 0;
            // Both channels must agree in each sounding frame; one mismatch rejects the slot, as
            // adding amplitudes presumes phases that run together.
            for (bool right : {false, true}) {
                accepted = accepted && phasesCoherent(f1, f2, static_cast<float>(phaseOf(p1, right)),
                                                      static_cast<float>(phaseOf(p2, right)), a1, a2,
                                                      meanPeriod);
            }
        }
        if (accepted) {
            return b;
        }
    }
    return -1;
}

bool layerIsSilent(const NoteBody* body, int32_t n, int32_t j) {
    const int32_t frames = body->frameCount();
    const uint16_t* a = body->harmonics[n]->amplitudes + static_cast<int64_t>(j) * frames;
    return std::all_of(a, a + frames, [](uint16_t v) { return v == 0; });
}

// Merges one member's harmonics into the joined body.
void mergeHarmonics(int32_t t, const Member& m, NoteBody* joined, float joinedStart,
                    double meanPeriod, bool overlap) {
    NoteRecord& note = noteAt(t, m.index);
    const NoteBody* own = note.body;
    NoteBody* sounding = nullptr;
    const bool pitched = !isUnpitched(own);
    // Where pitched members overlap, a body rebuilt for the join is merged in place of the stored
    // one. If the rebuild fails, the stored body is used. The rebuilt body belongs to this
    // function and is deleted at its end.
    if (overlap && pitched &&
        !rebuildNoteAfterEdit(note.body, &sounding, &note, t, kRebuildJoin, false, nullptr, 0.0f, 0,
                              -1.0f, -1.0f)) {
        sounding = nullptr;
    }
    const NoteBody* body = sounding != nullptr ? sounding : own;
    const float period = static_cast<float>(meanPeriod);
    for (int32_t n = 0; n < body->harmonicCount; ++n) {
        if (body->harmonics[n] == nullptr || body->harmonics[n]->amplitudes == nullptr) {
            continue;
        }
        // Unpitched layers go to the slot of the same number without a phase test. The joined body
        // was created with the largest layer count of the members for each harmonic, so there is a
        // slot for each.
        if (!pitched) {
            for (int32_t j = 0; j < body->layerCounts[n]; ++j) {
                if (n < joined->harmonicCount && j < joined->layerCounts[n] && joined->harmonics[n] != nullptr) {
                    writeLayer(body, n, j, joined, j, m, joinedStart, meanPeriod);
                }
            }
            continue;
        }
        // This averages the joined pitch under the member, weighted by the member's amplitude, so
        // that faint frames hardly count. It reads joined->pitchTrack, which chooseFrames must
        // therefore have written before.
        double weighted = 0.0;
        double weights = 0.0;
        for (int32_t k = 0; k < body->frameCount(); ++k) {
            const int32_t f = mapFrame(m, k, joinedStart, meanPeriod);
            if (f >= 0 && f < joined->frameCount()) {
                const double a = body->amplitudeAtFrame(k, -1, 0, 0, nullptr);
                weighted += a * joined->pitchTrack[f];
                weights += a;
            }
        }
        const double mean = weights > 0.0 ? weighted / weights : 0.0;
        // Subtracting 0.5 and truncating rounds to the nearest harmonic and counts it from 0. A
        // note at 440 over a mean of 220 gives 2 * 3 - 0.5 = 5.5 for n = 2, so p is 5. Without
        // weight p is 0, which also avoids the division.
        const int32_t p = mean > 0.0 ? static_cast<int32_t>(note.frequency / mean * (n + 1) - 0.5) : 0;
        if (p >= joined->harmonicCount && p < kMaxHarmonics) {
            uint8_t counts[kMaxHarmonics];
            // The counts are copied so that a failed resize leaves the body's own counts as they
            // were.
            std::copy(joined->layerCounts, joined->layerCounts + kMaxHarmonics, counts);
            counts[p] = std::max<uint8_t>(counts[p], 1);
            (void)joined->resize(-1, p + 1, counts, period, -1);
        }
        // When growing the body failed, p still lies past its last harmonic and this harmonic is
        // left out of the join.
        if (p >= joined->harmonicCount || n >= joined->harmonicCount || joined->harmonics[n] == nullptr) {
            continue;
        }
        for (int32_t j = 0; j < body->layerCounts[n]; ++j) {
            // A silent layer adds no sound but could claim a slot, and slots per harmonic are
            // limited.
            if (layerIsSilent(body, n, j)) {
                continue;
            }
            int32_t b = acceptingSlot(body, n, j, joined, m, joinedStart, meanPeriod);
            // No slot agrees in phase, so the harmonic gets one more, up to kMaxLayersPerHarmonic.
            // The array pointers are read only after the resize, which may have moved them.
            if (b < 0 && joined->layerCounts[n] < kMaxLayersPerHarmonic) {
                uint8_t counts[kMaxHarmonics];
                std::copy(joined->layerCounts, joined->layerCounts + kMaxHarmonics, counts);
                ++counts[n];
                if (joined->resize(-1, 255, counts, 0.0f, -1)) {
                    b = joined->layerCounts[n] - 1;
                    // The new slot starts silent, without frequency.
                    HarmonicArrays* arrays = joined->harmonics[n];
                    const int32_t frames = joined->frameCount();
                    std::fill(arrays->amplitudes + static_cast<int64_t>(b) * frames,
                              arrays->amplitudes + static_cast<int64_t>(b + 1) * frames, uint16_t{0});
                    if (arrays->frequencies != nullptr) {
                        const int32_t v = joined->valueCount();
                        std::fill(arrays->frequencies + static_cast<int64_t>(b) * v,
                                  arrays->frequencies + static_cast<int64_t>(b + 1) * v, 0.0f);
                    }
                }
            }
            // At the layer limit, or when the resize failed, this layer and the remaining ones of
            // the harmonic are left out.
            if (b < 0) {
                break;
            }
            writeLayer(body, n, j, joined, b, m, joinedStart, meanPeriod);
        }
    }
    if (sounding != nullptr) {
        deleteNoteBody(sounding);
    }
}

// Frames no member reached carry on from the frame before them.
void fillGaps(NoteBody* joined, double meanPeriod, bool overlap) {
    const int32_t frames = joined->frameCount();
    for (int32_t f = 0; f < frames; ++f) {
        // A pitch of 0 marks a frame no member wrote, which is why joinSet clears the track first.
        // Frames are filled in ascending order, so in a longer gap each frame copies one that is
        // already complete. Amplitudes are not touched here.
        if (joined->pitchTrack[f] != 0.0f) {
            continue;
        }
        if (f == 0) {
            // There is no earlier frame to carry on from, so a gap at the very start gets a fixed
            // pitch instead of 0.
            joined->pitchTrack[0] = kGapFrequency;
            if (joined->formantTrack != nullptr) {
                joined->formantTrack[0] = kGapFrequency;
            }
        } else {
            joined->pitchTrack[f] = joined->pitchTrack[f - 1];
            if (joined->formantTrack != nullptr) {
                joined->formantTrack[f] = overlap ? joined->pitchTrack[f] : joined->formantTrack[f - 1];
            }
        }
        for (int32_t n = 0; n < joined->harmonicCount; ++n) {
            HarmonicArrays* a = joined->harmonics[n];
            if (a == nullptr) {
                continue;
            }
            for (int32_t b = 0; b < joined->layerCounts[n]; ++b) {
                const int64_t d = static_cast<int64_t>(b) * frames + f;
                if (f == 0) {
                    if (a->pannings != nullptr) {
                        a->pannings[d] = 0;
                    }
                    continue;
                }
                // Frequencies can be indexed by frame here because joinSet calls this for pitched
                // notes only; a single-value body has just one per layer.
                const float previous = a->frequencies != nullptr ? a->frequencies[d - 1] : 0.0f;
                if (a->phasePairs != nullptr) {
                    // The phase moves on by the angle the partial turns in one frame: 100 Hz over
                    // 0.005 s is half a turn, 3.1416. Merely copying the phase would make it stand
                    // still through the gap.
                    const double step = kTwoPi * previous * meanPeriod;
                    const uint32_t pair = a->phasePairs[d - 1];
                    const double left = wrapPhase(static_cast<float>(wrapPhase(phaseOf(pair, false) + step)));
                    const double right = wrapPhase(static_cast<float>(wrapPhase(phaseOf(pair, true) + step)));
                    a->phasePairs[d] = packPhasePair(left, right);
                }
                if (a->frequencies != nullptr) {
                    a->frequencies[d] = previous;
                }
                if (a->pannings != nullptr) {
                    a->pannings[d] = a->pannings[d - 1];
                }
            }
        }
    }
    // Slots that never sounded sit on their harmonic.
    for (int32_t n = 0; n < joined->harmonicCount; ++n) {
        HarmonicArrays* a = joined->harmonics[n];
        if (a == nullptr || a->frequencies == nullptr) {
            continue;
        }
        const double k = n + 1;
        // Upper partials of an inharmonic note lie above whole multiples. With an inharmonicity of
        // 0.001 the third harmonic is stretched by 8 * 0.001 + 1 = 1.008, so a pitch of 200 Hz
        // gives 604.8 Hz instead of 600. The first harmonic is not shifted.
        const double stretch = joined->inharmonicity > 0.0f ? (k * k - 1.0) * joined->inharmonicity + 1.0 : 1.0;
        for (int32_t b = 0; b < joined->layerCounts[n]; ++b) {
            for (int32_t f = 0; f < frames; ++f) {
                float& value = a->frequencies[static_cast<int64_t>(b) * frames + f];
                // Only cells still at 0 are filled; frequencies written by a member or carried
                // through a gap stay. This must follow the gap filling, as it needs a pitch in
                // each frame.
                if (value == 0.0f) {
                    value = static_cast<float>(stretch * k * joined->pitchTrack[f]);
                }
            }
        }
    }
}

// Joins one set; the new note's index, or a negative code.
int32_t joinSet(JoinState& state, std::vector<Member>& members) {
    // The joined note is built completely before the members are deleted, since their bodies are
    // read until then. The first member sets the kind of body, the inharmonicity, the effects and
    // the audio group, while the earliest one sets the start. The index returned is the one after
    // the members are gone.
    const int32_t t = state.track;
    const TrackRecord& track = gTracks[t];
    const NoteRecord& first = noteAt(t, members[0].index);
    const NoteBody* firstBody = first.body;
    uint8_t layerCounts[kMaxHarmonics] = {};
    uint8_t harmonicCount = 0;
    double lengths = 0.0;
    double periods = 0.0;
    float spanStart = first.start;
    float latestEnd = first.end;
    size_t earliest = 0;
    for (size_t i = 0; i < members.size(); ++i) {
        const NoteRecord& note = noteAt(t, members[i].index);
        harmonicCount = std::max(harmonicCount, note.body->harmonicCount);
        for (int32_t h = 0; h < kMaxHarmonics; ++h) {
            // The largest count per harmonic makes room for each member's layers on their own;
            // further slots are added during the merge when phases disagree.
            layerCounts[h] = std::max(layerCounts[h], note.body->layerCounts[h]);
        }
        const double length = note.baseEnd - note.baseStart;
        lengths += length;
        // Longer notes weigh more in the mean period: 1 s at 0.010 and 3 s at 0.012 give 0.046 / 4
        // = 0.0115.
        periods += length * note.body->framePeriod;
        if (note.start < spanStart) {
            spanStart = note.start;
            earliest = i;
        }
        latestEnd = std::max(latestEnd, note.end);
    }
    // Written as a negation, the test also catches NaN, and it keeps the division below from
    // dividing by 0.
    if (!(lengths > 0.0)) {
        // No mean frame period: the set is left as it is.
        for (const Member& m : members) {
            state.skipped.push_back(noteAt(t, m.index).body);
        }
        return kSetSkipped;
    }
    const double meanPeriod = periods / lengths;
    const NoteRecord& startNote = noteAt(t, members[earliest].index);
    double stretch = 1.0;
    if (firstBody->frameCount() >= 1 && track.framePeriod > 0.0) {
        // The stretch compares the played length with the length the frames have at the track's
        // period: 200 frames at 0.01 make 2 s, so a note played over 3 s has a stretch of 1.5.
        stretch = (first.effectiveEnd - first.effectiveStart) / (firstBody->frameCount() * track.framePeriod);
    }
    // Differences that rounding to whole frames can cause count as unstretched: a ratio within
    // 0.0001 of 1, or played and base lengths closer than about half a frame. A zero, negative or
    // NaN ratio also becomes 1, because baseEnd is divided by it.
    if (std::fabs(stretch - 1.0) <= 0.0001 ||
        std::fabs((first.end - first.start) - (first.baseEnd - first.baseStart)) < meanPeriod * 0.5001 ||
        !(stretch > 0.0)) {
        stretch = 1.0;
    }
    // The end moves to a whole number of frames. From 1.0 to 2.237 with period 0.01, 123.7 + 0.5
    // truncates to 124 frames and the end becomes 2.24.
    const double joinedEnd =
        static_cast<uint32_t>((latestEnd - spanStart) / meanPeriod + 0.5) * meanPeriod + spanStart;
    const bool tone = (firstBody->flagsNow() & kBodyFlagInstrument) != 0;
    const bool unpitched = isUnpitched(firstBody);
    // What is still needed from the member records is copied before reserveNotes, which can move
    // them; the references first and startNote must not be read after it. Only firstBody stays in
    // use, as it points at the body and not at the record.
    const float baseStart = startNote.baseStart;
    const int32_t effectSource = static_cast<int32_t>(members[0].index);
    const int32_t groupId = first.audioGroupId;

    if (!reserveNotes(static_cast<uint32_t>(t), 0, 1)) {
        if (state.interactive) {
            sayJoinFailed(u"Joined note could not be created.");
        }
        return kJoinNotReserved;
    }
    NoteList& list = gTracks[t].noteLists[0];
    const uint32_t index = list.count;
    NoteRecord& joinedNote = list.notes[index];
    joinedNote = NoteRecord{};
    joinedNote.reset(1);
    ++list.count;
    joinedNote.start = spanStart;
    joinedNote.baseStart = baseStart;
    joinedNote.end = static_cast<float>(joinedEnd);
    // The base length is the played length without the stretch: 3 s at a stretch of 1.5 give a
    // base length of 2 s.
    joinedNote.baseEnd = static_cast<float>((joinedEnd - spanStart) / stretch + baseStart);
    joinedNote.effectiveStart = joinedNote.start;
    joinedNote.effectiveEnd = joinedNote.end;
    joinedNote.frequency = 0.0f;
    joinedNote.level = 0;
    // The shape only tells createBody the size and kind of body to make; it carries no sound.
    NoteBody shape{};
    shape.harmonicCount = harmonicCount;
    std::copy(layerCounts, layerCounts + kMaxHarmonics, shape.layerCounts);
    shape.flags = static_cast<uint16_t>((unpitched ? kUnpitchedFlag : 0) | (tone ? kBodyFlagInstrument : 0));
    if (!joinedNote.createBody(0, &shape, t, nullptr, static_cast<float>(meanPeriod))) {
        // The reserved note goes again: no bodiless note is left behind.
        if (joinedNote.body != nullptr) {
            deleteNoteBody(joinedNote.body);
        }
        joinedNote = NoteRecord{};
        (void)TLRemoveNote(static_cast<uint32_t>(t), 0);
        if (state.interactive) {
            sayJoinFailed(u"Joined note could not be set up.");
        }
        return kJoinNoBody;
    }
    NoteBody* joined = list.notes[index].body;
    const int32_t frames = joined->frameCount();
    const int32_t values = joined->valueCount();
    // Zeros are the marks the following steps go by: a pitch of 0 is a gap to fillGaps, and an
    // amplitude or frequency of 0 is a free cell to writeLayer. Leftover values would be mixed in
    // as if a member had written them.
    std::fill(joined->pitchTrack, joined->pitchTrack + values, 0.0f);
    if (joined->formantTrack != nullptr) {
        std::fill(joined->formantTrack, joined->formantTrack + values, 0.0f);
    }
    for (int32_t h = 0; h < joined->harmonicCount; ++h) {
        HarmonicArrays* a = joined->harmonics[h];
        if (a == nullptr) {
            continue;
        }
        const int64_t cells = static_cast<int64_t>(joined->layerCounts[h]) * frames;
        std::fill(a->amplitudes, a->amplitudes + cells, uint16_t{0});
        if (a->phasePairs != nullptr) {
            std::fill(a->phasePairs, a->phasePairs + cells, 0u);
        }
        if (a->pannings != nullptr) {
            std::fill(a->pannings, a->pannings + cells, int16_t{0});
        }
        if (a->frequencies != nullptr) {
            std::fill(a->frequencies, a->frequencies + static_cast<int64_t>(joined->layerCounts[h]) * values, 0.0f);
        }
    }
    joined->inharmonicity = firstBody->inharmonicity;
    (void)copyNoteEffects(noteAt(t, static_cast<uint32_t>(effectSource)).body, joined, kAddEffectsReplace,
                          false, -1.0f, -1.0f);
    callRetimeNote(list.notes[index], t, nullptr);
    // The first member's group is taken over; an id of 0 means that it has none.
    if (groupId != 0) {
        addToAudioGroup(t, index, groupId);
    }
    // The layer that carries the most frames x level.
    std::vector<std::pair<uint16_t, double>> weights;
    for (const Member& m : members) {
        const NoteRecord& note = noteAt(t, m.index);
        const uint16_t id = layerIdOf(note.body);
        // Members vote for the layer by length and level: 300 frames at level 50 count 15000 and
        // beat 100 frames at level 90 with 9000. Members of the same layer add up. An equal sum
        // does not replace an earlier one, and without a positive sum the layer is 0.
        const double w = static_cast<double>(note.body->frameCount()) * note.level;
        auto it = std::find_if(weights.begin(), weights.end(), [&](const auto& e) { return e.first == id; });
        if (it == weights.end()) {
            weights.emplace_back(id, w);
        } else {
            it->second += w;
        }
    }
    uint16_t layer = 0;
    double best = 0.0;
    for (const auto& [id, w] : weights) {
        if (w > best) {
            best = w;
            layer = id;
        }
    }
    joined->layerTypeSlots[0].type = layer;

    bool overlap = false;
    if (unpitched) {
        const NoteBody* body = firstBody;
        joined->pitchTrack[0] = firstValue(body);
        if (joined->formantTrack != nullptr) {
            joined->formantTrack[0] = body->formantTrack != nullptr ? body->formantTrack[0] : firstValue(body);
        }
    } else {
        // The pitch curve has to come before the harmonics, because mergeHarmonics averages it and
        // needs to know whether any members overlap.
        chooseFrames(t, members, joined, spanStart, meanPeriod, &overlap);
    }
    // Members merge in group order, so the first finds empty slots and later ones are fitted to
    // what is already there.
    for (const Member& m : members) {
        mergeHarmonics(t, m, list.notes[index].body, spanStart, meanPeriod, overlap);
    }
    if (unpitched) {
        // Each harmonic keeps the first member's single frequency value.
        const NoteBody* body = noteAt(t, members[0].index).body;
        NoteBody* target = list.notes[index].body;
        for (int32_t h = 0; h < std::min(body->harmonicCount, target->harmonicCount); ++h) {
            if (body->harmonics[h] == nullptr || target->harmonics[h] == nullptr ||
                body->harmonics[h]->frequencies == nullptr || target->harmonics[h]->frequencies == nullptr) {
                continue;
            }
            // Layers the first member does not have keep the frequency the merge gave them.
            const int32_t layers = std::min(body->layerCounts[h], target->layerCounts[h]);
            for (int32_t j = 0; j < layers; ++j) {
                target->harmonics[h]->frequencies[static_cast<int64_t>(j) * target->valueCount()] =
                    body->harmonics[h]->frequencies[static_cast<int64_t>(j) * body->valueCount()];
            }
        }
    } else {
        fillGaps(list.notes[index].body, meanPeriod, overlap);
    }
    // The members go in one compaction.
    std::vector<uint32_t> gone;
    gone.reserve(members.size());
    for (const Member& m : members) {
        gone.push_back(m.index);
    }
    std::sort(gone.begin(), gone.end());
    gone.erase(std::unique(gone.begin(), gone.end()), gone.end());
    // The view's current note on the group's first note moves onto the joined note.
    const bool currentIsFirst = t == gCurrentTrack && !members.empty() &&
                                gHoverNote == static_cast<int32_t>(members.front().index);
    const uint32_t before = state.group->noteCount;
    (void)deleteNotes(t, gone.data(), static_cast<uint32_t>(gone.size()), -1);
    // Deletion also takes the members out of the group, so the number still to visit drops by the
    // same amount. It is measured before the joined note is added; otherwise the addition would
    // hide one removed entry.
    const uint32_t left = before - std::min(before, state.group->noteCount);
    state.count -= std::min(state.count, left);
    // The joined note was appended at the end of the list, above all its members, so it moves down
    // by their number: index 20 with three members gone becomes 17.
    const uint32_t newIndex = index - static_cast<uint32_t>(gone.size());
    if (state.interactive) {
        (void)addNoteToGroup(state.group, static_cast<uint16_t>(t), newIndex, false, nullptr);
    }
    if (currentIsFirst) {
        gHoverNote = static_cast<int32_t>(newIndex);
        gSecondaryNote = -1;
    }
    NoteRecord& placed = noteAt(t, newIndex);
    // The record was created with frequency 0, so its pitch fields are worked out now that the
    // body is complete and the note has its new index.
    placed.updatePitchFields(0, t);
    unifyPitchRounding(static_cast<int32_t>(newIndex), static_cast<int32_t>(newIndex) + 1, t);
    return static_cast<int32_t>(newIndex);
}

bool isSkipped(const JoinState& state, const NoteBody* body) {
    return std::find(state.skipped.begin(), state.skipped.end(), body) != state.skipped.end();
}

// The members of kind pass i in the layer filter (-1 any); empty when none.
std::vector<Member> collectSet(JoinState& state, int32_t pass, int32_t layerFilter) {
    const int32_t t = state.track;
    const NoteList& list = gTracks[t].noteLists[0];
    std::vector<Member> members;
    const NoteBody* firstBody = nullptr;
    // Both limits are needed: count leaves out joined notes added to the group meanwhile, and
    // noteCount guards the array itself.
    for (uint32_t k = 0; k < std::min(state.count, state.group->noteCount); ++k) {
        const uint32_t n = state.group->noteIndices[k];
        if (n >= list.count) {
            continue;
        }
        const NoteRecord& note = list.notes[n];
        const NoteBody* body = note.body;
        if (body == nullptr || isSkipped(state, body) ||
            (layerFilter >= 0 && layerIdOf(body) != layerFilter) || isUnpitched(body) != (pass > 0)) {
            continue;
        }
        // The first note that fits decides what else belongs to the set. The others need the same
        // instrument flag and, in an unpitched pass, exactly the same pitch value. Notes that
        // differ are left out of this set, so each unpitched pass handles one value.
        if (firstBody == nullptr) {
            firstBody = body;
        } else if ((pass > 0 && firstValue(body) != firstValue(firstBody)) ||
                   (body->flagsNow() & kBodyFlagInstrument) != (firstBody->flagsNow() & kBodyFlagInstrument)) {
            continue;
        }
        // An index listed twice in the group is taken once, as its sound would otherwise be added
        // to itself.
        if (std::none_of(members.begin(), members.end(), [&](const Member& m) { return m.index == n; })) {
            // The track's period replaces a missing one, since the frames would otherwise all map
            // to the member's start.
            members.push_back(Member{n, note.start, body->framePeriod > 0.0f
                                                        ? body->framePeriod
                                                        : static_cast<float>(gTracks[t].framePeriod)});
        }
    }
    return members;
}

int32_t runJoin(NoteGroupNode* group, bool interactive, bool saveUndo) {
    const int32_t t = resolveTrack(noteGroupTrack(group));
    if (t < 0 || !(trackEndTime(t) > 0.0) || group->noteCount == 0) {
        return kJoinNoDocument;
    }
    // The check comes before playback is stopped, the undo point saved or the lock taken, so the
    // early returns have nothing to put back.
    const int32_t check = checkJoinStretch(group, interactive);
    if (check == kJoinTooFewNotes) {
        // A single note counts as joined already and its own index is the result.
        return group->noteCount == 1 ? static_cast<int32_t>(group->noteIndices[0]) : kJoinNoDocument;
    }
    if (check < 0) {
        return check;
    }
    if (interactive) {
        callStopPlaybackForEdit();
    }
    // The earlier value is kept and restored at the end, so a join made inside a larger edit does
    // not clear that edit's flag.
    const bool wasEditing = gEditInProgress.exchange(true);
    if (interactive) {
        if (saveUndo) {
            // The undo point must be saved before the first note changes. The set is needed only
            // for that call and is freed right after it.
            NoteIndexSet set{};
            captureSelection(&set, false, group);
            (void)saveUndoPoint(&set, false, -1, false, false);
            freeNoteIndexSet(&set);
        }
        lockTrackData();
    }
    JoinState state{t, interactive, group, group->noteCount, {}};
    int32_t result = static_cast<int32_t>(group->noteIndices[0]);
    bool joinedAny = false;
    int32_t failure = 0;
    // An interactive join makes a round per layer, at least one, so that notes of different layers
    // stay apart. Otherwise a single round takes notes of any layer.
    const int32_t passes = interactive ? std::max<int32_t>(gTracks[t].layerCount, 1) : 1;
    bool stopped = false;
    for (int32_t pass = 0; pass < passes && !stopped && failure == 0; ++pass) {
        const NoteList& list = gTracks[t].noteLists[0];
        int32_t filter = -1;
        bool any = false;
        for (uint32_t k = 0; k < std::min(state.count, group->noteCount); ++k) {
            const uint32_t n = group->noteIndices[k];
            if (n < list.count && list.notes[n].body != nullptr && !isSkipped(state, list.notes[n].body)) {
                // The first note still to be joined picks the layer of this round.
                filter = interactive ? layerIdOf(list.notes[n].body) : -1;
                any = true;
                break;
            }
        }
        if (!any) {
            break;
        }
        for (int32_t i = 0; i < kKindPasses; ++i) {
            // The key is looked at between sets only, so stopping leaves no set half joined; sets
            // joined so far stay joined.
            if (uiHost().isKeyDown(kEscapeKey)) {
                stopped = true;
                break;
            }
            std::vector<Member> members = collectSet(state, i, filter);
            if (members.empty()) {
                // No pitched notes in pass 0 says nothing about unpitched ones, so the loop goes
                // on. An empty unpitched pass ends it, because each of these takes whichever value
                // comes first and would have found any note left.
                if (i > 0) {
                    break;
                }
                continue;
            }
            const int32_t made = joinSet(state, members);
            if (made < 0) {
                failure = made;
                break;
            }
            if (made == kSetSkipped) {
                continue;
            }
            result = made;
            joinedAny = true;
        }
    }
    // These steps change the track's groups and note order, so they finish before the lock is
    // released. A join that is not interactive skips them along with the lock and the undo point,
    // which leaves them to its caller.
    if (interactive) {
        // Also after a failure: what was joined is sorted and drawn.
        if (joinedAny) {
            std::sort(group->noteIndices, group->noteIndices + group->noteCount);
        }
        refreshAudioGroups(t, true);
        (void)sortTrackNotes(t, 0, true);
        editingRefreshSelectedNoteRenders(false, group);
        unlockTrackData();
    }
    gEditInProgress = wasEditing;
    // A failure code takes precedence even when earlier sets were joined, so a negative result
    // does not mean that the track is unchanged.
    return failure != 0 ? failure : result;
}

}  // namespace

int32_t checkJoinStretch(const NoteGroupNode* group, bool interactive) {
    const int32_t t = group != nullptr ? resolveTrack(noteGroupTrack(group)) : -1;
    if (t < 0) {
        return kJoinNoDocument;
    }
    if (group->noteCount < 2) {
        return kJoinTooFewNotes;
    }
    const NoteList& list = gTracks[t].noteLists[0];
    const auto tolerance = [](const NoteRecord& note) {
        const int32_t n = note.body != nullptr ? note.body->frameCount() : 0;
        // Without frames no period step can be worked out, so a fixed tolerance is used, which
        // also avoids dividing by 0.
        if (n <= 0) {
            return 0.001;
        }
        // For 200 frames over 2 s the step from 200 to 201 frames changes the period by about
        // 0.00005, so the tolerance is about 0.000025: a neighbour with 0.01002 instead of 0.01
        // passes, one with 0.01003 does not.
        const double d = note.effectiveEnd - note.effectiveStart;
        // Half the change of period that one frame more or less would make.
        return 0.5001 * std::fabs(d / n - d / (n + 1));
    };
    // Each note is compared with its neighbour in the group, not with the first one. Writing k + 1
    // < noteCount avoids a subtraction that would wrap for an unsigned 0.
    for (uint32_t k = 0; k + 1 < group->noteCount; ++k) {
        const uint32_t a = group->noteIndices[k];
        const uint32_t b = group->noteIndices[k + 1];
        if (a >= list.count || b >= list.count) {
            continue;
        }
        const NoteRecord& first = list.notes[a];
        const NoteRecord& second = list.notes[b];
        const double p1 = first.body != nullptr ? first.body->framePeriod : gTracks[t].framePeriod;
        const double p2 = second.body != nullptr ? second.body->framePeriod : gTracks[t].framePeriod;
        // The wider of the two tolerances applies, because a short note with few frames has the
        // coarser period.
        if (std::fabs(p2 - p1) > std::max(tolerance(first), tolerance(second))) {
            if (interactive) {
                showMessageBox(0, u"To join notes, they either need to be all unstretched, or all "
                                  u"stretched by the same amount.");
            }
            return kJoinStretchMismatch;
        }
    }
    return 0;
}

int32_t joinNotes(NoteGroupNode* group) {
    // A null group means the current selection, with an undo point. A group passed in is joined
    // quietly: no undo point, no lock and no message box from here, and the joined note is not put
    // into the group.
    if (group == nullptr) {
        return joinSelectedNotes(true);
    }
    return runJoin(group, false, false);
}

int32_t joinSelectedNotes(bool saveUndo) {
    NoteGroupNode* selection = gCurrentSelection;
    if (selection == nullptr) {
        return kJoinNoDocument;
    }
    return runJoin(selection, true, saveUndo);
}
