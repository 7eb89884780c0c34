// Teaching the timbre store: groups and descriptions made from a note, the
// rules that keep the store from growing with what it already knows, the
// undo list, the .idat writer read back by the document's reader, the self
// test and its report, retraining, marking notes that sound like a
// selection and imposing a stored timbre.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "timbre_test_support.h"

using namespace timbre_test;

namespace {

// Checks the taught timbre store from end to end: synthetic notes go in through teachTimbre, and
// the tests read the outcome from the global group and description arrays, the undo marks, the
// written files and the notes themselves. A note must have its layer type in slot 0 before it is
// taught, because the new group takes its type from there. Passing a store teaches without an undo
// mark, while a null store makes one. The written files lie in the shared data folder, outside the
// fixture's temporary folder, so the tear-down removes them by name.
std::string sharedFile(const char16_t* name) {
    char16_t path[kMaxPath];
    EXPECT_TRUE(sharedDataPath(path, name));
    return utf16ToUtf8(path);
}

// The second harmonic holds 7/9 of the first and six harmonics sound; toneNote writes zero for
// harmonics past the end of the list.
Tone bright(double hz, double start) {
    Tone t;
    t.start = start;
    t.hz = hz;
    t.levels = {9000, 7000, 5000, 4000, 2500, 1800};
    return t;
}

// The second harmonic holds only a tenth of the first, far enough from the bright spectrum for the
// store to take the two as different sounds even at equal pitch.
Tone dull(double hz, double start) {
    Tone t;
    t.start = start;
    t.hz = hz;
    t.levels = {9000, 900, 100};
    return t;
}

class TimbreTraining : public TimbreFixture {
protected:
    // Removing a file that does not exist is no error for std::filesystem::remove, so tests that
    // write nothing pass through here too. The base tear-down must still run, since it releases
    // the tracks and the timbre data.
    void TearDown() override {
        for (const char16_t* name : {u"idat", u"idat_training", u"InstSelfTest.txt"}) {
            std::filesystem::remove(sharedFile(name));
        }
        TimbreFixture::TearDown();
    }
    // Appends the tone and then sets its type, as toneNote itself assigns none. The body is looked
    // up by index after the append, so no reference is held while the note list may grow.
    uint32_t taughtNote(const Tone& tone, uint16_t type) {
        const uint32_t index = toneNote(tone);
        body(index).layerTypeSlots[0].type = type;
        return index;
    }
};

TEST_F(TimbreTraining, ANoteBecomesAGroupWithItsWindowsDescribed) {
    wideCopy(gTracks[track].instrumentName, kNameLength, u"Song");
    const uint32_t index = taughtNote(bright(220.0, 1.0), 3);
    // With a null store and a null name the group is called after the track's instrument name, set
    // to Song above, and an undo mark is made.
    EXPECT_GT(teachTimbre(&body(index), 5, 1.0f, nullptr, nullptr, track), 0);
    ASSERT_EQ(gTimbreGroupCount, 1u);
    const TimbreGroup& group = *gTimbreGroups[0];
    // 220 Hz is one octave below 440 Hz, which is pitch 69, so 69 - 12 = 57.
    EXPECT_EQ(group.pitch, 57);
    EXPECT_EQ(group.layerType, 3);
    EXPECT_EQ(group.qualityLevel, 5);
    EXPECT_EQ(std::u16string(group.name), u"Song");
    EXPECT_FLOAT_EQ(group.sourceTime, 1.0f);
    ASSERT_NE(group.body, nullptr);
    // The group keeps a body of its own, so it does not depend on the note staying in the track.
    EXPECT_NE(group.body, &body(index));
    for (uint32_t d = 0; d < gTimbreDescriptionCount; ++d) {
        EXPECT_EQ(gTimbreDescriptions[d]->groupIndex, 0u);
    }
    EXPECT_EQ(trainingUndoMarkCount(), 1);
    // Without a level no copy of the note is kept.
    const uint32_t other = taughtNote(dull(220.0, 3.0), 9);
    TimbreStore store = newGlobalTimbreStore();
    ASSERT_GT(teachTimbre(&body(other), 0, 3.0f, &store, u"Song", track), 0);
    EXPECT_EQ(gTimbreGroups[1]->body, nullptr);
    EXPECT_EQ(trainingUndoMarkCount(), 1);   // a given store takes no mark
}

TEST_F(TimbreTraining, TeachingTheSameNoteTwiceOnlyRetypesItsGroup) {
    const uint32_t index = taughtNote(bright(220.0, 1.0), 3);
    TimbreStore store = newGlobalTimbreStore();
    ASSERT_GT(teachTimbre(&body(index), 5, 1.0f, &store, u"Song", track), 0);
    const uint32_t descriptions = gTimbreDescriptionCount;
    body(index).layerTypeSlots[0].type = 41;
    // The return value counts what was added. Nothing is new here, yet the group takes over the
    // changed type 41 and the lower level 3, so a repeated teaching can also reduce the level.
    EXPECT_EQ(teachTimbre(&body(index), 3, 1.0f, &store, u"Song", track), 0);
    EXPECT_EQ(gTimbreGroupCount, 1u);
    EXPECT_EQ(gTimbreDescriptionCount, descriptions);
    EXPECT_EQ(gTimbreGroups[0]->layerType, 41);
    EXPECT_EQ(gTimbreGroups[0]->qualityLevel, 3);
}

TEST_F(TimbreTraining, ATimbreTheStoreAlreadyKnowsAddsNothing) {
    TimbreStore store = newGlobalTimbreStore();
    ASSERT_GT(teachTimbre(&body(taughtNote(bright(220.0, 1.0), 3)), 5, 1.0f, &store, u"Song", track), 0);
    const uint32_t groups = gTimbreGroupCount;
    const uint32_t descriptions = gTimbreDescriptionCount;
    // The same sound at another time: every window matches at 0.93 or more.
    EXPECT_EQ(teachTimbre(&body(taughtNote(bright(220.0, 3.0), 3)), 5, 3.0f, &store, u"Song", track), 0);
    EXPECT_EQ(gTimbreGroupCount, groups);
    EXPECT_EQ(gTimbreDescriptionCount, descriptions);
    // Another sound is added.
    EXPECT_GT(teachTimbre(&body(taughtNote(dull(220.0, 5.0), 9)), 5, 5.0f, &store, u"Song", track), 0);
    EXPECT_EQ(gTimbreGroupCount, groups + 1);
}

TEST_F(TimbreTraining, UndoTakesBackTheLastTeachingAndBeepsWhenThereIsNone) {
    undoTraining(nullptr);   // no marks were ever made: nothing, not even a beep
    // An empty call list separates this case from the last undo below: with no mark ever made undo
    // is silent, but once marks were made and used up it beeps.
    EXPECT_TRUE(host->calls().empty());
    ASSERT_GT(teachTimbre(&body(taughtNote(bright(220.0, 1.0), 3)), 5, 1.0f, nullptr, u"Song", track), 0);
    const uint32_t descriptions = gTimbreDescriptionCount;
    ASSERT_GT(teachTimbre(&body(taughtNote(dull(220.0, 3.0), 9)), 5, 3.0f, nullptr, u"Song", track), 0);
    ASSERT_EQ(gTimbreGroupCount, 2u);
    undoTraining(nullptr);
    // Two teachings made two marks, so the first undo removes the dull group with its descriptions
    // and leaves the count noted after the bright one.
    EXPECT_EQ(gTimbreGroupCount, 1u);
    EXPECT_EQ(gTimbreDescriptionCount, descriptions);
    undoTraining(nullptr);
    EXPECT_EQ(gTimbreGroupCount, 0u);
    // Earlier calls are dropped so that the single call found below can only come from the third
    // undo.
    host->clear();
    undoTraining(nullptr);
    const auto calls = host->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, HeadlessUiHost::Call::Beep);
}

TEST_F(TimbreTraining, TheDatabaseIsWrittenOnlyWithTheSwitchOnAndReadsBack) {
    TimbreStore store = newGlobalTimbreStore();
    ASSERT_GT(teachTimbre(&body(taughtNote(bright(220.0, 1.0), 3)), 5, 1.0f, &store, u"Song", track), 0);
    ASSERT_GT(teachTimbre(&body(taughtNote(dull(330.0, 3.0), 9)), 4, 3.0f, &store, u"Song", track), 0);
    gTimbreTrainingPersistence = false;
    // With the switch off the writer still reports success, so a caller cannot tell from the
    // result that no file was made.
    EXPECT_TRUE(writeTimbreFiles(nullptr));
    EXPECT_FALSE(std::filesystem::exists(sharedFile(u"idat")));
    gTimbreTrainingPersistence = true;
    ASSERT_TRUE(writeTimbreFiles(nullptr));
    ASSERT_TRUE(std::filesystem::exists(sharedFile(u"idat")));
    // The training file also holds the taught notes.
    EXPECT_GT(std::filesystem::file_size(sharedFile(u"idat_training")), std::filesystem::file_size(sharedFile(u"idat")));

    // The descriptions are copied by value because loading replaces the store, after which the old
    // pointers can no longer be compared.
    std::vector<TimbreDescription> before;
    for (uint32_t d = 0; d < gTimbreDescriptionCount; ++d) {
        before.push_back(*gTimbreDescriptions[d]);
    }
    const std::string base = sharedFile(u"idat");
    // The loader is given the path without its extension, so the file is moved to that path plus
    // .idat first.
    std::filesystem::rename(base, base + ".idat");
    loadInstrumentTimbres(utf8ToUtf16(base).c_str());
    ASSERT_EQ(gTimbreGroupCount, 2u);
    ASSERT_EQ(gTimbreDescriptionCount, before.size());
    EXPECT_EQ(gTimbreGroups[1]->layerType, 9);
    EXPECT_EQ(gTimbreGroups[1]->qualityLevel, 4);
    EXPECT_EQ(std::u16string(gTimbreGroups[1]->name), u"Song");
    // The group was taught at level 4 and so had a body. A null one here shows that it came from
    // the file, which does not hold the notes.
    EXPECT_EQ(gTimbreGroups[1]->body, nullptr);
    for (size_t d = 0; d < before.size(); ++d) {
        SCOPED_TRACE(d);
        const TimbreDescription& read = *gTimbreDescriptions[d];
        EXPECT_EQ(read.harmonicCount, before[d].harmonicCount);
        EXPECT_EQ(read.groupIndex, before[d].groupIndex);
        EXPECT_FLOAT_EQ(read.level[0], before[d].level[0]);
        EXPECT_FLOAT_EQ(read.phase[1], before[d].phase[1]);
        EXPECT_FLOAT_EQ(read.inharmonicityRatio, before[d].inharmonicityRatio);
    }
    // The tear-down knows only the name without the extension, so the renamed file is removed
    // here.
    std::filesystem::remove(base + ".idat");
}

TEST_F(TimbreTraining, TheSelfTestReportsEachBuiltInTypeAndOpensOnlyWhenAsked) {
    TimbreStore store = newGlobalTimbreStore();
    // Three pianos of their own timbres and a note of a user type.
    const std::vector<float> spectra[] = {{9000, 7000, 5000, 4000, 2500, 1800},
                                          {9000, 3000, 6000, 1500, 3500, 800},
                                          {9000, 8500, 1500, 5000, 900, 2500}};
    // The spectra must differ clearly, or the second and third piano would match what the store
    // knows and add nothing. The tones start at 0, 2 and 4 s and last 1 s, so they do not overlap
    // and stay in start order.
    for (size_t i = 0; i < std::size(spectra); ++i) {
        Tone tone = bright(220.0 + 10.0 * i, 2.0 * i);
        tone.levels = spectra[i];
        ASSERT_GT(teachTimbre(&body(taughtNote(tone, 3)), 5, static_cast<float>(2.0 * i), &store, u"Song", track), 0);
    }
    ASSERT_GT(teachTimbre(&body(taughtNote(dull(233.08, 10.0), 200)), 5, 10.0f, &store, u"Song", track), 0);
    ASSERT_TRUE(selfTestTimbres(false));
    std::vector<uint8_t> bytes;
    {
        // The inner scope closes the stream before the tear-down deletes the report; on Windows an
        // open file may refuse deletion.
        std::ifstream in(sharedFile(u"InstSelfTest.txt"), std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::u16string report;
    // The report is UTF-16 with the low byte first: bytes 4E 00 give 004E, the letter N. The bound
    // i + 1 leaves out an odd last byte instead of reading past the end.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        report.push_back(static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8));
    }
    // A reverse search limited to position 0 tests for a prefix, so the text has to start at the
    // very first character. The 4 is the three pianos plus the note of type 200.
    EXPECT_EQ(report.rfind(u"Number of notes taught: 4\r\nNumber of timbre descriptions: ", 0), 0u);
    EXPECT_NE(report.find(u"Overall ratio: "), std::u16string::npos);
    EXPECT_NE(report.find(u"Piano\r\n-\r\nRatio: "), std::u16string::npos);
    EXPECT_EQ(report.find(u"Flute"), std::u16string::npos);   // no count: not listed
    // Called with false, the self test must write its report without showing a message box.
    for (const HeadlessUiHost::Call& call : host->calls()) {
        EXPECT_NE(call.kind, HeadlessUiHost::Call::Box);
    }
}

TEST_F(TimbreTraining, RetrainingRebuildsTheStoreAndKeepsGroupsWithoutNotes) {
    TimbreStore store = newGlobalTimbreStore();
    ASSERT_GT(teachTimbre(&body(taughtNote(bright(220.0, 1.0), 3)), 5, 1.0f, &store, u"Song", track), 0);
    ASSERT_GT(teachTimbre(&body(taughtNote(dull(220.0, 3.0), 9)), 3, 3.0f, &store, u"Song", track), 0);
    // A group read from a database has no note to teach again.
    releaseTimbreGroupBody(gTimbreGroups[0]);
    // Counted before retraining, since the descriptions of a group without a body cannot be made
    // anew and have to be carried over unchanged in number.
    const uint32_t descriptionsOfFirst = [] {
        uint32_t n = 0;
        for (uint32_t d = 0; d < gTimbreDescriptionCount; ++d) {
            n += gTimbreDescriptions[d]->groupIndex == 0 ? 1 : 0;
        }
        return n;
    }();
    retrainAllTimbres();
    ASSERT_EQ(gTimbreGroupCount, 2u);
    EXPECT_EQ(gTimbreGroups[0]->layerType, 3);
    EXPECT_EQ(gTimbreGroups[0]->body, nullptr);
    EXPECT_EQ(gTimbreGroups[1]->layerType, 9);
    EXPECT_EQ(gTimbreGroups[1]->qualityLevel, 3);
    // The second group still has its body, so it is taught again and keeps its type, level and
    // note copy.
    EXPECT_NE(gTimbreGroups[1]->body, nullptr);
    uint32_t kept = 0;
    for (uint32_t d = 0; d < gTimbreDescriptionCount; ++d) {
        kept += gTimbreDescriptions[d]->groupIndex == 0 ? 1 : 0;
    }
    EXPECT_EQ(kept, descriptionsOfFirst);
}

TEST_F(TimbreTraining, NotesThatSoundLikeTheSelectionAreMarked) {
    initNoteGroups();
    const uint32_t a = taughtNote(bright(220.0, 0.0), 0);
    // A semitone above the first note with the same spectrum, while the third note has the first
    // one's pitch but another spectrum. The marks therefore have to follow timbre and not pitch.
    const uint32_t b = taughtNote(bright(233.08, 1.5), 0);
    const uint32_t c = taughtNote(dull(220.0, 3.0), 0);
    ASSERT_TRUE(addNoteToGroup(gCurrentSelection, static_cast<uint16_t>(track), a, false, nullptr));
    markNotesMatchingSelection();
    auto marked = [this](uint32_t i) { return (note(i).passMarks[kTimbreMatchMarkByte] & kTimbreMatchMark) != 0; };
    EXPECT_TRUE(marked(a));
    EXPECT_TRUE(marked(b));
    EXPECT_FALSE(marked(c));
    EXPECT_EQ(gTimbreGroupCount, 0u);   // the comparison store was a temporary one
    // Clearing the selection leaves the marks on the notes, which is what lets the next call
    // select both marked notes again.
    clearSelection(true, false, false);
    selectTimbreMatchedNotes();
    EXPECT_EQ(gCurrentSelection->noteCount, 2u);
    clearTimbreMatchMarks();
    EXPECT_FALSE(marked(a));
    clearSelection(true, false, false);
}

TEST_F(TimbreTraining, ImposingAStoredTimbreReshapesTheSelectedNotes) {
    initNoteGroups();
    TimbreStore store = newGlobalTimbreStore();
    ASSERT_GT(teachTimbre(&body(taughtNote(bright(220.0, 0.0), 3)), 5, 0.0f, &store, u"Song", track), 0);
    const uint32_t target = taughtNote(dull(220.0, 2.0), 0);
    ASSERT_TRUE(addLayerOfType(3, false, track, -1, true));   // only the document's types are imposed
    ASSERT_TRUE(addNoteToGroup(gCurrentSelection, static_cast<uint16_t>(track), target, false, nullptr));
    // Harmonics are counted from 0 here, so 1 is the second harmonic, read at frame 10. In the
    // dull tone it starts at about 900 against 9000.
    const float secondBefore = harmonicAmplitude(&body(target), 1, 10, -1);

    applyStoredTimbre(0, nullptr);   // type 0: nothing
    EXPECT_FLOAT_EQ(harmonicAmplitude(&body(target), 1, 10, -1), secondBefore);

    applyStoredTimbre(3, nullptr);
    // The frame's level is spread as the bright timbre spreads it: the second
    // harmonic now carries 7/9 of the first.
    const float first = harmonicAmplitude(&body(target), 0, 10, -1);
    const float second = harmonicAmplitude(&body(target), 1, 10, -1);
    EXPECT_GT(second, secondBefore * 2.0f);
    EXPECT_NEAR(second / first, 7000.0f / 9000.0f, 0.05f);
    // Imposing the timbre also gives the note its type, where it was untyped before.
    EXPECT_EQ(body(target).layerTypeSlots[0].type, 3);
    clearSelection(true, false, false);
}

TEST_F(TimbreTraining, CountsAndTypeComparisonsOfTaughtNotes) {
    TimbreStore store = newGlobalTimbreStore();
    ASSERT_GT(teachTimbre(&body(taughtNote(bright(220.0, 0.0), 3)), 5, 0.0f, &store, u"Song", track), 0);
    ASSERT_GT(teachTimbre(&body(taughtNote(dull(440.0, 2.0), 3)), 4, 2.0f, &store, u"Song", track), 0);
    // The arguments are type, pitch and level, and 0 leaves pitch or level open. Of the two groups
    // of type 3 only the 220 Hz one has pitch 57, as 440 Hz is 69, and only the 440 Hz one has
    // level 4.
    EXPECT_EQ(countTimbreGroups(3, 0, 0), 2);
    EXPECT_EQ(countTimbreGroups(3, 57, 0), 1);
    EXPECT_EQ(countTimbreGroups(3, 0, 4), 1);
    EXPECT_EQ(countTimbreGroups(9, 0, 0), 0);
    const uint32_t x = toneNote(bright(220.0, 4.0));
    const uint32_t y = toneNote(bright(220.0, 5.0));
    EXPECT_TRUE(sameTimbreType(x, y));   // both untyped
    body(x).layerTypeSlots[0].type = 3;
    // One typed and one untyped note count as different, although both hold the same sound.
    EXPECT_FALSE(sameTimbreType(x, y));
    body(y).layerTypeSlots[0].type = 3;
    EXPECT_TRUE(sameTimbreType(x, y));
}

}  // namespace
