// The harmonic line tracker on hand-made frame groups: new groups, gaps,
// take-overs, frames handed over by the previous block, pruning and the
// look-ahead.
#include <utility>

#include "analysis_context_fixture.h"

using namespace analysis_test;

namespace {

class HarmonicLines : public ContextFixture {
protected:
    // The same group in frames [from, to).
    void sustain(AnalysisContext* c, int32_t from, int32_t to, const FrameGroup& g) {
        for (int32_t f = from; f < to; ++f) {
            addGroup(c, f, g);
        }
    }

    // The first-harmonic lines of an octave pair's groups: the one ending
    // above 200 Hz (the octave) and the other (the low note); nullptr where none.
    std::pair<const HarmonicLine*, const HarmonicLine*> octaveAndLow(AnalysisContext* c) {
        const HarmonicLine* octave = nullptr;
        const HarmonicLine* low = nullptr;
        for (int32_t id : groupIds(c)) {
            const HarmonicLine* first = harmonic(c, id, 1);
            if (first != nullptr && first->frameCount > 0) {
                (first->frames[first->frameCount - 1].f0 > 200.0f ? octave : low) = first;
            }
        }
        return {octave, low};
    }
};

TEST_F(HarmonicLines, AGroupAt400HzGetsLinesForHarmonics1To40) {
    const int32_t f = context->firstFrame;
    sustain(context, f, f + 10, group(400.0f, 3000.0f, 10));
    trackGroupCandidatesFrom(context, false, nullptr);
    const auto ids = groupIds(context);
    ASSERT_EQ(ids.size(), 1u);
    const auto lines = linesOf(context, ids[0]);
    ASSERT_EQ(lines.size(), 40u);   // 40 x 400 Hz is 16 kHz; harmonic 41 lies above
    for (size_t k = 0; k < lines.size(); ++k) {
        EXPECT_EQ(lines[k]->harmonicNumber, k + 1);
        EXPECT_EQ(lines[k]->startFrame, f);
        EXPECT_EQ(lines[k]->frameCount, lines[0]->frameCount);   // every line of a group ends together
    }
    EXPECT_EQ(lines[0]->frameCount, 10);
}

TEST_F(HarmonicLines, ATwoFrameGapIsBridgedByInterpolatedFilledFrames) {
    const int32_t f = context->firstFrame;
    sustain(context, f, f + 10, group(440.0f, 3000.0f, 4));
    sustain(context, f + 12, f + 20, group(446.0f, 3000.0f, 4));
    trackGroupCandidatesFrom(context, false, nullptr);
    const auto ids = groupIds(context);
    ASSERT_EQ(ids.size(), 1u);
    const HarmonicLine* first = harmonic(context, ids[0], 1);
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(first->frameCount, 20);
    const struct {
        int32_t frame;
        float f0;
    } gaps[] = {{f + 10, 442.0f}, {f + 11, 444.0f}};
    for (const auto& gap : gaps) {
        SCOPED_TRACE(gap.frame - f);
        const LineFrame& frame = first->frames[gap.frame - first->startFrame];
        EXPECT_NE(frame.flags & kLineFrameFilled, 0);
        EXPECT_EQ(frame.components[0].levelLeft, 0.0f);
        EXPECT_EQ(frame.cost, 100000000.0f);
        EXPECT_NEAR(frame.f0, gap.f0, 0.01f);
    }
    EXPECT_EQ(first->frames[12].flags & kLineFrameFilled, 0);
}

TEST_F(HarmonicLines, AGapLongerThanTheAllowanceStartsANewGroup) {
    const int32_t f = context->firstFrame;
    sustain(context, f, f + 10, group(440.0f, 3000.0f, 4));
    sustain(context, f + 20, f + 30, group(440.0f, 3000.0f, 4));
    trackGroupCandidatesFrom(context, false, nullptr);
    EXPECT_EQ(groupIds(context).size(), 2u);
}

TEST_F(HarmonicLines, OneVoiceBridgingItsGapEndsTheGroupThatSangInIt) {
    // A 440 Hz voice, five frames of a fifth above, then 440 Hz again within
    // the voice's gap allowance: in one voice the two groups never overlap;
    // with chords the fifth keeps its frames beside the bridged 440 Hz.
    struct Case {
        const char* name;
        uint16_t mode;
        size_t groups;
    };
    const Case cases[] = {{"one voice", 1, 1}, {"polyphony 12", 12, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setAnalysisMode(c.mode, false);
        load(context, 0, 0, 0);
        const int32_t f = context->firstFrame;
        sustain(context, f, f + 10, group(440.0f, 3000.0f, 4));
        sustain(context, f + 10, f + 15, group(660.0f, 3000.0f, 4));
        sustain(context, f + 15, f + 25, group(440.0f, 3000.0f, 4));
        trackGroupCandidatesFrom(context, false, nullptr);
        const auto ids = groupIds(context);
        ASSERT_EQ(ids.size(), c.groups);
        const HarmonicLine* voice = harmonic(context, ids[0], 1);
        ASSERT_NE(voice, nullptr);
        EXPECT_EQ(voice->frameCount, 25);
        EXPECT_EQ(voice->frames[0].f0, 440.0f);
    }
}

TEST_F(HarmonicLines, ACheaperCandidateOfTheSameFrameTakesTheFrameOver) {
    const int32_t f = context->firstFrame;
    sustain(context, f, f + 6, group(440.0f, 3000.0f, 4));
    // Louder, so it is tried first, but further from the line's pitch.
    addGroup(context, f + 6, group(452.0f, 6000.0f, 4));
    addGroup(context, f + 6, group(440.0f, 3000.0f, 4));
    sustain(context, f + 7, f + 12, group(440.0f, 3000.0f, 4));
    trackGroupCandidatesFrom(context, false, nullptr);
    const auto ids = groupIds(context);
    ASSERT_EQ(ids.size(), 1u);
    const HarmonicLine* first = harmonic(context, ids[0], 1);
    EXPECT_EQ(first->frames[6].f0, 440.0f);
    EXPECT_EQ(first->frameCount, 12);
}

TEST_F(HarmonicLines, ACandidateOnAFinalHandedOverFrameIsDropped) {
    AnalysisContext* previous = contexts[1];
    load(previous, 0, 0, 0);
    // A settled line of the previous block reaching well into this one.
    HarmonicLine* line = newHarmonicLine(previous);
    line->frames = allocFrameBlock(previous, previous->largePool.blockFrames);
    line->startFrame = static_cast<int16_t>(previous->firstFrame + 8);
    line->frameCount = static_cast<uint16_t>(previous->endFrame + gLookaheadFrames - line->startFrame);
    line->kind = kLineKindPitched;
    line->harmonicNumber = 1;
    line->groupId = 777;
    line->firstF0 = 440.0f;
    for (int32_t i = 0; i < line->frameCount; ++i) {
        LineFrame& frame = line->frames[i];
        frame = {};
        frame.f0 = 440.0f;
        frame.flags = kLineFrameFinal;
        frame.componentCount = 1;
        frame.components[0].frequencyLeft = 440.0f;
        frame.components[0].levelLeft = frame.components[0].levelRight = 1000.0f;
    }
    storeGroupHistory(previous, previous->groupHistory, static_cast<uint32_t>(gGroupHistoryFrames));
    storeLineSummaries(previous);

    AnalysisContext* next = contexts[0];
    load(next, 1, 0, 0);
    const int32_t f = next->firstFrame;
    addGroup(next, f, group(441.0f, 3000.0f, 1));
    trackGroupCandidatesFrom(next, true, nullptr);
    EXPECT_EQ(groupIds(next), std::vector<int32_t>{777});
    const HarmonicLine* kept = harmonic(next, 777, 1);
    ASSERT_NE(kept, nullptr);
    const LineFrame& frame = kept->frames[f - kept->startFrame];
    EXPECT_EQ(frame.f0, 440.0f);
    EXPECT_NE(frame.flags & kLineFrameFinal, 0);
}

TEST_F(HarmonicLines, GroupsThatEndedAreKeptOnlyWithRealFramesAndLoudness) {
    struct Case {
        const char* name;
        int32_t frames;
        uint8_t origin;
        float levels[2];   // summed level of the first three frames, then of the rest
        bool kept;
    };
    const Case cases[] = {
        {"three real frames are too few", 3, 2, {3000.0f, 3000.0f}, false},
        {"frames of weak candidates do not count", 10, 0, {3000.0f, 3000.0f}, false},
        {"a short group loud at its start", 8, 2, {1000.0f, 1000.0f}, true},
        {"a short quiet group", 8, 2, {200.0f, 200.0f}, false},
        {"quiet at the start, then loud enough overall", 8, 2, {200.0f, 1000.0f}, true},
        {"quiet at the start, loud peak, small sum", 8, 2, {200.0f, 400.0f}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        load(context, 0, 0, 0);
        const int32_t f = context->firstFrame;
        for (int32_t i = 0; i < c.frames; ++i) {
            addGroup(context, f + i, group(440.0f, i < 3 ? c.levels[0] : c.levels[1], 1, c.origin));
        }
        trackGroupCandidatesFrom(context, false, nullptr);
        EXPECT_EQ(groupIds(context).size(), c.kept ? 1u : 0u);
        dropPredecessorNodes(nullptr);
    }
}

TEST_F(HarmonicLines, LinesBegunInTheLookaheadDoNotSurviveTheBlock) {
    const int32_t l = context->endFrame;
    sustain(context, l, l + 10, group(440.0f, 3000.0f, 4));
    trackGroupCandidatesFrom(context, false, nullptr);
    EXPECT_TRUE(groupIds(context).empty());
}

TEST_F(HarmonicLines, TheGroupHistoryIsHandedToTheNextBlock) {
    static int32_t pushed = 0;
    pushed = 0;
    const FrameGroupSource source = [](AnalysisContext*, int32_t, HistoryFrame* history, int32_t frames) {
        ASSERT_GE(frames, 1);
        history[0].count = 1;
        history[0].groups[0].fundamental = 220.0f;
        ++pushed;
    };
    trackGroupCandidatesFrom(context, true, source);
    EXPECT_EQ(pushed, gBlockFrames + gLookaheadFrames);
    const HistoryFrame* frames = nullptr;
    uint32_t count = 0;
    load(contexts[1], 1, 0, 0);
    loadGroupHistory(contexts[1], &frames, &count);
    ASSERT_NE(frames, nullptr);
    EXPECT_EQ(count, static_cast<uint32_t>(gGroupHistoryFrames));
}

}  // namespace

TEST_F(HarmonicLines, APianoNoteOnAHeldBassHarmonicLastsWhileTheBassCoversIt) {
    // A 100 Hz bass through the block; an 800 Hz note on its eighth
    // harmonic found for `found` frames from frame 10, then no longer
    // found. In the piano mode its lines go on as gap frames while the bass
    // sounds, for no longer than the note was found, until a note as loud
    // as half of it begins at or above it.
    const int32_t found = framesFor(0.15) + 3;
    const int32_t through = 2 * found + 10;
    struct Case {
        const char* name;
        bool piano;
        float bass;         // Hz
        int32_t bassEnd;    // frames after the note's start
        float above;        // level of a 1,200 Hz note begun 15 frames after the note ended, 0 none
        int32_t frames;     // the note's frames
    };
    const Case cases[] = {
        {"held as long as it was found", true, 100.0f, through, 0.0f, 2 * found},
        {"until the bass ends", true, 100.0f, found + 12, 0.0f, found + 12},
        {"until a note above begins", true, 100.0f, through, 3000.0f, found + 15},
        {"a quiet note above (a partial) does not end it", true, 100.0f, through, 500.0f, 2 * found},
        {"an octave over the bass is a chord, not a melody", true, 400.0f, through, 0.0f, found},
        {"only the piano", false, 100.0f, through, 0.0f, found},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        load(context, 0, 0, 0);
        context->mode.mode253 = c.piano;
        const int32_t f = context->firstFrame;
        ASSERT_LT(10 + through + 2 * trackerLookBackFrames(), context->candidateFrames);
        sustain(context, f, f + 10 + c.bassEnd, group(c.bass, 6000.0f, 12));
        sustain(context, f + 10, f + 10 + found, group(800.0f, 3000.0f, 4));
        if (c.above > 0.0f) {
            sustain(context, f + 10 + found + 15, f + 10 + found + 25, group(1200.0f, c.above, 4));
        }
        trackGroupCandidatesFrom(context, false, nullptr);
        const HarmonicLine* note = nullptr;
        for (int32_t id : groupIds(context)) {
            const HarmonicLine* first = harmonic(context, id, 1);
            if (first != nullptr && first->frames[0].f0 == 800.0f) {
                note = first;
            }
        }
        ASSERT_NE(note, nullptr);
        EXPECT_EQ(note->startFrame, f + 10);
        EXPECT_EQ(note->frameCount, c.frames);
        EXPECT_EQ((note->frames[note->frameCount - 1].flags & kLineFrameFilled) != 0, c.frames > found);
        dropPredecessorNodes(nullptr);
    }
}

TEST_F(HarmonicLines, ANoteSwellingInAsTheEvenHarmonicsOfItsSubOctaveTakesThoseFrames) {
    // A 130 Hz group found from frame 0, then from `later` frames on its
    // octave, 260 Hz. Without energy at its fundamental and swelling in, the
    // low group was the octave's first frames: the 260 Hz group starts at
    // frame 0 and the low one is gone. A fundamental some 30 dB under the
    // second harmonic (a fifth of its level, as under a high sax note) is
    // no energy either. A low note with its own fundamental, even a weak
    // one, a struck one (loudest at once) or one begun long before stays a
    // note.
    struct Case {
        const char* name;
        float fundamental;  // the low group's fundamental, share of its second harmonic's level
        bool swell;         // its level rises over its frames, else falls
        int32_t later;      // frames before the octave is found
        bool taken;
    };
    const int32_t late = framesFor(0.3) + 4;
    const Case cases[] = {
        {"a swelling sub-octave without a fundamental", 0.0f, true, 10, true},
        {"a swelling sub-octave with its fundamental 30 dB down", 0.2f, true, 10, true},
        {"a low note with a weak fundamental", 0.35f, true, 10, false},
        {"a low note with its fundamental", 2.0f, true, 10, false},
        {"a struck sub-octave", 0.0f, false, 10, false},
        {"a sub-octave held long before the octave", 0.0f, true, late, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        load(context, 0, 0, 0);
        context->mode.polyphony = 8;
        const int32_t f = context->firstFrame;
        ASSERT_LT(c.later + 20 + 2 * trackerLookBackFrames(), context->candidateFrames);
        for (int32_t j = 0; j < c.later; ++j) {
            const float step = 300.0f * static_cast<float>(std::min(j, 10));
            const float level = c.swell ? 400.0f + step : 4000.0f - step;
            FrameGroup low = group(130.0f, level, 8);
            // Odd harmonics at level / k, scaled with the fundamental.
            for (int32_t k = 1; k <= 8; k += 2) {
                low.harmonics[k - 1].peak.level *= 0.5f * c.fundamental;
            }
            addGroup(context, f + j, low);
        }
        sustain(context, f + c.later, f + c.later + 20, group(260.0f, 4000.0f, 4));
        trackGroupCandidatesFrom(context, false, nullptr);
        const auto [octave, low] = octaveAndLow(context);
        ASSERT_NE(octave, nullptr);
        EXPECT_EQ(octave->startFrame, c.taken ? f : f + c.later);
        EXPECT_EQ(low == nullptr, c.taken);
        if (c.taken) {
            // The taken frames carry the low group's second harmonic at the octave's fundamental.
            EXPECT_NEAR(octave->frames[0].f0, 260.0f, 0.01f);
            EXPECT_NEAR(octave->frames[0].components[0].frequencyLeft, 260.0f, 0.01f);
            EXPECT_GT(octave->frames[0].components[0].levelLeft, 0.0f);
        }
        dropPredecessorNodes(nullptr);
    }
}

TEST_F(HarmonicLines, ALowNoteThatTookItsOctavesAttackGivesUpThoseFrames) {
    // A 130 Hz note with its fundamental (as loud as its second harmonic)
    // sounds for ten frames; then, in the same group, its second harmonic
    // rises while its fundamental stays under it, and after `rise` frames
    // the 260 Hz octave is found. When the rise is an attack (more than
    // 10 dB over the note's second harmonic before, and still swelling) and
    // the fundamental stays some 30 dB down, those frames were the
    // octave's: it starts where the rise began, and the low note ends
    // there. A low note that keeps its fundamental, a vibrato's smaller
    // swing, a rise begun further back than a legato onset is dated, or an
    // attack that falls at once keep their frames.
    struct Case {
        const char* name;
        float fundamental;  // share of the second harmonic's level over the rise
        float first;        // second harmonic at the rise's first and last frames,
        float last;         // multiples of its level before
        int32_t rise;       // frames before the octave is found
        bool taken;
    };
    const int32_t longRise = framesFor(0.1) + 3;
    const Case cases[] = {
        {"an octave swelling in over a low note", 0.2f, 4.5f, 9.0f, 6, true},
        {"a low note keeping its fundamental", 1.0f, 4.5f, 9.0f, 6, false},
        {"a low note's vibrato", 0.2f, 1.2f, 1.8f, 6, false},
        {"a rise begun long before the octave", 0.2f, 4.5f, 9.0f, longRise, false},
        {"a struck attack", 0.2f, 9.0f, 4.5f, 6, false},
    };
    constexpr float kBefore = 3000.0f;  // the note's level (its second harmonic holds half)
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        load(context, 0, 0, 0);
        context->mode.polyphony = 8;
        const int32_t f = context->firstFrame;
        const int32_t octaveFrame = f + 10 + c.rise;
        ASSERT_LT(10 + c.rise + 20 + 2 * trackerLookBackFrames(), context->candidateFrames);
        FrameGroup before = group(130.0f, kBefore, 8);
        for (int32_t k = 1; k <= 8; k += 2) {
            before.harmonics[k - 1].peak.level *= 0.5f;
        }
        sustain(context, f, f + 10, before);
        for (int32_t j = 0; j < c.rise; ++j) {
            const float t = c.rise > 1 ? static_cast<float>(j) / static_cast<float>(c.rise - 1) : 0.0f;
            FrameGroup low = group(130.0f, kBefore * (c.first + (c.last - c.first) * t), 8);
            for (int32_t k = 1; k <= 8; k += 2) {
                low.harmonics[k - 1].peak.level *= 0.5f * c.fundamental;
            }
            addGroup(context, f + 10 + j, low);
        }
        sustain(context, octaveFrame, octaveFrame + 20, group(260.0f, 4000.0f, 4));
        trackGroupCandidatesFrom(context, false, nullptr);
        const auto [octave, low] = octaveAndLow(context);
        ASSERT_NE(octave, nullptr);
        ASSERT_NE(low, nullptr);
        EXPECT_EQ(low->startFrame, f);
        EXPECT_EQ(octave->startFrame, c.taken ? f + 10 : octaveFrame);
        EXPECT_EQ(low->startFrame + low->frameCount, c.taken ? f + 10 : octaveFrame);
        if (c.taken) {
            // The taken frames carry the low group's second harmonic at the octave's fundamental.
            EXPECT_NEAR(octave->frames[0].f0, 260.0f, 0.01f);
            EXPECT_NEAR(octave->frames[0].components[0].levelLeft, 0.5f * kBefore * c.first, 1.0f);
        }
        dropPredecessorNodes(nullptr);
    }
}

TEST_F(HarmonicLines, TheSubOctaveFoundAgainUnderTheOctaveThatTookItIsNoNewNote) {
    // As above, the 260 Hz group takes the swelling 130 Hz group's frames;
    // the 130 Hz group, still without its fundamental, is found again while
    // the octave sounds: no group starts there. With its fundamental it is
    // a note of its own.
    for (const bool fundamental : {false, true}) {
        SCOPED_TRACE(fundamental ? "with its fundamental" : "without its fundamental");
        load(context, 0, 0, 0);
        context->mode.polyphony = 8;
        const int32_t f = context->firstFrame;
        ASSERT_LT(30 + 2 * trackerLookBackFrames(), context->candidateFrames);
        const auto low = [](float level, bool withFundamental) {
            FrameGroup g = group(130.0f, level, 8);
            for (int32_t k = 1; k <= 8 && !withFundamental; k += 2) {
                g.harmonics[k - 1].peak.level = 0.0f;
            }
            return g;
        };
        for (int32_t j = 0; j < 10; ++j) {
            addGroup(context, f + j, low(400.0f + 300.0f * static_cast<float>(j), false));
        }
        sustain(context, f + 10, f + 30, group(260.0f, 4000.0f, 4));
        sustain(context, f + 14, f + 24, low(3000.0f, fundamental));
        trackGroupCandidatesFrom(context, false, nullptr);
        int32_t lowGroups = 0;
        for (int32_t id : groupIds(context)) {
            const HarmonicLine* first = harmonic(context, id, 1);
            if (first != nullptr && first->frameCount > 0) {
                lowGroups += first->frames[first->frameCount - 1].f0 < 200.0f ? 1 : 0;
            }
        }
        EXPECT_EQ(lowGroups, fundamental ? 1 : 0);
        dropPredecessorNodes(nullptr);
    }
}

TEST_F(HarmonicLines, ANoteSwellingInStartsWhereItsPartialsBeganToRise) {
    // A 200 Hz group found from frame `found` on. In the frames before, the
    // spectral peaks at its harmonics rise as they would under a swell (a
    // bow, a breath, a pad): the note began there. A struck note (loudest at
    // once), a rise short enough to be the analysis window reaching a
    // plucked attack, peaks that do not rise (a steady neighbour at the
    // same frequencies), peaks another note took as its harmonics and the
    // piano preset keep the found start. Peaks taken by the note itself
    // (found in those frames as its own pitch) or by a sub-octave group with
    // no peak at its fundamental belong to it.
    enum Taker { kNone, kHeardNote, kUnheardNote, kItself };
    struct Case {
        const char* name;
        bool swell;            // its level rises for rise frames, else falls
        bool risingBefore;     // the peaks before rise toward it, else stay flat and loud
        bool piano;
        bool shortRise;        // its level peaks one window after its start
        Taker taken;           // who took the peaks before as harmonics
        int32_t expectedLead;  // frames it starts earlier
    };
    constexpr int32_t kLead = 4;
    const Case cases[] = {
        {"a swell", true, true, false, false, kNone, kLead},
        {"a struck note", false, true, false, false, kNone, 0},
        {"a rise of one window", true, true, false, true, kNone, 0},
        {"flat loud peaks before", true, false, false, false, kNone, 0},
        {"peaks of another note", true, true, false, false, kHeardNote, 0},
        {"peaks of a sub-octave with no fundamental", true, true, false, false, kUnheardNote, kLead},
        {"peaks of the note itself", true, true, false, false, kItself, kLead},
        {"the piano preset", true, true, true, false, kNone, 0},
    };
    const int32_t window = analysisWindowFrames(kLineKindPitched, 200.0f, context->mode);
    const int32_t rise = framesFor(0.25);
    ASSERT_GT(rise, 2 * window);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        load(context, 0, 0, 0);
        context->mode.polyphony = 8;
        context->mode.mode253 = c.piano;
        const int32_t f = context->firstFrame;
        const int32_t found = f + 10;
        const int32_t length = rise + 4;
        ASSERT_LT(found + length, context->endFrame);
        const int32_t top = c.shortRise ? window : rise;
        for (int32_t j = 0; j < length; ++j) {
            const float share = static_cast<float>(std::min(j, top)) / static_cast<float>(top);
            const float level = c.swell ? 800.0f + 3200.0f * share : 4000.0f - 3200.0f * share;
            addGroup(context, found + j, group(200.0f, level, 4));
        }
        // The spectral peaks at the harmonics, from kLead frames before the
        // start up to it; taken ones as the fifth harmonics of groups at 40
        // .. 160 Hz, with peaks at those fundamentals when they are heard.
        constexpr int32_t kTakenAs = 5;
        for (int32_t j = -kLead; j <= 0; ++j) {
            const int32_t row = found + j - f;
            const float level = c.risingBefore ? 400.0f + 100.0f * static_cast<float>(j + kLead) : 3000.0f;
            const auto addPeak = [&](float hz, float peakLevel) -> SpectralPeak& {
                SpectralPeak& p = context->framePeaks[static_cast<ptrdiff_t>(row) * kMaxSpectralPeaksPerFrame +
                                                      context->framePeakCounts[row]++];
                p = SpectralPeak{};
                p.frequency = hz;
                p.level = peakLevel;
                return p;
            };
            for (int32_t k = 1; k <= 4; ++k) {
                const float hz = 200.0f * static_cast<float>(k);
                SpectralPeak& p = addPeak(hz, level / static_cast<float>(k));
                if (j < 0 && c.taken != kNone) {
                    p.useCount[(c.taken == kItself ? k : kTakenAs) - 1] = 1;
                }
                if (c.taken == kHeardNote) {
                    addPeak(hz / kTakenAs, level / static_cast<float>(k));
                }
            }
        }
        trackGroupCandidatesFrom(context, false, nullptr);
        const auto ids = groupIds(context);
        ASSERT_EQ(ids.size(), 1u);
        for (const HarmonicLine* l : linesOf(context, ids[0])) {
            EXPECT_EQ(l->startFrame, found - c.expectedLead) << "harmonic " << int(l->harmonicNumber);
        }
        const HarmonicLine* first = harmonic(context, ids[0], 1);
        ASSERT_NE(first, nullptr);
        EXPECT_NEAR(first->frames[0].f0, 200.0f, 0.01f);
        dropPredecessorNodes(nullptr);
    }
}
