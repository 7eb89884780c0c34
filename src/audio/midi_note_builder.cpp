// The MIDI input controller's file-input mode: its note builder turns note,
// key-pressure and pitch-bend events into growing notes of the current
// document, each with a steady one-harmonic body. Main thread.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio/midi_file.h"
#include "document/document.h"
#include "document/phase_integration.h"
#include "document/track_locks.h"
#include "editing/note_clipboard.h"
#include "editing/note_pitch.h"

namespace {

// Entries keep a note's index, not its address; this looks the record up again in list 0 of the
// track that slot -1 resolves to now. The -1 of an entry without a note, an index at or past the
// count, or no track at all gives null, so callers test before use.
NoteRecord* noteAt(int32_t index) {
    const int32_t t = resolveTrack(-1);
    if (t < 0 || index < 0 || static_cast<uint32_t>(index) >= gTracks[t].noteLists[0].count) {
        return nullptr;
    }
    return &gTracks[t].noteLists[0].notes[index];
}

}  // namespace

// ---------------------------------------------------------------------------
// Mappings
// ---------------------------------------------------------------------------

double MidiNoteBuilder::level(int32_t velocity) {
    // The logarithm below has no value at zero, so a velocity of zero or less is silence.
    if (velocity <= 0) {
        return 0.0;
    }
    // The constants make this a power law, (velocity / 127) to about 3.32, so halving the velocity
    // gives a tenth of the level: 127 gives 32767 and 64 about 3363.
    return 32767.0 * std::pow(10.0, std::log10(velocity / 127.0) * 33.21928 / 10.0);
}

// Key 9 is 13.75 Hz and each 12 keys double it: key 69 gives 13.75 * 2^5 = 440 Hz.
double MidiNoteBuilder::frequency(double key) { return 13.75 * std::pow(2.0, (key - 9.0) / 12.0); }

// A ratio to multiply a frequency by, 40 bend steps to the cent: 8192 gives 1, 0 gives about -205
// cents and 16383 about +205, so roughly two semitones each way.
double MidiNoteBuilder::bendFactor(int32_t bend) {
    return std::exp(((bend - 8192) / 40.0) * 0.69314718056 / 1200.0);
}

// ---------------------------------------------------------------------------
// Builder
// ---------------------------------------------------------------------------

void MidiNoteBuilder::reset() {
    // Only the builder's own state goes; notes already made stay in the document as they are.
    mActive.clear();
    std::memset(mHeld, 0, sizeof mHeld);
    mInstrument[0] = 0;
    mFailed = false;
}

double MidiNoteBuilder::framePeriod() const {
    const int32_t t = resolveTrack(-1);
    // Callers divide by the period, so it must be above zero; without a usable track it falls back
    // to about 23.2 ms.
    return t >= 0 && gTracks[t].framePeriod > 0.0 ? gTracks[t].framePeriod : 1024.0 / 44100.0;
}

void MidiNoteBuilder::extendDocument(double t) {
    const int32_t track = resolveTrack(-1);
    if (track < 0) {
        return;
    }
    // The document reaches to its last bar or its last frame.
    const double end = std::max(trackEndTime(track), gTracks[track].frameCount * framePeriod());
    if (t > end) {
        // The gap is at least one frame, so an event 1 ms past the end still adds a whole frame.
        const double gap = std::max(framePeriod(), t - end);
        insertTimeGap(static_cast<float>(end), static_cast<float>(gap));
        // The bars follow, so that the document's end moves with its frames.
        if (gTracks[track].barCount > 0) {
            extendBarsToTime(static_cast<float>(end + gap), static_cast<uint16_t>(track));
        }
    }
}

// The pointer leads into mActive, from which update() erases ended entries. Look the key up again
// after an update() instead of keeping the pointer across it.
MidiNoteBuilder::Entry* MidiNoteBuilder::firstWithKey(int32_t key) {
    for (auto& [start, entry] : mActive) {
        if (entry.key == key) {
            return &entry;
        }
    }
    return nullptr;
}

int32_t MidiNoteBuilder::noteOn(double t, int32_t key, int32_t velocity) {
    extendDocument(t);
    if (Entry* entry = firstWithKey(key)) {
        entry->end = 0.0;   // held again: no second note
    } else {
        // An end of 0.0 marks a key still held. The note itself is made by update() below, which
        // then fills in the created flag and the index.
        mActive.insert({t, Entry{key, t, 0.0, velocity, false, -1}});
    }
    mHeld[key & 0x7F] = 1;
    return update(t);
}

int32_t MidiNoteBuilder::noteOff(double t, int32_t key) {
    extendDocument(t);
    mHeld[key & 0x7F] = 0;
    if (Entry* entry = firstWithKey(key)) {
        // The entry stays until update() has given its note this final end; only then is it
        // erased.
        entry->end = std::max(t, entry->start);
    }
    return update(t);
}

int32_t MidiNoteBuilder::keyPressure(double t, int32_t key, int32_t pressure) {
    extendDocument(t);
    const double period = framePeriod();
    // The notes first grow with the old level to one frame before the event, then the rest grows
    // with the new one. With a period of 0.02 s and t = 0.1 that is round(5) - 1 = 4 frames, or
    // 0.08 s. Without this step the new level would also fill the frames since the last update.
    const int32_t result = update(std::max(0.0, std::round(t / period) - 1.0) * period);
    if (Entry* entry = firstWithKey(key)) {
        entry->velocity = pressure;
        if (NoteRecord* note = entry->created ? noteAt(entry->note) : nullptr) {
            // Frames already in the body keep their amplitude; growBodies() reads this level for
            // the frames it adds.
            note->level = static_cast<int32_t>(level(pressure) + 0.5);
        }
    }
    (void)update(t);
    return result;
}

int32_t MidiNoteBuilder::pitchBend(double t, int32_t value) {
    extendDocument(t);
    const double period = framePeriod();
    // Grown to just before the event with the old pitch, as in keyPressure().
    const int32_t result = update(std::max(0.0, std::round(t / period) - 1.0) * period);
    for (auto& [start, entry] : mActive) {
        if (NoteRecord* note = entry.created ? noteAt(entry.note) : nullptr) {
            // Worked out from the key each time, not from the last bent value, so successive bends
            // do not add up. The bend reaches each active note that has been created.
            note->frequency = static_cast<float>(frequency(entry.key) * bendFactor(value));
        }
    }
    (void)update(t);
    return result;
}

void MidiNoteBuilder::setInstrumentName(const char16_t* text) {
    wideCopy(mInstrument, 128, text != nullptr ? text : u"");
}

void MidiNoteBuilder::heldKeys(uint8_t* out) const { std::memcpy(out, mHeld, sizeof mHeld); }

bool MidiNoteBuilder::createNote(Entry& entry, double end) {
    const int32_t t = resolveTrack(-1);
    if (t < 0) {
        return false;
    }
    TrackDataLock lock;
    // The slot is reserved before the list's notes pointer is read, and nothing is counted in yet:
    // a failure from here on leaves the list's count unchanged.
    if (!reserveNotes(static_cast<uint32_t>(t), 0, 1)) {
        return false;
    }
    NoteList& list = gTracks[t].noteLists[0];
    const uint32_t index = list.count;
    NoteRecord& note = list.notes[index];
    std::memset(static_cast<void*>(&note), 0, sizeof(NoteRecord));
    note.reset(1);
    const auto start = static_cast<float>(entry.start);
    const auto stop = static_cast<float>(end);
    note.baseStart = note.start = note.effectiveStart = note.sortedStart = start;
    note.baseEnd = note.end = note.effectiveEnd = note.sortedEnd = start;   // the body starts empty
    note.pitch = static_cast<float>(entry.key);
    note.frequency = static_cast<float>(frequency(std::round(note.pitch)));
    note.level = static_cast<int32_t>(level(entry.velocity));
    // One harmonic in one layer: the only one that sounds.
    NoteBody shape{};
    shape.harmonicCount = 1;
    shape.layerCounts[0] = 1;
    if (!note.createBody(0, &shape, t, mInstrument[0] != 0 ? mInstrument : nullptr,
                         static_cast<float>(framePeriod()))) {
        note.freeBodies(-1);
        note.reset(1);
        return false;
    }
    // The body was made over an empty span; the times are set again with the real end, from which
    // growBodies() works out the frames to add.
    note.baseStart = note.start = note.effectiveStart = note.sortedStart = start;
    note.baseEnd = note.end = note.effectiveEnd = note.sortedEnd = stop;
    // Raised after createBody(), so a failed record never joins the list, and before growBodies(),
    // whose noteAt() refuses an index at or past the count.
    list.count = index + 1;
    entry.created = true;
    entry.note = static_cast<int32_t>(index);
    // growBodies() takes a TrackDataLock of its own while this one is held, so the lock must allow
    // nesting on one thread.
    growBodies(entry.note);
    return true;
}

void MidiNoteBuilder::growBodies(int32_t index) {
    NoteRecord* note = noteAt(index);
    if (note == nullptr || note->body == nullptr) {
        return;
    }
    NoteBody& body = *note->body;
    const double period = framePeriod();
    const double covered = body.frameCount() * period;
    const double span = note->baseEnd - note->baseStart;
    // Up to 1 ms beyond the covered time counts as covered, so rounding in the float times adds no
    // frame. The negated test also turns away a span that is not a number.
    if (!(span - 0.001 > covered)) {
        return;
    }
    // Rounded to the nearest frame: with a period of 0.02 s, a span of 0.112 s gives 6 frames,
    // while 0.105 s gives 5 and adds nothing to a body of 5.
    const auto frames = static_cast<int32_t>(std::lround(span / period));
    const int32_t old = body.frameCount();
    if (frames <= old) {
        return;
    }
    TrackDataLock lock;
    if (!body.resize(frames, 255, nullptr, static_cast<float>(period), body.isSingleValue() ? 1 : 0)) {
        mFailed = true;
        return;
    }
    body.endFrame = body.firstFrame + frames;
    const int32_t values = body.valueCount();
    const auto f = note->frequency;
    const auto amplitude = static_cast<uint16_t>(std::clamp(note->level, 0, 65535));
    // Only new frames get the present frequency, so earlier ones keep the pitch they were played
    // with. A single-value body has no value per frame and is rewritten from 0.
    for (int32_t j = body.isSingleValue() ? 0 : old; j < values; ++j) {
        body.pitchTrack[j] = f;
        if (body.formantTrack != nullptr) {
            body.formantTrack[j] = f;
        }
    }
    for (int32_t m = 0; m < body.harmonicCount; ++m) {
        HarmonicArrays* arrays = body.harmonics[m];
        if (arrays == nullptr) {
            continue;
        }
        const double multiple = m + 1.0;
        // Inharmonicity stretches the upper harmonics and leaves the first alone, as 1 * 1 - 1 is
        // 0. At 0.001 the second lies at 2f * 1.003.
        const double hz = body.inharmonicity > 0.0f
                              ? multiple * f * ((multiple * multiple - 1.0) * body.inharmonicity + 1.0)
                              : multiple * f;
        for (int32_t k = 0; k < body.layerCounts[m]; ++k) {
            for (int32_t j = old; j < frames; ++j) {
                // Layers follow one another, each as long as the new frame count: with 6 frames,
                // frame 5 of layer 1 is at 11. Frequencies below use the value count as their
                // stride instead.
                const int64_t at = static_cast<int64_t>(k) * frames + j;
                arrays->amplitudes[at] = m == 0 && k == 0 ? amplitude : uint16_t{0};
                if (arrays->phasePairs != nullptr) {
                    arrays->phasePairs[at] = 0xFFFF;
                }
                if (arrays->pannings != nullptr) {
                    arrays->pannings[at] = 0;
                }
            }
            if (arrays->frequencies != nullptr && !body.isSingleValue()) {
                for (int32_t j = old; j < frames; ++j) {
                    arrays->frequencies[static_cast<int64_t>(k) * values + j] = static_cast<float>(hz);
                }
            }
        }
    }
    // After growth the end moves to a whole number of frames, replacing the one the caller set:
    // start 1.0 and 6 frames of 0.02 s end at 1.12.
    const float end = static_cast<float>(frames * period + note->baseStart);
    note->baseEnd = note->end = note->effectiveEnd = note->sortedEnd = end;
}

int32_t MidiNoteBuilder::update(double t) {
    extendDocument(t);
    int32_t result = -1;
    if (!mActive.empty()) {
        const Entry& first = mActive.begin()->second;
        const int32_t t0 = resolveTrack(-1);
        // Taken before the loop, which may erase the first entry. If that entry has no note yet,
        // the loop creates it first, at the end of the list, so its index will be the present
        // count.
        result = first.created ? first.note
                               : t0 >= 0 ? static_cast<int32_t>(gTracks[t0].noteLists[0].count) : -1;
    }
    for (auto it = mActive.begin(); it != mActive.end();) {
        Entry& entry = it->second;
        // A held note reaches to t, but never before its start: keyPressure() and pitchBend() also
        // call this with a time slightly earlier than the event.
        double e = entry.end == 0.0 ? std::max(t, entry.start) : entry.end;
        e = std::max(e, entry.start);
        if (!entry.created) {
            if (!createNote(entry, e)) {
                mFailed = true;
                // Dropped so that later updates do not try it again; mFailed keeps the failure.
                it = mActive.erase(it);
                continue;
            }
        } else if (NoteRecord* note = noteAt(entry.note)) {
            const auto end = static_cast<float>(e);
            note->baseEnd = note->end = note->effectiveEnd = note->sortedEnd = end;
            growBodies(entry.note);
            // Level and phases are rebuilt once, when the note has its final length, not at each
            // step of its growth.
            if (entry.end != 0.0 && note->body != nullptr) {
                refreshNoteLevel(static_cast<uint32_t>(entry.note));
                rebuildNotePhases(*note, -1, false);
            }
        }
        if (entry.end != 0.0) {
            it = mActive.erase(it);
        } else {
            ++it;
        }
    }
    return result;
}
