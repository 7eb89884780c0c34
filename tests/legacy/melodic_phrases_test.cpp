// Melodic lines, phrases, their classification and splits.
#include <vector>

#include <gtest/gtest.h>

#include "document/document_fixture.h"
#include "document/note_groups.h"
#include "legacy/chord_functions.h"
#include "legacy/melodic_phrases.h"

namespace {

class MelodicPhrases : public DocumentTest {
protected:
    void SetUp() override {
        DocumentTest::SetUp();
        gMelodicPhrases.clear();
        gChordCandidates.clear();
        track = addTrack();
        addNamedLayer(track, 0, u"Voice");
    }
    void TearDown() override {
        gMelodicPhrases.clear();
        gChordCandidates.clear();
        DocumentTest::TearDown();
    }

    uint32_t add(float start, float end, float pitch) {
        const uint32_t n = appendNote(track, start, end);
        note(track, n).pitch = pitch;
        return n;
    }

    // A line of notes of the given pitches, each lasting `length` with `gap` between.
    void line(const std::vector<float>& pitches, float length = 0.4f, float gap = 0.05f, float from = 0.0f) {
        float t = from;
        for (float pitch : pitches) {
            add(t, t + length, pitch);
            t += length + gap;
        }
    }

    MelodicPhrase phraseOf(const std::vector<int32_t>& members) {
        MelodicPhrase p{};
        for (int32_t n : members) {
            p.notes[p.noteCount++] = n;
        }
        p.start = note(track, members.front()).effectiveStart;
        p.end = note(track, members.back()).effectiveEnd;
        p.runStart = -1;
        return p;
    }

    int32_t track = -1;
};

}  // namespace

TEST_F(MelodicPhrases, LinksByGapAndTolerance) {
    struct Case {
        float firstLength;
        float secondStart;      // relative to the first note's end
        float secondLength;
        bool linked;
    };
    const Case cases[] = {
        {0.5f, 0.5f, 0.5f, true},
        {0.5f, 1.0f, 0.5f, false},
        {0.5f, 1.2f, 0.5f, false},
        {0.5f, -0.1f, 0.5f, true},     // both at least 0.2 s: tolerance 0.15 s
        {0.15f, -0.1f, 0.5f, false},   // tolerance min(0.05, d / 4)
        {0.5f, 0.0f, 0.05f, false},    // too short to link
    };
    for (const Case& c : cases) {
        resetDocumentState();
        track = addTrack();
        addNamedLayer(track, 0, u"Voice");
        add(0.0f, c.firstLength, 60.0f);
        add(c.firstLength + c.secondStart, c.firstLength + c.secondStart + c.secondLength, 61.0f);
        buildMelodicPhrases();
        EXPECT_EQ(gMelodicSuccessors[0] == 1, c.linked) << c.firstLength << " " << c.secondStart;
    }
}

TEST_F(MelodicPhrases, CloserSuccessorWinsAndTheEarlierOnATie) {
    add(0.0f, 0.5f, 60.0f);
    add(0.6f, 1.0f, 67.0f);
    add(0.65f, 1.0f, 62.0f);   // within 0.1 s of the first choice and closer
    buildMelodicPhrases();
    EXPECT_EQ(gMelodicSuccessors[0], 2);
    resetDocumentState();
    track = addTrack();
    addNamedLayer(track, 0, u"Voice");
    add(0.0f, 0.5f, 60.0f);
    add(0.6f, 1.0f, 62.0f);
    add(0.65f, 1.0f, 58.0f);   // as close: the earlier stays
    buildMelodicPhrases();
    EXPECT_EQ(gMelodicSuccessors[0], 1);
}

TEST_F(MelodicPhrases, StepwiseLineBecomesAPhraseOfKindTwo) {
    line({60, 62, 64, 65, 67});
    buildMelodicPhrases();
    ASSERT_EQ(gMelodicPhrases.size(), 1u);
    EXPECT_EQ(gMelodicPhrases[0].noteCount, 5);
    EXPECT_FALSE(analysePhrase(0, false));
    EXPECT_EQ(gMelodicPhrases[0].kind, 2);
    // Four notes are no phrase.
    gMelodicPhrases.push_back(phraseOf({0, 1, 2, 3}));
    EXPECT_FALSE(analysePhrase(1, false));
    EXPECT_EQ(gMelodicPhrases[1].kind, kPhraseNotAPhrase);
}

TEST_F(MelodicPhrases, LeapFromAStepNoteJoinsTheLine) {
    // C D E then a leap of 7 up to B, then back by step.
    line({60, 62, 64, 71, 69, 67});
    buildMelodicPhrases();
    ASSERT_EQ(gMelodicPhrases.size(), 1u);
    EXPECT_EQ(gMelodicPhrases[0].noteCount, 6);
}

TEST_F(MelodicPhrases, WideAndFastAndNarrow) {
    // 12 notes over 13 semitones in 5 s: 144 notes a minute.
    const std::vector<float> pitches = {60, 62, 64, 65, 67, 69, 71, 72, 73, 71, 69, 67};
    for (size_t i = 0; i < pitches.size(); ++i) {
        add(static_cast<float>(i) * 5.0f / 12.0f, static_cast<float>(i + 1) * 5.0f / 12.0f, pitches[i]);
    }
    std::vector<int32_t> all;
    for (int32_t i = 0; i < 12; ++i) {
        all.push_back(i);
    }
    gMelodicPhrases.push_back(phraseOf(all));
    analysePhrase(0, false);
    EXPECT_NE(gMelodicPhrases[0].flags & 0x1, 0);     // 13 semitones
    note(track, 8).pitch = 72.0f;                     // 12 semitones: not over 12
    analysePhrase(0, false);
    EXPECT_EQ(gMelodicPhrases[0].flags & 0x1, 0);
    note(track, 8).pitch = 73.0f;
    analysePhrase(0, false);
    EXPECT_NE(gMelodicPhrases[0].flags & 0x1, 0);
    // Outside split mode neither a run nor an arch is flagged.
    EXPECT_EQ(gMelodicPhrases[0].flags & 0x6, 0);
}

TEST_F(MelodicPhrases, SplitModeCutsAtTheArchAndTheCapStopsSplits) {
    // Up five steps, then down five: an arch from the start.
    line({60, 62, 64, 65, 67, 69, 67, 65, 64, 62, 60});
    std::vector<int32_t> all;
    for (int32_t i = 0; i < 11; ++i) {
        all.push_back(i);
    }
    gMelodicPhrases.push_back(phraseOf(all));
    splitAllPhrases();
    ASSERT_GE(gMelodicPhrases.size(), 2u);
    EXPECT_NE(gMelodicPhrases[0].flags & 0x4, 0);
    EXPECT_EQ(gMelodicPhrases[0].runStart, 5);
    int32_t total = 0;
    for (const MelodicPhrase& p : gMelodicPhrases) {
        total += p.noteCount;
    }
    EXPECT_EQ(total, 11);
    // At the cap a split does nothing.
    gMelodicPhrases.resize(kMaxMelodicPhrases);
    const int32_t before = gMelodicPhrases[0].noteCount;
    splitPhrase(0, 1);
    EXPECT_EQ(gMelodicPhrases.size(), kMaxMelodicPhrases);
    EXPECT_EQ(gMelodicPhrases[0].noteCount, before);
}

TEST_F(MelodicPhrases, GoodPhraseClearsTheChordsItCrosses) {
    line({60, 61, 62, 63, 64, 65, 66, 67, 68}, 0.3f, 0.02f);   // semitone steps: kind 1
    const uint32_t c1 = add(0.0f, 1.0f, 64.0f);
    const uint32_t c2 = add(0.0f, 1.0f, 67.0f);
    std::vector<int32_t> all;
    for (int32_t i = 0; i < 9; ++i) {
        all.push_back(i);
    }
    gMelodicPhrases.push_back(phraseOf(all));
    analysePhrase(0, false);
    ASSERT_EQ(gMelodicPhrases[0].kind, 1);
    ChordCandidate chord{};
    chord.notes[0] = 0;
    chord.notes[1] = static_cast<int32_t>(c1);
    chord.notes[2] = static_cast<int32_t>(c2);
    chord.noteCount = 3;
    chord.quality = 0x2;
    ASSERT_TRUE(appendChordCandidate(chord));
    reconcilePhrasesWithChords();
    EXPECT_EQ(gChordCandidates[0].quality, 0);
}

TEST_F(MelodicPhrases, RelatedNotesOfChordsAndPhrase) {
    line({60, 62, 64, 65, 67});
    const uint32_t c1 = add(0.0f, 1.0f, 48.0f);
    const uint32_t c2 = add(0.0f, 1.0f, 52.0f);
    const uint32_t apart = add(3.0f, 4.0f, 40.0f);
    gMelodicPhrases.push_back(phraseOf({0, 1, 2, 3, 4}));
    ChordCandidate chord{};
    chord.notes[0] = 0;
    chord.notes[1] = static_cast<int32_t>(c1);
    chord.notes[2] = static_cast<int32_t>(c2);
    chord.noteCount = 3;
    chord.quality = 0x2;
    ASSERT_TRUE(appendChordCandidate(chord));
    GroupSet groups;
    groups.link({groups.make({})});
    selectRelatedNotes(0);
    for (int32_t n : {1, 2, 3, 4, static_cast<int32_t>(c1), static_cast<int32_t>(c2)}) {
        EXPECT_TRUE(isNoteSelected(n, nullptr)) << n;
    }
    EXPECT_FALSE(isNoteSelected(0, nullptr));
    EXPECT_FALSE(isNoteSelected(static_cast<int32_t>(apart), nullptr));
}

// The step, third and leap marks decide what joins a line: a leap joins only
// from a note a step or a third reached, a third only from a step note, and a
// jump of more than 9 semitones between step notes ends the line.
TEST_F(MelodicPhrases, MarksDecideWhatJoinsALine) {
    struct Case {
        const char* name;
        std::vector<float> pitches;
        int32_t phraseNotes;   // notes of the one phrase, 0 none
    };
    const Case kCases[] = {
        {"steps", {60, 62, 64, 65, 67}, 5},
        {"leaps without a step", {60, 67, 74, 81, 88}, 0},
        {"a third after steps", {60, 62, 64, 68, 70, 72}, 6},
        {"a leap of 7 after steps", {60, 62, 64, 71, 73, 75}, 6},
        {"a jump of 10 between step lines", {60, 62, 64, 74, 76, 78}, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        gTracks[track].noteLists[0].count = 0;
        gMelodicPhrases.clear();
        line(c.pitches);
        buildMelodicPhrases();
        if (c.phraseNotes == 0) {
            EXPECT_TRUE(gMelodicPhrases.empty());
        } else {
            ASSERT_EQ(gMelodicPhrases.size(), 1u);
            EXPECT_EQ(gMelodicPhrases[0].noteCount, c.phraseNotes);
        }
    }
}
