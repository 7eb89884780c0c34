// What a played MIDI input does: keys become live notes in the selected
// layers of the recording track, controllers, bend, pressure, timbre and
// velocity are stored as positions and handed to the controller mapping per
// sounding note and for the layers, the MPE decision is triggered, and the
// upkeep after every drain keeps the live notes. Main thread (the drain).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "audio/audio.h"
#include "audio/audio_internal.h"
#include "audio/midi_input_internal.h"
#include "document/document.h"
#include "document/frame_edits.h"
#include "document/layers.h"
#include "document/track_locks.h"
#include "editing/effect_types.h"
#include "editing/live_effects.h"
#include "utils/utils.h"

namespace {

// Seconds after the output position an event may lie before it is pulled back.
constexpr float kEventLead = 0.1f;
// A device whose first note comes this soon after the MIDI start, before any
// note-off or controller 74, is switched off (centiseconds): a port that
// replays stuck notes at start-up.
constexpr int32_t kEarlyNoteCentiseconds = 200;
// Recording takes new port timing this often (centiseconds).
constexpr int32_t kRetimeCentiseconds = 100;
// A held note is released this long past the auto-stop time (seconds).
constexpr float kAutoStopRelease = 4.0f;
// Shortest note kept at its end (seconds beyond one frame period).
constexpr float kShortestEnd = 0.001f;
// Expiry of a live note's voice while playback stops at the loop end: never.
constexpr float kHeldVoiceExpiry = 1e8f;

bool gHadInput = false;
// Value of clockCentiseconds() at the last retiming. Zero makes processQueuedMidiEvents retime as
// soon as the clock itself has reached kRetimeCentiseconds.
int32_t gLastRetime = 0;

// Null stands for both an unknown device and one that is switched off, so the handlers refuse
// events from either with the same test.
InputDevice* liveDevice(const InputDeviceKey* key) {
    InputDevice* device = findInputDevice(key);
    if (device == nullptr || (device->flags & kInputDeviceOff) != 0) {
        return nullptr;
    }
    return device;
}

// Accepts null. Handlers that find this false set zone to 0, so notes are stored and looked up
// under the same zone at note-on and note-off.
bool mpeMode(const InputDevice* device) { return device != nullptr && (device->flags & kInputDeviceMpe) != 0; }

float roundToFrames(float t, double period) {
    if (period <= 0.0) {
        return t;
    }
    return static_cast<float>(std::floor(t / period + 0.5) * period);
}

// Closes the gap by moving the later entries down one place, so every index above the removed one
// changes and a loop must look at the same index again. The note in the track's list is not
// touched. An index out of range does nothing.
void removeLiveNote(int32_t index) {
    if (index < 0 || index >= gLiveNoteCount) {
        return;
    }
    std::memmove(&gLiveNotes[index], &gLiveNotes[index + 1],
                 static_cast<size_t>(gLiveNoteCount - index - 1) * sizeof(LiveNote));
    --gLiveNoteCount;
}

// Positions are kept in 14 bits, 0 to 16383. Where the device has no slot for the controller,
// changed is left as it was, so callers start it at false.
void storePosition(InputDevice* device, int32_t controller, int32_t channel, int32_t value, bool* changed) {
    uint16_t* slot = controllerPosition(device, controller, channel);
    if (slot == nullptr) {
        return;
    }
    const uint16_t stored = static_cast<uint16_t>(std::clamp(value, 0, 16383));
    *changed = *slot != stored;
    *slot = stored;
}

// Layers whose effects live input changed: their renders from the change on
// are dropped and their cached voices rebuilt.
void dropLiveLayerChanges(int32_t track) {
    // A negative time means no change is waiting; the function puts it back to -1 when done, so a
    // second call without new input does nothing.
    if (gLastLiveChangeTime < 0.0f) {
        return;
    }
    std::vector<uint16_t> layers;
    TrackRecord& record = gTracks[track];
    for (uint16_t i = 0; i < record.layerCount; ++i) {
        // The mark is cleared as the layer is collected, so one change is handled by one drain.
        if ((record.layers[i].flags & kLayerFlagMidiMark) != 0) {
            record.layers[i].flags &= ~kLayerFlagMidiMark;
            layers.push_back(record.layers[i].id);
        }
    }
    const auto count = static_cast<int32_t>(layers.size());
    if (track == resolveTrack(-1) && gInputHooks.dropLayerNoteRenders != nullptr) {
        gInputHooks.dropLayerNoteRenders(layers.data(), count, gLastLiveChangeTime);
    }
    {
        TrackDataLock lock;
        markVoicesOfLayers(layers.data(), count);
    }
    gLastLiveChangeTime = -1.0f;
}

// The live notes after a drain: released ones go, fresh ones get their sound
// made now (or, with effects, rebuilt by the renderer); whether the live
// notes' renders are to be rebuilt.
bool upkeepLiveNotes(int32_t track) {
    bool redraw = false;
    bool rebuilt = false;
    TrackDataLock lock;
    NoteList& list = gTracks[track].noteLists[0];
    // No increment in the loop header: after a removal the next note sits at the same index, and i
    // advances only for a note that stays.
    for (int32_t i = 0; i < gLiveNoteCount;) {
        LiveNote& live = gLiveNotes[i];
        // Set by onMidiNoteOff for a note that ended before this upkeep saw it. The entry goes
        // before any sound is made for it.
        if (live.released != 0) {
            removeLiveNote(i);
            continue;
        }
        ++i;
        // The cast turns a negative note index into a huge one, so a single comparison refuses
        // both ends of the range.
        if (live.fresh == 0 || live.track != track || static_cast<uint32_t>(live.noteIndex) >= list.count) {
            continue;
        }
        deleteNoteBody(live.pendingSound);
        live.pendingSound = nullptr;
        NoteRecord& note = list.notes[live.noteIndex];
        if (note.body == nullptr) {
            continue;
        }
        // A body with effects gets no sound here: it is marked edited, and the returned true makes
        // processQueuedMidiEvents ask for the live notes' renders.
        if (note.body->effectCount > 0) {
            markBodyEdited(note.body);
            redraw = true;
        } else if (rebuildNoteAfterEdit(note.body, &live.pendingSound, &note, track, kRebuildRender, false,
                                        nullptr, 0.0f, 0, -1.0f, -1.0f) &&
                   live.pendingSound != nullptr) {
            rebuilt = true;
        } else {
            deleteNoteBody(live.pendingSound);
            live.pendingSound = nullptr;
        }
    }
    // A second pass hands the finished sounds over as voices. It is skipped when the first pass
    // made none.
    for (int32_t i = 0; rebuilt && i < gLiveNoteCount; ++i) {
        LiveNote& live = gLiveNotes[i];
        if (live.pendingSound == nullptr) {
            continue;
        }
        NoteRecord& note = list.notes[live.noteIndex];
        // The voice outlives its note by the longer of two tails: a note ending at 10 with tails
        // of 4 and 6 seconds expires at 16.
        const float expiry = stopsAtLoopEnd()
                                 ? kHeldVoiceExpiry
                                 : note.end + std::max(longestBarTwice(track), reverbTailLimit());
        // Room in the voice list is reserved before the voice is added. If either step fails the
        // sound still belongs to this function and is deleted; in both cases the pointer is
        // cleared, so a later upkeep cannot delete a sound now in use.
        if (reserveVoiceList(note.body, note.body->voiceCount + 1) &&
            addLiveVoice(&note, live.pendingSound, expiry, track)) {
            note.body->flags |= kBodyFlagLiveMidi;
        } else {
            deleteNoteBody(live.pendingSound);
        }
        live.pendingSound = nullptr;
    }
    // Cleared for the skipped notes too, so a live note gets one upkeep after its note-on. From
    // then on a note-off may remove the entry at once.
    for (int32_t i = 0; i < gLiveNoteCount; ++i) {
        gLiveNotes[i].fresh = 0;
    }
    return redraw;
}

void learnedKeyTaken(InputDevice* device, const InputDeviceKey* key, int32_t note) {
    if (note < 128) {
        learnKey(key, note);
    }
    (void)device;
}

}  // namespace

// Pulls a time that lies too far ahead back to the output position: at position 5.0, 5.05 stays
// and 5.2 becomes 5.0. An unplaceable time is replaced as well, so false means that the output
// position itself cannot be placed.
bool clampEventTime(float* time) {
    const float position = outputPosition();
    if (*time > position + kEventLead || *time >= kUnplaceableTime) {
        *time = position;
    }
    return *time < kUnplaceableTime;
}

// Checks the device, then the time, then makes one note per selected layer. True means the event
// was taken, even when no layer received a note. A null key or kInputKindAny plays without a
// device, which skips the device checks, learning and the layer's input binding.
bool onMidiNoteOn(const InputDeviceKey* key, float time, int32_t note, int32_t velocity, int32_t channel,
                  int32_t zone) {
    InputDevice* device = nullptr;
    if (key != nullptr && key->kind != kInputKindAny) {
        device = liveDevice(key);
        if (device == nullptr) {
            return false;
        }
        // Applies while neither mode flag is set on the device. An unset start clock counts as
        // early; with a start at 1000, a note at 1150 is 150 centiseconds in and switches the
        // device off, while one at 1200 is accepted.
        if ((device->flags & (kInputDeviceMpe | kInputDeviceStandard)) == 0 &&
            (gMidiStartClock == kMidiStartUnset || clockCentiseconds() - gMidiStartClock < kEarlyNoteCentiseconds)) {
            device->flags |= kInputDeviceOff;
            return false;
        }
        if (!mpeMode(device)) {
            zone = 0;
        }
        if (gInputHooks.flashInputRow != nullptr) {
            InputDevicesLock lock;
            gInputHooks.flashInputRow(inputDeviceIndex(device));
        }
        if (gInputHooks.noteUserActivity != nullptr) {
            gInputHooks.noteUserActivity();
        }
        device->flags &= ~kInputDeviceTimbreFirst;
        // From here on onMidiController limits this device's controllers to its own notes. Without
        // the flag they reach the current track's live notes whichever device played them.
        device->flags |= kInputDeviceNoteSeen;
        // While learning, the key is taken for the assignment and no note is made. The event still
        // counts as used, hence true.
        if (gLearnMode.load() != 0) {
            learnedKeyTaken(device, key, note);
            return true;
        }
    } else {
        zone = 0;
    }
    const InputDeviceKey anyKey{kInputKindAny, 0, 0, 0};
    const InputDeviceKey& deviceKey = device != nullptr ? *key : anyKey;
    // With no recording running, a device may start one through the hook. The track is read again
    // afterwards because a start time alone does not prove that a recording track was set.
    if (gInputRecordingTrack.load() < 0) {
        const float start = gInputHooks.startPracticeRecording != nullptr && device != nullptr
                                ? gInputHooks.startPracticeRecording(device)
                                : -1.0f;
        if (start < 0.0f || gInputRecordingTrack.load() < 0) {
            return false;
        }
    }
    if (!clampEventTime(&time)) {
        return false;
    }
    // The lower limit goes below zero only with a negative play start: a base of -2 admits times
    // from -2 on, while a base of 3 still gives a limit of 0.
    if (time < std::min(0.0f, gPlayStartBase.load())) {
        return false;
    }
    // The position inside the loop is used for placing the note, the unwrapped time for the
    // auto-stop, which must keep moving forward while the loop repeats.
    float placed = wrapTimeIntoLoop(time, nullptr);
    inputExtendAutoStop(time);

    TrackDataLock lock;
    // Read again under the lock, since the checks above ran without it and the index is about to
    // be used on gTracks.
    const int32_t t = gInputRecordingTrack.load();
    if (t < 0 || t >= gTrackCount) {
        return false;
    }
    TrackRecord& track = gTracks[t];
    // With nothing selected the loop below would make no note, so the device's own layer is
    // selected first, if it has one with a non-zero id.
    if (selectedLayerCount(t) == 0) {
        if (const LayerEntry* layer = findDeviceLayer(device); layer != nullptr && layer->id != 0) {
            selectLayer(layer->id, false, false);
        }
    }
    const double period = track.framePeriod;
    for (uint16_t i = 0; i < track.layerCount; ++i) {
        LayerEntry& layer = track.layers[i];
        if ((layer.flags & kLayerFlagSelected) == 0) {
            continue;
        }
        if (device != nullptr) {
            // An input of 0 means the layer is bound to no device yet; the first device that plays
            // on it takes it.
            if (layer.input == 0) {
                layer.input = static_cast<int32_t>(device->id);
                inputRememberLayerInput(layer.id);
                selectInputDevice(key, false);
            } else if (layer.input != static_cast<int32_t>(device->id)) {
                const InputDevice* other = findInputDeviceById(layer.input);
                // The layer stays with its other device if that is an audio input, or if another
                // selected layer is free or already bound to the playing device. Example: A is
                // bound to 5, B is free and device 7 plays: A is skipped and B becomes 7's. With A
                // alone selected, A itself is rebound to 7.
                bool keep = other != nullptr && other->kind == kInputKindAudio;
                for (uint16_t j = 0; !keep && j < track.layerCount; ++j) {
                    const LayerEntry& sibling = track.layers[j];
                    keep = j != i && (sibling.flags & kLayerFlagSelected) != 0 &&
                           (sibling.input == 0 || sibling.input == static_cast<int32_t>(device->id));
                }
                if (keep) {
                    continue;
                }
                layer.input = static_cast<int32_t>(device->id);
            }
            applyLayerTypeRanges(key, layer.id);
        }
        (void)inputLayerHasInstrumentSound(&layer, gInputRecordingTrack.load() < 0);
        const float start = roundToFrames(placed, period);
        // The release is still unknown, so the note starts with about one second, in whole frames:
        // a period of 0.03 gives 33 frames, 0.99 seconds. finishLiveNote cuts it when the key
        // comes up earlier.
        const float length = roundToFrames(1.0f, period);
        // A repeated note-on for a key that is still live on this layer makes no second note, so
        // one note-off is enough to end it.
        if (findLiveNote(layer.id, &deviceKey, note, channel, zone, t) >= 0) {
            continue;
        }
        // The master group is looked up without being added, the layer's own group may be added. A
        // group that is null passes a null list with a count of 0.
        AssignmentGroup* master = device != nullptr ? findOrAddAssignmentGroup(device, 0, false) : nullptr;
        AssignmentGroup* own = device != nullptr ? findOrAddAssignmentGroup(device, layer.id, true) : nullptr;
        const int32_t k = note & 0x7F;
        const int32_t made =
            gInputHooks.createInstrumentNote != nullptr
                ? gInputHooks.createInstrumentNote(
                      t, start, length, note, layer.id, master != nullptr ? master->keyLists[k] : nullptr,
                      master != nullptr ? master->keyCounts[k] : 0, own != nullptr ? own->keyLists[k] : nullptr,
                      own != nullptr ? own->keyCounts[k] : 0, device != nullptr ? device->kind : kInputKindAny)
                : -1;
        if (made < 0) {
            continue;
        }
        // Stays -1 when no live entry can be reserved. The note is then still in the track, but a
        // note-off will not find it.
        int32_t live = -1;
        if (gLiveNotes != nullptr && reserveLiveNotes(1)) {
            live = gLiveNoteCount++;
            // Filled by position, so the values must follow the order of LiveNote's fields; a
            // field added in the middle would shift the rest.
            gLiveNotes[live] = LiveNote{made, t, layer.id, deviceKey, static_cast<uint8_t>(k),
                                        static_cast<uint8_t>(channel), zone, 8192, 0, 64, 0, 0, 0, nullptr};
        }
        if (device != nullptr && channel < 16) {
            // Brings the new note up to where the controllers already stand. Those at their
            // default are skipped because they would change nothing.
            for (int32_t c = 0; c < kControllerCount; ++c) {
                if (*controllerPosition(device, c, channel) != defaultControllerPosition(c)) {
                    (void)applyControllerToAssignments(key, start, live, c, channel, -1, true, false);
                }
            }
        }
        // Velocity travels as channel event kind 15, which becomes controller 125. Role 2 in a
        // zone keeps it with the note instead of in the device's stored positions. The call takes
        // TrackDataLock while it is held here, so the lock must allow the same thread to enter
        // again.
        if (device != nullptr) {
            (void)onMidiChannelEvent(key, placed, 15, velocity, -1, note, channel, zone, zone != 0 ? 2 : 0);
        }
        if (static_cast<uint32_t>(made) < track.noteLists[0].count) {
            NoteRecord& record = track.noteLists[0].notes[made];
            // The base times keep the unwrapped time: an event at 9.5 placed at 1.5 in the loop
            // moves both of them up by 8.
            record.baseStart += time - placed;
            record.baseEnd += time - placed;
        }
        // Set last, after controllers and velocity have been applied, so the upkeep makes the
        // sound from the finished values.
        if (live >= 0) {
            gLiveNotes[live].fresh = 1;
        }
        gLiveChangesFlag = true;
    }
    return true;
}

// Ends the matching live note in each selected layer. The notes that stay are collected by index
// and redrawn after the lock is released.
bool onMidiNoteOff(const InputDeviceKey* key, float time, int32_t note, int32_t channel, int32_t zone) {
    InputDevice* device = nullptr;
    if (key != nullptr && key->kind != kInputKindAny) {
        device = liveDevice(key);
        if (device == nullptr) {
            return false;
        }
        // Runs before the learn mode test, so a note-off contributes to the MPE decision even
        // while keys are being learned.
        decideMpeMode(device, channel, zone);
        if (!mpeMode(device)) {
            zone = 0;
        }
    }
    if (gLearnMode.load() != 0) {
        return true;
    }
    if (!clampEventTime(&time)) {
        return false;
    }
    inputExtendAutoStop(time);
    const InputDeviceKey anyKey{kInputKindAny, 0, 0, 0};
    const InputDeviceKey& deviceKey = device != nullptr ? *key : anyKey;
    // Notes that end here and stay are drawn again at their new length.
    std::vector<int32_t> ended;
    // Locked and unlocked by hand, because the redraw below runs under gTrackDataMutex after this
    // lock is gone. A return added in between would leave the track data locked.
    lockTrackData();
    const int32_t t = gInputRecordingTrack.load();
    TrackRecord* track = t >= 0 && t < gTrackCount ? &gTracks[t] : nullptr;
    for (uint16_t i = 0; track != nullptr && i < track->layerCount; ++i) {
        const LayerEntry& layer = track->layers[i];
        if ((layer.flags & kLayerFlagSelected) == 0) {
            continue;
        }
        const int32_t live = findLiveNote(layer.id, &deviceKey, note, channel, zone, t);
        if (live < 0) {
            continue;
        }
        const int32_t index = gLiveNotes[live].noteIndex;
        if (static_cast<uint32_t>(index) < track->noteLists[0].count) {
            if (finishLiveNote(time, live, true, t)) {
                ended.push_back(index);
            } else {
                // Deleted: the notes after it moved down.
                for (int32_t& e : ended) {
                    // Keeps the collected indexes valid: with 5 and 9 collected, deleting note 7
                    // leaves 5 and 8.
                    e -= e > index ? 1 : 0;
                }
            }
        }
        // Looked up again because finishLiveNote may have removed the entry and moved the others,
        // which makes the earlier index stale.
        const int32_t again = findLiveNote(layer.id, &deviceKey, note, channel, zone, t);
        if (again >= 0) {
            // A fresh note has not been through the upkeep yet, so it is marked for removal there;
            // the flag makes sure that the upkeep runs. Other notes leave the list now.
            if (gLiveNotes[again].fresh != 0) {
                gLiveNotes[again].released = 1;
                gLiveChangesFlag = true;
            } else {
                removeLiveNote(again);
            }
        }
    }
    unlockTrackData();
    if (!ended.empty() && gInputHooks.refreshLiveNoteRenders != nullptr) {
        ScopedProgramMutex trackData(gTrackDataMutex);
        for (int32_t index : ended) {
            gInputHooks.refreshLiveNoteRenders(index);
        }
    }
    return true;
}

// Returns true if the note stays in the track, false if it was deleted or an index is out of
// range. Deletion also removes the live entry; a kept note's entry is left to the caller. The
// caller must hold the track data lock.
bool finishLiveNote(float time, int32_t liveIndex, bool recording, int32_t track) {
    if (liveIndex < 0 || liveIndex >= gLiveNoteCount || track < 0 || track >= gTrackCount) {
        return false;
    }
    TrackRecord& record = gTracks[track];
    const int32_t index = gLiveNotes[liveIndex].noteIndex;
    if (index < 0 || static_cast<uint32_t>(index) >= record.noteLists[0].count) {
        return false;
    }
    NoteRecord& note = record.noteLists[0].notes[index];
    const double period = record.framePeriod;
    float q = time;
    if (recording) {
        q = wrapTimeIntoLoop(time, nullptr);
        const float s = std::max(inputPlaybackStartTime(false), 0.0f);
        // A key goes up after it went down: a release stamped before its
        // note's start (the clocks' rounding, or a retime while the output
        // position stands still) is taken at the start, so a note pressed at
        // or after the recording's start is never dropped as a count-in one.
        const float released = std::max(q, note.effectiveStart);
        // Drops a note released before playback's start, and one ending within the first frame:
        // with a period of 0.04, an end below 0.041 goes.
        if (s > released || note.effectiveEnd < static_cast<float>(period) + kShortestEnd) {
            deleteNote(static_cast<uint32_t>(index), track, -1, false, true);
            removeLiveNote(liveIndex);
            // Deleting a note moves the later ones in the track's list down, so the live notes
            // that point past it must follow or they would control a neighbour.
            for (int32_t i = 0; i < gLiveNoteCount; ++i) {
                if (gLiveNotes[i].track == track && gLiveNotes[i].noteIndex > index) {
                    --gLiveNotes[i].noteIndex;
                }
            }
            return false;
        }
        if (note.effectiveEnd >= q + kShortestEnd) {
            // The cut reaches back to the release but leaves 0.05 seconds before rounding. For a
            // note from 2.0 to 3.0 with frames of 0.04, a release at 2.4 cuts 0.6. A release at
            // 2.01 is limited to 0.95, which rounds to 24 frames or 0.96, so the note ends at
            // 2.04.
            const float cut = roundToFrames(
                std::min(note.effectiveEnd - q, note.effectiveEnd - note.effectiveStart - 0.05f), period);
            // A note already shorter than 0.05 seconds gives a negative cut and keeps its length.
            if (cut > 0.0f) {
                // The three ends move by the same amount so that their offsets to each other
                // survive; the body's frames are then fitted to the new duration.
                note.end -= cut;
                note.baseEnd -= cut;
                note.effectiveEnd -= cut;
                (void)fitBodyFramesToDuration(note, static_cast<float>(period), track);
            }
        }
    }
    const bool overPlayback = gInputHooks.practiceOverPlayback != nullptr && gInputHooks.practiceOverPlayback();
    if (!overPlayback && q < kUnplaceableTime) {
        (void)extendBarsToTime(q, static_cast<uint16_t>(track));
    }
    return true;
}

bool onMidiController(const InputDeviceKey* key, float time, int32_t controller, int32_t value,
                      int32_t managerValue, int32_t bits, int32_t channel, int32_t zone, int32_t role) {
    (void)bits;
    InputDevice* device = liveDevice(key);
    if (device == nullptr) {
        return false;
    }
    // Decided before the mode test below, so a controller 74 that switches the device to MPE
    // already keeps its own zone and role.
    if (controller == 74) {
        device->flags |= kInputDeviceTimbreFirst;
        decideMpeMode(device, channel, zone);
    }
    if (!mpeMode(device)) {
        zone = 0;
        role = 0;
    }
    bool changed = false;
    // A role 2 value belongs to single notes and is not stored for the device unless a manager
    // value comes with it. Numbers from 120 up are excluded because onMidiChannelEvent keeps its
    // kinds 12 to 15 under 122 to 125.
    if ((role <= 1 || managerValue >= 0) && controller < 120 && channel < 16) {
        storePosition(device, controller, channel, managerValue >= 0 ? managerValue : value, &changed);
    }
    if (gLearnMode.load() != 0) {
        learnController(key, controller, false);
        return true;
    }
    // Without playback the time cannot be placed; the controller still moves
    // its sliders, layer effects and bar commands (a play button must start
    // playback), it only reaches no live note.
    (void)clampEventTime(&time);
    inputExtendAutoStop(time);
    if (gLiveNoteCount == 0) {
        gHadInput = true;
    }
    // These controllers can be learned and have their position stored, but they go no further to
    // notes or layers.
    switch (controller) {
        case 0:
        case 68:
        case 70:
        case 72:
        case 73:
        case 84: return true;
        default: break;
    }
    TrackDataLock lock;
    const int32_t recording = gInputRecordingTrack.load();
    if (controller == 74) {
        for (int32_t i = 0; i < gLiveNoteCount; ++i) {
            LiveNote& note = gLiveNotes[i];
            if (note.track != recording || !sameInputDevice(&note.device, key) || note.channel != channel) {
                continue;
            }
            // Outside its own zone a note is reached only by a role 1 message that carries a zone.
            if (note.zone != zone && !(zone != 0 && role == 1)) {
                continue;
            }
            // Role 2 writes the note's own timbre. In a zone that value is what gets applied, so a
            // role 1 message does not overwrite it; without a zone -1 is passed.
            if (role == 2) {
                note.timbre = static_cast<uint16_t>(value);
            }
            (void)applyControllerToAssignments(key, time, i, 74, channel, zone != 0 ? note.timbre : -1, true, false);
        }
        // Index -1 addresses the layers instead of a live note. An unchanged position is not sent
        // to them again.
        if (changed) {
            (void)applyControllerToAssignments(key, time, -1, 74, channel, -1, true, false);
        }
        return true;
    }
    const int32_t current = resolveTrack(-1);
    // Outside MPE, 120 to 123 act on notes of their own channel, whereas other controllers reach
    // the device's notes on every channel.
    const bool perChannel = !mpeMode(device) && controller >= 120 && controller <= 123;
    for (int32_t i = 0; i < gLiveNoteCount; ++i) {
        const LiveNote& note = gLiveNotes[i];
        if (note.track != current) {
            continue;
        }
        if ((device->flags & kInputDeviceNoteSeen) != 0) {
            if (!sameInputDevice(&note.device, key) || (perChannel && note.channel != channel) ||
                (note.zone != zone && role != 1)) {
                continue;
            }
        }
        (void)applyControllerToAssignments(key, time, i, controller, channel, -1, true, false);
    }
    (void)applyControllerToAssignments(key, time, -1, controller, channel, -1, changed, false);
    return true;
}

bool onMidiDataEntry(const InputDeviceKey* key, float time, int32_t controller, int32_t parameter, int32_t value,
                     int32_t channel, int32_t zone, int32_t role) {
    (void)controller;
    (void)parameter;
    (void)value;
    (void)channel;
    (void)zone;
    (void)role;
    if (liveDevice(key) == nullptr) {
        return false;
    }
    // Unlike controllers, data entry with an unplaceable time is refused, except while learning.
    // An accepted event extends the auto-stop and moves no assignment here.
    if (!clampEventTime(&time) && gLearnMode.load() == 0) {
        return false;
    }
    inputExtendAutoStop(time);
    return true;
}

bool onMidiChannelEvent(const InputDeviceKey* key, float time, int32_t kind, int32_t value, int32_t managerValue,
                        int32_t note, int32_t channel, int32_t zone, int32_t role) {
    InputDevice* device = liveDevice(key);
    if (device == nullptr) {
        return false;
    }
    // An unplaceable time (nothing plays) still moves what the value is bound to.
    (void)clampEventTime(&time);
    inputExtendAutoStop(time);
    if (!mpeMode(device)) {
        zone = 0;
        role = 0;
    }
    // Kinds share the controllers' number range: 10 becomes 120, 12 becomes 122 and 15 becomes
    // 125. Learning and the mapping then treat them like any controller.
    const int32_t controller = kind + 110;
    bool changed = false;
    if (kind >= 12 && kind <= 15 && (role <= 1 || managerValue >= 0) && channel < 16) {
        storePosition(device, controller, channel, managerValue >= 0 ? managerValue : value, &changed);
    }
    if (gLearnMode.load() != 0) {
        learnController(key, controller, false);
        return true;
    }
    if (gLiveNoteCount == 0) {
        gHadInput = true;
    }
    // Kind 12 ends here: its position is stored and it can be learned, but it is not applied to
    // notes or layers.
    if (kind == 12) {
        return true;
    }
    TrackDataLock lock;
    const int32_t recording = gInputRecordingTrack.load();
    for (int32_t i = 0; i < gLiveNoteCount; ++i) {
        LiveNote& live = gLiveNotes[i];
        if (live.track != recording || !sameInputDevice(&live.device, key) || live.channel != channel) {
            continue;
        }
        // Without a zone the key number picks the note. In a zone the note's zone must match, or
        // the message must have role 1; the channel was already compared above.
        const bool matches = zone == 0 ? live.key == note : (live.zone == zone || role == 1);
        if (!matches) {
            continue;
        }
        int32_t own = -1;
        // Values meant for one note are written to its live entry first, so that the value read
        // back below is the new one.
        if (role == 2 || kind == 10 || kind == 15) {
            switch (controller) {
                case 124: live.bend = static_cast<uint16_t>(value); break;
                case 120:
                case 123: live.pressure = static_cast<uint16_t>(value); break;
                case 125: live.velocity = static_cast<uint16_t>(value); break;
                default: break;
            }
        }
        // In a zone, or for kind 10, the note's own value is passed along; otherwise own stays -1.
        // Controllers other than 124 and 125 use the pressure.
        if (zone != 0 || kind == 10) {
            own = controller == 124 ? live.bend : (controller == 125 ? live.velocity : live.pressure);
        }
        (void)applyControllerToAssignments(key, time, i, controller, channel, own, true, false);
    }
    if (changed) {
        (void)applyControllerToAssignments(key, time, -1, controller, channel, -1, true, false);
    }
    return true;
}

// Ends the live notes at the current output position and gives up the list. A negative track means
// the recording track.
void releaseAllLiveNotes(int32_t track) {
    const int32_t t = track < 0 ? gInputRecordingTrack.load() : track;
    {
        TrackDataLock lock;
        const float position = outputPosition();
        // Runs from the end because finishLiveNote may remove the entry it is given, which moves
        // only entries already handled.
        for (int32_t i = gLiveNoteCount - 1; i >= 0; --i) {
            (void)finishLiveNote(position, i, true, t);
        }
    }
    // The array must come from the malloc family. With the pointer null, onMidiNoteOn adds no live
    // entries until a new array has been set up.
    std::free(gLiveNotes);
    gLiveNotes = nullptr;
    gLiveNoteCount = 0;
    gLiveNoteCapacity = 0;
}

// Runs after each drain: it first renews the ports' timing during a recording, then handles the
// changes that the events flagged.
void processQueuedMidiEvents() {
    const int32_t recording = gInputRecordingTrack.load();
    if (recording >= 0) {
        const int32_t now = clockCentiseconds();
        if (now - gLastRetime >= kRetimeCentiseconds) {
            gLastRetime = now;
            for (int32_t d = 0; d < gInputDeviceCount; ++d) {
                if (gInputDevices[d].controller != nullptr) {
                    gInputDevices[d].controller->RestartTiming(outputPosition());
                }
            }
        }
    }
    // Cleared before the track test, so changes flagged without a valid recording track are
    // discarded and not carried into the next recording.
    if (gLiveChangesFlag) {
        gLiveChangesFlag = false;
        if (recording < 0 || recording >= gTrackCount) {
            return;
        }
        ScopedProgramMutex trackData(gTrackDataMutex);
        dropLiveLayerChanges(recording);
        // True means that at least one fresh note has effects; -1 then asks for the live notes in
        // general rather than one index.
        if (upkeepLiveNotes(recording) && gInputHooks.refreshLiveNoteRenders != nullptr) {
            gInputHooks.refreshLiveNoteRenders(-1);
        }
    }
}

// Leaves the live note list alone; releaseAllLiveNotes is what empties that.
void resetMidiEventState() {
    gLiveChangesFlag = false;
    gHadInput = false;
    gLastRetime = 0;
}
