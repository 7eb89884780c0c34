// Note edits rendered: a note with a Level effect pasted into another Zel
// sounds at its pitch and level, and a tone split and joined again renders
// as the unsplit tone, without a click at the seam.
#include <atomic>
#include <cmath>
#include <thread>
#include <complex>
#include <vector>

#include "audio_fixture.h"
#include "document/track_locks.h"
#include "editing/note_clipboard.h"
#include "editing/note_deletion.h"
#include "editing/note_joins.h"
#include "editing/note_pitch.h"
#include "editing/selection_ranges.h"

namespace {

// Edits notes through the editing functions, renders the track offline and measures the sound
// instead of the note data. Edits act on the current selection, so a test first selects notes,
// then copies, transposes, splits or joins them, and compares pitch, level or spectrum over a span
// inside the note. The last test instead renders on a second thread while the notes change.
class NoteEditRender : public AudioTest {
protected:
    void selectOnly(std::initializer_list<uint32_t> notes) {
        // Held for the whole change, so that another thread does not see a half-built selection.
        // The range is updated last, as it has to follow from the finished selection.
        TrackDataLock lock;
        clearSelection(true, false, false);
        for (uint32_t n : notes) {
            ASSERT_TRUE(selectNote(n, nullptr, nullptr, false, false, true, false, true));
        }
        updateSelectionRange();
    }
    // Energy of v over [from, to) above hz, against all of it (Hann window).
    static double shareAbove(const std::vector<float>& v, size_t from, size_t to, double hz) {
        const std::vector<std::complex<double>> x = measure::hannSpectrum(v, from, to, to - from);
        const size_t size = x.size();
        double all = 0.0;
        double above = 0.0;
        // Leaves out bin 0, the constant part, and the upper half, which mirrors the lower one for
        // a real signal. Bin k lies at k * kTestRate / size Hz.
        for (size_t k = 1; k < size / 2; ++k) {
            const double e = std::norm(x[k]);
            all += e;
            above += static_cast<double>(k) * kTestRate / size > hz ? e : 0.0;
        }
        // The floor turns the 0 / 0 of a silent span into 0.
        return above / std::max(all, 1e-30);
    }
};

TEST_F(NoteEditRender, ANoteWithALevelEffectPastedIntoAnotherZelKeepsPitchAndLevel) {
    TestCatalogue catalogue;
    const uint32_t n = tone(0.5f, 1.5f, 440.0f, 1, 1, 8000);
    addOwn(n, kEffectTypeLevel, -6.0f);
    const Rendered source = renderOffline(0, 2 * kTestRate);
    // Measures 0.75 to 1.25 s, the middle of a note from 0.5 to 1.5 s, away from its start and
    // end. The paste goes to 0.5 s again, so the same span fits both renders.
    const size_t from = kTestRate * 3 / 4;
    const size_t to = kTestRate * 5 / 4;
    const double sourceLevel = rms(source.left, from, to);
    ASSERT_GT(sourceLevel, 100.0);

    selectOnly({n});
    float start = 0.0f;
    float end = 0.0f;
    const int32_t kind = selectedTimeRange(&start, &end, false, nullptr);
    ASSERT_TRUE(copyToNoteClipboard(kind, start, end - start));

    const int32_t other = newZel();
    const int32_t slot = gZelList[other].slot;
    // Pasting goes to the current track, so the globals must point to the new Zel first. It also
    // gets the source's frame period and ten bars of 2 s, ending at 2, 4 and so on up to 20 s.
    gCurrentZelRow = other;
    gCurrentTrack = slot;
    gTracks[slot].framePeriod = gTracks[track].framePeriod;
    for (int32_t i = 0; i < 10; ++i) {
        gTracks[slot].barEnds[i] = 2.0f * static_cast<float>(i + 1);
    }
    gTracks[slot].barCount = 10;
    ASSERT_TRUE(pasteNotes(0.5f, 0.0f, false, 0.0f, 0.0f, true));
    ASSERT_EQ(gTracks[slot].noteLists[0].count, 1u);
    const Rendered pasted = renderOffline(0, 2 * kTestRate, slot);
    // 1200 cents make an octave, so 1 cent at 440 Hz is about 0.25 Hz. The level limit of 0.1 dB
    // allows a ratio of about 1.012; the source level already includes the effect.
    const double cents = 1200.0 * std::log2(peakFrequency(pasted.left, from, to, kTestRate) / 440.0);
    EXPECT_LT(std::fabs(cents), 1.0);
    EXPECT_LT(std::fabs(20.0 * std::log10(rms(pasted.left, from, to) / sourceLevel)), 0.1);
}

TEST_F(NoteEditRender, TransposedUpANoteSoundsASemitoneOrAnOctaveHigher) {
    struct Case {
        float semitones;
        double hz;
    };
    // A semitone is a factor of 2^(1/12): 440 * 1.059463 = 466.1638. Twelve of them double or
    // halve the frequency.
    for (const Case& c : {Case{1.0f, 466.1638}, Case{12.0f, 880.0}, Case{-12.0f, 220.0}}) {
        const uint32_t n = tone(0.5f, 1.5f, 440.0f, 1, 1, 8000);
        selectOnly({n});
        ASSERT_TRUE(transposeSelectedNotes(c.semitones, true));
        const Rendered sound = renderOffline(0, 2 * kTestRate);
        const size_t from = kTestRate * 3 / 4;
        const size_t to = kTestRate * 5 / 4;
        const double cents = 1200.0 * std::log2(peakFrequency(sound.left, from, to, kTestRate) / c.hz);
        EXPECT_LT(std::fabs(cents), 1.0) << c.semitones;
        // Starts the next case with a fresh document, so that its tone is the only one rendered.
        // The test framework's own TearDown matches the last SetUp.
        TearDown();
        SetUp();
    }
}

TEST_F(NoteEditRender, AToneSplitAndJoinedAgainRendersAsTheUnsplitTone) {
    const uint32_t n = tone(0.5f, 1.5f, 440.0f, 4, 1, 6000);
    const Rendered whole = renderOffline(0, 2 * kTestRate);
    selectOnly({n});
    ASSERT_TRUE(splitSelectedNotesAt(1.0f, 1.0f));
    ASSERT_EQ(gTracks[track].noteLists[0].count, 2u);
    // The split leaves two notes, at indices 0 and 1, and the join needs both selected.
    selectOnly({0, 1});
    ASSERT_GE(joinSelectedNotes(false), 0);
    ASSERT_EQ(gTracks[track].noteLists[0].count, 1u);
    const Rendered joined = renderOffline(0, 2 * kTestRate);
    // Short windows across 0.9 to 1.1 s, around the seam at 1.0 s: a brief dip or jump would
    // vanish in the average of a longer one.
    const size_t window = kTestRate / 200;   // 5 ms
    for (size_t at = kTestRate * 9 / 10; at + window <= kTestRate * 11 / 10; at += window) {
        const double reference = rms(whole.left, at, at + window);
        ASSERT_GT(reference, 100.0);
        EXPECT_LT(std::fabs(20.0 * std::log10(rms(joined.left, at, at + window) / reference)), 0.5) << at;
    }
    // A click spreads its energy over the whole spectrum, so it shows above 4 kHz. The share is
    // one of energy, hence 10 * log10: -50 dB is a hundred-thousandth.
    const double share = shareAbove(joined.left, kTestRate * 9 / 10, kTestRate * 11 / 10, 4000.0);
    EXPECT_LT(10.0 * std::log10(std::max(share, 1e-30)), -50.0);
}

TEST_F(NoteEditRender, PlaybackRendersWhilePastesAndDeletesChangeTheNotes) {
    (void)tone(0.2f, 0.6f, 440.0f, 4, 1, 4000);
    (void)tone(0.7f, 1.1f, 330.0f, 4, 1, 4000);
    selectOnly({0, 1});
    float start = 0.0f;
    float end = 0.0f;
    const int32_t kind = selectedTimeRange(&start, &end, false, nullptr);
    ASSERT_TRUE(copyToNoteClipboard(kind, start, end - start));
    std::atomic<bool> done{false};
    std::atomic<int32_t> renders{0};
    // Uses done, renders and the fixture by reference, so it has to be joined before they go.
    std::thread player([&] {
        Rendered out(kTestRate / 2);
        while (!done.load()) {
            // The playback thread's real-time block, which takes the render lock.
            (void)renderBlock(out.channels, 0, kTestRate / 20, 2, nullptr, true, true, track, nullptr,
                              true, 0, clockMilliseconds());
            renders.fetch_add(1);
        }
    });
    for (int32_t i = 0; i < 20; ++i) {
        // Pastes before the lock of this round is taken; the delete runs under it. The lock ends
        // with each round, which lets the player in between edits.
        ASSERT_TRUE(pasteNotes(0.1f + 0.01f * static_cast<float>(i), 0.0f, false, 0.0f, 0.0f, false));
        TrackDataLock lock;
        (void)deleteSelectedNotes(nullptr);
    }
    // The player has rendered at least once while the notes changed or after.
    while (renders.load() == 0) {
        std::this_thread::yield();
    }
    done = true;
    // Joined before the count is read. Two notes left means that twenty rounds removed as many as
    // they added.
    player.join();
    EXPECT_EQ(gTracks[track].noteLists[0].count, 2u);
}

}  // namespace
