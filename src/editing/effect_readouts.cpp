// What rendering and drawing read of a note's effects: the voices that
// voice-adding effects add, the pitch and level a note has with its effects,
// its amplitudes with its amplitude effects (on a private copy), and whether
// its effects leave lasting changes.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "document/track_store.h"
#include "editing/editing_internal.h"
#include "editing/effect_catalogue.h"
#include "editing/effect_types.h"
#include "editing/note_effects.h"
#include "editing/scales.h"

namespace {

// Level offsets: Harmony and Chord add a voice of their own level; Filter
// Notes thresholds lie this many dB under the setting; a silenced note.
constexpr float kVoiceLevelDb = 10.0f;
constexpr float kFilterNotesOffsetDb = 51.0f;
// A marker compared for equality, so it must be handed on unchanged and never added to other
// offsets before the test.
constexpr float kSilencedOffset = -99999.0f;
constexpr int32_t kSilencedLevel = -128;
constexpr int32_t kLoudestLevel = 127;
// Room the Chord voices are given (they use at most 4).
constexpr int32_t kChordVoiceRoom = 8;

// The length is fixed: types must point to four readable entries.
bool isOneOf(uint16_t type, const uint16_t* types) {
    return std::find(types, types + 4, type) != types + 4;
}

// Indexes gTracks directly, so the track must already have gone through resolveTrack.
bool snapsToScale(int32_t track) {
    return (gTracks[track].trackFlags & kTrackFlagAutoPitchToScale) != 0;
}

// The caller owns the returned record and its parameters, and gives them up through freeHeapMember
// or to a voice slot. Null means that memory ran out.
EffectInstance* heapMember(const EffectInstance& combo, const CatalogueEntry& entry, int32_t i,
                           int32_t track) {
    auto* member = static_cast<EffectInstance*>(std::malloc(sizeof(EffectInstance)));
    if (member != nullptr) {
        instantiateComboMember(member, combo, entry, i, -1.0f, false, track);
    }
    return member;
}

void freeHeapMember(EffectInstance* member) {
    // The parameters go first, because they are reached through the record.
    freeEffectInstance(member);
    std::free(member);
}

// The members' values of a combo at amount a, for as many parameters as
// each member's type has.
void memberValuesAt(const CatalogueEntry& combo, int32_t member, float amount, float* values) {
    const EffectKey key = combo.members[member].key;
    // Room for two values is required; for a type with one parameter the second stays 0.
    values[0] = values[1] = 0.0f;
    sliderToEffectParams(key, effectParamAt(amount, combo, member, 0), &values[0],
                         effectParamAt(amount, combo, member, 1),
                         effectParameterCount(key.type) > 1 ? &values[1] : nullptr, 0.0f, nullptr,
                         true);
}

// Level change in dB that one effect brings, recursing into combos with depth as the brake. The
// result is either a sum of offsets or exactly kSilencedOffset, which callers must test for.
float levelOffset(const NoteRecord* note, EffectKey key, const float* values, int32_t depth) {
    switch (key.type) {
    case kEffectTypeHarmony:
        // Adds a voice to the note's own on a scale where 10 dB is a doubling: a voice at -10
        // gives 10 x log2(1.5), about 5.85. At 0 the formula gives 10, the same as the constant.
        return values[1] != 0.0f
                   ? static_cast<float>(10.0 * std::log2(std::pow(2.0, values[1] / 10.0) + 1.0))
                   : kVoiceLevelDb;
    case kEffectTypeChord:
        return kVoiceLevelDb;
    case kEffectTypeLevel:
        return values[0];
    case kEffectTypeFilterNotes:
        // A setting of 60 compares the note with the amplitude for 9 dB; only a strictly quieter
        // note is silenced. Without a note nothing can be compared and the offset is 0.
        return note != nullptr &&
                       dbToAmplitude16(values[0] - kFilterNotesOffsetDb) > static_cast<float>(note->level)
                   ? kSilencedOffset
                   : 0.0f;
    case kEffectTypeCombo: {
        const float amount = values[0] / 100.0f;
        const CatalogueEntry* entry = findCatalogueEntry(key);
        // Zero, negative and NaN amounts all end here, and the depth test stops combos nested too
        // deeply.
        if (!(amount > 0.0f) || entry == nullptr || entry->members == nullptr ||
            depth > kComboNestingLimit) {
            return 0.0f;
        }
        float sum = 0.0f;
        for (int32_t i = 0; i < entry->memberCount; ++i) {
            const EffectKey member = entry->members[i].key;
            // Ends the walk rather than skipping the member, so what follows a voice-adding member
            // does not count towards the level.
            if (effectIsVoiceAdding(member.type)) {
                break;
            }
            if (!effectChangesAt(*entry, i, amount)) {
                continue;
            }
            float memberValues[2];
            memberValuesAt(*entry, i, amount, memberValues);
            const float offset = levelOffset(note, member, memberValues, depth + 1);
            // Returned at once, since adding another member's offset would make the marker
            // unrecognisable.
            if (offset == kSilencedOffset) {
                return kSilencedOffset;
            }
            sum += offset;
        }
        return sum;
    }
    default:
        return 0.0f;
    }
}

// Returns the correction strength from 0 to 1, while pitch shifts are added to *shift and *snap is
// set once a correction is met. A return of 0 with *snap unchanged therefore means no correction
// here.
float contribution(const EffectInstance& instance, bool* snap, const NoteRecord& note, float* shift,
                   int32_t track, int32_t depth) {
    switch (instance.key.type) {
    case kEffectTypeQuantizePitch:
    case kEffectTypeFlattenPitch:
        *snap = true;
        // 75 percent becomes a strength of 0.75; values outside 0 to 100 are cut off.
        return std::clamp(effectValue(instance, 0) / 100.0f, 0.0f, 1.0f);
    case kEffectTypePitchToScale:
    case kEffectTypeScaleSnap:
        *snap = true;
        return 1.0f;
    case kEffectTypeShiftPitch: {
        float values[2] = {effectValue(instance, 0), effectValue(instance, 1)};
        // With an envelope on either parameter the values are those at the note's start, one shift
        // for the whole note.
        if (effectEnvelope(instance, 0) != nullptr || effectEnvelope(instance, 1) != nullptr) {
            evaluateEffectEnvelope(note.start, instance, values, kAllEffectParameters, true, 1.0f,
                                   track);
        }
        *shift += values[0] + values[1] / 100.0f;
        return 0.0f;
    }
    case kEffectTypeCombo: {
        const float amount = effectValue(instance, 0) / 100.0f;
        const CatalogueEntry* entry = findCatalogueEntry(instance.key);
        if (!(amount > 0.0f) || entry == nullptr || entry->members == nullptr ||
            depth > kComboNestingLimit) {
            return 0.0f;
        }
        // The members are built on a copy that spans exactly this note, so the combo's own start
        // and end stay unchanged.
        EffectInstance span = instance;
        span.start = note.start;
        span.end = note.end;
        for (int32_t i = 0; i < entry->memberCount; ++i) {
            const uint16_t type = entry->members[i].key.type;
            if (effectIsVoiceAdding(type)) {
                break;
            }
            // The range test relies on the order of the type numbers; a type placed between these
            // two would count as a correction.
            const bool correction = (type >= kEffectTypeQuantizePitch && type <= kEffectTypeFlattenPitch) ||
                                    type == kEffectTypeScaleSnap;
            // Once a correction is active, further ones are skipped and only shifts still count.
            // Nested combos and other types do not pass.
            if (!((correction && !*snap) || type == kEffectTypeShiftPitch) ||
                !effectChangesAt(*entry, i, amount)) {
                continue;
            }
            EffectInstance member;
            instantiateComboMember(&member, span, *entry, i, -1.0f, false, track);
            const bool before = *snap;
            const float strength = contribution(member, snap, note, shift, track, depth + 1);
            // Freed before the strength is looked at, so the early return below leaks nothing.
            freeEffectInstance(&member);
            // The first correction ends the walk: shifts of earlier members are already in *shift,
            // those of later members are left out.
            if (*snap && !before) {
                return strength;
            }
        }
        return 0.0f;
    }
    default:
        return 0.0f;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Voices
// ---------------------------------------------------------------------------

bool collectVoiceEffects(const NoteBody* body, const NoteRecord* note, const EffectInstance& instance,
                         const uint16_t* types, VoiceEffectSlot* slots, int32_t* slotCount,
                         bool fromCombo, bool copy, int32_t track) {
    // False means that no slot took this instance, so a caller that built it must free it. A combo
    // also returns false, even when its members have filled slots.
    if (*slotCount >= kMaxVoiceEffects) {
        return false;
    }
    const uint16_t type = instance.key.type;
    if (type == kEffectTypeCombo) {
        const CatalogueEntry* entry = findCatalogueEntry(instance.key);
        if (entry == nullptr || entry->members == nullptr) {
            return false;
        }
        for (int32_t i = 0; i < entry->memberCount && *slotCount <= kMaxVoiceEffects - 1; ++i) {
            const uint16_t memberType = entry->members[i].key.type;
            // Nested combos are let through as well, so their members are reached by the
            // recursion.
            if (!isOneOf(memberType, types) && memberType != kEffectTypeCombo) {
                continue;
            }
            EffectInstance* member = heapMember(instance, *entry, i, track);
            if (member == nullptr) {
                continue;
            }
            // A member that was taken now belongs to its slot. A nested combo is always freed
            // here, while the slots filled from it keep their own member records.
            if (!collectVoiceEffects(body, note, *member, types, slots, slotCount, true, false,
                                     track)) {
                freeHeapMember(member);
            }
        }
        return false;
    }
    // A voice-adding member of a combo counts even when it is not active by itself.
    if (!isOneOf(type, types) ||
        !(effectInstanceIsActive(instance) || (fromCombo && effectIsVoiceAdding(type)))) {
        return false;
    }
    VoiceEffectSlot& slot = slots[*slotCount];
    std::memset(static_cast<void*>(&slot), 0, sizeof(VoiceEffectSlot));
    // Without a copy the slot points at the caller's instance, which must then outlive the slot.
    slot.instance = const_cast<EffectInstance*>(&instance);
    if (copy && !fromCombo) {
        // Needed when the caller frees its list before the slots are used. Only the record is
        // owned; ownsParameters stays 0, so freeing the slot leaves the parameters alone.
        auto* record = static_cast<EffectInstance*>(std::malloc(sizeof(EffectInstance)));
        if (record == nullptr) {
            return false;
        }
        *record = instance;
        slot.instance = record;
        slot.ownsInstance = 1;
    }
    if (fromCombo) {
        // The member was built for this walk: its record and parameters go with the slot.
        slot.ownsParameters = 1;
        slot.ownsInstance = 1;
    }
    switch (type) {
    case kEffectTypeHarmony:
        slot.voiceCount = 1;
        break;
    case kEffectTypeReverb:
    case kEffectTypeDelay: {
        // The voice count is the rounded size of the second parameter, at most 8, and NaN counts
        // as 0. A value of -2.6 gives 3 voices with the values 1/3, 2/3 and 1.
        const float second = effectValue(instance, 1);
        const auto n = static_cast<uint16_t>(
            std::clamp<long>(std::lround(std::fabs(std::isnan(second) ? 0.0f : second)), 0, 8));
        slot.voiceCount = n;
        for (uint16_t i = 0; i < n; ++i) {
            slot.voiceValues[i] = static_cast<float>(i + 1) / n;
        }
        break;
    }
    case kEffectTypeChord: {
        const float v = effectValue(instance, 0);
        float offsets[kChordVoiceRoom] = {};
        // The size and the sign of the parameter are passed separately.
        const int32_t voices = chordEffectVoices(note, body, static_cast<int32_t>(std::lround(std::fabs(v))),
                                                 v < 0.0f, offsets, kChordVoiceRoom, track, 1);
        // The count is limited before the copy, so voiceValues receives at most
        // kMaxVoicesPerEffect offsets and a negative count copies none.
        slot.voiceCount = static_cast<uint16_t>(std::clamp(voices, 0, kMaxVoicesPerEffect));
        std::copy(offsets, offsets + slot.voiceCount, slot.voiceValues);
        break;
    }
    default:
        // Other types from the list still take a slot, with no voices.
        slot.voiceCount = 0;
        break;
    }
    // Counted only now, so an earlier failure leaves no half-filled slot in the list.
    ++*slotCount;
    return true;
}

// Gathers region effects first, then the note's own. *slotCount must be set on entry: new slots
// are appended, and the returned sum covers those already there. The slots are released with
// freeCollectedNoteEffects.
int32_t collectNoteEffectsOfTypes(const NoteBody* body, const NoteRecord& note,
                                  const uint16_t* types, VoiceEffectSlot* slots, int32_t* slotCount,
                                  int32_t track) {
    const int32_t t = resolveTrack(track);
    if (t < 0 || body == nullptr) {
        return 0;
    }
    EffectInstance* gathered = nullptr;
    const int32_t n = collectRegionEffectsForNote(body, note, t, &gathered, true, true);
    for (int32_t i = 0; i < n && *slotCount < kMaxVoiceEffects; ++i) {
        // The list is freed right after this loop, so the slots take copies of its records.
        collectVoiceEffects(body, &note, gathered[i], types, slots, slotCount, false, true, t);
    }
    std::free(gathered);
    for (int32_t i = 0; i < body->effectCount && body->effects != nullptr &&
                        *slotCount < kMaxVoiceEffects;
         ++i) {
        // These slots point straight into body->effects, so that array must stay in place while
        // they are in use.
        collectVoiceEffects(body, &note, body->effects[i], types, slots, slotCount, false, false, t);
    }
    int32_t voices = 0;
    for (int32_t s = 0; s < *slotCount; ++s) {
        voices += slots[s].voiceCount;
    }
    return voices;
}

void freeCollectedNoteEffects(VoiceEffectSlot* slots, int32_t* slotCount) {
    for (int32_t s = 0; s < *slotCount; ++s) {
        VoiceEffectSlot& slot = slots[s];
        // The parameters must go before the record that leads to them. A slot that owns neither is
        // only cleared, which leaves the note's own effects untouched.
        if (slot.ownsParameters != 0) {
            freeEffectInstance(slot.instance);
        }
        if (slot.ownsInstance != 0) {
            std::free(slot.instance);
        }
        slot = VoiceEffectSlot{};
    }
    *slotCount = 0;
}

// ---------------------------------------------------------------------------
// Pitch and level
// ---------------------------------------------------------------------------

float pitchEffectContribution(const EffectInstance& instance, bool* snap, const NoteRecord& note,
                              float* shift, int32_t track) {
    return contribution(instance, snap, note, shift, track, 0);
}

// Adds up the shifts, then pulls the shifted pitch towards the scale and rounds it to
// 0..kHighestPitch. Without a valid track the stored pitch is only truncated, and a single-value
// body gets no effects.
int32_t notePitchAfterEffects(const NoteRecord& note, int32_t track) {
    double pitch = note.pitch;
    const int32_t t = resolveTrack(track);
    if (t < 0) {
        return static_cast<int32_t>(pitch);
    }
    const NoteBody* body = note.body;
    if (body != nullptr && !body->isSingleValue()) {
        // A document that snaps its notes to the scale snaps them fully; the
        // shifts of every effect count all the same.
        const bool snapping = snapsToScale(t);
        bool snap = snapping;
        float strength = snapping ? 1.0f : 0.0f;
        float shift = 0.0f;
        EffectInstance* gathered = nullptr;
        const int32_t n = collectRegionEffectsForNote(body, note, t, &gathered, true, true);
        const auto visit = [&](const EffectInstance& instance) {
            const bool before = snap;
            const float s = pitchEffectContribution(instance, &snap, note, &shift, t);
            // Only the effect that switches snapping on sets the strength; with a snapping track
            // it stays 1.
            if (!before && snap) {
                strength = s;
            }
            // Unless the track snaps by itself, the first correction ends the walk and later
            // shifts are ignored.
            return snapping || !snap;
        };
        bool going = true;
        for (int32_t i = 0; i < n && going; ++i) {
            going = visit(gathered[i]);
        }
        for (int32_t i = 0; i < body->effectCount && body->effects != nullptr && going; ++i) {
            going = visit(body->effects[i]);
        }
        std::free(gathered);
        // The shift comes before the snap, so the scale tone nearest to the shifted pitch is
        // chosen.
        pitch += shift;
        if (snap) {
            PitchClassMask mask;
            // The scale is taken at the middle of the note, since it may change along the track.
            scaleMaskAt(&mask, (note.start + note.end) / 2.0f, t, bodyLayerId(*body));
            const int32_t nearest = nearestScalePitch(mask, pitch);
            // A pitch of 61.4 with nearest tone 60 and strength 0.5 gives 30 + 30.7 = 60.7, which
            // rounds to 61.
            pitch = nearest * strength + (1.0 - strength) * pitch;
        }
    }
    const double rounded = std::trunc(pitch + 0.5);
    return rounded >= kHighestPitch ? kHighestPitch : rounded <= 0.0 ? 0 : static_cast<int32_t>(rounded);
}

float effectLevelOffset(const NoteRecord* note, EffectKey key, const float* values) {
    return levelOffset(note, key, values, 0);
}

// Sums the offsets of region effects and the note's own effects in whole dB, kept within
// -128..127. A missing body or track gives 0, the same as no change.
int32_t noteLevelOffsetFromEffects(const NoteBody* body, const NoteRecord& note, int32_t track) {
    const int32_t t = resolveTrack(track);
    if (body == nullptr || t < 0) {
        return 0;
    }
    EffectInstance* gathered = nullptr;
    const int32_t n = collectRegionEffectsForNote(body, note, t, &gathered, true, true);
    double sum = 0.0;
    bool silenced = false;
    const auto add = [&](const EffectInstance& instance) {
        const float values[2] = {effectValue(instance, 0), effectValue(instance, 1)};
        const float offset = effectLevelOffset(&note, instance.key, values);
        // Overwritten by each effect, which works because both loops stop as soon as it is true.
        silenced = offset == kSilencedOffset;
        sum += offset;
    };
    for (int32_t i = 0; i < n && !silenced; ++i) {
        add(gathered[i]);
    }
    for (int32_t i = 0; i < body->effectCount && body->effects != nullptr && !silenced; ++i) {
        add(body->effects[i]);
    }
    std::free(gathered);
    if (silenced) {
        // Silence wins over whatever the other effects have added.
        return kSilencedLevel;
    }
    const double rounded = std::round(sum);
    // Clamped as a double before the cast, so a huge sum cannot overflow the integer: 300 gives
    // 127 and -500 gives -128.
    return rounded > kLoudestLevel - 1 ? kLoudestLevel
           : rounded < kSilencedLevel + 1 ? kSilencedLevel
                                          : static_cast<int32_t>(rounded);
}

// Looks only at the note's own effects and tracks; region effects are not asked. Active effects
// count unless they are time warps, and so does a pitch track that differs from the formant track.
bool noteHasLastingChanges(const NoteBody* body, const NoteRecord&, int32_t track) {
    if (resolveTrack(track) < 0 || body == nullptr) {
        return false;
    }
    for (int32_t i = 0; i < body->effectCount && body->effects != nullptr; ++i) {
        const EffectInstance& instance = body->effects[i];
        if (effectInstanceIsActive(instance) && effectIsNotTimeWarp(instance.key)) {
            return true;
        }
    }
    if (body->pitchTrack == nullptr || body->formantTrack == nullptr) {
        return false;
    }
    // A single-value body has only its first entry compared.
    const int32_t values = body->isSingleValue() ? std::min(body->valueCount(), 1) : body->valueCount();
    for (int32_t i = 0; i < values; ++i) {
        // The comparison is exact, so even a tiny difference counts as a change.
        if (body->pitchTrack[i] != body->formantTrack[i]) {
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------
// Amplitudes with effects
// ---------------------------------------------------------------------------

EffectAmplitudeView::~EffectAmplitudeView() {
    // These five buffers are all the view frees; the remaining pointers in its body lead into them
    // or to data of the source body.
    std::free(mAmplitudes);
    std::free(mPhases);
    std::free(mFrequencies);
    std::free(mPannings);
    std::free(mTracks);
}

// Grows a buffer and never shrinks it, so a view used for many notes soon stops allocating. On
// failure the old buffer and its capacity stay valid.
template <typename T>
bool EffectAmplitudeView::reserve(T** buffer, size_t* capacity, size_t count) {
    if (count <= *capacity) {
        return true;
    }
    auto* grown = static_cast<T*>(std::realloc(*buffer, sizeof(T) * count));
    if (grown == nullptr) {
        return false;
    }
    *buffer = grown;
    *capacity = count;
    return true;
}

// Makes the view's body a private copy of the given one. All memory is reserved before the body is
// touched, so a failure leaves the previous copy's fields as they were, though its buffers may
// have moved.
bool EffectAmplitudeView::take(const NoteBody& body) {
    const auto frames = static_cast<size_t>(std::max(body.frameCount(), 0));
    const auto values = static_cast<size_t>(std::max(body.valueCount(), 0));
    size_t layers = 0;
    for (int32_t h = 0; h < body.harmonicCount; ++h) {
        // Missing harmonics take no rows, which must match how row advances in the copy loop
        // below.
        layers += body.harmonics[h] != nullptr ? body.layerCounts[h] : 0;
    }
    if (!reserve(&mAmplitudes, &mAmplitudeCapacity, layers * frames) ||
        !reserve(&mPhases, &mPhaseCapacity, layers * frames) ||
        !reserve(&mFrequencies, &mFrequencyCapacity, layers * values) ||
        !reserve(&mPannings, &mPanningCapacity, layers * frames) ||
        !reserve(&mTracks, &mTrackCapacity, 2 * values + frames)) {
        return false;
    }
    // The copy shares nothing the kernels write with the body.
    std::memcpy(static_cast<void*>(&mBody), &body, sizeof(NoteBody));
    // The plain memory copy brought along pointers to data that the source owns; these are
    // cleared, and the tracks and harmonics are redirected below.
    mBody.preEffectCopy = nullptr;
    mBody.voices = nullptr;
    mBody.voiceCount = 0;
    mBody.synthVoice = nullptr;
    mBody.harmonicBlock = nullptr;
    mBody.harmonicBlockCount = 0;
    mBody.frequencyStore = nullptr;
    mBody.amplitudeStore = nullptr;
    mBody.phaseStore = nullptr;
    mBody.panningStore = nullptr;
    // An absent track stays null instead of becoming zeros, so the copy has the same optional
    // parts as the source.
    const auto copyTrack = [&](const float* source, float* target, size_t count) -> float* {
        if (source == nullptr) {
            return nullptr;
        }
        std::memcpy(target, source, sizeof(float) * count);
        return target;
    };
    // One buffer holds three tracks in a row: with 100 values and 100 frames, pitch starts at 0,
    // formants at 100 and durations at 200.
    mBody.pitchTrack = copyTrack(body.pitchTrack, mTracks, values);
    mBody.formantTrack = copyTrack(body.formantTrack, mTracks + values, values);
    mBody.frameDurations = copyTrack(body.frameDurations, mTracks + 2 * values, frames);
    // Counts layers across all harmonics: with 2 layers, a missing harmonic and 1 layer, the rows
    // are 0 and 1, then 2.
    size_t row = 0;
    // Runs to kMaxHarmonics so that the entries past harmonicCount are cleared of source pointers
    // too.
    for (int32_t h = 0; h < kMaxHarmonics; ++h) {
        mBody.harmonics[h] = nullptr;
        if (h >= body.harmonicCount || body.harmonics[h] == nullptr) {
            continue;
        }
        const HarmonicArrays& from = *body.harmonics[h];
        HarmonicArrays& to = mHarmonics[h];
        const size_t count = body.layerCounts[h];
        to.harmonicNumber = from.harmonicNumber;
        to.amplitudes = mAmplitudes + row * frames;
        to.phasePairs = from.phasePairs != nullptr ? mPhases + row * frames : nullptr;
        to.pannings = from.pannings != nullptr ? mPannings + row * frames : nullptr;
        to.frequencies = from.frequencies != nullptr ? mFrequencies + row * values : nullptr;
        // Amplitudes are the one array that always exists in the copy; a harmonic without them
        // becomes silence.
        if (from.amplitudes != nullptr) {
            std::memcpy(to.amplitudes, from.amplitudes, sizeof(uint16_t) * count * frames);
        } else {
            std::memset(to.amplitudes, 0, sizeof(uint16_t) * count * frames);
        }
        if (to.phasePairs != nullptr) {
            std::memcpy(to.phasePairs, from.phasePairs, sizeof(uint32_t) * count * frames);
        }
        if (to.pannings != nullptr) {
            std::memcpy(to.pannings, from.pannings, sizeof(int16_t) * count * frames);
        }
        if (to.frequencies != nullptr) {
            std::memcpy(to.frequencies, from.frequencies, sizeof(float) * count * values);
        }
        // The entry points into the view itself, so the body is usable only while the view lives
        // and until its next take().
        mBody.harmonics[h] = &to;
        row += count;
    }
    return true;
}

// Null means there is nothing to apply or no copy could be made, and the caller goes on with the
// note's own amplitudes. Otherwise the result belongs to the view, and the note itself keeps its
// amplitudes.
const NoteBody* noteAmplitudesWithEffects(const NoteRecord& note, int32_t frameStep,
                                          int32_t track, EffectAmplitudeView* view) {
    const int32_t t = resolveTrack(track);
    const NoteBody* body = note.body;
    if (t < 0 || body == nullptr || view == nullptr) {
        return nullptr;
    }
    EffectInstance* gathered = nullptr;
    const int32_t n = collectRegionEffectsForNote(body, note, t, &gathered, true, true);
    const auto changesAmplitude = [](const EffectInstance& e) {
        return effectInstanceIsActive(e) && effectChangesAmplitude(e.key);
    };
    bool found = std::any_of(gathered, gathered + n, changesAmplitude);
    for (int32_t i = 0; i < body->effectCount && body->effects != nullptr && !found; ++i) {
        found = changesAmplitude(body->effects[i]);
    }
    // The copy is made only when some effect changes amplitudes, so plain notes cost no memory.
    if (!found || !view->take(*body)) {
        std::free(gathered);
        return nullptr;
    }
    NoteEffectPass pass;
    pass.renderMode = 1;
    pass.amplitudeOnly = true;
    // A step of 0 or less would not advance, so 1 is the least.
    pass.frameStep = std::max(frameStep, 1);
    // Region effects run before the note's own, the same order as in the pitch and level
    // functions, and the second call works on the result of the first.
    applyNoteEffectList(&view->body(), note, t, gathered, n, pass);
    applyNoteEffectList(&view->body(), note, t, body->effects, body->effectCount, pass);
    std::free(gathered);
    return &view->body();
}
