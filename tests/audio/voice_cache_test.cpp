// Voice collection and the voice cache: which notes sound in a pass, how
// their voices are built once and kept, listed loudest first, and dropped.
#include <algorithm>
#include <random>
#include <vector>

#include "audio_fixture.h"

namespace {

// Exercises voice collection through one path: a test adds notes with tone, asks collect for the
// voices sounding in a short time range, and checks the returned list, the voices held on the
// note's body and the cache's count. Voices outlive the call that built them, so the order of
// passes matters: an early pass fills the cache, and later ones show whether a voice was reused,
// rebuilt, shed or expired. Tests that compare cases reset the audio state and the note list
// between them. The edit tests stamp a cached voice to tell a kept one from a new one.
class VoiceCache : public AudioTest {
protected:
    // Collects the voices of [from, to) seconds of the test document.
    std::vector<VoiceEntry> collect(float from, float to, int32_t budgetMs = 1000,
                                    const NoteGroupNode* playNode = nullptr) {
        // The note order is handed over as a new array, which this helper must release once the
        // pass is done. The list is sized for the largest pass before the call and cut to the
        // reported count afterwards, so callers see filled entries and no blank tail.
        int32_t count = 0;
        int32_t* order = noteOrderByStart(track, false, true, &count);
        std::vector<VoiceEntry> list(kMaxVoiceEntries);
        int32_t n = 0;
        collectVoices(track, order, count, static_cast<int32_t>(from * kTestRate),
                      static_cast<int32_t>(to * kTestRate), playNode, list.data(), &n, budgetMs);
        delete[] order;
        list.resize(static_cast<size_t>(n));
        return list;
    }
    // Equal neighbours pass, because just a rise in peak counts as disorder. An empty or one-entry
    // list is in order as well.
    static bool descending(const std::vector<VoiceEntry>& list) {
        for (size_t i = 1; i < list.size(); ++i) {
            if (list[i - 1].peak < list[i].peak) {
                return false;
            }
        }
        return true;
    }
};

TEST_F(VoiceCache, ADelayVoiceStillSoundsAfterItsNoteEnded) {
    // Four quarter-beat units make a beat and four beats the 2 s bar, so 16 units delay by 2 s.
    // The note sounds from 0 to 1 s and its delayed voice from 2 to 3 s.
    const uint32_t n = tone(0.0f, 1.0f, 440.0f, 2);
    // 16 quarter-beat units of a 2 s bar in 4/4: 2 s.
    addOwn(n, kEffectTypeDelay, 16.0f, 0.5f);
    // While the note plays its voices are built and cached.
    const std::vector<VoiceEntry> during = collect(0.5f, 0.52f);
    ASSERT_FALSE(during.empty());
    ASSERT_GE(note(track, n).body->voiceCount, 2);
    EXPECT_NEAR(maxVoiceDelay(note(track, n).body), 2.0f, 1e-4f);
    // 1.5 s after the note's end only the delayed voice sounds.
    const std::vector<VoiceEntry> after = collect(2.5f, 2.52f);
    ASSERT_FALSE(after.empty());
    // The render factor of a delayed voice carries its delay in seconds, which tells it apart from
    // the direct voice that stopped at 1 s.
    for (const VoiceEntry& e : after) {
        EXPECT_NEAR(e.voice->renderFactor, 2.0f, 1e-4f);
    }
    // At 3.5 s the delayed voice has ended too, half a second earlier, so the pass must come back
    // empty.
    EXPECT_TRUE(collect(3.5f, 3.52f).empty());
}

TEST_F(VoiceCache, NotesThatEndedLongAgoAreShedFromCrowdedPasses) {
    // Notes of 0.2 s whose Delay voices sound 2 s later. A pass over the
    // delayed voices lists them all while the notes span at most 768 places;
    // beyond that the notes that ended long before the pass are shed.
    struct Case {
        const char* name;
        int32_t notes;
        bool shed;
    };
    for (const Case& c : {Case{"700 notes", 700, false}, Case{"4000 notes", 4000, true}}) {
        SCOPED_TRACE(c.name);
        resetAudioState();
        setPlaybackFormat(kTestRate, 2, 16);
        gTracks[track].noteLists[0].count = 0;
        for (int32_t i = 0; i < c.notes; ++i) {
            // The ends are 0.1 ms apart, so 4000 notes end between 3.2 s and about 3.6 s. With one
            // harmonic per note, a pass over the delayed voices lists one entry per note when
            // nothing is shed.
            const uint32_t n = tone(3.0f, 3.2f + i * 0.0001f, 440.0f, 1);
            addOwn(n, kEffectTypeDelay, 16.0f, 0.5f);
        }
        // The large budget lets this pass build the voices of thousands of notes without stopping
        // early. Otherwise a short list in the next pass could come from missing voices and not
        // from shedding.
        ASSERT_FALSE(collect(3.05f, 3.07f, 100000).empty());   // builds the voices
        const std::vector<VoiceEntry> list = collect(5.0f, 5.02f, 100000);
        const float lookBack = std::max(longestBarTwice(track), reverbTailLimit());
        const int32_t span = c.notes - 1;
        // Recomputes how long after its end a note may still be listed. For 4000 notes the span is
        // 3999, so the look-back is scaled by 768 / 3231, about 0.24, and held between 1 and 2 s.
        // For 700 notes the span is 699 and the huge value switches the limit off.
        const float keep = span > 768 ? std::max(1.0f, std::min(2.0f, lookBack * 768 / (span - 768))) : 1e9f;
        for (const VoiceEntry& e : list) {
            // The extra 0.01 s is slack for notes that end right at the limit.
            EXPECT_GE(e.note->effectiveEnd, 5.0f - 0.01f - keep);
        }
        if (c.shed) {
            EXPECT_LT(static_cast<int32_t>(list.size()), c.notes);
        } else {
            EXPECT_EQ(static_cast<int32_t>(list.size()), c.notes);
        }
    }
}

TEST_F(VoiceCache, ListedVoicesComeLoudestFirstBySwapsAndByQuicksort) {
    struct Case {
        const char* name;
        int32_t notes;   // 10 harmonics each
    };
    for (const Case& c : {Case{"200 by adjacent swaps", 20}, Case{"300 by quicksort", 30}}) {
        SCOPED_TRACE(c.name);
        resetAudioState();
        setPlaybackFormat(kTestRate, 2, 16);
        gTracks[track].noteLists[0].count = 0;
        for (int32_t i = 0; i < c.notes; ++i) {
            const uint32_t n = tone(0.0f, 1.0f, 55.0f + i, 10, 1, static_cast<uint16_t>(500 + 37 * ((i * 7) % 13)));
            NoteBody& body = *note(track, n).body;
            for (int32_t h = 0; h < 10; ++h) {
                // Overwrites the level given to tone. Peaks rise with the harmonic number, from
                // 300 to 1479 in the first note, so voices taken in harmonic order arrive quietest
                // first and the list has to be reordered to pass.
                std::fill_n(body.harmonics[h]->amplitudes, body.frameCount(),
                            static_cast<uint16_t>(300 + (h * 131 + i * 17) % 4000));
            }
        }
        const std::vector<VoiceEntry> list = collect(0.4f, 0.42f);
        EXPECT_EQ(static_cast<int32_t>(list.size()), c.notes * 10);
        EXPECT_TRUE(descending(list));
    }
    // Sorts a list directly, without notes. Its 5000 entries share 1000 possible peaks, so many
    // are equal, and the fixed seed gives the same input on every run.
    std::vector<VoiceEntry> random(5000);
    std::mt19937 generator(7);
    for (VoiceEntry& e : random) {
        e.peak = static_cast<float>(generator() % 1000);
    }
    sortVoicesByLoudness(random.data(), static_cast<int32_t>(random.size()));
    EXPECT_TRUE(descending(random));
}

TEST_F(VoiceCache, VoicesAreBuiltOnceAndEveryOneIsFreedAtStop) {
    const uint32_t a = tone(0.0f, 2.0f);
    const uint32_t b = tone(0.5f, 2.0f, 330.0f);
    addOwn(b, kEffectTypeDelay, 0.3f, 0.5f);
    collect(1.0f, 1.02f);
    // Kept for its address alone. It is compared after the second pass and must not be read once
    // the cache is cleared.
    const NoteBody* first = static_cast<const NoteBody*>(note(track, a).body->voices[0]);
    collect(1.02f, 1.04f);
    EXPECT_EQ(note(track, a).body->voices[0], first);   // reused, not rebuilt
    // One voice for the first note, and a direct and a delayed one for the second, make at least
    // three.
    EXPECT_GE(cachedVoiceCount(), 3);
    clearVoiceCache();
    EXPECT_EQ(cachedVoiceCount(), 0);
    // Clearing the cache must also reset the pointers on the bodies, or a later pass would reach
    // freed voices.
    EXPECT_EQ(note(track, a).body->voices, nullptr);
    EXPECT_EQ(note(track, b).body->voices, nullptr);
}

TEST_F(VoiceCache, AnEditedBodyLosesItsVoicesAndExpiredOnesLeaveTheCache) {
    const uint32_t a = tone(0.0f, 1.0f);
    collect(0.5f, 0.52f);
    ASSERT_NE(note(track, a).body->voices, nullptr);
    // Freeing through the body has to take the voice out of the cache as well, so that neither
    // side keeps a pointer to it.
    freeNoteVoices(note(track, a).body, 0.0f, 0.0f);
    EXPECT_EQ(note(track, a).body->voices, nullptr);
    EXPECT_EQ(cachedVoiceCount(), 0);
    collect(0.5f, 0.52f);
    EXPECT_EQ(cachedVoiceCount(), 1);
    // The note ends at 1.0 s. Its voice stays while the time given is 0.9 s and goes when it
    // reaches 1.0 s, so the end itself already counts as expired.
    expireCachedVoices(0.9f, -1.0f);
    EXPECT_EQ(cachedVoiceCount(), 1);
    expireCachedVoices(1.0f, -1.0f);
    EXPECT_EQ(cachedVoiceCount(), 0);
    EXPECT_EQ(note(track, a).body->voices, nullptr);
}

TEST_F(VoiceCache, AnEditedMarkRebuildsTheVoicesOnceAndAnEditDuringAPassKeepsIt) {
    const uint32_t a = tone(0.0f, 1.0f);
    NoteBody* body = note(track, a).body;
    // A voice rebuilt from the body no longer carries this stamp.
    const auto stampVoice = [&] { static_cast<NoteBody*>(body->voices[0])->bodyId = -7; };
    const auto voiceRebuilt = [&] { return static_cast<NoteBody*>(body->voices[0])->bodyId != -7; };
    collect(0.5f, 0.52f);
    ASSERT_NE(body->voices, nullptr);
    stampVoice();
    markBodyEdited(body);
    collect(0.52f, 0.54f);
    EXPECT_TRUE(voiceRebuilt());
    EXPECT_FALSE(bodyEdited(*body)) << "the pass took the mark";
    stampVoice();
    collect(0.54f, 0.56f);
    EXPECT_FALSE(voiceRebuilt()) << "an unmarked body keeps its voices";

    // An edit that lands while a pass builds the voices keeps its mark, so
    // the next pass builds them again from the edited body.
    const AudioServiceHooks saved = gAudioServiceHooks;
    // Plays the part of an edit that arrives in mid-pass: it marks the body of the note being
    // handled. The mark has to outlast the pass, so a pass may not clear marks when it finishes.
    gAudioServiceHooks.applyLayerEffectChoice = [](const NoteRecord* n, int32_t, float) {
        markBodyEdited(n->body);
        return false;
    };
    collect(0.56f, 0.58f);
    // Put back at once, so that the next pass can take the mark without a new one being set.
    gAudioServiceHooks = saved;
    EXPECT_TRUE(bodyEdited(*body)) << "the edit's mark was lost";
    collect(0.58f, 0.6f);
    EXPECT_TRUE(voiceRebuilt());
    EXPECT_FALSE(bodyEdited(*body));
}

TEST_F(VoiceCache, APassOutOfBudgetLeavesTheMarksOfTheNotesItDidNotReach) {
    const uint32_t a = tone(0.0f, 1.0f, 440.0f);
    const uint32_t b = tone(0.0f, 1.0f, 660.0f);
    NoteBody* bodies[] = {note(track, a).body, note(track, b).body};
    collect(0.5f, 0.52f);
    for (NoteBody* body : bodies) {
        ASSERT_NE(body->voices, nullptr);
        static_cast<NoteBody*>(body->voices[0])->bodyId = -7;
        markBodyEdited(body);
    }
    const auto rebuilt = [](const NoteBody* body) { return static_cast<NoteBody*>(body->voices[0])->bodyId != -7; };
    // No build budget: the pass builds one note's voices and stops.
    collect(0.52f, 0.54f, 0);
    // Which of the two notes comes first is left open; the test asks just that one was rebuilt.
    const int reached = (rebuilt(bodies[0]) ? 1 : 0) + (rebuilt(bodies[1]) ? 1 : 0);
    ASSERT_EQ(reached, 1);
    for (NoteBody* body : bodies) {
        // Mark and rebuild must be opposites for each body. A mark cleared without a rebuild would
        // leave the old sound playing after an edit.
        EXPECT_NE(bodyEdited(*body), rebuilt(body)) << "only the note the pass rebuilt gave up its mark";
    }
    collect(0.54f, 0.56f);
    for (NoteBody* body : bodies) {
        EXPECT_TRUE(rebuilt(body));
        EXPECT_FALSE(bodyEdited(*body));
    }
}

TEST_F(VoiceCache, SilentLayersAndQuietHarmonicsAreNotListed) {
    const uint32_t a = tone(0.0f, 1.0f, 440.0f, 3);
    // Zero amplitudes in the third harmonic leave two of the three voices to list.
    std::fill_n(note(track, a).body->harmonics[2]->amplitudes, note(track, a).body->frameCount(), uint16_t{0});
    EXPECT_EQ(collect(0.5f, 0.52f).size(), 2u);
    // Dropping the voices makes the next pass start afresh with the layer switched off.
    clearVoiceCache();
    findLayerEntry(0, track)->flags |= kLayerFlagOff;
    EXPECT_TRUE(collect(0.5f, 0.52f).empty());
}

TEST_F(VoiceCache, EditingUnpitchedSoundPlaysOnlyTheChosenBand) {
    const uint32_t n = tone(0.0f, 1.0f, 440.0f, 3);   // 440, 880 and 1,320 Hz
    NoteGroupNode* node = newNoteGroup(static_cast<int16_t>(track), 4, false);
    ASSERT_NE(node, nullptr);
    node->noteIndices[node->noteCount++] = n;
    node->lowFrequency = 800.0f;
    node->highFrequency = 1000.0f;
    // The band limits have no effect in the ordinary tool mode, so the three harmonics are listed
    // although just 880 Hz lies between 800 and 1000 Hz.
    EXPECT_EQ(collect(0.5f, 0.52f, 1000, node).size(), 3u);
    clearVoiceCache();
    gToolMode = 64;
    const std::vector<VoiceEntry> band = collect(0.5f, 0.52f, 1000, node);
    // Set back before the assertions, because a failed ASSERT leaves the test at once and would
    // carry mode 64 into later tests.
    gToolMode = 4;
    ASSERT_EQ(band.size(), 1u);
    // Multiples count from zero, so 1 is the second harmonic, 880 Hz.
    EXPECT_EQ(band[0].multiple, 1);
    freeNoteGroup(node);
}

}  // namespace
