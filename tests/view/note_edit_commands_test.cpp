// The editor's note edit commands through the dispatcher: each changes the
// Zel and one Undo gives back the bytes it saved before.
#include <functional>
#include <string>
#include <vector>

#include "analysis/timbre_analysis.h"
#include "editing/note_clipboard.h"
#include "editing/note_edits_fixture.h"
#include "view/editor_input.h"
#include "view/note_edit_commands.h"

namespace {

// Adds a caret helper to the shared edits fixture. The tests drive edits by command code through
// runEditCommand and judge them by note fields, note counts or the bytes of the saved Zel.
class NoteEditCommands : public NoteEditsTest {
public:
    // Public because the table's lambdas call it through a NoteEditCommands reference, where a
    // test body deriving from this class could not reach a protected member. A caret is a range
    // whose start and end are the same time.
    void caretAt(float time) {
        clearSelection(true, false, false);
        gCurrentSelection->startTime = time;
        gCurrentSelection->endTime = time;
    }
};

// One row of the undo table. prepare runs before the reference bytes are saved, so whatever it
// selects or copies is not counted as the command's change.
struct Command {
    const char* name;
    std::function<void(NoteEditCommands&, int32_t t)> prepare;   // selection, clipboard
    int32_t code;
};

// Each row gets a new Zel with the same four notes, so the indices and times in the lambdas refer
// to the tones made in the loop below.
TEST_F(NoteEditCommands, EachCommandIsUndoneByOneUndo) {
    const std::vector<Command> kCommands = {
        {"paste notes", [](NoteEditCommands& f, int32_t) {
             f.select({0, 2});
             runEditCommand(579, true);
             f.caretAt(8.0f);
         }, 598},
        {"paste and fit tempo", [](NoteEditCommands& f, int32_t) {
             f.select({1});
             runEditCommand(579, true);
             f.caretAt(9.0f);
         }, 1622},
        {"paste a time range", [](NoteEditCommands& f, int32_t) {
             // The range holds notes 0 and 1 whole and ends where note 2 begins. Pasted at 4.5,
             // its two seconds reach 6.5 and so span note 3 at 5.0 to 5.5.
             f.selectRange(0.5f, 2.5f);
             runEditCommand(579, true);
             f.caretAt(4.5f);
         }, 598},
        {"paste replacing the selection", [](NoteEditCommands& f, int32_t) {
             // Same paste code as the first row, but run with note 3 selected instead of a caret.
             f.select({0});
             runEditCommand(579, true);
             f.select({3});
         }, 598},
        {"cut", [](NoteEditCommands& f, int32_t) { f.select({1, 2}); }, 600},
        {"delete notes", [](NoteEditCommands& f, int32_t) { f.select({0, 3}); }, 127},
        {"delete a time range", [](NoteEditCommands& f, int32_t) { f.selectRange(2.5f, 4.5f); }, 8},
        {"join", [](NoteEditCommands& f, int32_t) { f.select({0, 1}); }, 586},
        {"split at the loop markers", [](NoteEditCommands& f, int32_t) {
             // Both markers lie inside note 2, which sounds from 2.5 to 3.0.
             setCurrentLoopRegion(2.6f, 2.9f, 0);
             f.select({2});
         }, 1610},
        {"duplicate", [](NoteEditCommands& f, int32_t) { f.select({0, 1}); }, 580},
        {"transpose up", [](NoteEditCommands& f, int32_t) { f.select({0, 1}); }, 399},
        {"an octave down", [](NoteEditCommands& f, int32_t) { f.select({2}); }, 430},
        {"nudged right", [](NoteEditCommands& f, int32_t) { f.select({2}); }, 397},
        {"nudged a bar left", [](NoteEditCommands& f, int32_t) { f.select({3}); }, 428},
        {"a range transposed", [](NoteEditCommands& f, int32_t) { f.selectRange(2.4f, 3.2f); }, 398},
    };
    for (const Command& command : kCommands) {
        SCOPED_TRACE(command.name);
        const int32_t t = zel();
        (void)tone(t, 1.0f, 1.5f, 440.0f);
        (void)tone(t, 1.5f, 2.0f, 440.0f);
        (void)tone(t, 2.5f, 3.0f, 330.0f);
        (void)tone(t, 5.0f, 5.5f, 262.0f);
        // Must follow the tones, since the selections are made by note index.
        command.prepare(*this, t);
        const std::vector<uint8_t> before = savedBytes(t, "before.zel");
        const uint32_t notesBefore = count(t);
        (void)runEditCommand(command.code, true);
        // Without this a command that did nothing would pass the undo comparison below.
        EXPECT_NE(savedBytes(t, "edited.zel"), before);
        EXPECT_TRUE(canUndo());
        (void)runEditCommand(602, true);
        EXPECT_EQ(count(t), notesBefore);
        const std::vector<uint8_t> undone = savedBytes(t, "undone.zel");
        // firstDifference gives -1 for equal bytes; otherwise the failure shows where the files
        // part.
        EXPECT_EQ(firstDifference(undone, before), -1)
            << undone.size() << " bytes after undo, " << before.size() << " before";
        // Resets the fixture by hand so that no clipboard, selection or undo state is carried into
        // the next row by the test itself. The last SetUp is paired with the TearDown that
        // GoogleTest runs.
        TearDown();
        SetUp();
    }
}

// The steps add up to +1 - 1 + 12 semitones: 440 Hz goes to 466.16, back to 440, then to 880,
// which is pitch 81 (69 + 12).
TEST_F(NoteEditCommands, UpAndCtrlUpTransposeTheSelectedNotes) {
    const int32_t t = zel();
    (void)tone(t, 1.0f, 1.5f, 440.0f);
    (void)tone(t, 2.0f, 2.5f, 330.0f);
    select({0});
    runEditCommand(399, true);
    EXPECT_NEAR(note(t, 0).body->frequencyAtFrame(25), 466.1638f, 466.1638f * 0.0006f);   // 1 cent
    // The unselected note must keep its frequency.
    EXPECT_NEAR(note(t, 1).body->frequencyAtFrame(25), 330.0f, 1e-3f);
    EXPECT_EQ(gAuditionOnKeyUp, 1);
    runEditCommand(398, true);
    runEditCommand(431, true);
    EXPECT_NEAR(note(t, 0).body->frequencyAtFrame(25), 880.0f, 880.0f * 0.0006f);
    EXPECT_NEAR(note(t, 0).pitch, 81.0f, 1e-3f);
}

TEST_F(NoteEditCommands, MGivesTheSelectionTheCurrentInstrument) {
    const int32_t t = zel();
    (void)tone(t, 1.0f, 1.5f, 440.0f);
    (void)tone(t, 2.0f, 2.5f, 330.0f);
    select({0});
    assignSelectionToInstrument(4, -1);
    // Assigning to note 0 has to make 4 the current instrument first, or the command on note 1
    // would have nothing to show.
    ASSERT_EQ(currentInstrument(), 4);
    select({1});
    runEditCommand(77, true);
    EXPECT_EQ(note(t, 1).body->layerTypeSlots[0].type, 4);
}

TEST_F(NoteEditCommands, CopyClearsTheSelectionChangeMarkAndPasteLandsAtTheCaret) {
    const int32_t t = zel();
    (void)tone(t, 1.0f, 1.5f, 440.0f);
    (void)tone(t, 2.0f, 2.5f, 330.0f);
    select({0, 1});
    runEditCommand(579, true);
    EXPECT_EQ(gClipboardKind, 2);
    caretAt(7.0f);
    runEditCommand(598, true);
    // Stops the test here on a wrong count, because the copies are read at indices 2 and 3 next.
    ASSERT_EQ(count(t), 4u);
    // The first copy lands on the caret and the second keeps its distance: starts 1.0 and 2.0
    // become 7.0 and 8.0.
    EXPECT_NEAR(note(t, 2).start, 7.0f, 0.011f);
    EXPECT_NEAR(note(t, 3).start, 8.0f, 0.011f);
    EXPECT_EQ(gCurrentSelection->noteCount, 2u);
}

TEST_F(NoteEditCommands, ACtrlDragCopyIsUndoneWithItsMoveByOneUndo) {
    const int32_t t = zel();
    (void)tone(t, 1.0f, 1.5f, 440.0f);
    (void)tone(t, 2.0f, 2.5f, 330.0f);
    select({0, 1});
    const std::vector<uint8_t> before = savedBytes(t, "before.zel");
    ASSERT_TRUE(copySelectionForCtrlDrag());
    EXPECT_EQ(count(t), 4u);
    // The drag moves the copies (as the direction lock would, without a point of its own).
    for (uint32_t k = 0; k < gCurrentSelection->noteCount; ++k) {
        // After the copy the selection's indices refer to the new notes, so the originals stay in
        // place. All four times move together to keep each note's length.
        NoteRecord& copy = note(t, gCurrentSelection->noteIndices[k]);
        copy.start += 3.0f;
        copy.end += 3.0f;
        copy.effectiveStart += 3.0f;
        copy.effectiveEnd += 3.0f;
    }
    // No mouse release happens in this test, so the pending flag is cleared by hand before Undo.
    gCtrlDragCopyPending = false;
    (void)runEditCommand(602, true);
    EXPECT_EQ(count(t), 2u);
    // The move made no undo point, so the one taken for the copy has to cover both.
    EXPECT_EQ(savedBytes(t, "undone.zel"), before);
}

TEST_F(NoteEditCommands, TheJoinToolJoinsTheHoveredNoteWithItsNeighbour) {
    const int32_t t = zel();
    (void)tone(t, 1.0f, 1.5f, 440.0f);
    (void)tone(t, 1.5f, 2.0f, 440.0f);
    // Stands in for the mouse: note 1 is hovered and note 0, which ends at 1.5 where note 1
    // starts, is its neighbour.
    gHoverNote = 1;
    gSecondaryNote = 0;
    gJoinCandidate = 1;
    joinHoveredWithNeighbour();
    ASSERT_EQ(count(t), 1u);
    EXPECT_NEAR(note(t, 0).start, 1.0f, 1e-4f);
    EXPECT_NEAR(note(t, 0).end, 2.0f, 1e-4f);
    // The join also uses up the candidate mark set above.
    EXPECT_EQ(gJoinCandidate, 0);
    EXPECT_TRUE(canUndo());
}

}  // namespace
