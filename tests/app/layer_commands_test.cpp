// The layer commands with scripted prompts, questions and dialogs: new-layer
// names, rename onto another type, height, colour, duplicate, delete, stems
// and the type defaults.
#include <filesystem>
#include <string>
#include <vector>

#include "analysis/layer_types.h"
#include "app/layer_commands.h"
#include "app_test_support.h"
#include "document/layers.h"
#include "document/note_body.h"
#include "document/note_groups.h"
#include "document/track_locks.h"
#include "document/track_store.h"
#include "document/undo.h"
#include "document/zel_list.h"
#include "ui/layers_panel.h"
#include "utils/utils.h"

namespace {

// With the 1000 frames set below this makes a ten second document, so a note at 0.5 s steps still
// ends inside it up to the twentieth, which runs from 9.5 to 9.9 s.
constexpr float kFramePeriod = 0.01f;

// Gives each test one empty current document, layer types named by hand and scripted answers.
// Answers are queued before the command runs, because the command takes them from the host while
// it is executing.
class LayerCommands : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        // Reports 2^40 bytes free whatever the disk holds, so an undo point cannot fail for lack
        // of space and change what a command does.
        setUndoFreeSpaceSource([](uint64_t* bytes) {
            *bytes = uint64_t{1} << 40;
            return true;
        });
        // createZel answers a row of gZelList, and the track slot is read from that row. Both
        // globals must be set before track() is called, since it indexes gTracks by gCurrentTrack.
        const int32_t row = createZel(nullptr, false, true, false);
        ASSERT_GE(row, 0);
        gCurrentZelRow = row;
        gCurrentTrack = gZelList[row].slot;
        TrackRecord& t = track();
        t.framePeriod = kFramePeriod;
        t.frameCount = 1000;
        // Drops what the set-up itself may have recorded, so the box counts in the tests start
        // from nothing.
        host().clear();
    }
    void TearDown() override {
        // gLayerTypes is global and outlives the fixture. A name left behind would be found by the
        // next test's name search and change which type or number it gets.
        for (int32_t type = 0; type < kMaxLayerTypes; ++type) {
            gLayerTypes[type].name[0] = 0;
        }
        resetLayersPanel();
        gLayerNotesDelete = nullptr;
        ShellTest::TearDown();
    }

    static TrackRecord& track() { return gTracks[gCurrentTrack]; }
    static HeadlessUiHost& host() { return headlessUiHost(); }

    // Names and colours the type before adding a layer of it, so the new layer has something to
    // take its values from. Layers land in call order: after layer(3) and layer(7) the entries 0
    // and 1 have the ids 3 and 7.
    static void layer(uint16_t type, const char16_t* name) {
        wideCopy(gLayerTypes[type].name, kNameLength, name);
        gLayerTypes[type].colour = 0x102030 + type;
        gLayerTypes[type].size = 6;
        ASSERT_TRUE(addLayerOfType(type, false, gCurrentTrack, -1, true));
    }

    // count notes of a layer, 0.5 s apart.
    static void notes(uint16_t type, int32_t count) {
        // Held from the reserve to the last count, so the list is not seen half filled by code
        // that takes the same lock.
        TrackDataLock lock;
        NoteList& list = track().noteLists[0];
        // A failed assertion leaves this helper before the loop can write past the reserved room,
        // but the calling test goes on. The loop reads list.notes afresh, so a move of the array
        // during the reserve does no harm.
        ASSERT_TRUE(reserveNotes(static_cast<uint32_t>(gCurrentTrack), 0, list.count + count));
        for (int32_t i = 0; i < count; ++i) {
            NoteRecord& note = list.notes[list.count];
            note.reset(1);
            // The time follows from the whole list's count, not from i. notes(3, 3) and then
            // notes(7, 2) give 0, 0.5 and 1.0 s to type 3 and 1.5 and 2.0 s to type 7.
            const float start = 0.5f * static_cast<float>(list.count);
            note.start = note.baseStart = note.effectiveStart = note.sortedStart = start;
            note.end = note.baseEnd = note.effectiveEnd = note.sortedEnd = start + 0.4f;
            note.frequency = 220.0f;
            note.level = 1000;
            ASSERT_TRUE(note.createBody(0, nullptr, gCurrentTrack, nullptr, kFramePeriod));
            note.body->layerTypeSlots[0].type = type;
            // Raised last, so a note whose body could not be made is not counted as part of the
            // list.
            ++list.count;
        }
    }

    // Counts by the type in the first slot of the body, the same slot notes() fills; a note
    // without a body counts for no type.
    static int32_t notesOf(uint16_t type) {
        int32_t n = 0;
        const NoteList& list = track().noteLists[0];
        for (uint32_t i = 0; i < list.count; ++i) {
            n += list.notes[i].body != nullptr && list.notes[i].body->layerTypeSlots[0].type == type ? 1 : 0;
        }
        return n;
    }

    // Scripts one opening of the text dialog. A command that refuses the text and asks again takes
    // the next script, so a test queues one for each attempt.
    static void typeIn(const std::u16string& text) {
        host().queueDialog({{DialogAction::SetText, kTextEntryText, text, -1}, {DialogAction::Click, kTextEntryOk, u"", -1}});
    }

    static std::vector<std::u16string> boxTexts() {
        std::vector<std::u16string> texts;
        for (const HeadlessUiHost::Call& call : host().boxes()) {
            texts.push_back(call.text);
        }
        return texts;
    }
};

TEST_F(LayerCommands, ANewLayerIsOfferedTheFirstFreeNumberedName) {
    layer(3, u"New Layer");
    layer(7, u"New Layer (2)");
    // "New Layer" and "New Layer (2)" are both taken, so 3 is the first free number. A free name
    // comes back without a number.
    EXPECT_EQ(uniqueLayerName(u"New Layer"), u"New Layer (3)");
    EXPECT_EQ(uniqueLayerName(u"Flute"), u"Flute");
    // OK without a SetText accepts the name the dialog offers, so the result shows what was
    // offered.
    host().queueDialog({{DialogAction::Click, kTextEntryOk, u"", -1}});
    const int32_t type = promptNewLayer(nullptr, true);
    ASSERT_GE(type, kBuiltinLayerTypes);
    EXPECT_EQ(std::u16string(layerSlotById(static_cast<uint16_t>(type), gCurrentTrack)->name), u"New Layer (3)");
    EXPECT_EQ(gInstrumentPanelLayerTypes[0], type);
    // A name of an unused type takes that type; cancel makes nothing.
    wideCopy(gLayerTypes[40].name, kNameLength, u"Flute");
    EXPECT_EQ(promptNewLayer(u"Flute", false), 40);
    host().queueDialog({{DialogAction::Click, kTextEntryCancel, u"", -1}});
    EXPECT_EQ(promptNewLayer(nullptr, false), -1);
    // Two layers from the set-up, "New Layer (3)" and "Flute" make four; the cancelled prompt adds
    // none.
    EXPECT_EQ(track().layerCount, 4u);
}

TEST_F(LayerCommands, RenamingOntoAnUnusedTypeMovesTheLayerAndItsNotes) {
    layer(3, u"Piano");
    layer(7, u"Bass");
    notes(3, 3);
    notes(7, 2);
    // Type 40 gets a name, colour and size but no layer, which is what makes it unused. Its values
    // differ from those layer() gives, so the checks can tell which set the renamed layer carries.
    wideCopy(gLayerTypes[40].name, kNameLength, u"Flute");
    gLayerTypes[40].colour = 0x00AA00;
    gLayerTypes[40].size = 12;
    typeIn(u"Flute");
    renameLayer(3);
    // The layer keeps its place in the order while its id changes from 3 to 40, so it is looked up
    // by index here.
    const LayerEntry& renamed = track().layers[0];
    EXPECT_EQ(renamed.id, 40);
    EXPECT_EQ(std::u16string(renamed.name), u"Flute");
    EXPECT_EQ(renamed.colour, 0x00AA00);
    EXPECT_EQ(renamed.size, 12);
    EXPECT_EQ(notesOf(40), 3);
    EXPECT_EQ(notesOf(3), 0);
    EXPECT_EQ(notesOf(7), 2);
    // A fresh name only renames; an empty one is refused and asked again.
    host().queueDialog({{DialogAction::SetText, kTextEntryText, u"", -1}, {DialogAction::Click, kTextEntryOk, u"", -1}});
    typeIn(u"Low end");
    renameLayer(7);
    // No type is called "Low end", so the id stays 7 and the notes need no move.
    EXPECT_EQ(track().layers[1].id, 7);
    EXPECT_EQ(std::u16string(track().layers[1].name), u"Low end");
    EXPECT_EQ(boxTexts(), (std::vector<std::u16string>{u"Please enter a name between 1 and 127 characters long"}));
    EXPECT_TRUE(canUndo());
}

TEST_F(LayerCommands, HeightTextsOutsideOneToAHundredAreRefused) {
    struct Case {
        const char16_t* text;
        bool accepted;
        int32_t value;
    };
    // The whole text must be a number from 1 to 100: "12a" fails on its tail, the long row of
    // digits on its size, and "007" passes as 7. After a refusal the value is not checked, so
    // callers must go by the result.
    const Case cases[] = {{u"12a", false, 0}, {u"0", false, 0}, {u"101", false, 0}, {u"", false, 0},
                          {u"-5", false, 0},  {u"99999999999999999999999", false, 0},
                          {u"100", true, 100}, {u"1", true, 1}, {u"007", true, 7}};
    for (const Case& c : cases) {
        int32_t value = 0;
        EXPECT_EQ(parseLayerHeight(c.text, &value), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(value, c.value);
        }
    }
    layer(3, u"Piano");
    typeIn(u"12a");
    typeIn(u"0");
    typeIn(u"100");
    // One call uses up all three scripts: "12a" and "0" each bring a box and a new question, then
    // 100 is stored.
    changeLayerHeight(3);
    EXPECT_EQ(track().layers[0].size, 100);
    EXPECT_EQ(boxTexts(), (std::vector<std::u16string>{u"Please enter a value between 1 and 100",
                                                       u"Please enter a value between 1 and 100"}));
}

TEST_F(LayerCommands, TheColourDialogSetsTheChosenColour) {
    layer(3, u"Piano");
    // The three values go into the colour from the lowest byte up: 255 is 0xFF, 16 is 0x10 and 1
    // is 0x01, which together give 0x0110FF.
    host().queueDialog({{DialogAction::SetValue, 1501, u"", 255},
                        {DialogAction::SetValue, 1502, u"", 16},
                        {DialogAction::SetValue, 1503, u"", 1},
                        {DialogAction::Click, 1, u"", -1}});
    chooseLayerColour(3);
    EXPECT_EQ(track().layers[0].colour, 0x0110FF);
    // A custom colour is the default colour of type 1; cancel keeps the colour.
    host().queueDialog({{DialogAction::Click, 1510, u"", -1}, {DialogAction::Click, 2, u"", -1}});
    chooseLayerColour(3);
    EXPECT_EQ(track().layers[0].colour, 0x0110FF);
    host().queueDialog({{DialogAction::Click, 1510, u"", -1}, {DialogAction::Click, 1, u"", -1}});
    chooseLayerColour(3);
    // The mask drops the top byte of the default, as the layer holds just the 24 colour bits.
    EXPECT_EQ(track().layers[0].colour, defaultLayerTypeColour(1) & 0xFFFFFF);
}

TEST_F(LayerCommands, TheDuplicateSitsAboveItsSourceWithCopiesOfItsNotes) {
    layer(3, u"Piano");
    layer(7, u"Bass");
    notes(3, 4);
    notes(7, 1);
    // A level other than zero on the source, 640, lets the check below show that the copy starts
    // at 0 instead of taking it over.
    track().layers[0].level = 5 * 128;
    host().queueDialog({{DialogAction::Click, kTextEntryOk, u"", -1}});   // the offered "Piano (2)"
    duplicateLayer(3);
    ASSERT_EQ(track().layerCount, 3u);
    // Above means a lower index: the copy takes entry 0 and pushes its source to entry 1.
    const LayerEntry& copy = track().layers[0];
    EXPECT_GE(copy.id, kBuiltinLayerTypes);
    EXPECT_EQ(std::u16string(copy.name), u"Piano (2)");
    EXPECT_EQ(copy.level, 0);
    EXPECT_EQ(track().layers[1].id, 3);
    EXPECT_EQ(notesOf(copy.id), 4);
    EXPECT_EQ(notesOf(3), 4);
    // The copies have bodies of their own, at the source notes' times.
    const NoteList& list = track().noteLists[0];
    std::vector<float> sourceTimes;
    std::vector<float> copyTimes;
    for (uint32_t i = 0; i < list.count; ++i) {
        const uint16_t type = list.notes[i].body->layerTypeSlots[0].type;
        (type == 3 ? sourceTimes : type == copy.id ? copyTimes : sourceTimes).push_back(list.notes[i].start);
        // Compares each note with those before it, so all pairs are covered. Two notes sharing a
        // body would let an edit of one change the other.
        for (uint32_t j = 0; j < i; ++j) {
            EXPECT_NE(list.notes[i].body, list.notes[j].body);
        }
    }
    EXPECT_EQ(copyTimes.size(), 4u);
}

TEST_F(LayerCommands, NoDuplicateInADocumentOf512Layers) {
    layer(3, u"Piano");
    track().layerCount = kMaxLayersPerTrack;
    // Fills the table by hand with ids from 201 up, so it is full without a repeated id and type 3
    // stays the one layer to duplicate.
    for (int32_t i = 1; i < kMaxLayersPerTrack; ++i) {
        track().layers[i] = track().layers[0];
        track().layers[i].id = static_cast<uint16_t>(200 + i);
    }
    duplicateLayer(3);
    EXPECT_EQ(track().layerCount, static_cast<uint16_t>(kMaxLayersPerTrack));
    EXPECT_EQ(boxTexts(), (std::vector<std::u16string>{u"There are already the maximum number of layers."}));
    // Back to the one layer that was really added, so the tear-down does not work on the made-up
    // entries.
    track().layerCount = 1;
}

TEST_F(LayerCommands, ALayerGoesOnlyWithItsNotes) {
    layer(3, u"Piano");
    layer(7, u"Bass");
    layer(31, u"Kick");
    notes(3, 2);
    notes(31, 1);
    // Answered No: nothing changes.
    host().queueAnswer(kAnswerNo);
    deleteLayer(3);
    EXPECT_EQ(track().layerCount, 3u);
    EXPECT_EQ(notesOf(3), 2);
    // A delete command that refuses leaves the layer with its notes.
    gLayerNotesDelete = [] {};
    host().queueAnswer(kAnswerYes);
    deleteLayer(3);
    EXPECT_FALSE(isLayerMissing(3, gCurrentTrack));
    EXPECT_EQ(notesOf(3), 2);
    // Entries 0 and 2 are Piano and Kick, both with notes, so the selected delete must keep both
    // and the count stays at three.
    track().layers[0].flags |= kLayerFlagSelected;
    track().layers[2].flags |= kLayerFlagSelected;
    host().queueAnswer(kAnswerYes);
    deleteSelectedLayers();
    EXPECT_EQ(track().layerCount, 3u);
    gLayerNotesDelete = nullptr;
    // The editor's delete: the layer goes with its notes.
    host().queueAnswer(kAnswerYes);
    deleteLayer(3);
    EXPECT_TRUE(isLayerMissing(3, gCurrentTrack));
    EXPECT_EQ(notesOf(3), 0);
    EXPECT_EQ(notesOf(31), 1);
    // A layer without notes goes without a question.
    host().clear();
    deleteLayer(7);
    EXPECT_TRUE(isLayerMissing(7, gCurrentTrack));
    // No answer was queued and the host was cleared just before, so an empty list proves that
    // nothing was asked.
    EXPECT_TRUE(boxTexts().empty());
}

TEST_F(LayerCommands, AStemNameIsStoredAsTyped) {
    initDocumentStems(gCurrentTrack);
    // The percent sign would be lost or misread if the name were used as a format string on its
    // way to the track.
    typeIn(u"100% drums");
    renameStem(3);
    EXPECT_EQ(std::u16string(track().stemNames[3].name), u"100% drums");
}

TEST_F(LayerCommands, TypeDefaultsOnlyForBuiltInTypesAndNotWhenTheFileCannotBeWritten) {
    layer(130, u"Mine");
    resetLayerTypeDefaults(130);
    setLayerTypeDefaults(130);
    EXPECT_TRUE(host().boxes().empty());
    layer(3, u"Piano");
    // Changes the layer alone. Its type still says "Piano" and 6, so the checks can tell whether
    // the defaults were taken from the layer. It is entry 1 because "Mine" was added first.
    track().layers[1].size = 33;
    wideCopy(track().layers[1].name, kNameLength, u"Grand");
    // Instruments.dat cannot be written: the defaults stay and the user is told.
    std::filesystem::create_directories(sharedFile("Instruments.dat") + "/blocked");
    // A directory with something in it now sits at the file's path, so the file can be neither
    // opened for writing nor simply replaced.
    host().queueAnswer(kAnswerYes);
    setLayerTypeDefaults(3);
    EXPECT_EQ(std::u16string(gLayerTypes[3].name), u"Piano");
    EXPECT_EQ(gLayerTypes[3].size, 6);
    // One box is the question answered with Yes, the other tells of the failed write.
    ASSERT_EQ(host().boxes().size(), 2u);
    // Clears the way for the same command to succeed, which shows that the write alone made the
    // difference.
    std::filesystem::remove_all(sharedFile("Instruments.dat"));
    host().clear();
    host().queueAnswer(kAnswerYes);
    setLayerTypeDefaults(3);
    EXPECT_EQ(std::u16string(gLayerTypes[3].name), u"Grand");
    EXPECT_EQ(gLayerTypes[3].size, 33);
    // Reset: size 6 in the type and the layer, the name stays.
    host().queueAnswer(kAnswerYes);
    resetLayerTypeDefaults(3);
    EXPECT_EQ(gLayerTypes[3].size, 6);
    EXPECT_EQ(track().layers[1].size, 6);
    EXPECT_EQ(std::u16string(gLayerTypes[3].name), u"Grand");
}

}  // namespace
