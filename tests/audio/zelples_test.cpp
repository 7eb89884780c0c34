// Zelples: their names, the removal of unkept ones, keeping one, and storing
// the takes of a loop pass as a new cut at the stop.
#include <vector>

#include "audio_fixture.h"

namespace {

// Tests Zelples, which are cuts of a Zel that carry the take flag and an ordinal, through the
// steps around a loop pass. Arming removes cuts that were not kept, takes gather during the pass,
// and storing them at the stop makes a new cut with its own document. Global flags for arming and
// for a changed pass carry state from one call to the next, so the order matters: the region is
// set before arming, and takes are added after it.
class Zelples : public AudioTest {
protected:
    // A cut of the Zel flagged as a Zelple with an ordinal; its index.
    int32_t zelple(int32_t ordinal, uint16_t flags) {
        char16_t name[kNameLength];
        formatZelpleName(name, ordinal);
        int32_t index = -1;
        addZelCut(row, name, false, &index, false, true);
        EXPECT_GE(index, 0);
        gZelList[row].cuts[index].flags |= static_cast<uint16_t>(kCutFlagTake | flags);
        gZelList[row].cuts[index].takeNumber = static_cast<uint16_t>(ordinal);
        return index;
    }
    std::vector<int32_t> ordinals() {
        std::vector<int32_t> out;
        for (int32_t c = 0; c < gZelList[row].cutCount; ++c) {
            out.push_back(gZelList[row].cuts[c].takeNumber);
        }
        return out;
    }
};

TEST_F(Zelples, OrdinalsTakeTheirEnglishSuffixes) {
    const char16_t* kExpected[] = {u"1st", u"2nd", u"3rd", u"4th", u"5th", u"6th", u"7th", u"8th",
                                   u"9th", u"10th", u"11th", u"12th", u"13th", u"14th", u"15th", u"16th",
                                   u"17th", u"18th", u"19th", u"20th", u"21st", u"22nd"};
    for (int32_t i = 1; i <= 22; ++i) {
        char16_t name[kNameLength];
        formatZelpleName(name, i);
        EXPECT_EQ(std::u16string(name), std::u16string(kExpected[i - 1]) + u" Zelple") << i;
    }
}

TEST_F(Zelples, StartingPlaybackRemovesUnkeptZelplesFromTheCurrentOrdinalOn) {
    tone(0.0f, 1.0f);
    zelple(1, 0);
    zelple(2, kCutFlagKept);
    zelple(3, 0);
    // This index holds only until arming: once ordinals 1 and 3 are removed, the kept cuts move
    // down to 0 and 1.
    const int32_t kept = zelple(4, kCutFlagKept);
    EXPECT_TRUE(isUnkeptZelple(gZelList[row].cuts[0].slot));
    EXPECT_FALSE(isUnkeptZelple(gZelList[row].cuts[kept].slot));
    armLoopTakes(track);
    EXPECT_EQ(ordinals(), (std::vector<int32_t>{2, 4}));
    // A loop region that ends before the play start does not arm.
    setCurrentLoopRegion(0.1f, 0.4f, 0);
    // The region ends at 0.4 s, before this start at 0.5 s, so arming is refused. With the start
    // back at 0 the same region arms.
    gPlayStartBase = 0.5f;
    armLoopTakes(track);
    EXPECT_FALSE(gTakesArmed.load());
    gPlayStartBase = 0.0f;
    armLoopTakes(track);
    EXPECT_TRUE(gTakesArmed.load());
}

TEST_F(Zelples, SavingDropsEveryUnkeptZelple) {
    zelple(1, 0);
    zelple(2, kCutFlagKept);
    // The in-progress mark does not spare a cut here. Only the kept flag does, so ordinals 1 and 3
    // both go.
    zelple(3, kCutFlagSecondTakeIcon);
    ASSERT_NE(gDocumentFileHooks.dropUnkeptZelples, nullptr);
    gDocumentFileHooks.dropUnkeptZelples(track);
    EXPECT_EQ(ordinals(), std::vector<int32_t>{2});
}

TEST_F(Zelples, KeepingAZelpleInProgressDoesNothingAndKeepingADoneOneNamesItUniquely) {
    const int32_t running = zelple(1, kCutFlagSecondTakeIcon);
    gZelAudioHooks.keepZelple(row, running);
    EXPECT_EQ(gZelList[row].cuts[running].flags & kCutFlagKept, 0);
    const int32_t done = zelple(2, 0);
    // Both cuts now share the name 1st Zelple, so keeping this one has to add a number to make it
    // unique.
    wideCopy(gZelList[row].cuts[done].name, kNameLength, gZelList[row].cuts[running].name);
    gZelAudioHooks.keepZelple(row, done);
    EXPECT_NE(gZelList[row].cuts[done].flags & kCutFlagKept, 0);
    EXPECT_EQ(std::u16string(gZelList[row].cuts[done].name), u"1st Zelple 2");
}

TEST_F(Zelples, TakesOfAChangedPassAreStoredAtTheStopAsNotesAfterTheLastBar) {
    const uint32_t n = tone(0.0f, 2.0f);
    setCurrentLoopRegion(0.5f, 1.5f, 0);
    gLoopRegionOn = true;
    armLoopTakes(track);
    ASSERT_TRUE(gTakesArmed.load());
    // Queues a copy of the note's body as a take at 0.6 s and returns its frame period. The
    // leading frames of each harmonic can be silenced, which lets the last checks see that silence
    // trimmed.
    auto take = [&](int32_t silentFrames) {
        NoteBody* body = nullptr;
        EXPECT_TRUE(duplicateNoteBody(note(track, n).body, &body, false, true, false, 0, nullptr, false, -1.0f,
                                      -1.0f, false));
        for (int32_t h = 0; h < body->harmonicCount; ++h) {
            std::fill_n(body->harmonics[h]->amplitudes, silentFrames, uint16_t{0});
        }
        EXPECT_TRUE(appendTake(TakeRecord{0.6f, body->framePeriod, static_cast<uint16_t>(body->frameCount()),
                                          body, nullptr}));
        return body->framePeriod;
    };
    // A pass in which nothing changed stores nothing and lets its takes go.
    take(0);
    storeLoopTakes(track, 0.5f, 1.5f);
    EXPECT_EQ(gZelList[row].cutCount, 0);
    EXPECT_EQ(takeCount(), 0);
    // An edit inside the loop marks the pass; the stop stores its take.
    const float period = take(2);
    invalidatePlaybackRange(0.8f, 0.9f, track);
    EXPECT_TRUE(gLoopPassChanged.load());
    // The stop names no track or bounds, so the armed ones must serve: the stored start below is
    // still measured from the loop start at 0.5 s.
    storeLoopTakes(-1, -1.0f, -1.0f);
    ASSERT_EQ(gZelList[row].cutCount, 1);
    const ZelCutEntry& cut = gZelList[row].cuts[0];
    EXPECT_EQ(std::u16string(cut.name), u"1st Zelple");
    EXPECT_EQ(cut.flags & (kCutFlagTake | kCutFlagSecondTakeIcon), kCutFlagTake);
    EXPECT_EQ(gZelpleDocument, cut.slot);
    const TrackRecord& document = gTracks[cut.slot];
    ASSERT_EQ(document.noteLists[0].count, 1u);
    // The loop is 1 s long and its copy ends with the last bar, so w is where the copy begins. The
    // take starts 0.6 - 0.5 = 0.1 s into it, and trimming the two silent frames moves the note two
    // periods later.
    const float w = document.barEnds[document.barCount - 1] - 1.0f;
    const NoteRecord& stored = document.noteLists[0].notes[0];
    EXPECT_NEAR(stored.start, w + 0.1f + 2 * period, 1e-4f);
    EXPECT_LE(stored.end, w + 1.0f + 1e-4f);
    EXPECT_EQ(takeCount(), 0);
    finishZelpleDocument();
    EXPECT_EQ(gZelpleDocument, -1);
}

}  // namespace
