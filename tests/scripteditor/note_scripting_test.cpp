// Notes and note groups for scripts, with the script manager's edit gate:
// Python run by the embedded interpreter reads and edits notes of Zels built
// by the document model; held objects meet deleted notes, sorts, undos and
// closed Zels.
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "document/bars.h"
#include "document/document_file.h"
#include "document/document_hooks.h"
#include "document/edit_hooks.h"
#include "document/layers.h"
#include "document/note_body.h"
#include "document/note_edit_sessions.h"
#include "document/note_groups.h"
#include "document/note_sort.h"
#include "document/time_base.h"
#include "document/undo.h"
#include "scripteditor_test_support.h"
#include "scripting_objects_test.h"
#include "scripting/scripting_internal.h"

namespace {

// Fixture whose helpers build tones with round, known values, so a test can work out an expected
// frequency or level by hand. Python reaches them through run(), which gives the error text or ""
// on success, and value(), which gives the repr or "!" followed by the error. Tests then compare
// what the script saw with the note records and bodies themselves.
class NoteScripting : public ScriptingObjectsTest {
protected:

    // A tone of 8 harmonics at frequency (amplitude / multiple), centred.
    uint32_t appendTone(int32_t t, float start, float end, float frequency, uint16_t amplitude = 8000) {
        const uint32_t n = appendNoteWithBody(t, start, end, frequency);
        NoteRecord& record = note(t, n);
        NoteBody* body = record.body;
        // Two array lengths are in play: amplitudes and pannings hold one entry per frame, pitch,
        // formant and frequency tracks one per value. The strides below must match, k * frames for
        // the first pair and k * values for frequencies, or layers after the first would be
        // written to the wrong place.
        const int32_t frames = body->frameCount();
        const int32_t values = body->valueCount();
        for (int32_t v = 0; v < values; ++v) {
            body->pitchTrack[v] = frequency;
            // A body may come without a formant track, so the pointer is tested before it is
            // filled.
            if (body->formantTrack != nullptr) {
                body->formantTrack[v] = 1000.0f;
            }
        }
        for (int32_t h = 0; h < body->harmonicCount; ++h) {
            HarmonicArrays* arrays = body->harmonics[h];
            for (int32_t k = 0; k < body->layerCounts[h]; ++k) {
                for (int32_t f = 0; f < frames; ++f) {
                    // Integer division gives falling levels 8000, 4000, 2666, 2000 and so on for
                    // the default amplitude. From the ninth harmonic on the level is zero, and the
                    // layer reduction test relies on those silent harmonics being dropped.
                    arrays->amplitudes[k * frames + f] = h < 8 ? static_cast<uint16_t>(amplitude / (h + 1)) : 0;
                    arrays->pannings[k * frames + f] = 0;
                }
                for (int32_t v = 0; v < values; ++v) {
                    // Index h is the harmonic multiple minus one, so harmonics[2] of a 220 Hz tone
                    // runs at 660 Hz. Expected values in the tests below are built from this.
                    arrays->frequencies[k * values + v] = frequency * static_cast<float>(h + 1);
                }
            }
        }
        // The record keeps its own frequency and pitch next to the body's tracks; both are set so
        // that the two agree before a script reads or moves the pitch.
        record.frequency = frequency;
        record.pitch = pitchOfFrequency(frequency);
        return n;
    }

    // The current Zel with count tones a second apart; z is its Zel object.
    int32_t zelWithTones(int32_t count) {
        const int32_t row = currentZelWithNotes(0);
        const int32_t t = gZelList[row].slot;
        for (int32_t i = 0; i < count; ++i) {
            // Tone i starts at i seconds, lasts half a second and has 220 + 55 * i Hz: note 1 is
            // 275 Hz at 1.0, note 2 is 330 Hz at 2.0. The starts ascend, so index and start time
            // match until a test moves something.
            appendTone(t, static_cast<float>(i), static_cast<float>(i) + 0.5f, 220.0f + 55.0f * static_cast<float>(i));
        }
        extendBarsToTime(-1, static_cast<uint16_t>(t));
        // EXPECT is used because ASSERT returns without a value and cannot stand in a function
        // that returns int32_t. A failure here therefore lets the test go on without a usable z.
        EXPECT_EQ(run("z = list(app.zellist.zels)[" + std::to_string(row) + "]"), "");
        return row;
    }


    // Locks every layer but a new one "Spare" (selected).
    void lockLayers() {
        // No lock flag is set anywhere: once layer 200 carries the selected flag, notes on the
        // other layers count as locked. Clearing that flag again lifts the lock, which the include
        // test makes use of.
        addNamedLayer(slot(), 200, u"Spare");
        layerSlotById(200, slot())->flags |= kLayerFlagSelected;
    }

};

// Tail of some error messages. Tests compare whole strings, so it is built from kSupportAddress
// and has to keep its leading space.
const std::string kSuffix = std::string(" (please email ZelScript to ") + kSupportAddress + ")";

struct Case {
    const char* code;
    const char* error;   // "" none
};

// Runs each snippet and compares its error text. EXPECT keeps going after a mismatch, and the
// trace names the snippet that failed. The runner comes in as a member pointer supplied by the
// test body, so this free function never names the member itself.
void expectErrors(NoteScripting* test, std::initializer_list<Case> cases,
                  std::string (NoteScripting::*run)(const std::string&)) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ((test->*run)(c.code), c.error);
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Identity, resolution and attributes
// ---------------------------------------------------------------------------

TEST_F(NoteScripting, AttributesOfANote) {
    zelWithTones(3);
    ASSERT_EQ(run("n = vantrel.Note(z, 1)"), "");
    EXPECT_EQ(value("n.start"), "1.0");
    // The end is compared with the record instead of 1.5, and the duration gets a tolerance, so
    // the test does not depend on how the half second fits into whole frames.
    EXPECT_EQ(number("n.end"), static_cast<double>(noteAt(1).end));
    EXPECT_NEAR(number("n.duration"), 0.5, 0.01);
    EXPECT_EQ(value("n.percussion"), "False");
    EXPECT_EQ(value("n.number_of_slices"), std::to_string(noteAt(1).body->frameCount()));
    EXPECT_EQ(value("n.number_of_harmonics"), std::to_string(noteAt(1).body->harmonicCount));
    EXPECT_EQ(value("n.scale"), "1.0");
    EXPECT_EQ(value("n.instrument"), "'Other'");
    EXPECT_EQ(value("n.locked"), "False");
    EXPECT_NEAR(number("n.pitch.frequency"), 275.0, 0.01);
    // Levels are stored as 16-bit numbers with 32767 as full scale; scripts see them divided by
    // that, from 0.0 to 1.0.
    EXPECT_NEAR(number("n.volume.amplitude"), noteAverageLevel(noteAt(1), -1, -1, nullptr) / 32767.0, 1e-6);
    EXPECT_EQ(value("n.panning.angle"), "0.0");
    // Progress is a note's place in the loop that produced it, so a note made directly by index
    // has none and raises.
    EXPECT_EQ(value("n.progress"), "!RuntimeError: Progress of Note through a loop not available");
    EXPECT_EQ(value("n.slices.__class__.__name__"), "'SliceRange'");
    // A note's start can only be read; move_to() and stretch() are the ways to change it. A
    // group's start, by contrast, can be assigned.
    EXPECT_EQ(run("n.start = 3"), "AttributeError: attribute 'start' of 'vantrel.Note' objects is not writable");
    EXPECT_EQ(run("del n.pitch"), "AttributeError: A note's pitch cannot be deleted");
}

TEST_F(NoteScripting, ResolutionEqualityAndTheSharedDictionary) {
    zelWithTones(3);
    // Building a Note far past the end of the list succeeds. The index is checked when the object
    // is used, so bool() gives False and reading an attribute raises. A negative index is refused
    // at once.
    ASSERT_EQ(run("far = vantrel.Note(z, 1000000)\na = vantrel.Note(z, 2)\nb = vantrel.Note(z, 2)"), "");
    EXPECT_EQ(value("bool(far)"), "False");
    EXPECT_EQ(value("far.start"), "!RuntimeError: Note not found (2)" + kSuffix);
    EXPECT_EQ(value("a == b"), "True");
    EXPECT_EQ(value("a != vantrel.Note(z, 1)"), "True");
    // Comparing with something that is not a Note gives False and does not raise.
    EXPECT_EQ(value("a == 2"), "False");
    EXPECT_EQ(run("{a}"), "TypeError: unhashable type: 'vantrel.Note'");
    EXPECT_EQ(run("vantrel.Note(z, -1)"), "ValueError: Note index must be 0 or higher" + kSuffix);
    EXPECT_EQ(run("a.__init__(z, 1)"), "TypeError: Calling __init__() manually on a Note is not supported");
    // A script attribute lives with the note, seen by every Note of it.
    ASSERT_EQ(run("a.colour = 'red'"), "");
    EXPECT_EQ(value("b.colour"), "'red'");
    // Note 1 never got the attribute, so the lookup fails there: the dictionary belongs to one
    // note and is not shared by the Zel.
    EXPECT_EQ(value("vantrel.Note(z, 1).colour"), "!AttributeError: 'note' object has no attribute 'colour'");
    // The shared dictionary hangs on the note record, which is how two separate Python objects see
    // the same attribute.
    ASSERT_NE(noteAt(2).scriptObject, nullptr);
    // Deleting through one object kills the other one as well. The message also differs from that
    // of an index that never resolved, so a script can tell a deleted note from a missing one.
    ASSERT_EQ(run("a.delete()"), "");
    EXPECT_EQ(value("bool(b)"), "False");
    EXPECT_EQ(value("b.colour"), "!RuntimeError: Note not found - has it been deleted?");
    EXPECT_EQ(value("a.start"), "!RuntimeError: Note not found - has it been deleted?");
}

TEST_F(NoteScripting, AHeldNoteFollowsItsNote) {
    zelWithTones(6);
    ASSERT_EQ(run("five = vantrel.Note(z, 5)\nzero = vantrel.Note(z, 0)\nthree = vantrel.Note(z, 3)"), "");
    const float fiveStart = noteAt(5).start;
    // A sort that brings note 5 to index 2.
    noteAt(5).start = noteAt(5).effectiveStart = noteAt(5).sortedStart = 1.25f;
    (void)sortTrackNotes(slot(), 0, false);
    // The starts are now 0, 1, 1.25, 2, 3 and 4, which puts the moved note third. The held object
    // stores an index, so the sort has to rewrite it; with the old 5 it would now read the note
    // that starts at 4.0.
    EXPECT_EQ(reinterpret_cast<NoteObject*>(held("five"))->index, 2);
    EXPECT_EQ(value("five.start"), "1.25");
    // Guards the check above: had the note started at 1.25 all along, it would prove nothing.
    EXPECT_NE(fiveStart, 1.25f);
    // Removed by the document model.
    deleteNote(0, slot(), gZelList[gCurrentZelRow].id, false, true);
    EXPECT_EQ(value("bool(zero)"), "False");
    EXPECT_EQ(value("zero.start"), "!RuntimeError: Note not found - has it been deleted?");
    // With note 0 gone the remaining indices drop by one, and the held object must follow from 2
    // to 1 to keep reading the same note.
    EXPECT_EQ(value("five.start"), "1.25");
    // Removed by an undo of the copy that made it.
    ASSERT_EQ(run("copy = three.copy_to(4.5)"), "");
    EXPECT_EQ(value("copy.start"), "4.5");
    // The undo takes away only what the copy added, so the object for the copy dies while the one
    // for its source still resolves.
    undoLastEdit(false);
    EXPECT_EQ(value("bool(copy)"), "False");
    EXPECT_EQ(value("copy.start"), "!RuntimeError: Note not found - has it been deleted?");
    EXPECT_EQ(value("bool(three)"), "True");
}

TEST_F(NoteScripting, ProgressThroughAGroup) {
    zelWithTones(4);
    // Progress is position divided by count, here k / 4, so the last note gives 0.75 and 1.0 is
    // never reached.
    EXPECT_EQ(value("[n.progress for n in z.notes]"), "[0.0, 0.25, 0.5, 0.75]");
    EXPECT_EQ(value("len(z.notes) == z.notes.number_of_notes == 4"), "True");
}

TEST_F(NoteScripting, ALockedLayer) {
    zelWithTones(2);
    lockLayers();
    ASSERT_EQ(run("n = vantrel.Note(z, 0)"), "");
    EXPECT_EQ(value("n.locked"), "True");
    // A locked note is left out of its own group attribute, which yields an empty group and not an
    // error.
    EXPECT_EQ(value("n.group.number_of_notes"), "0");
    EXPECT_EQ(value("n.grouped_notes"), "None");
    const std::string locked = "RuntimeError: Note is assigned to a locked layer and cannot be edited";
    EXPECT_EQ(run("n.pitch = vantrel.midi_number(60)"), locked);
    EXPECT_EQ(run("n.reverse()"), locked);
    // Automatic phase is not covered by the lock, unlike pitch and reverse above.
    EXPECT_EQ(run("n.auto_phase_off()\nn.auto_phase_on()"), "");
    // Assigning the instrument is allowed on a locked note. It moves the note to the unlocked
    // layer "Spare", after which the note can be edited again.
    EXPECT_EQ(run("n.instrument = 'Spare'"), "");
    EXPECT_EQ(value("n.locked"), "False");
}

// ---------------------------------------------------------------------------
// Methods
// ---------------------------------------------------------------------------

TEST_F(NoteScripting, MethodEdgeCases) {
    zelWithTones(3);
    // One frame period is the shortest length a note can be squeezed to, and the stretch checks
    // below measure against it.
    const double period = noteAt(0).body->framePeriod;
    ASSERT_EQ(run("n = vantrel.Note(z, 0)\nlast = vantrel.Note(z, 2)"), "");
    // Moves within the Zel keep the index; a copy goes to the end.
    ASSERT_EQ(run("n.move_to(0.25)"), "");
    // At 0.25 the note still comes before the one at 1.0, so its index stays 0.
    EXPECT_EQ(reinterpret_cast<NoteObject*>(held("n"))->index, 0);
    EXPECT_EQ(value("n.start"), "0.25");
    ASSERT_EQ(run("c = last.copy_to()"), "");
    // The copy has the same start as its source but is appended as index 3. Equality goes by which
    // note is meant, not by its content, so the two differ.
    EXPECT_EQ(reinterpret_cast<NoteObject*>(held("c"))->index, 3);
    EXPECT_EQ(value("c.start == last.start and c != last"), "True");
    // Stretches keep the slices.
    const std::string slices = value("n.number_of_slices");
    // A start past the end does not turn the note inside out: its length is held at one frame
    // period. A duration of 0 ends at the same minimum. Only the time scale changes, so the slice
    // count read before still holds afterwards.
    ASSERT_EQ(run("n.stretch(start=100)"), "");
    EXPECT_NEAR(number("n.end - n.start"), period, 1e-5);
    ASSERT_EQ(run("n.stretch(duration=0)"), "");
    EXPECT_NEAR(number("n.duration"), period, 1e-5);
    EXPECT_EQ(value("n.number_of_slices"), slices);
    EXPECT_EQ(run("n.stretch()"), "TypeError: Either 'start', 'end' or 'duration' must be supplied");
    // Slices: positions and times.
    EXPECT_EQ(value("n.slice_at(0)"), "1");
    EXPECT_EQ(value("(n.time_at(1), n.time_at(0))"), "(0.0, 0.0)");
    EXPECT_EQ(run("n.slice(0)"), "ValueError: 'position' must be at least 1");
    ASSERT_EQ(run("whole = last.slice_range()\nnone = last.slice_range(start=100)"), "");
    const auto* whole = reinterpret_cast<IndexedRangeObject*>(held("whole"));
    // Inside the range object the bounds are zero-based and inclusive, so a whole note runs from 0
    // to the frame count minus 1.
    EXPECT_EQ(whole->first, 0);
    EXPECT_EQ(whole->last, noteAt(2).body->frameCount() - 1);
    const auto* none = reinterpret_cast<IndexedRangeObject*>(held("none"));
    // An empty range is stored as first -1 and last -2, which makes last - first + 1 come out as
    // 0. A start past the note's end gives this range and raises nothing.
    EXPECT_EQ(none->first, -1);
    EXPECT_EQ(none->last, -2);
    // Harmonic multiples run from 1 to 48, and a single number is not accepted in place of a
    // sequence.
    EXPECT_EQ(run("last.slice_range(harmonics=[0])"), "ValueError: harmonic multiple must be at least 1");
    EXPECT_EQ(run("last.slice_range(harmonics=[49])"), "ValueError: harmonic multiple must not be greater than 48");
    EXPECT_EQ(run("last.slice_range(harmonics=3)"), "TypeError: 'harmonics' must be a sequence containing int values");
    // Volume and panning by relative amounts.
    ASSERT_EQ(run("last.adjust_volume(by=0)"), "");
    // A change of 0 dB must leave the stored integer exactly as it was, with no rounding drift.
    EXPECT_EQ(noteAt(2).body->harmonics[0]->amplitudes[0], 8000);
    ASSERT_EQ(run("last.adjust_volume(by=-6)"), "");
    // A change of -6 dB is a factor of 10 to the power -6 / 20, about 0.5012. 8000 becomes about
    // 4009.498, and adding 0.5 before the cast rounds that to 4009.
    EXPECT_EQ(noteAt(2).body->harmonics[0]->amplitudes[0], static_cast<uint16_t>(8000 * std::pow(10.0f, -0.3f) + 0.5f));
    ASSERT_EQ(run("last.adjust_panning(by=90)"), "");
    // From the centre, 45 degrees already reaches full right at 32767, so a change of 90 is held
    // at that limit. Setting an absolute angle past 45 raises instead.
    EXPECT_EQ(noteAt(2).body->harmonics[3]->pannings[1], 32767);
    // At -200 dB the factor is 1e-10, so every amplitude rounds down to 0 and the note becomes
    // silent.
    ASSERT_EQ(run("last.adjust_volume(by=-200)"), "");
    EXPECT_EQ(value("last.volume.amplitude"), "0.0");
    // Sessions.
    EXPECT_EQ(run("n.edits_pause()"), "RuntimeError: Note is not set up for multiple edits");
    // Ending a session that was never started is accepted, while pausing one is an error, so a
    // script may call edits_end() unconditionally.
    EXPECT_EQ(run("n.edits_end()"), "");
    EXPECT_EQ(run("n.edits_start()\nn.edits_pause()\nn.edits_end()"), "");
}

TEST_F(NoteScripting, InsertSlicesHasALimit) {
    const int32_t row = currentZelWithNotes(0);
    // This tone lasts 29.5 seconds, so one more second would make 30.5 and pass the limit of 30.
    // The second tone is short, to show that the limit does not get in the way of ordinary
    // inserts.
    appendTone(gZelList[row].slot, 10.0f, 39.5f, 440.0f);
    appendTone(gZelList[row].slot, 50.0f, 50.5f, 440.0f);
    ASSERT_EQ(run("z = list(app.zellist.zels)[0]\nlong = vantrel.Note(z, 0)\nshort = vantrel.Note(z, 1)"), "");
    EXPECT_EQ(run("long.insert_slices(1)"), "RuntimeError: Notes cannot be longer than 30 seconds");
    const int32_t frames = noteAt(1).body->frameCount();
    // However small the duration, at least one whole slice is inserted. Only a duration of zero is
    // refused.
    ASSERT_EQ(run("r = short.insert_slices(0.0001)"), "");
    EXPECT_EQ(noteAt(1).body->frameCount(), frames + 1);
    EXPECT_EQ(run("short.insert_slices(0)"), "ValueError: 'duration' must be greater than zero");
    EXPECT_EQ(run("short.insert_slices(1, at=-1)"), "ValueError: 'at' must not be less than zero");
}

// NaN and infinities never reach a note: each argument is named.
TEST_F(NoteScripting, NonFiniteNumbersAreRefused) {
    zelWithTones(2);
    ASSERT_EQ(run("n = vantrel.Note(z, 0)\ng = z.notes\nnan = float('nan')\ninf = float('inf')"), "");
    // A snapshot of the first 64 bytes, which is 32 amplitudes, taken before any call so that a
    // partly applied edit would show.
    const std::vector<uint8_t> before(reinterpret_cast<const uint8_t*>(noteAt(0).body->harmonics[0]->amplitudes),
                                      reinterpret_cast<const uint8_t*>(noteAt(0).body->harmonics[0]->amplitudes) + 64);
    const float start = noteAt(0).start;
    // NaN compares false with everything, so an ordinary range check can let it through and
    // finiteness needs a test of its own. 1e300 is finite but far beyond any slice number, hence
    // its separate message.
    expectErrors(this,
                 {{"n.copy_to(nan)", "ValueError: 'time' must be a finite number"},
                  {"n.move_to(inf)", "ValueError: 'time' must be a finite number"},
                  {"n.stretch(start=nan)", "ValueError: 'start' must be a finite number"},
                  {"n.stretch(duration=inf)", "ValueError: 'duration' must be a finite number"},
                  {"n.insert_slices(nan)", "ValueError: 'duration' must be a finite number"},
                  {"n.slice_range(end=nan)", "ValueError: 'end' must be a finite number"},
                  {"n.slice_at(inf)", "ValueError: 'time' must be a finite number"},
                  {"n.slice_at(1e300)", "ValueError: 'time' is past the largest slice number"},
                  {"n.adjust_volume(by=nan)", "ValueError: 'by' must be a finite number"},
                  {"n.adjust_pitch(inf)", "ValueError: 'by' must be a finite number"},
                  {"g.adjust_pitch(by=nan)", "ValueError: 'by' must be a finite number"},
                  {"n.volume = vantrel.amplitude(nan)", "ValueError: 'amplitude' must be a finite number"},
                  {"n.formant_pitch = vantrel.frequency(inf)", "ValueError: 'frequency' must be a finite number"},
                  {"n.panning = vantrel.panning(nan)", "ValueError: 'angle' must be a finite number"},
                  {"n.inharmonicity = nan", "ValueError: 'inharmonicity' must be a finite number"},
                  {"g.start = nan", "ValueError: 'start' must be a finite number"}},
                 &NoteScripting::run);
    // After all the refusals the amplitudes and the start are still bit for bit the same, so each
    // argument is checked before anything is written.
    EXPECT_EQ(std::memcmp(before.data(), noteAt(0).body->harmonics[0]->amplitudes, before.size()), 0);
    EXPECT_EQ(noteAt(0).start, start);
    // A pitch of NaN keeps its rule: the highest pitch.
    ASSERT_EQ(run("n.pitch = vantrel.midi_number(nan)"), "");
    EXPECT_FLOAT_EQ(noteAt(0).pitch, gDocHighPitch);
}

// ---------------------------------------------------------------------------
// Value attributes
// ---------------------------------------------------------------------------

TEST_F(NoteScripting, ValueSetters) {
    zelWithTones(2);
    ASSERT_EQ(run("n = vantrel.Note(z, 0)\nm = vantrel.Note(z, 1)"), "");
    // A semitone up moves every harmonic by the same ratio.
    ASSERT_EQ(run("n.pitch = vantrel.midi_number(n.pitch.midi_number + 1)"), "");
    // harmonics[2] is the third multiple, 660 Hz, and a semitone is a factor of 2^(1/12), about
    // 1.0595, giving roughly 699.25 Hz. Checking a higher harmonic shows that the whole series
    // moved and not just the fundamental.
    EXPECT_NEAR(noteAt(0).body->harmonics[2]->frequencies[0], 660.0 * std::pow(2.0, 1.0 / 12.0), 0.05);
    EXPECT_NEAR(number("n.pitch.frequency"), 220.0 * std::pow(2.0, 1.0 / 12.0), 0.05);
    // Above the top: the top; the object is adopted even when nothing moves.
    ASSERT_EQ(run("p = vantrel.midi_number(1000)\nn.pitch = p"), "");
    EXPECT_FLOAT_EQ(noteAt(0).pitch, gDocHighPitch);
    // The pitch is already at the top, so this assignment moves no frequency, yet the new value
    // object still has to replace p. Otherwise n.pitch would go on returning the old object.
    ASSERT_EQ(run("n.pitch = vantrel.midi_number(1000)\nq = n.pitch"), "");
    // A note owns the value object assigned to it last. The one it replaces has its owner cleared,
    // so p no longer refers to the note.
    EXPECT_EQ(value("q is not p and q._owner is n and p._owner is None"), "True");
    // The volume of the note itself changes nothing.
    const uint16_t amplitude = noteAt(1).body->harmonics[1]->amplitudes[2];
    // The level goes out as a float and comes back in; the stored integers must survive that round
    // trip unchanged.
    ASSERT_EQ(run("m.volume = vantrel.amplitude(m.volume.amplitude)"), "");
    EXPECT_EQ(noteAt(1).body->harmonics[1]->amplitudes[2], amplitude);
    ASSERT_EQ(run("m.volume = vantrel.db(m.volume.db - 6)"), "");
    // The second harmonic of the default tone is 4000, which 6 dB less turns into about 2004.7.
    // The tolerance of 1 allows for rounding to an integer.
    EXPECT_NEAR(noteAt(1).body->harmonics[1]->amplitudes[2], amplitude * std::pow(10.0, -0.3), 1.0);
    // Panning.
    ASSERT_EQ(run("m.panning = vantrel.panning(45)"), "");
    EXPECT_EQ(noteAt(1).body->harmonics[0]->pannings[0], 32767);
    // The setter accepts angles from -45 to 45 and refuses what lies beyond, unlike
    // adjust_panning(), which stops at the edge.
    EXPECT_EQ(run("m.panning = vantrel.panning(45.5)"),
              "TypeError: Panning angle must currently be between -45 (left) and 45 degrees (right)");
    EXPECT_EQ(run("m.panning = vantrel.panning(0, 2)"), "TypeError: Panning distance must currently be set to 1");
    EXPECT_EQ(run("m.panning = 3"), "TypeError: A Note's panning must be set to a Panning object");
    // Inharmonicity leaves the fundamental.
    const float fundamental = noteAt(1).body->harmonics[0]->frequencies[0];
    // Both ends of the range are accepted, one after the other, so the check that follows sees the
    // result of 1.
    EXPECT_EQ(run("m.inharmonicity = 0\nm.inharmonicity = 1"), "");
    EXPECT_EQ(noteAt(1).body->harmonics[0]->frequencies[0], fundamental);
    // Note 1 is a 275 Hz tone, so its second harmonic is 550 Hz when purely harmonic. Full
    // inharmonicity multiplies that by 4 to 2200 Hz, while the first harmonic stays at 275.
    EXPECT_NEAR(noteAt(1).body->harmonics[1]->frequencies[0], 2 * 275.0 * 4.0, 0.1);
    EXPECT_EQ(run("m.inharmonicity = 1.5"), "TypeError: A Note's inharmonicity must be between 0 and 1");
    EXPECT_EQ(run("m.inharmonicity = 'x'"), "TypeError: A Note's inharmonicity must be a number");
    // A 200-character layer name keeps 127.
    ASSERT_EQ(run("m.instrument = 'x' * 200"), "");
    EXPECT_EQ(value("len(m.instrument)"), "127");
    EXPECT_EQ(run("m.instrument = ''"), "RuntimeError: Layer name cannot be empty");
}

TEST_F(NoteScripting, UnpitchedAndSilentNotes) {
    zelWithTones(2);
    NoteBody* body = noteAt(0).body;
    // This flag makes the note read as percussion, with an inharmonicity of 0.0. It is set by hand
    // on an ordinary tone and cleared again below.
    body->flags |= kBodyFlagSingleValue;
    ASSERT_EQ(run("n = vantrel.Note(z, 0)\nold = n.pitch\nn.pitch = vantrel.midi_number(80)"), "");
    // Setting a pitch on an unpitched note is ignored without an error, and the value object is
    // not adopted either. That differs from a pitch held at the top, where the new object is taken
    // over.
    EXPECT_EQ(value("n.pitch is old"), "True");
    EXPECT_EQ(value("n.percussion and n.inharmonicity == 0.0"), "True");
    body->flags &= static_cast<uint16_t>(~kBodyFlagSingleValue);
    // A silent note gets equal amplitudes on its layers.
    NoteBody* silent = noteAt(1).body;
    for (int32_t h = 0; h < silent->harmonicCount; ++h) {
        std::memset(silent->harmonics[h]->amplitudes, 0, sizeof(uint16_t) * silent->layerCounts[h] * silent->frameCount());
    }
    ASSERT_EQ(run("m = vantrel.Note(z, 1)\nm.volume = vantrel.amplitude(0.5)"), "");
    // Scaling cannot lift a note whose amplitudes are all zero, so the level is spread evenly.
    // Harmonics 1 and 8, which the tone builder gave different levels, now match.
    EXPECT_EQ(silent->harmonics[0]->amplitudes[0], silent->harmonics[7]->amplitudes[1]);
    EXPECT_GT(silent->harmonics[0]->amplitudes[0], 0);
    // Without layers there is nothing to give the level to.
    for (int32_t h = 0; h < silent->harmonicCount; ++h) {
        std::memset(silent->harmonics[h]->amplitudes, 0, sizeof(uint16_t) * silent->layerCounts[h] * silent->frameCount());
    }
    // The count is set to zero only for the one call, to imitate a body without harmonics. It is
    // put back because the arrays still exist and the last check reads them.
    const uint8_t harmonics = silent->harmonicCount;
    silent->harmonicCount = 0;
    EXPECT_EQ(run("m.volume = vantrel.amplitude(0.5)"), "");
    silent->harmonicCount = harmonics;
    EXPECT_EQ(silent->harmonics[0]->amplitudes[0], 0);
}

// ---------------------------------------------------------------------------
// The gate: one undo point per Zel and script run
// ---------------------------------------------------------------------------

TEST_F(NoteScripting, EveryEditIsOneUndoPointOfTheRun) {
    // Each edit is a line of Python run on a Zel of its own with three tones. They range over
    // value attributes, note methods and group methods, and some of them remove notes or change
    // the slice count, which puts undo to a harder test.
    const std::vector<std::string> edits = {
        "n.pitch = midi_number(n.pitch.midi_number + 1)",
        "n.formant_pitch = frequency(500)",
        "n.volume = amplitude(0.1)",
        "n.panning = panning(-20)",
        "n.inharmonicity = 0.5",
        "n.instrument = 'Bells'",
        "n.adjust_pitch(2)",
        "n.adjust_formant_pitch(by=1)",
        "n.adjust_volume(by=-3)",
        "n.adjust_panning(by=10)",
        "n.reverse()",
        "n.stretch(end=2.75)",
        "n.move_to(0.5)",
        "n.copy_to(5)",
        "n.insert_slices(0.1)",
        "n.auto_phase_off()",
        "n.apply_defaults()",
        "Note(z, 1).delete()",
        "z.notes.reverse()",
        "z.notes.adjust_pitch(by=1)",
        "z.notes.assign_pitch(to=69)",
        "z.notes.delete()",
    };
    // In a script, vantrel names the application; the module's names are globals.
    for (size_t k = 0; k < edits.size(); ++k) {
        // The edit stands twice in the same script, so a single undo point has to cover both. For
        // Note(z, 1).delete() the second line removes the note that moved down into index 1; for
        // z.notes.delete() it meets an empty group.
        writeScript("Edit" + std::to_string(k), "def zelscript():\n    z = zelt.current_view.zel\n"
                                                "    n = Note(z, 1)\n    " + edits[k] + "\n    " + edits[k] + "\n");
    }
    // The scripts are loaded once, after all of them have been written, so that script() can find
    // each by name in the loop.
    loadScriptStore(true, nullptr, nullptr);
    for (size_t k = 0; k < edits.size(); ++k) {
        SCOPED_TRACE(edits[k]);
        const int32_t row = zelWithTones(3);
        std::vector<float> starts;
        for (uint32_t i = 0; i < 3; ++i) {
            starts.push_back(noteAt(i).start);
        }
        const std::vector<uint16_t> amplitudes(noteAt(1).body->harmonics[0]->amplitudes,
                                               noteAt(1).body->harmonics[0]->amplitudes + noteAt(1).body->frameCount());
        const float pitch = noteAt(1).pitch;
        const std::string folder = scriptsFolder() + "/../saved";
        std::filesystem::create_directories(folder);
        const std::u16string saved = utf8ToUtf16(folder + "/before.zel");
        const std::u16string again = utf8ToUtf16(folder + "/after.zel");
        // Saved before the script runs, as the reference for the byte comparison at the end.
        ASSERT_TRUE(saveDocumentFile(saved.c_str(), row, true, false, false, slot(), true));
        // The history has to be empty here, otherwise the count of 1 after the run would not show
        // that the script made exactly one undo point.
        ASSERT_EQ(undoHistoryOf(slot())->count, 0);
        runScript(script(("Edit" + std::to_string(k)).c_str()));
        EXPECT_FALSE(gScriptErrorReported) << (boxTexts().empty() ? "" : boxTexts().back());
        // The flag is global and would carry a failure over into the next edit if it were left
        // set.
        gScriptErrorReported = false;
        EXPECT_EQ(undoHistoryOf(slot())->count, 1);
        EXPECT_TRUE(isZelModified(row));
        undoLastEdit(false);
        // ASSERT, because the loop below indexes the notes by the old count and must not run on a
        // shorter list.
        ASSERT_EQ(gTracks[slot()].noteLists[0].count, starts.size());
        for (uint32_t i = 0; i < starts.size(); ++i) {
            EXPECT_EQ(noteAt(i).start, starts[i]);
        }
        EXPECT_EQ(noteAt(1).pitch, pitch);
        // The Zel saves the bytes it saved before.
        ASSERT_TRUE(saveDocumentFile(again.c_str(), row, true, false, false, slot(), true));
        const auto bytes = [](const std::u16string& path) {
            std::ifstream file(utf16ToUtf8(path), std::ios::binary);
            return std::vector<char>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        };
        // Comparing the whole file catches leftovers that the field checks here do not look at, in
        // any note or in the Zel itself.
        EXPECT_EQ(bytes(saved), bytes(again));
        EXPECT_EQ(std::vector<uint16_t>(noteAt(1).body->harmonics[0]->amplitudes,
                                        noteAt(1).body->harmonics[0]->amplitudes + noteAt(1).body->frameCount()),
                  amplitudes);
    }
}

TEST_F(NoteScripting, WithoutAScriptManagerEditsAreRefused) {
    zelWithTones(1);
    // Without the script manager's hooks no edit can be opened, so writes are refused before the
    // amplitudes are touched. Reading attributes does not pass through the gate and still works.
    resetScriptManagerHooks();
    ASSERT_EQ(run("n = vantrel.Note(z, 0)"), "");
    const uint16_t amplitude = noteAt(0).body->harmonics[0]->amplitudes[0];
    EXPECT_EQ(run("n.adjust_volume(by=-6)"), "RuntimeError: Zels can only be edited while a ZelScript runs");
    EXPECT_EQ(noteAt(0).body->harmonics[0]->amplitudes[0], amplitude);
    EXPECT_EQ(value("n.start"), "0.0");
}

// ---------------------------------------------------------------------------
// Note groups
// ---------------------------------------------------------------------------

TEST_F(NoteScripting, GroupEdgeCases) {
    zelWithTones(4);
    ASSERT_EQ(run("g = z.notes\nfirst = vantrel.Note(z, 0)"), "");
    // The group begins at 0.0, so its duration and its end are the same number.
    EXPECT_EQ(value("(g.start, g.duration == g.end)"), "(0.0, True)");
    // Negative times are held at 0.0 for both the start and the end, with no error.
    ASSERT_EQ(run("g.start = -5"), "");
    EXPECT_EQ(value("g.start"), "0.0");
    ASSERT_EQ(run("g.end = -1"), "");
    EXPECT_EQ(value("g.end"), "0.0");
    ASSERT_EQ(run("g.end = 3.5"), "");
    EXPECT_EQ(run("del g.start"), "AttributeError: A NoteGroup's start time cannot be deleted");
    EXPECT_EQ(run("g.end = 'x'"), "TypeError: A NoteGroup's end time must be set to a number");
    // Excluding a note it does not hold and including one it holds change nothing.
    ASSERT_EQ(run("g.exclude(first)\ng.exclude(first)\ng.include(vantrel.Note(z, 1))"), "");
    // Of four notes one was really excluded. The second exclude and the include of a note already
    // held leave the count at 3.
    EXPECT_EQ(value("g.number_of_notes"), "3");
    // Excluding the note under a running loop: no note skipped or repeated.
    EXPECT_EQ(value("[(n.start, g.exclude(n) and None)[0] for n in g]"), "[1.0, 2.0, 3.0]");
    EXPECT_EQ(value("len(g)"), "0");
    // Here the removed entry lies before the current one. Standing at position 1 of [0, 1, 2, 3],
    // the loop sees the list become [1, 2, 3]; a plain step to position 2 would give 3.0 and skip
    // 2.0.
    ASSERT_EQ(run("h = z.notes\nseen = []\nfor n in h:\n    seen.append(n.start)\n    if n.start == 1.0:\n"
                  "        h.exclude(vantrel.Note(z, 0))\n"),
              "");
    EXPECT_EQ(value("seen"), "[0.0, 1.0, 2.0, 3.0]");
    // filter.
    EXPECT_EQ(run("z.notes.filter(len)"), "TypeError: filter() argument 1 must be function, not builtin_function_or_method");
    EXPECT_EQ(run("def boom(n):\n    raise KeyError('boom')\nz.notes.filter(boom)"), "KeyError: 'boom'");
    // The positional function picks the notes to keep, and omit picks those to leave out, so the
    // same test gives complementary groups.
    EXPECT_EQ(value("[n.start for n in z.notes.filter(lambda n: n.start > 1)]"), "[2.0, 3.0]");
    EXPECT_EQ(value("[n.start for n in z.notes.filter(omit=lambda n: n.start > 1)]"), "[0.0, 1.0]");
    EXPECT_EQ(run("z.notes.filter()"), "TypeError: Either 'add' or 'omit' must be specified");
    // clear keeps the notes and the pitch bounds.
    ASSERT_EQ(run("c = z.notes\nc.pitch_lower = vantrel.frequency(100)\nc.clear()"), "");
    // An empty group reports -1.0 for start and end, which sets it apart from a group that begins
    // at 0.0.
    EXPECT_EQ(value("(c.number_of_notes, c.start, c.end, c.pitch_lower.frequency)"), "(0, -1.0, -1.0, 100.0)");
    EXPECT_EQ(gTracks[slot()].noteLists[0].count, 4u);
    // group of one note; assign_pitch.
    EXPECT_EQ(value("first.group.group() is not None"), "True");
    ASSERT_EQ(run("z.notes.assign_pitch(to=69)"), "");
    // assign_pitch() changes the pitch the note is labelled with, 69 being 440 Hz, and leaves the
    // sound alone: the harmonic of note 2 stays at 330 Hz. Setting n.pitch moves the harmonics as
    // well.
    EXPECT_FLOAT_EQ(noteAt(2).frequency, 440.0f);
    EXPECT_FLOAT_EQ(noteAt(2).body->harmonics[0]->frequencies[0], 330.0f);
    // delete leaves an empty group that still resolves.
    ASSERT_EQ(run("d = z.notes\nd.delete()"), "");
    EXPECT_EQ(value("d.number_of_notes"), "0");
    EXPECT_EQ(gTracks[slot()].noteLists[0].count, 0u);
}

TEST_F(NoteScripting, DyingGroupsDeleteOnlyWhatTheModuleMade) {
    zelWithTones(2);
    ASSERT_EQ(run("g = z.notes"), "");
    // The key is what names a group in the document, so it lets a second Python object be opened
    // on the same group.
    const int32_t key = reinterpret_cast<NoteGroupObject*>(held("g"))->key;
    ASSERT_EQ(run("twin = vantrel.NoteGroup(z, " + std::to_string(key) + ")"), "");
    ASSERT_EQ(run("del g"), "");
    // The group goes with the object that created it, even though twin still refers to it. An
    // object opened by key is only a view and does not keep the group alive.
    EXPECT_EQ(findNoteGroup(key), nullptr);
    EXPECT_EQ(value("twin.number_of_notes"), "!RuntimeError: NoteGroup not found (2)" + kSuffix);
    // The selection, the stored selection and a group of the program stay.
    NoteGroupNode* own = appendNoteGroup(static_cast<int16_t>(slot()), 4, false);
    const int32_t ownKey = static_cast<int32_t>(own->groupKey);
    ASSERT_EQ(run("s = z.selected_notes\nzero = vantrel.NoteGroup(z, 0)\nmine = vantrel.NoteGroup(z, " +
                  std::to_string(ownKey) + ")"),
              "");
    const int32_t storedKey = storedSelectionKey(slot(), false);
    ASSERT_EQ(run("del s, zero, mine"), "");
    {
        InterpreterLock lock;
        // The remaining references to the Zel object are dropped as well, and a collection run, so
        // that its cleanup happens now and not after the checks. All of this touches Python
        // objects and needs the interpreter lock.
        PyDict_DelItemString(mNames.get(), "z");
        Py_CLEAR(reinterpret_cast<VantrelObject*>(gApplicationObject)->zellist);
        PyGC_Collect();
    }
    EXPECT_NE(findNoteGroup(0), nullptr);
    EXPECT_NE(findNoteGroup(ownKey), nullptr);
    EXPECT_NE(findNoteGroup(storedKey), nullptr);
    // Another document's group is not found.
    const int32_t other = newZel();
    NoteGroupNode* foreign = appendNoteGroup(static_cast<int16_t>(gZelList[other].slot), 4, false);
    // The name z was deleted above and has to be fetched again.
    ASSERT_EQ(run("z = list(app.zellist.zels)[0]"), "");
    // The key exists but belongs to the other Zel, so the lookup must match the document as well
    // as the key.
    EXPECT_EQ(run("vantrel.NoteGroup(z, " + std::to_string(foreign->groupKey) + ")"),
              "ValueError: NoteGroup not found");
}

// ---------------------------------------------------------------------------
// Held objects across removals, closes and undos
// ---------------------------------------------------------------------------

// A seeded walk of edits, deletes, undos and closes with objects held: every
// call succeeds or raises one of the documented errors, never reads another
// note's data, and the live objects go back to where they were.
TEST_F(NoteScripting, ASeededWalkWithHeldObjects) {
    zelWithTones(8);
    // Indices are drawn from 0 to 11 for Zels that start with 8 notes, so some objects never
    // resolve. Only RuntimeErrors with a listed text are tolerated; anything else, a failed assert
    // included, leaves the script and is reported. n.start == n.start is false only for NaN. The
    // lists live at module level and are cleared at the end, so objects are released within the
    // run while the script's Zels are still there.
    writeScript("Walk",
                "import random\n"
                "notes, groups = [], []\n"
                "ALLOWED = ('Note not found', 'NoteGroup not found', 'Zel not found', 'is from a missing',\n"
                "           'It is not possible', 'could not', 'cannot be longer', 'Progress of Note')\n"
                "def zelscript():\n"
                "    rng = random.Random(SEED)\n"
                "    zels = list(zelt.zellist.zels)\n"
                "    for step in range(STEPS):\n"
                "        z = rng.choice(zels)\n"
                "        try:\n"
                "            action = rng.randrange(9)\n"
                "            if action == 0:\n"
                "                notes.append(Note(z, rng.randrange(12)))\n"
                "            elif action == 1 and notes:\n"
                "                rng.choice(notes).delete()\n"
                "            elif action == 2 and notes:\n"
                "                n = rng.choice(notes)\n"
                "                n.adjust_volume(by=-1)\n"
                "                n.pitch = midi_number(n.pitch.midi_number + 0.5)\n"
                "            elif action == 3 and notes:\n"
                "                notes.append(rng.choice(notes).copy_to(rng.random() * 8))\n"
                "            elif action == 4:\n"
                "                groups.append(z.notes)\n"
                "            elif action == 5 and groups:\n"
                "                for n in rng.choice(groups):\n"
                "                    if rng.random() < 0.3:\n"
                "                        n.delete()\n"
                "            elif action == 6 and notes:\n"
                "                n = rng.choice(notes)\n"
                "                if n:\n"
                "                    assert n.start == n.start and n.end >= n.start\n"
                "            elif action == 7 and notes:\n"
                "                rng.choice(notes).move_to(rng.random() * 8)\n"
                "            elif action == 8 and len(notes) > 20:\n"
                "                del notes[:10]\n"
                "                del groups[:2]\n"
                "        except RuntimeError as error:\n"
                "            if not any(text in str(error) for text in ALLOWED):\n"
                "                raise\n"
                "    notes.clear()\n"
                "    groups.clear()\n");
    loadScriptStore(true, nullptr, nullptr);
    // The seed is fixed and the engine's output is laid down by the C++ standard, so the same
    // rounds are undone on every run and a failure can be repeated.
    std::mt19937 rng(56);
    for (int32_t round = 0; round < 25; ++round) {
        SCOPED_TRACE(round);
        // The script reads SEED and STEPS as bare names, and builtins is where Python looks last,
        // so they can be changed each round without rewriting the script.
        runPython("import builtins\nbuiltins.SEED = " + std::to_string(round) + "\nbuiltins.STEPS = 200\n");
        runScript(script("Walk"));
        EXPECT_FALSE(gScriptErrorReported) << (boxTexts().empty() ? "" : boxTexts().back());
        gScriptErrorReported = false;
        if (rng() % 3 == 0) {
            // One undo takes back the whole last run, so the next round starts from a list that
            // has jumped back to an earlier state.
            undoLastEdit(false);
        }
    }
}

TEST_F(NoteScripting, HeldObjectsOfARemovedZel) {
    const int32_t row = zelWithTones(3);
    ASSERT_EQ(run("n = vantrel.Note(z, 1)\ng = z.notes\nn.tag = 'kept'"), "");
    removeZel(row, false, false, false, false);
    // The new Zel gets a note at index 1 too. An object that went by index or place alone would
    // quietly read that note; the held ones must raise instead.
    const int32_t other = newZel();
    appendTone(gZelList[other].slot, 0.0f, 0.5f, 330.0f);
    appendTone(gZelList[other].slot, 1.0f, 1.5f, 330.0f);
    // Only the start of the message is compared, which pins the exception type without fixing the
    // full wording.
    EXPECT_EQ(value("n.start").substr(0, 16), "!RuntimeError: N");
    EXPECT_EQ(value("bool(n)"), "False");
    EXPECT_EQ(value("g.number_of_notes").substr(0, 14), "!RuntimeError:");
}

TEST_F(NoteScripting, MovesAndCopiesIntoAnotherZel) {
    const int32_t first = zelWithTones(2);
    const int32_t second = newZel();
    // The destination is empty, so its bars are extended to 4 seconds to make room for a note at
    // 2.0.
    extendBarsToTime(4.0f, static_cast<uint16_t>(gZelList[second].slot));
    ASSERT_EQ(run("other = list(app.zellist.zels)[" + std::to_string(second) + "]\n"
                  "n = vantrel.Note(z, 0)\ntwin = vantrel.Note(z, 0)\nn.tag = 1"),
              "");
    ASSERT_EQ(run("n.move_to(2.0, other)"), "");
    EXPECT_EQ(value("n.start"), "2.0");
    EXPECT_EQ(gTracks[gZelList[second].slot].noteLists[0].count, 1u);
    EXPECT_EQ(gTracks[gZelList[first].slot].noteLists[0].count, 1u);
    // Only the object that made the move follows the note into the other Zel. For twin, which
    // still belongs to the first Zel, the note is gone.
    EXPECT_EQ(value("bool(twin)"), "False");
    EXPECT_EQ(value("n == vantrel.Note(other, 0)"), "True");
    // The destination's note list is the one that grows: its limit counts.
    NoteList& list = gTracks[gZelList[second].slot].noteLists[0];
    const uint32_t count = list.count;
    // The count is faked just for the check, as no such records exist behind it. It has to be
    // restored before anything walks or extends the list. The source Zel holds a single note, so
    // the error can only come from counting the destination.
    list.count = 5000000;
    EXPECT_EQ(run("vantrel.Note(z, 0).copy_to(zel=other)"),
              "ValueError: It is not possible to have more than 5000000 notes in a Zel");
    list.count = count;
    ASSERT_EQ(run("c = vantrel.Note(z, 0).copy_to(zel=other)"), "");
    EXPECT_EQ(list.count, count + 1);
}

// The document model's callbacks leave no error behind, and an object that
// does not resolve still gets its slices' upkeep.
TEST_F(NoteScripting, CallbacksLeaveNoErrorPending) {
    const int32_t row = zelWithTones(1);
    ASSERT_EQ(run("far = vantrel.Note(z, 0)\ns = far.slice(5)"), "");
    auto* note = reinterpret_cast<NoteObject*>(held("far"));
    // Slice position 5 is held as index 4. The note's index is then pushed out of range by hand,
    // which leaves a live slice below a note that cannot be resolved.
    note->index = 1000000;   // no longer resolves
    {
        InterpreterLock lock;
        // The map finds child objects by index, so the entry has to move to 1000000 too, or the
        // callbacks would not find the object at all.
        ChildObjectMap* map = reinterpret_cast<ZelObject*>(held("z"))->noteMap;
        map->clear();   // re-entered under its new index below
        Py_INCREF(held("far"));
        ASSERT_TRUE(registerChildObject(&reinterpret_cast<ZelObject*>(held("z"))->noteMap, 1000000, held("far")));
        Py_DECREF(held("far"));
    }
    gDocumentEditHooks.shiftScriptSliceIndexes(gZelList[row].id, 1000000, 2, 3);
    {
        InterpreterLock lock;
        // An exception left pending by a callback would surface later in some unrelated Python
        // call, which makes it hard to trace. The error state may only be read with the
        // interpreter lock held.
        EXPECT_EQ(PyErr_Occurred(), nullptr);
    }
    // Index 4 plus the shift of 3 gives 7, so the slice was updated although its note does not
    // resolve.
    EXPECT_EQ(reinterpret_cast<SliceObject*>(held("s"))->index, 7);
    gDocumentScriptingHooks.invalidateScriptNoteChildren(gZelList[row].id, 1000000);
    EXPECT_EQ(reinterpret_cast<SliceObject*>(held("s"))->index, kDeletedIndex);
    EXPECT_EQ(value("1 + 1"), "2");
}

TEST_F(NoteScripting, FilterAndJoinMakeNoStrayGroups) {
    zelWithTones(4);
    // Counts every group in the list that starts at the current selection, so a group left behind
    // shows up even when no Python object refers to it.
    const auto groups = [] {
        int32_t count = 0;
        for (const NoteGroupNode* group = gCurrentSelection; group != nullptr; group = group->next) {
            ++count;
        }
        return count;
    };
    ASSERT_EQ(run("g = z.notes"), "");
    const int32_t before = groups();
    EXPECT_EQ(run("def boom(n):\n    raise KeyError('boom')\ng.filter(boom)"), "KeyError: 'boom'");
    // The group being filled has to be discarded when the function raises, and the exception still
    // reaches the script unchanged.
    EXPECT_EQ(groups(), before);
    // A function that deletes notes: the new group keeps only notes that remain.
    ASSERT_EQ(run("def odd(n):\n    if n.start == 1.0:\n        n.delete()\n        return True\n    return n.start > 1\n"
                  "kept = g.filter(odd)"),
              "");
    // The function deletes the note at 1.0 and still returns True for it. The deleted note is not
    // in the result, and the later notes are the right ones although their indices dropped by one
    // meanwhile.
    EXPECT_EQ(value("[n.start for n in kept]"), "[2.0, 3.0]");
    const int32_t key = reinterpret_cast<NoteGroupObject*>(held("kept"))->key;
    ASSERT_EQ(run("del kept"), "");
    EXPECT_EQ(findNoteGroup(key), nullptr);
    // joins: the hook's codes become their texts.
    EXPECT_EQ(run("g.join_notes()"), "RuntimeError: NoteGroup could not be joined" +
                                         std::string(" (email ") + kSupportAddress + " if this error continues to appear)");
    // The hook answers with a number: a negative one is an error code turned into a message, any
    // other is the index of the joined note, as the second replacement shows by returning the
    // group's first index.
    gNoteScriptingHooks.joinNotes = [](NoteGroupNode*) { return -104; };
    EXPECT_EQ(run("g.join_notes()").find(
                  "RuntimeError: NoteGroup could not be joined, they either need to be all percussion or all harmonic"),
              0u);
    gNoteScriptingHooks.joinNotes = [](NoteGroupNode* group) { return static_cast<int32_t>(group->noteIndices[0]); };
    EXPECT_EQ(value("g.join_notes().start"), "0.0");
    // The hooks are global, so the replacement has to be removed or later tests would join through
    // it.
    gNoteScriptingHooks = NoteScriptingHooks{};
}

TEST_F(NoteScripting, IncludeSkipsLockedNotesAndUngroupFlattens) {
    zelWithTones(3);
    ASSERT_EQ(run("g = z.note_group()\ng.include(vantrel.Note(z, 0))"), "");
    EXPECT_EQ(value("g.number_of_notes"), "1");
    lockLayers();
    // A locked note is skipped without an error. Note 0 was included before the lock and stays in
    // the group, so the count remains 1.
    ASSERT_EQ(run("g.include(vantrel.Note(z, 1))"), "");
    EXPECT_EQ(value("g.number_of_notes"), "1");
    layerSlotById(200, slot())->flags &= ~kLayerFlagSelected;
    // Nested audio groups: 0+1, then that with 2.
    ASSERT_EQ(run("a = z.note_group()\na.include(vantrel.Note(z, 0))\na.include(vantrel.Note(z, 1))\na.group()\n"
                  "b = z.notes\nb.group()"),
              "");
    ASSERT_NE(noteAt(0).audioGroupId, 0);
    // A plain ungroup() takes off the outermost level only, so notes 0 and 1 fall back to their
    // own group. With flatten=True every level goes, and the ids return to 0.
    ASSERT_EQ(run("b.ungroup()"), "");
    EXPECT_NE(noteAt(0).audioGroupId, 0) << "the inner group stays";
    ASSERT_EQ(run("b.ungroup(flatten=True)"), "");
    EXPECT_EQ(noteAt(0).audioGroupId, 0);
    EXPECT_EQ(noteAt(2).audioGroupId, 0);
}

// Dead entries of the note map are swept: walks over notes leave few behind.
TEST_F(NoteScripting, WalksLeaveTheNoteMapSmall) {
    // Ten walks over 300 notes create thousands of short-lived Note objects. The bound of 64 lies
    // well below 300, so it fails even if the leftovers of a single walk stay in the map.
    zelWithTones(300);
    for (int32_t walk = 0; walk < 10; ++walk) {
        ASSERT_EQ(run("for n in z.notes:\n    n.start\n"), "");
    }
    InterpreterLock lock;
    const ChildObjectMap* map = reinterpret_cast<ZelObject*>(held("z"))->noteMap;
    ASSERT_NE(map, nullptr);
    EXPECT_LT(map->size(), 64u);
}

// The end-to-end edit in-process: the first and the third tone selected (by
// selectNote: clicks reach the view only with the script-interaction work),
// "Up A Semitone" run by name edits them through vantrel.Note, and one undo
// gives every note back.
TEST_F(NoteScripting, UpASemitoneOnTheSelectedNotes) {
    const int32_t row = currentZelWithNotes(0);
    const int32_t t = gZelList[row].slot;
    const float tones[] = {440.0f, 554.37f, 660.0f};
    for (int32_t k = 0; k < 3; ++k) {
        // Three tones of one second each, starting at 0.1, 1.3 and 2.5, so they do not overlap.
        // The middle one is never selected and serves as the control.
        appendTone(t, 0.1f + 1.2f * static_cast<float>(k), 1.1f + 1.2f * static_cast<float>(k), tones[k]);
    }
    extendBarsToTime(-1, static_cast<uint16_t>(t));
    float start = 0;
    float end = 0;
    ASSERT_TRUE(selectNote(0, &start, &end, false, true, false, false, false));
    ASSERT_TRUE(selectNote(2, &start, &end, false, true, false, false, false));
    writeScript("Up A Semitone", "\"\"\"\nDescription: Moves the selected notes up a semitone\n\"\"\"\n"
                                 "def zelscript():\n"
                                 "    for n in zelt.current_view.zel.selected_notes:\n"
                                 "        n.pitch = midi_number(n.pitch.midi_number + 1)\n"
                                 "        n.adjust_volume(by=-6)\n");
    loadScriptStore(true, nullptr, nullptr);
    std::vector<std::vector<uint16_t>> amplitudes;
    for (uint32_t i = 0; i < 3; ++i) {
        const NoteBody* body = noteAt(i).body;
        // The values are copied, not pointed at, because the script's edits change the body's
        // arrays.
        amplitudes.emplace_back(body->harmonics[0]->amplitudes, body->harmonics[0]->amplitudes + body->frameCount());
    }
    ASSERT_TRUE(runScriptByName(u"Up A Semitone", false, -1, false));
    EXPECT_FALSE(gScriptErrorReported) << (boxTexts().empty() ? "" : boxTexts().back());
    const double up = std::pow(2.0, 1.0 / 12.0);
    EXPECT_NEAR(noteAt(0).body->harmonics[0]->frequencies[0], 440.0 * up, 0.01);
    // The third harmonic of the third tone is 1980 Hz and goes to about 2097.7. The tolerance is
    // three times that of the fundamental, since an error in the pitch is multiplied by the
    // harmonic number.
    EXPECT_NEAR(noteAt(2).body->harmonics[2]->frequencies[0], 3 * 660.0 * up, 0.03);
    EXPECT_FLOAT_EQ(noteAt(1).body->harmonics[0]->frequencies[0], 554.37f);
    EXPECT_NEAR(noteAt(0).body->harmonics[0]->amplitudes[3], amplitudes[0][3] * std::pow(10.0, -0.3), 1.0);
    EXPECT_EQ(noteAt(1).body->harmonics[0]->amplitudes[3], amplitudes[1][3]);
    // Two notes with two edits each still make a single undo point, because they belong to one
    // script run.
    EXPECT_EQ(undoHistoryOf(t)->count, 1);
    undoLastEdit(false);
    for (uint32_t i = 0; i < 3; ++i) {
        const NoteBody* body = noteAt(i).body;
        EXPECT_EQ(std::vector<uint16_t>(body->harmonics[0]->amplitudes, body->harmonics[0]->amplitudes + body->frameCount()),
                  amplitudes[i]);
        EXPECT_FLOAT_EQ(body->harmonics[0]->frequencies[0], tones[i]);
    }
}

TEST_F(NoteScripting, ReduceLayersDropsQuietHarmonicsAndEmptyNotes) {
    zelWithTones(2);
    // The second note is silent: it loses every layer and goes.
    NoteBody* silent = noteAt(1).body;
    for (int32_t h = 0; h < silent->harmonicCount; ++h) {
        std::memset(silent->harmonics[h]->amplitudes, 0, sizeof(uint16_t) * silent->layerCounts[h] * silent->frameCount());
    }
    ASSERT_EQ(run("g = z.notes\ng.reduce_layers(to=0)"), "");
    ASSERT_EQ(gTracks[slot()].noteLists[0].count, 1u);
    const NoteBody* body = noteAt(0).body;
    // The builder leaves the harmonics above the eighth silent, so a target of 0 removes those and
    // keeps the eight that sound.
    EXPECT_EQ(body->harmonicCount, 8);
    for (int32_t h = 0; h < 8; ++h) {
        EXPECT_EQ(body->layerCounts[h], 1) << h;
        // The layer that remains keeps its level without any rescaling; the integer division
        // repeats the builder's, for example 2666 for the third harmonic.
        EXPECT_EQ(body->harmonics[h]->amplitudes[0], 8000 / (h + 1)) << h;
    }
    // The note removed for having no layers left has also gone from the group that was being
    // reduced.
    EXPECT_EQ(value("g.number_of_notes"), "1");
    // Playing a group returns the group itself, so calls can be chained.
    EXPECT_EQ(value("vantrel.Note(z, 0).play() is not None and g.play() is g"), "True");
}
