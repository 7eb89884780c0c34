// The import of a separated VST render: one sample group per key, tuned to
// its key, stored as a cut of the palette named after the plug-in; and the
// trimming of quiet layers it uses.
#include "editing/vst_import.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "document/audio_groups.h"
#include "document/document_file.h"
#include "document/note_body.h"
#include "document/note_cuts.h"
#include "document/note_groups.h"
#include "document/note_sort.h"
#include "document/track_locks.h"
#include "document/track_store.h"
#include "document/zel_list.h"
#include "document/group_moves.h"
#include "editing/instrument_sounds.h"
#include "editing/note_joins.h"
#include "utils/utils.h"

namespace {

// The slot's notes are collected up to this much before its end.
constexpr float kSlotEndMargin = 0.025f;
// Measured against the loudest member's peak: -50 dB is a factor of 10^(-2.5), about 0.00316, so a
// peak of 10000 gives a limit near 31.6.
constexpr double kTrimDb = -50.0;

bool isSingleValueBody(const NoteBody* body) { return body != nullptr && body->isSingleValue(); }

// The body's loudest frame: the sum of all layers' amplitudes of all
// harmonics at a frame over the harmonic count.
float bodyPeak(const NoteBody* body) {
    // Leaves before the mean below, which would divide by a harmonic count of zero.
    if (body == nullptr || body->harmonicCount == 0) {
        return 0.0f;
    }
    const int32_t frames = body->frameCount();
    float peak = 0.0f;
    for (int32_t f = 0; f < frames; ++f) {
        double sum = 0.0;
        for (int32_t h = 0; h < body->harmonicCount; ++h) {
            const HarmonicArrays* arrays = body->harmonics[h];
            if (arrays == nullptr || arrays->amplitudes == nullptr) {
                continue;
            }
            for (int32_t k = 0; k < body->layerCounts[h]; ++k) {
                // Amplitudes lie layer after layer, with one value per frame, so layer k at frame
                // f is element k * frames + f. The product is taken in 64 bits so that a long body
                // cannot overflow it.
                sum += arrays->amplitudes[static_cast<int64_t>(k) * frames + f];
            }
        }
        // The divisor is the full harmonic count, so harmonics without arrays pull the mean down.
        // Two harmonics with 100 and 300 at a frame give 200; a third without amplitudes makes it
        // 133.
        peak = std::max(peak, static_cast<float>(sum / body->harmonicCount));
    }
    return peak;
}

// A set without a track of its own is taken to be on the current track. That one can be negative
// too, which is why trimQuietLayers tests the result.
int32_t groupTrack(const NoteGroupNode* set) {
    return set->trackIndex >= 0 ? set->trackIndex : gCurrentTrack.load();
}

// The MIDI pitch of an audio group's first valid member, 0 when none.
float firstMemberPitch(const TrackRecord& track, const AudioGroup& group) {
    const NoteList& list = track.noteLists[0];
    for (uint32_t m = 0; m < group.memberCount; ++m) {
        const uint32_t index = group.members[m];
        // A member with the nested bit set is no note index and is passed over, as is an index
        // past the end of the list.
        if ((index & kAudioGroupNestedBit) == 0 && index < list.count) {
            return list.notes[index].pitch;
        }
    }
    return 0.0f;
}

// A linked group holding the audio group's members; its key, -1 when none.
int32_t noteGroupOfAudioGroup(int32_t slot, const AudioGroup& group) {
    NoteGroupNode* node = appendNoteGroup(static_cast<int16_t>(slot), group.memberCount + 1, false);
    if (node == nullptr) {
        return -1;
    }
    for (uint32_t m = 0; m < group.memberCount; ++m) {
        const uint32_t index = group.members[m];
        if ((index & kAudioGroupNestedBit) == 0) {
            (void)addNoteToGroup(node, static_cast<uint16_t>(slot), index, true, nullptr);
        }
    }
    // The audio group's own span is put on the linked group, because the import hands it on: the
    // times of the copied group become those of the new audio group.
    node->startTime = group.start;
    node->endTime = group.end;
    return static_cast<int32_t>(node->groupKey);
}

}  // namespace

// Works in two passes, since the limits depend on the loudest member: the first finds the peaks,
// the second shortens the bodies. Notes that lose everything are gathered and deleted at the end,
// so the indices stay valid during the pass.
void trimQuietLayers(NoteGroupNode* set, double db, int32_t ownSlot, int32_t undoId) {
    if (set == nullptr) {
        return;
    }
    // importMultiSampleRender calls this while it holds the lock itself, so the lock must let the
    // same thread take it again.
    TrackDataLock lock;
    const int32_t slot = ownSlot >= 0 ? ownSlot : groupTrack(set);
    if (slot < 0) {
        return;
    }
    NoteList& list = gTracks[slot].noteLists[0];
    float peak = 0.0f;
    float singlePeak = 0.0f;
    for (uint32_t m = 0; m < set->noteCount; ++m) {
        const uint32_t index = set->noteIndices[m];
        const NoteBody* body = index < list.count ? list.notes[index].body : nullptr;
        const float p = bodyPeak(body);
        peak = std::max(peak, p);
        if (isSingleValueBody(body)) {
            singlePeak = std::max(singlePeak, p);
        }
    }
    const double factor = std::pow(10.0, db / 20.0);
    const double threshold = (db == 0.0 || peak == 0.0f) ? peak : peak * factor;
    // Single-value bodies get a limit from their own loudest peak, but at least from a tenth of
    // the overall one. With peak 1000, singlePeak 600 and -50 dB it is 600 x 0.00316 = 1.9,
    // against 3.16 for the others; with singlePeak 40 the floor of 100 applies and gives 0.316.
    double singleThreshold = std::max(0.1 * peak, static_cast<double>(std::min(singlePeak, peak)));
    if (db != 0.0 && singleThreshold != 0.0) {
        singleThreshold *= factor;
    }
    std::vector<uint32_t> emptied;
    for (uint32_t m = 0; m < set->noteCount; ++m) {
        const uint32_t index = set->noteIndices[m];
        NoteBody* body = index < list.count ? list.notes[index].body : nullptr;
        if (body == nullptr) {
            continue;
        }
        const double limit = isSingleValueBody(body) ? singleThreshold : threshold;
        const int32_t frames = body->frameCount();
        // The new counts are worked out in a copy. The body keeps its old ones until resize,
        // because its arrays are still being read in the old layout.
        uint8_t counts[kMaxHarmonics];
        std::copy(body->layerCounts, body->layerCounts + kMaxHarmonics, counts);
        bool cut = false;
        int32_t lastKept = -1;
        for (int32_t h = 0; h < body->harmonicCount; ++h) {
            const HarmonicArrays* arrays = body->harmonics[h];
            if (arrays != nullptr && arrays->amplitudes != nullptr) {
                for (int32_t k = 0; k < counts[h]; ++k) {
                    const uint16_t* row = arrays->amplitudes + static_cast<int64_t>(k) * frames;
                    // The comparison is strict, so a layer that just reaches the limit counts as
                    // quiet. In a silent set the limit is 0 and no value exceeds it, so those
                    // notes end up deleted.
                    if (std::none_of(row, row + frames, [limit](uint16_t a) { return a > limit; })) {
                        // The count falls to the index of the first quiet layer, so louder layers
                        // behind it go as well: layer peaks of 500, 2 and 40 against a limit of
                        // 3.16 leave one layer.
                        counts[h] = static_cast<uint8_t>(k);
                        cut = true;
                        break;
                    }
                }
            }
            if (counts[h] > 0) {
                // Harmonics after the last one with a layer are cut off, while empty ones before
                // it stay, so the numbering holds. Counts of 2, 0, 1, 0 give lastKept 2 and a
                // resize to three harmonics.
                lastKept = h;
            }
        }
        if (!cut) {
            continue;
        }
        if (lastKept < 0) {
            emptied.push_back(index);
        } else {
            (void)body->resize(-1, lastKept + 1, counts, 0.0f, -1);
        }
    }
    std::sort(emptied.begin(), emptied.end());
    // The highest index goes first, so a deletion cannot shift an index that is still waiting.
    for (auto it = emptied.rbegin(); it != emptied.rend(); ++it) {
        deleteNote(*it, slot, undoId, false, true);
    }
}

// Works in three stages: cut the render's track at the slot borders and make an audio group per
// key; find or create the palette and its cut; copy over the keys the cut lacks, then save, delete
// the wave and remove the render's row. The checks before the first lock leave the render's notes
// and groups untouched.
bool importMultiSampleRender(int32_t row) {
    if (row < 0 || row >= gZelCount || !ensureZelLoaded(row, nullptr, 0)) {
        return false;
    }
    char16_t palette[kVstNameCapacity];
    char16_t instrument[kVstNameCapacity];
    VstRenderInfo info{};
    uint16_t setting = 0;
    // A copy, since the name is needed again at the end to delete the wave, after the Zel list may
    // have changed.
    const std::u16string source = gZelList[row].sourceFile;
    if (source.empty() || !parseVstRenderName(source.c_str(), palette, instrument, &info, &setting)) {
        return false;
    }
    const int32_t slot = gZelList[row].slot;
    if (slot < 0) {
        return false;
    }
    // The same function sized the slots when the render was made, so the slot of key number i,
    // counted from 0, begins at i x s. A change to its result would misplace the borders in
    // renders that already exist.
    const float s = static_cast<float>(renderSlotLength(nullptr));
    std::vector<int32_t> keys;
    // Keys 36 to 47 in steps of 5 give 36, 41 and 46; the last key is a bound and need not be hit.
    // The list must match the one importVstInstrument rendered, since a slot's key is known by its
    // position alone.
    for (int32_t key = info.firstKey; key <= info.lastKey; key += info.keyStep) {
        keys.push_back(key);
    }
    {
        TrackDataLock lock;
        TrackRecord& track = gTracks[slot];
        // Groups and the notes' links to them are wiped together, so that a zero audioGroupId
        // means "not grouped yet" in the key loop below.
        clearAllAudioGroups(track);
        NoteList& list = track.noteLists[0];
        for (uint32_t i = 0; i < list.count; ++i) {
            NoteRecord& note = list.notes[i];
            note.effectiveStart = note.start;
            note.effectiveEnd = note.end;
            note.audioGroupId = 0;
            note.audioGroup = nullptr;
            if (note.body != nullptr) {
                note.body->layerTypeSlots[0].type = 1;
            }
        }
        // Cutting at each slot's end keeps a note that rings over a border from counting for two
        // keys. With three keys the cuts fall at s, 2s and 3s, the last one parting off whatever
        // follows.
        for (size_t j = 1; j <= keys.size(); ++j) {
            (void)splitNotesAtTime(s * static_cast<float>(j), slot, nullptr, 0, nullptr, nullptr);
        }
        (void)sortTrackNotes(slot, 0, false);

        float h = 0.0f;
        for (const int32_t key : keys) {
            // The pitched notes of the slot become one note where they can.
            int32_t set = collectNotesInRange(static_cast<uint16_t>(slot), h, h + s - kSlotEndMargin, false, true,
                                              0, false, false, false);
            if (NoteGroupNode* node = findNoteGroup(set); node != nullptr) {
                trimQuietLayers(node, kTrimDb);
                // The trim may have deleted notes, so the count is tested after it. A join changes
                // the track's notes, hence the new sort before the second collection.
                if (node->noteCount > 1 && joinNotes(node) >= 0) {
                    (void)sortTrackNotes(slot, 0, false);
                }
            }
            if (set >= 0) {
                (void)deleteNoteGroup(set);
            }
            // Every note of the slot, tuned to the key, becomes its group.
            set = collectNotesInRange(static_cast<uint16_t>(slot), h, h + s - kSlotEndMargin, false, false, 0,
                                      false, false, false);
            if (NoteGroupNode* node = findNoteGroup(set); node != nullptr) {
                trimQuietLayers(node, kTrimDb);
                NoteList& notes = gTracks[slot].noteLists[0];
                std::vector<uint32_t> kept;
                for (uint32_t m = 0; m < node->noteCount; ++m) {
                    const uint32_t index = node->noteIndices[m];
                    // The ids were zeroed above, so a non-zero one shows that the note has been
                    // put into a group since then.
                    if (index >= notes.count || notes.notes[index].audioGroupId != 0) {
                        continue;
                    }
                    notes.notes[index].pitch = static_cast<float>(key);
                    // 13.75 Hz belongs to key 9 and twelve keys double it: key 69 gives 13.75 x
                    // 2^5 = 440 Hz.
                    notes.notes[index].frequency = static_cast<float>(13.75 * std::exp2((key - 9) / 12.0));
                    kept.push_back(index);
                }
                // The set is emptied and refilled with the kept notes, which is why their indices
                // were gathered in a list of their own first.
                node->noteCount = 0;
                for (uint32_t index : kept) {
                    (void)addNoteToGroup(node, static_cast<uint16_t>(slot), index, true, nullptr);
                }
                if (node->noteCount > 0) {
                    if (AudioGroup* group = groupNotes(node, 0, 0); group != nullptr) {
                        // The group spans its whole slot, whatever its notes cover: with slots of
                        // 3 s the third key gets 6 to 9.
                        group->start = group->effectiveStart = h;
                        group->end = group->effectiveEnd = h + s;
                    }
                }
            }
            if (set >= 0) {
                (void)deleteNoteGroup(set);
            }
            h += s;
        }
    }

    // The palette named after the plug-in, made when missing.
    int32_t renderRow = row;
    int32_t paletteRow = findZelByName(palette);
    if (paletteRow < 0) {
        paletteRow = createZel(palette, false, true, false);
        if (paletteRow < 0) {
            // Nothing is lost: the render stays as an ordinary Zel with its wave.
            return false;
        }
        // A palette inserted at or above the render moves the render one row down: a new row 0
        // turns render row 4 into 5.
        if (paletteRow <= renderRow) {
            ++renderRow;
        }
    } else if (!ensureZelLoaded(paletteRow, nullptr, 0)) {
        removeZel(renderRow, false, false, false, true);
        return false;
    }
    int32_t cutIndex = findZelCutByName(paletteRow, instrument);
    if (cutIndex < 0) {
        (void)addZelCut(paletteRow, instrument, false, &cutIndex, false, true);
    }
    if (cutIndex >= 0 && gZelList[paletteRow].cuts[cutIndex].slot >= 0) {
        const int32_t cutSlot = gZelList[paletteRow].cuts[cutIndex].slot;
        const int32_t renderSlot = gZelList[renderRow].slot;
        TrackDataLock lock;
        std::vector<const AudioGroup*> groups;
        // The groups are listed first, so the copying loop does not depend on the chain while new
        // groups are being made.
        for (const AudioGroup* g = gTracks[renderSlot].audioGroups; g != nullptr; g = g->next) {
            groups.push_back(g);
        }
        for (const AudioGroup* g : groups) {
            const float p = firstMemberPitch(gTracks[renderSlot], *g);
            bool present = false;
            for (const AudioGroup* e = gTracks[cutSlot].audioGroups; e != nullptr && !present; e = e->next) {
                const float q = firstMemberPitch(gTracks[cutSlot], *e);
                // Pitches less than half a semitone apart are the same key, such as 60.3 and 60.
                // The cut keeps the group it has, so a second import with a wider range adds the
                // missing keys.
                present = p == 0.0f || (q != 0.0f && std::fabs(p - q) < 0.5f);
            }
            if (present) {
                continue;
            }
            // Starts from the group's own start, so the shift passed on below is zero or positive:
            // a group at 6.0 with a note from 5.98 gives 0.02.
            float earliest = g->start;
            const NoteList& list = gTracks[renderSlot].noteLists[0];
            for (uint32_t m = 0; m < g->memberCount; ++m) {
                if ((g->members[m] & kAudioGroupNestedBit) == 0 && g->members[m] < list.count) {
                    earliest = std::min(earliest, list.notes[g->members[m]].start);
                }
            }
            const int32_t key = noteGroupOfAudioGroup(renderSlot, *g);
            NoteGroupNode* node = findNoteGroup(key);
            if (node == nullptr) {
                continue;
            }
            const int32_t copies = moveOrCopyNoteGroup(node, g->start - earliest, cutSlot, false, true, false);
            if (NoteGroupNode* copied = findNoteGroup(copies); copied != nullptr) {
                if (AudioGroup* made = groupNotes(copied, 0, 0); made != nullptr) {
                    made->start = made->effectiveStart = copied->startTime;
                    made->end = made->effectiveEnd = copied->endTime;
                }
                (void)deleteNoteGroup(copies);
            }
            (void)deleteNoteGroup(key);
        }
    }
    if (cutIndex >= 0) {
        (void)orderSoundGroups(paletteRow, cutIndex);
        gZelList[paletteRow].cuts[cutIndex].cutValue = 0;
        if (gZelList[paletteRow].slot >= 0) {
            (void)saveDocumentFile(gZelList[paletteRow].path, paletteRow, true, false, false,
                                   gZelList[paletteRow].slot, false);
        }
        setZelModified(paletteRow, false, -1);
        (void)loadSoundPalettes();
        if (gVstImportHooks.showInPanel != nullptr) {
            gVstImportHooks.showInPanel(paletteRow, cutIndex);
        }
    }
    (void)deleteFile(source.c_str());
    // The render's row goes last, when neither row number is needed any more.
    removeZel(renderRow, false, false, false, true);
    return true;
}
