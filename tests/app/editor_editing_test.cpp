// Editing with pointer and keyboard, end to end: SDL events pushed into the
// shell's event pump reach the editor, which selects, drags and undoes the
// notes of a current Zel. The clock is the test's, so the drag helper's
// thresholds and the steps' throttle are exact; the window is SDL's offscreen
// one and the UiHost the headless one.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app_test_support.h"
#include "audio/audio.h"
#include "document/bars.h"
#include "document/effect_instances.h"
#include "document/layers.h"
#include "document/note_body.h"
#include "document/note_groups.h"
#include "document/note_sort.h"
#include "document/phase_integration.h"
#include "document/time_base.h"
#include "document/track_locks.h"
#include "document/undo.h"
#include "document/zel_list.h"
#include "document/zel_view_state.h"
#include "editing/effect_application.h"
#include "editing/effect_creation.h"
#include "editing/editing_hooks.h"
#include "editing/effect_types.h"
#include "editing/pointer_drags.h"
#include "render/frame.h"
#include "render/render.h"
#include "view/editor_input.h"

namespace {

// 120 beats per minute in 4/4: a beat of 0.5 s, a bar of 2 s.
constexpr float kBeatSeconds = 0.5f;
constexpr float kBarSeconds = 2.0f;
constexpr int32_t kBarCount = 8;
constexpr float kFramePeriod = 0.01f;
// The view: zoom 4 (128 pixels a second), pitches 24..97 over the note area.
constexpr float kZoom = 4.0f;
constexpr float kPixelsPerSecond = kZoom * 32.0f;

struct PlacedNote {
    float start;
    float end;
    float hz;
};
// Two notes apart in time and pitch, and a quiet third far to the right.
constexpr PlacedNote kNotes[] = {{1.0f, 1.5f, 220.0f}, {2.0f, 2.5f, 330.0f}, {5.0f, 5.5f, 440.0f}};

// The test clock; the display thread reads it while the test advances it.
std::atomic<int64_t> gNow{100000};

class EditorEditing : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        setSteadyClockSource([] { return gNow.load(); });
        mSdl = std::make_unique<SdlSession>();
        createMainWindow();
        ASSERT_NE(mainSdlWindow(), nullptr);
        gDisplayScaleX = 1.0f;
        gDisplayScaleY = 1.0f;
        gFrameWindowState = 1;
        int width = 0;
        int height = 0;
        SDL_GetWindowSize(mainSdlWindow(), &width, &height);
        ASSERT_TRUE(layoutWindowFrameForSize(width, height));
        resetEditorInput();
        resetEditorInputHooks();
        installEditorWiring();
        gViewSettings.outputDragMode = 1;
        gViewSettings.snapToBeatMarkers = true;
        gViewSettings.snapToSemitoneGuides = true;
        gToolMode = 4;
        makeDocument();
    }

    void TearDown() override {
        endClickPlay();
        resetEditorInput();
        resetEditorInputHooks();
        resetPointerDragHooks();
        setUndoFreeSpaceSource(nullptr);
        mSdl.reset();
        ShellTest::TearDown();
    }

    // A click on a note plays its range: ends that play, its repeat flag and
    // its start.
    static void endClickPlay() {
        resetPlayback();
        gPlaybackLooping = false;
        gPlayStartBase = 0.0f;
    }

    void makeDocument() {
        setUndoFreeSpaceSource([](uint64_t* bytes) {
            *bytes = uint64_t{1} << 40;
            return true;
        });
        const int32_t row = createZel(nullptr, false, true, false);
        ASSERT_GE(row, 0);
        mTrack = gZelList[row].slot;
        gCurrentZelRow = row;
        gCurrentTrack = mTrack;
        TrackDataLock lock;
        TrackRecord& track = gTracks[mTrack];
        track.framePeriod = kFramePeriod;
        track.frameCount = static_cast<int32_t>(kBarSeconds * kBarCount / kFramePeriod);
        track.firstBarStart = 0.0f;
        track.barCount = kBarCount;
        for (int32_t i = 0; i < kBarCount; ++i) {
            track.barEnds[i] = kBarSeconds * static_cast<float>(i + 1);
        }
        track.timeSigNumerator = 4;
        track.timeSigDenominator = 4;
        wideCopy(gLayerTypes[0].name, kNameLength, u"Other");
        ASSERT_TRUE(addLayerOfType(0, false, mTrack, -1, false));
        ASSERT_TRUE(reserveNotes(static_cast<uint32_t>(mTrack), 0, 3));
        for (const PlacedNote& placed : kNotes) {
            NoteList& list = track.noteLists[0];
            NoteRecord& note = list.notes[list.count];
            note.reset(1);
            note.start = note.baseStart = note.effectiveStart = note.sortedStart = placed.start;
            note.end = note.baseEnd = note.effectiveEnd = note.sortedEnd = placed.end;
            note.frequency = placed.hz;
            note.level = 1000;
            ASSERT_TRUE(note.createBody(0, nullptr, mTrack, nullptr, kFramePeriod));
            NoteBody* body = note.body;
            for (int32_t i = 0; i < body->frameCount(); ++i) {
                // A little vibrato, so that "every frame alike" means something.
                const float hz = placed.hz * (1.0f + 0.01f * std::sin(static_cast<float>(i)));
                body->pitchTrack[i] = hz;
                for (int32_t h = 0; h < body->harmonicCount; ++h) {
                    body->harmonics[h]->frequencies[i] = hz * static_cast<float>(h + 1);
                    body->harmonics[h]->amplitudes[i] = h < 4 ? static_cast<uint16_t>(4000 / (h + 1)) : 0;
                }
            }
            note.updatePitchFields(0, mTrack);
            ++list.count;
        }
        gTimeZoom = kZoom;
        gScrollX = 0.0f;
        gScrollXMax = 4000;
        gViewLowPitch = 24.0f;
        gViewHighPitch = 97.0f;
        gViewLowFreq = frequencyOfPitch(24.0f);
        gViewHighFreq = frequencyOfPitch(97.0f);
        gDisplayFlags = kDisplayLogAxis;
        clearSelection(true, false, false);
    }

    NoteRecord& note(int32_t i) { return gTracks[mTrack].noteLists[0].notes[i]; }
    // The body's effects freed; their list stays for the next ones.
    static void dropEffects(NoteBody& body) {
        for (uint16_t e = 0; e < body.effectCount; ++e) {
            freeEffectInstance(&body.effects[e]);
        }
        body.effectCount = 0;
    }
    // Note i as noise: bands of step Hz from lowHz, one value for all frames,
    // the band h at amplitude 1000 x (h + 1).
    void makeNoise(int32_t i, float lowHz, float step) {
        TrackDataLock lock;
        NoteBody& body = *note(i).body;
        ASSERT_TRUE(body.resize(-1, 255, nullptr, 0.0f, 1));
        body.flags |= kBodyFlagSingleValue | kBodyFlagUnpitchedMark;
        body.pitchTrack[0] = lowHz;
        for (int32_t h = 0; h < body.harmonicCount; ++h) {
            body.harmonics[h]->frequencies[0] = lowHz + step * static_cast<float>(h);
            for (int32_t k = 0; k < body.frameCount(); ++k) {
                body.harmonics[h]->amplitudes[k] = static_cast<uint16_t>(1000 * (h + 1));
            }
        }
    }
    // A copy of note 0 over it from start on, its amplitudes scaled, on a layer
    // of the given type (added to the track when missing).
    int32_t overlapNoteZero(float start, float amplitudeScale, uint16_t layerType) {
        TrackDataLock lock;
        if (layerSlotById(layerType, mTrack) == nullptr) {
            wideCopy(gLayerTypes[layerType].name, kNameLength, u"Second");
            EXPECT_TRUE(addLayerOfType(layerType, false, mTrack, -1, false));
        }
        EXPECT_TRUE(reserveNotes(static_cast<uint32_t>(mTrack), 0, 1));
        NoteList& list = gTracks[mTrack].noteLists[0];
        NoteRecord& copy = list.notes[list.count];
        copy = note(0);
        copy.body = nullptr;
        copy.start = copy.baseStart = copy.effectiveStart = copy.sortedStart = start;
        EXPECT_TRUE(duplicateNoteBody(note(0).body, &copy.body, false, true, false, 0, nullptr, false, -1.0f, -1.0f,
                                      false));
        copy.body->layerTypeSlots[0].type = layerType;
        for (int32_t h = 0; h < copy.body->harmonicCount; ++h) {
            for (int32_t i = 0; i < copy.body->frameCount(); ++i) {
                uint16_t& amplitude = copy.body->harmonics[h]->amplitudes[i];
                amplitude = static_cast<uint16_t>(static_cast<float>(amplitude) * amplitudeScale);
            }
        }
        ++list.count;
        sortTrackNotes(mTrack, 0, false);
        return noteIndexAt(start);
    }
    int32_t noteIndexAt(float start) {
        for (uint32_t i = 0; i < gTracks[mTrack].noteLists[0].count; ++i) {
            if (std::fabs(note(static_cast<int32_t>(i)).start - start) < 1e-4f) {
                return static_cast<int32_t>(i);
            }
        }
        return -1;
    }
    std::vector<float> frequencies(int32_t i) {
        const NoteBody* body = note(i).body;
        return std::vector<float>(body->pitchTrack, body->pitchTrack + body->frameCount());
    }
    std::vector<uint32_t> selected() {
        const NoteGroupNode* s = gCurrentSelection;
        return std::vector<uint32_t>(s->noteIndices, s->noteIndices + s->noteCount);
    }

    // Client pixels of a time and a frequency.
    static int32_t xOf(float seconds) {
        return static_cast<int32_t>(std::lround(timeToX(seconds)));
    }
    static int32_t yOf(float hz) {
        PitchAxis axis{};
        (void)computePitchAxis(&axis);
        return frequencyToY(hz, axis);
    }

    // One event through the pump (each turn drains the queue).
    void pump(SDL_Event event) {
        SDL_PushEvent(&event);
        ASSERT_TRUE(runMainLoopTurn());
    }
    void move(int32_t x, int32_t y) {
        gNow += 20;   // past the 14 ms throttle of the note steps
        SDL_Event event{};
        event.type = SDL_MOUSEMOTION;
        event.motion.windowID = SDL_GetWindowID(mainSdlWindow());
        event.motion.x = x;
        event.motion.y = y;
        pump(event);
    }
    void button(int32_t x, int32_t y, bool press, uint8_t clicks = 1) {
        SDL_Event event{};
        event.type = press ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        event.button.windowID = SDL_GetWindowID(mainSdlWindow());
        event.button.button = SDL_BUTTON_LEFT;
        event.button.state = press ? SDL_PRESSED : SDL_RELEASED;
        event.button.clicks = clicks;
        event.button.x = x;
        event.button.y = y;
        pump(event);
    }
    void click(int32_t x, int32_t y) {
        move(x, y);
        button(x, y, true);
        button(x, y, false);
    }
    // A drag from one point through the steps to another, released there.
    void drag(int32_t x0, int32_t y0, const std::vector<std::pair<int32_t, int32_t>>& path, bool release = true) {
        move(x0, y0);
        button(x0, y0, true);
        for (const auto& [x, y] : path) {
            move(x, y);
        }
        if (release) {
            button(path.back().first, path.back().second, false);
        }
    }
    void key(SDL_Keycode sym, uint16_t modifiers) {
        SDL_Event event{};
        event.type = SDL_KEYDOWN;
        event.key.windowID = SDL_GetWindowID(mainSdlWindow());
        event.key.state = SDL_PRESSED;
        event.key.keysym.sym = sym;
        event.key.keysym.mod = modifiers;
        pump(event);
        event.type = SDL_KEYUP;
        event.key.state = SDL_RELEASED;
        pump(event);
    }

    std::unique_ptr<SdlSession> mSdl;
    int32_t mTrack = -1;
};

TEST_F(EditorEditing, AClickSelectsExactlyTheNoteUnderIt) {
    click(xOf(2.25f), yOf(330.0f));
    EXPECT_EQ(selected(), std::vector<uint32_t>{1});
    ReadoutLines lines{};
    copyReadoutLines(&lines);
    EXPECT_EQ(std::u16string(lines.title), u"NOTE");
    EXPECT_EQ(std::u16string(lines.noteName), u"E4");
    // Empty space a semitone band above the note selects nothing.
    click(xOf(2.25f), yOf(330.0f) - 40);
    EXPECT_TRUE(selected().empty());
}

TEST_F(EditorEditing, AHorizontalDragMovesByWholeGridStepsAndUndoRedoRestoreIt) {
    const int32_t x = xOf(1.25f);
    const int32_t y = yOf(220.0f);
    const std::vector<float> before = frequencies(0);
    // 70 pixels is 0.547 s: the start snaps to the beat at 1.5 s.
    drag(x, y, {{x + 6, y}, {x + 13, y + 1}, {x + 40, y + 30}, {x + 70, y + 2}});
    const int32_t moved = noteIndexAt(1.5f);
    ASSERT_GE(moved, 0);
    EXPECT_FLOAT_EQ(note(moved).start, 1.0f + kBeatSeconds);
    EXPECT_FLOAT_EQ(note(moved).end, 1.5f + kBeatSeconds);
    EXPECT_EQ(frequencies(moved), before);   // a time-locked drag never changes pitch
    EXPECT_EQ(gInteractionState.load(), 0);

    key(SDLK_z, KMOD_LCTRL);
    const int32_t back = noteIndexAt(1.0f);
    ASSERT_GE(back, 0);
    EXPECT_EQ(note(back).end, 1.5f);
    EXPECT_EQ(frequencies(back), before);

    key(SDLK_y, KMOD_LCTRL);
    EXPECT_GE(noteIndexAt(1.5f), 0);
    // Redo at the newest point beeps and changes nothing.
    headlessUiHost().clear();
    key(SDLK_y, KMOD_LCTRL);
    EXPECT_GE(noteIndexAt(1.5f), 0);
    int32_t beeps = 0;
    for (const auto& call : headlessUiHost().calls()) {
        beeps += call.kind == HeadlessUiHost::Call::Beep ? 1 : 0;
    }
    EXPECT_EQ(beeps, 1);
}

TEST_F(EditorEditing, AVerticalDragMovesEveryFrameByWholeSemitones) {
    const int32_t x = xOf(1.25f);
    const int32_t y = yOf(220.0f);
    const std::vector<float> before = frequencies(0);
    // About 3.3 semitones up: three whole semitones with snapping.
    const int32_t up = yOf(220.0f * std::exp2(3.3f / 12.0f));
    drag(x, y, {{x, y - 5}, {x + 1, y - 14}, {x + 2, up}});
    const std::vector<float> after = frequencies(0);
    ASSERT_EQ(after.size(), before.size());
    const float ratio = std::exp2(3.0f / 12.0f);
    for (size_t i = 0; i < after.size(); ++i) {
        EXPECT_NEAR(after[i], before[i] * ratio, before[i] * 1e-6f) << "frame " << i;
    }
    EXPECT_FLOAT_EQ(note(0).start, 1.0f);   // a pitch-locked drag never moves in time

    key(SDLK_z, KMOD_LCTRL);
    EXPECT_EQ(frequencies(0), before);
    EXPECT_EQ(note(0).start, 1.0f);
    EXPECT_EQ(note(0).end, 1.5f);
}

TEST_F(EditorEditing, EscapeDuringAMoveRestoresTheNotesAndKeepsEarlierHistory) {
    const int32_t x = xOf(1.25f);
    const int32_t y = yOf(220.0f);
    drag(x, y, {{x + 13, y}, {x + 70, y}});   // an earlier edit: 1.0 -> 1.5
    const int32_t moved = noteIndexAt(1.5f);
    ASSERT_GE(moved, 0);
    const int32_t pointsBefore = undoHistoryOf(mTrack)->count;

    const int32_t x2 = xOf(1.75f);
    drag(x2, y, {{x2 + 13, y}, {x2 + 140, y}}, false);   // held, not released
    EXPECT_LT(noteIndexAt(1.5f), 0);
    key(SDLK_ESCAPE, 0);
    button(x2 + 140, y, false);
    EXPECT_GE(noteIndexAt(1.5f), 0);
    EXPECT_EQ(gInteractionState.load(), 0);

    // The earlier move is still the newest edit: Ctrl+Z takes it back.
    key(SDLK_z, KMOD_LCTRL);
    EXPECT_GE(noteIndexAt(1.0f), 0);
    (void)pointsBefore;
}

// While a loop plays with takes armed, moving a note inside the loop marks
// the pass changed, so the pass is kept as a Zelple.
TEST_F(EditorEditing, MovingANoteInsideTheLoopMarksThePassChanged) {
    setCurrentLoopRegion(0.5f, 3.0f, 0);
    gLoopRegionOn = true;
    armLoopTakes(mTrack);
    ASSERT_TRUE(gTakesArmed.load());
    gLoopPassChanged = false;
    const int32_t x = xOf(1.25f);
    const int32_t y = yOf(220.0f);
    drag(x, y, {{x + 13, y}, {x + 70, y}});
    EXPECT_GE(noteIndexAt(1.5f), 0);
    EXPECT_TRUE(gLoopPassChanged.load());
    gTakesArmed = false;
    gLoopPassChanged = false;
    gLoopRegionOn = false;
    setCurrentLoopRegion(-1.0f, -1.0f, 0);
}

// While a loop plays with takes armed, an effect applied to a note and a
// paste mark the pass changed when they touch the loop, so the pass is kept
// as a Zelple; a change outside the loop does not.
TEST_F(EditorEditing, EffectChangesAndPastesInsideTheLoopMarkThePassChanged) {
    gEditingHooks.invalidatePlaybackRange = invalidatePlaybackRange;   // as the audio engine installs it
    setCurrentLoopRegion(0.5f, 3.0f, 0);
    gLoopRegionOn = true;
    struct Case {
        const char* name;
        float noteStart;   // the note clicked
        float noteHz;
        bool paste;        // Ctrl+C, Ctrl+V; else a Level of +6 dB
        bool changed;
    };
    const Case kCases[] = {
        {"a Level on a note in the loop", 2.0f, 330.0f, false, true},
        {"a Level on a note after the loop", 5.0f, 440.0f, false, false},
        {"a paste in the loop", 1.0f, 220.0f, true, true},
        {"a paste after the loop", 5.0f, 440.0f, true, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        click(xOf(c.noteStart + 0.25f), yOf(c.noteHz));
        ASSERT_EQ(selected().size(), 1u);
        endClickPlay();   // the loop's play stands in for it
        armLoopTakes(mTrack);
        ASSERT_TRUE(gTakesArmed.load());
        gLoopPassChanged = false;
        if (c.paste) {
            key(SDLK_c, KMOD_LCTRL);
            key(SDLK_v, KMOD_LCTRL);
        } else {
            ASSERT_TRUE(applyEffectToSelection(EffectKey{kEffectTypeLevel, 0, 0}, 0, 6.0f, false, false, true));
        }
        EXPECT_EQ(gLoopPassChanged.load(), c.changed);
    }
    gTakesArmed = false;
    gLoopPassChanged = false;
    gLoopRegionOn = false;
    setCurrentLoopRegion(-1.0f, -1.0f, 0);
    gEditingHooks.invalidatePlaybackRange = nullptr;
}

TEST_F(EditorEditing, EscapeAfterADragThatSavedNothingUndoesNothing) {
    const int32_t x = xOf(1.25f);
    const int32_t y = yOf(220.0f);
    drag(x, y, {{x + 13, y}, {x + 70, y}});   // 1.0 -> 1.5, one undo point
    // A ruler drag (view only) saves no point; Escape must not undo the move.
    const RenderRect area = noteAreaRect();
    const int32_t rulerY = area.top - 10;
    drag(area.left + 300, rulerY, {{area.left + 300, rulerY + 8}, {area.left + 300, rulerY + 30}}, false);
    key(SDLK_ESCAPE, 0);
    button(area.left + 300, rulerY + 30, false);
    EXPECT_GE(noteIndexAt(1.5f), 0);
    EXPECT_LT(noteIndexAt(1.0f), 0);
}

TEST_F(EditorEditing, SweepsSelectTimeOrTheNotesInTheirBand) {
    // A flat sweep of 200 x 10 pixels over empty space selects the snapped time range only.
    const RenderRect area = noteAreaRect();
    const int32_t y = yOf(1000.0f);
    const int32_t x0 = xOf(3.02f);
    drag(x0, y, {{x0 + 20, y + 3}, {x0 + 100, y + 6}, {x0 + 200, y + 10}});
    const NoteGroupNode* s = gCurrentSelection;
    EXPECT_TRUE(selected().empty());
    EXPECT_FLOAT_EQ(s->startTime, 3.0f);
    EXPECT_NEAR(s->endTime, 3.02f + 200.0f / kPixelsPerSecond, 0.1f);

    // A tall one over the second note's band selects it, and only it.
    const int32_t top = yOf(330.0f) - 20;
    const int32_t bottom = yOf(330.0f) + 20;
    drag(xOf(1.8f), top, {{xOf(1.9f), top + 10}, {xOf(2.7f), bottom}});
    EXPECT_EQ(selected(), std::vector<uint32_t>{1});

    // With Ctrl held from the press the same band toggles it off again.
    headlessUiHost().keysDown = {17};
    drag(xOf(1.8f), top, {{xOf(1.9f), top + 10}, {xOf(2.7f), bottom}});
    headlessUiHost().keysDown = {};
    EXPECT_TRUE(selected().empty());
    (void)area;
}

TEST_F(EditorEditing, CopyAndPasteByKeysAddTheNoteWithoutABox) {
    click(xOf(2.25f), yOf(330.0f));
    headlessUiHost().clear();
    key(SDLK_c, KMOD_LCTRL);
    key(SDLK_v, KMOD_LCTRL);
    EXPECT_TRUE(headlessUiHost().boxes().empty());
    EXPECT_EQ(gTracks[mTrack].noteLists[0].count, 4u);
}


// A note's edge dragged in the move tool stretches the note about its other
// edge: the moved edge lands on a beat line, the body's frames stretch by the
// same ratio and keep their pitch, and Ctrl+Z gives the note back.
TEST_F(EditorEditing, AnEdgeDragStretchesTheNoteOntoTheGrid) {
    const int32_t y = yOf(220.0f);
    struct Case {
        const char* name;
        float pressTime;     // on note 0 (1.0 to 1.5 s)
        float dragTo;
        float start;         // expected
        float end;
    };
    const Case kCases[] = {
        {"end edge one beat right", 1.47f, 1.99f, 1.0f, 2.0f},
        {"start edge one beat left", 1.01f, 0.52f, 0.5f, 1.5f},
        {"start edge past the end holds", 1.01f, 1.495f, 1.0f, 1.5f},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        clearSelection(true, false, false);
        const float hz = note(0).body->frequencyAtFrame(10);
        const int32_t x = xOf(c.pressTime);
        drag(x, y, {{x + (c.dragTo > c.pressTime ? 6 : -6), y}, {xOf(c.dragTo), y}});
        EXPECT_EQ(gInteractionState.load(), 0);
        EXPECT_NEAR(note(0).start, c.start, 0.001f);
        EXPECT_NEAR(note(0).end, c.end, 0.001f);
        const float ratio = (c.end - c.start) / 0.5f;
        // Stretched past 1.5 times, the body is resampled at the drag's end:
        // trunc(ratio + 0.5) times the frames, each that much shorter.
        const int32_t frames = ratio > 1.5f ? static_cast<int32_t>(ratio + 0.5001f) : 1;
        EXPECT_NEAR(note(0).body->framePeriod * static_cast<float>(frames), kFramePeriod * ratio, 1e-5f);
        EXPECT_FLOAT_EQ(note(0).body->frequencyAtFrame(10 * frames), hz);
        if (ratio != 1.0f) {
            key(SDLK_z, KMOD_CTRL);
            EXPECT_NEAR(note(0).start, 1.0f, 1e-5f);
            EXPECT_NEAR(note(0).end, 1.5f, 1e-5f);
            EXPECT_NEAR(note(0).body->framePeriod, kFramePeriod, 1e-6f);
        }
    }
}

// The display thread holds gDisplayMutex for a whole frame and, to draw the
// notes, waits for the document lock at most a second. A pointer move that
// wrote the read-out under gDisplayMutex while holding the document lock
// stalled the frame: it was drawn without the notes. The read-out has its
// own lock.
TEST_F(EditorEditing, APointerMoveDoesNotWaitForAFrameBeingDrawn) {
    // A frame begins while the move holds the document lock (the overlays'
    // hit test runs under it): the painter takes gDisplayMutex, then waits
    // for the document lock as long as a frame does.
    static std::atomic<int32_t> stage{0};
    static std::atomic<bool> notesLocked{false};
    stage = 0;
    notesLocked = false;
    std::thread painter([] {
        while (stage.load() != 1) {
            std::this_thread::yield();
        }
        std::lock_guard<ProgramMutex> lock(*gDisplayMutex);
        stage = 2;
        if (gTrackDataMutex->tryLockFor(1000)) {
            notesLocked = true;
            gTrackDataMutex->unlock();
        }
    });
    gEditorInputHooks.overlayClaimsPointer = [](float, float, int32_t, int32_t) {
        if (stage.load() == 0) {
            stage = 1;
            while (stage.load() != 2) {
                std::this_thread::yield();
            }
        }
        return false;
    };
    const auto start = std::chrono::steady_clock::now();
    move(xOf(2.25f), yOf(330.0f));
    const auto waited = std::chrono::steady_clock::now() - start;
    painter.join();
    ReadoutLines lines{};
    copyReadoutLines(&lines);
    EXPECT_TRUE(notesLocked.load());
    EXPECT_LT(waited, std::chrono::milliseconds(900));
    EXPECT_EQ(std::u16string(lines.title), u"NOTE");
    EXPECT_EQ(std::u16string(lines.noteName), u"E4");
    EXPECT_EQ(gHoverNote, 1);
}

// The level at the pointer weighs each note's layer level and its level
// effects: the track's layers are walked in their order.
TEST_F(EditorEditing, TheLevelUnderThePointerCountsTheLayerAndTheLevelEffect) {
    struct Case {
        const char* name;
        float copyScale;     // the copy's amplitudes against note 0's
        float copyLayerDb;   // level of the copy's layer
        float copyEffectDb;  // a Level effect on the copy; 0 none
        bool copyWins;
    };
    const Case kCases[] = {
        {"twice as loud wins", 2.0f, 0.0f, 0.0f, true},
        {"half as loud on a layer 12 dB up wins", 0.5f, 12.0f, 0.0f, true},
        {"twice as loud on a layer 12 dB down loses", 2.0f, -12.0f, 0.0f, false},
        {"twice as loud with a Level of -12 dB loses", 2.0f, 0.0f, -12.0f, false},
        {"half as loud with a Level of +12 dB wins", 0.5f, 0.0f, 12.0f, true},
    };
    const int32_t copy = overlapNoteZero(1.01f, 1.0f, 1);
    ASSERT_GE(copy, 0);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        {
            TrackDataLock lock;
            NoteBody& body = *note(copy).body;
            for (int32_t h = 0; h < body.harmonicCount; ++h) {
                for (int32_t i = 0; i < body.frameCount(); ++i) {
                    const float plain = h < 4 ? 4000.0f / static_cast<float>(h + 1) : 0.0f;   // note 0's
                    body.harmonics[h]->amplitudes[i] = static_cast<uint16_t>(plain * c.copyScale);
                }
            }
            layerSlotById(1, mTrack)->level = static_cast<int16_t>(c.copyLayerDb * 128.0f);
            dropEffects(body);
            if (c.copyEffectDb != 0.0f) {
                const float values[3] = {c.copyEffectDb, 0.0f, kUnsetParameterValue};
                ASSERT_GE(createEffectInstance(EffectKey{kEffectTypeLevel, 0, 0}, &body.effects, nullptr,
                                               &body.effectCount, &body.effectCapacity, values, -1.0f, -1.0f, -1.0f,
                                               true),
                          0);
            }
        }
        move(xOf(1.25f), yOf(220.0f));
        move(xOf(1.25f) + 1, yOf(220.0f));
        EXPECT_EQ(gHoverNote, c.copyWins ? copy : 0);
    }
}

// In the unpitched tool the read-out's level is the sum of the bands under
// the pointer, and no note is hovered; a script that holds the view keeps the
// hover on its note; over an effect handle or a chord label the note hover is
// cleared and only the title keeps its text.
TEST_F(EditorEditing, TheHoverFollowsTheToolTheScriptsAndTheOverlays) {
    const int32_t x = xOf(1.25f);
    const int32_t y = yOf(220.0f);
    move(x, y);
    ASSERT_EQ(gHoverNote, 0);

    static bool scriptHolds = false;
    gEditorInputHooks.scriptHoldsNoteEdits = [] { return scriptHolds; };
    scriptHolds = true;
    move(xOf(2.25f), yOf(330.0f));
    EXPECT_EQ(gHoverNote, 0);
    scriptHolds = false;
    move(xOf(2.25f), yOf(330.0f));
    EXPECT_EQ(gHoverNote, 1);

    static bool overlay = false;
    gEditorInputHooks.overlayClaimsPointer = [](float, float, int32_t, int32_t) { return overlay; };
    overlay = true;
    move(xOf(2.25f) + 1, yOf(330.0f));
    overlay = false;
    ReadoutLines lines{};
    copyReadoutLines(&lines);
    EXPECT_EQ(gHoverNote, -1);
    EXPECT_EQ(std::u16string(lines.title), u"NOTE");
    EXPECT_EQ(std::u16string(lines.start), u"");
    EXPECT_EQ(std::u16string(lines.noteName), u"");

    makeNoise(1, 300.0f, 100.0f);
    gToolMode = 64;
    move(xOf(2.25f), yOf(510.0f));   // nearest the band at 500 Hz, the third
    copyReadoutLines(&lines);
    EXPECT_EQ(gHoverNote, -1);
    EXPECT_FLOAT_EQ(lines.level, 3000.0f);
    EXPECT_EQ(std::u16string(lines.title), u"PERFORMANCE");
}

// In the unpitched tool a sweep is always a band: it selects the unpitched
// notes it covers, never a pitched one, and gives the selection its
// frequencies; a band reaching below the axis reaches down to 1 Hz.
TEST_F(EditorEditing, TheUnpitchedToolsBandSelectsNoiseAndKeepsItsFrequencies) {
    makeNoise(1, 300.0f, 100.0f);
    gToolMode = 64;
    struct Case {
        const char* name;
        float highHz;         // the press corner's frequency
        bool belowAxis;       // the other corner below the pitch axis, else at 200 Hz
        float expectedLowHz;  // 0: the frequency at 200 Hz
    };
    const Case kCases[] = {
        {"a band from 700 to 200 Hz", 700.0f, false, 0.0f},
        {"a band from 700 Hz to below the axis", 700.0f, true, 1.0f},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        clearSelection(true, false, false);
        const int32_t top = yOf(c.highHz);
        const int32_t bottom = c.belowAxis ? noteAreaRect().bottom + 40 : yOf(200.0f);
        // Over note 0 (pitched, 220 Hz) and note 1 (noise from 300 Hz).
        drag(xOf(0.8f), top, {{xOf(0.9f), top + 10}, {xOf(2.7f), bottom}});
        EXPECT_EQ(selected(), std::vector<uint32_t>{1});
        const NoteGroupNode* s = gCurrentSelection;
        EXPECT_NEAR(s->highFrequency, c.highHz, c.highHz * 0.02f);
        if (c.expectedLowHz > 0.0f) {
            EXPECT_EQ(s->lowFrequency, c.expectedLowHz);
        } else {
            EXPECT_NEAR(s->lowFrequency, 200.0f, 200.0f * 0.02f);
        }
    }
}

// Sweeps over the first note: a band that takes every pitched note of its
// range also takes the unpitched notes there, unless Shift is held; a flat
// sweep selects time only, with Shift the notes in its band; a range
// starting within the first frame starts at 0.
TEST_F(EditorEditing, SweepEdgeCases) {
    const int32_t noise = overlapNoteZero(1.01f, 1.0f, 0);
    ASSERT_GE(noise, 0);
    makeNoise(noise, 3000.0f, 200.0f);   // high above the bands below
    const int32_t pitched = noteIndexAt(1.0f);
    const int32_t y220 = yOf(220.0f);
    struct Case {
        const char* name;
        float fromSeconds;
        int32_t fromY;
        float toSeconds;
        int32_t toY;
        bool shift;
        std::vector<int32_t> expected;
        float expectedStart;   // -1: not checked
    };
    const std::vector<Case> kCases = {
        {"a band over the pitched note takes the noise too", 0.8f, y220 - 20, 1.7f, y220 + 20, false,
         {pitched, noise}, -1.0f},
        {"the same band with Shift takes the pitched note only", 0.8f, y220 - 20, 1.7f, y220 + 20, true, {pitched},
         -1.0f},
        {"a flat sweep through the note selects time only", 0.3f, y220 - 2, 0.3f + 200.0f / kPixelsPerSecond,
         y220 + 8, false, {}, -1.0f},
        {"the flat sweep with Shift takes the note in its band", 0.3f, y220 - 2,
         1.2f, y220 + 8, true, {pitched}, -1.0f},
        {"a range starting within the first frame starts at 0", 0.004f, yOf(1500.0f),
         0.004f + 200.0f / kPixelsPerSecond, yOf(1500.0f) + 4, false, {}, 0.0f},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        clearSelection(true, false, false);
        headlessUiHost().keysDown = c.shift ? std::vector<int32_t>{16} : std::vector<int32_t>{};
        const int32_t x0 = xOf(c.fromSeconds);
        const int32_t x1 = xOf(c.toSeconds);
        drag(x0, c.fromY, {{x0 + (x1 - x0) / 3, c.fromY + (c.toY - c.fromY) / 3}, {x1, c.toY}});
        headlessUiHost().keysDown = {};
        std::vector<uint32_t> expected(c.expected.begin(), c.expected.end());
        std::sort(expected.begin(), expected.end());
        std::vector<uint32_t> got = selected();
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, expected);
        if (c.expectedStart >= 0.0f) {
            EXPECT_EQ(gCurrentSelection->startTime, c.expectedStart);
        }
    }
}

TEST_F(EditorEditing, ASweepLeftOfTheViewScrollsLeftByThirtyTwoPixelsAStep) {
    gScrollX = 320.0f;
    const RenderRect area = noteAreaRect();
    const int32_t y = yOf(1500.0f);
    move(area.left + 200, y);
    button(area.left + 200, y, true);
    move(area.left + 100, y + 30);
    move(area.left - 30, y + 30);
    std::vector<float> scrolls;
    for (int32_t i = 0; i < 3; ++i) {
        gNow += 40;   // with the move's 20 ms, past the 50 ms between steps
        move(area.left - 30, y + 30);
        scrolls.push_back(gScrollX);
    }
    button(area.left - 30, y + 30, false);
    ASSERT_EQ(scrolls.size(), 3u);
    EXPECT_FLOAT_EQ(scrolls[1], scrolls[0] - 32.0f);
    EXPECT_FLOAT_EQ(scrolls[2], scrolls[1] - 32.0f);
    EXPECT_LT(scrolls[0], 320.0f);
    int32_t px = 0;
    int32_t py = 0;
    getMousePosition(&px, &py, nullptr);
    EXPECT_EQ(px, area.left);   // the pointer kept at the view's edge
}

// Past the note area's right edge a note drag keeps the pointer at the edge
// and scrolls the view 32 pixels a step.
TEST_F(EditorEditing, ANoteDragPastTheRightEdgeScrollsByThirtyTwoPixelsAStep) {
    const RenderRect area = noteAreaRect();
    const int32_t x = xOf(1.25f);
    const int32_t y = yOf(220.0f);
    drag(x, y, {{x + 13, y}, {x + 40, y}}, false);
    std::vector<float> scrolls;
    for (int32_t i = 0; i < 3; ++i) {
        move(area.right + 30 + 5 * i, y);   // pushing on past the edge the pointer was put back to
        scrolls.push_back(gScrollX);
        int32_t px = 0;
        int32_t py = 0;
        getMousePosition(&px, &py, nullptr);
        EXPECT_EQ(px, area.right);
    }
    button(area.right, y, false);
    EXPECT_FLOAT_EQ(scrolls[0], 32.0f);
    EXPECT_FLOAT_EQ(scrolls[1], 64.0f);
    EXPECT_FLOAT_EQ(scrolls[2], 96.0f);
}

// The edge marks: 7 pixels at a note's ends, a third of a short note, none in
// the draw-pitch tool or on a note fitted to bars; the join tool counts notes
// within 24 pixels of the pointer as under it.
TEST_F(EditorEditing, TheEdgeZonesFollowTheToolAndTheNote) {
    {
        TrackDataLock lock;
        NoteRecord& shortNote = note(1);   // 2.0 to 2.06 s: a zone of 0.02 s, 2.6 pixels
        shortNote.end = shortNote.baseEnd = shortNote.effectiveEnd = shortNote.sortedEnd = 2.06f;
    }
    struct Case {
        const char* name;
        int32_t tool;
        float at;           // seconds; the pointer lies dx pixels right of it
        int32_t dx;
        bool fitToBars;
        int32_t hovered;
        bool startEdge;
        bool endEdge;
    };
    const Case kCases[] = {
        {"2 pixels into the note", 4, 1.0f, 2, false, 0, true, false},
        {"12 pixels into the note", 4, 1.0f, 12, false, 0, false, false},
        {"4 pixels before the end", 4, 1.5f, -4, false, 0, false, true},
        {"the short note's start", 4, 2.0f, 0, false, 1, true, false},
        {"2 pixels into the short note", 4, 2.0f, 2, false, 1, false, false},
        {"the draw-pitch tool", 8, 1.0f, 2, false, 0, false, false},
        {"a note fitted to bars", 4, 1.0f, 2, true, 0, false, false},
        {"the join tool 15 pixels after the end", 128, 1.5f, 15, false, 0, false, false},
        {"the join tool 30 pixels after the end", 128, 1.5f, 30, false, -1, false, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        {
            TrackDataLock lock;
            NoteBody& body = *note(0).body;
            dropEffects(body);
            if (c.fitToBars) {
                const float values[3] = {kUnsetParameterValue, kUnsetParameterValue, kUnsetParameterValue};
                ASSERT_GE(createEffectInstance(EffectKey{kEffectTypeFitToBars, 0, 0}, &body.effects, nullptr,
                                               &body.effectCount, &body.effectCapacity, values, -1.0f, -1.0f, -1.0f,
                                               true),
                          0);
            }
        }
        gToolMode = c.tool;
        move(xOf(c.at) + c.dx, yOf(c.hovered == 1 ? 330.0f : 220.0f));
        EXPECT_EQ(gHoverNote, c.hovered);
        EXPECT_EQ(gHoverNoteStartEdge != 0, c.startEdge);
        EXPECT_EQ(gHoverNoteEndEdge != 0, c.endEdge);
    }
}

// Above the note area the note hover ends and the read-out empties, but
// while playback runs the title line keeps its text.
TEST_F(EditorEditing, AboveTheNotesOnlyAPlayingReadoutKeepsItsTitle) {
    static bool playing = false;
    gEditorInputHooks.isPlaying = [] { return playing; };
    gEditorInputHooks.hoverRegions = [] { return 0u; };   // no ruler, loop band or toolbar there
    for (const bool play : {true, false}) {
        SCOPED_TRACE(play ? "playing" : "stopped");
        playing = play;
        move(xOf(2.25f), yOf(330.0f));
        ASSERT_EQ(gHoverNote, 1);
        move(xOf(2.25f), noteAreaRect().top - 3);
        ReadoutLines lines{};
        copyReadoutLines(&lines);
        EXPECT_EQ(gHoverNote, -1);
        EXPECT_EQ(std::u16string(lines.title), play ? u"NOTE" : u"");
        EXPECT_EQ(std::u16string(lines.start), u"");
        EXPECT_EQ(std::u16string(lines.noteName), u"");
    }
}

TEST_F(EditorEditing, ANoteDragLocksOnlyPastItsThresholds) {
    const int32_t x = xOf(1.25f);
    const int32_t y = yOf(220.0f);
    struct Case {
        const char* name;
        bool semitoneSnapping;
        std::vector<std::pair<int32_t, int32_t>> path;   // offsets from the press
        bool movesInTime;
        bool movesInPitch;
    };
    const std::vector<Case> kCases = {
        {"10 right and 3 down changes nothing", true, {{5, 1}, {10, 3}}, false, false},
        {"13 right locks time; a later climb leaves the pitch", true, {{6, 0}, {13, 0}, {13, -60}}, true, false},
        {"2 up locks pitch with snapping off", false, {{0, -1}, {0, -2}}, false, true},
        {"2 up does nothing with snapping on", true, {{0, -1}, {0, -2}}, false, false},
    };
    const std::vector<float> before = frequencies(0);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        gViewSettings.snapToSemitoneGuides = c.semitoneSnapping;
        std::vector<std::pair<int32_t, int32_t>> path;
        for (const auto& [dx, dy] : c.path) {
            path.emplace_back(x + dx, y + dy);
        }
        // The press rests a fifth of a second, so that any move starts the drag.
        move(x, y);
        button(x, y, true);
        gNow += 250;
        for (const auto& [px, py] : path) {
            move(px, py);
        }
        button(path.back().first, path.back().second, false);
        EXPECT_EQ(note(0).start != 1.0f, c.movesInTime);
        EXPECT_EQ(frequencies(0) != before, c.movesInPitch);
        if (note(0).start != 1.0f || frequencies(0) != before) {
            key(SDLK_z, KMOD_LCTRL);
        }
        ASSERT_EQ(note(0).start, 1.0f);
        ASSERT_EQ(frequencies(0), before);
    }
}

TEST_F(EditorEditing, ATripleClickWithinHalfASecondSelectsAllTime) {
    const int32_t x = xOf(3.3f);
    const int32_t y = yOf(1000.0f);
    move(x, y);
    button(x, y, true, 1);
    button(x, y, false, 1);
    button(x, y, true, 2);
    button(x, y, false, 2);
    gNow += 300;
    button(x + 3, y, true, 3);
    button(x + 3, y, false, 3);
    EXPECT_EQ(gCurrentSelection->startTime, 0.0f);
    EXPECT_GT(gCurrentSelection->endTime, 1000.0f);

    // Too late: a plain press that collapses the range to a point.
    clearSelection(true, false, false);
    button(x, y, true, 1);
    button(x, y, false, 1);
    button(x, y, true, 2);
    button(x, y, false, 2);
    gNow += 600;
    button(x, y, true, 3);
    button(x, y, false, 3);
    EXPECT_EQ(gCurrentSelection->startTime, gCurrentSelection->endTime);
}

TEST_F(EditorEditing, ARightPressSelectsTheNoteOrAddsItWithCtrl) {
    click(xOf(1.25f), yOf(220.0f));
    ASSERT_EQ(selected(), std::vector<uint32_t>{0});
    const auto rightPress = [&](int32_t x, int32_t y) {
        move(x, y);
        SDL_Event event{};
        event.type = SDL_MOUSEBUTTONDOWN;
        event.button.windowID = SDL_GetWindowID(mainSdlWindow());
        event.button.button = SDL_BUTTON_RIGHT;
        event.button.state = SDL_PRESSED;
        event.button.clicks = 1;
        event.button.x = x;
        event.button.y = y;
        pump(event);
        event.type = SDL_MOUSEBUTTONUP;
        event.button.state = SDL_RELEASED;
        pump(event);
    };
    rightPress(xOf(2.25f), yOf(330.0f));
    EXPECT_EQ(selected(), std::vector<uint32_t>{1});
    rightPress(xOf(1.25f), yOf(220.0f));
    EXPECT_EQ(selected(), std::vector<uint32_t>{0});
    headlessUiHost().keysDown = {17};
    rightPress(xOf(2.25f), yOf(330.0f));
    headlessUiHost().keysDown = {};
    EXPECT_EQ(selected(), (std::vector<uint32_t>{0, 1}));
}

TEST_F(EditorEditing, WithOutputDragModeZeroADragOnEmptySpacePans) {
    gViewSettings.outputDragMode = 0;
    gScrollX = 200.0f;
    const int32_t x = xOf(4.0f);
    const int32_t y = yOf(1000.0f);
    drag(x, y, {{x - 20, y}, {x - 60, y}});
    EXPECT_FLOAT_EQ(gScrollX, 260.0f);
    EXPECT_FALSE(gRangeDragActive);
    EXPECT_TRUE(selected().empty());
}

TEST_F(EditorEditing, ARulerDragSixtyFourPixelsDownDoublesTheZoomAndModifiesNothing) {
    setZelModified(gCurrentZelRow, false, -1);
    const RenderRect area = noteAreaRect();
    const int32_t x = area.left + 300;
    const int32_t y = area.top - 10;
    drag(x, y, {{x, y + 8}, {x, y + 40}, {x, y + 64}});
    EXPECT_FLOAT_EQ(gTimeZoom.load(), 2.0f * kZoom);
    EXPECT_FALSE(isZelModified(gCurrentZelRow));   // a view-only drag
}

TEST_F(EditorEditing, DraggingTheLoopStartPastItsEndSwapsTheHandles) {
    setCurrentLoopRegion(2.0f, 3.0f, 0);
    gEditorInputHooks.hoverRegions = [] { return kHoverRegionLoopSection | kHoverRegionLoopStart; };
    const int32_t x = xOf(2.0f);
    const int32_t y = yOf(1000.0f);
    // 1.5 s to the right: the start passes the end, which becomes the dragged handle.
    drag(x, y, {{x + 10, y}, {x + 96, y}, {x + 192, y}}, false);
    EXPECT_EQ(gInteractionState.load(), kDragLoopEnd);
    float start = 0.0f;
    float end = 0.0f;
    currentLoopRegion(&start, &end);
    EXPECT_FLOAT_EQ(start, 3.0f);
    EXPECT_NEAR(end, 3.5f, 0.01f);
    button(x + 192, y, false);
    EXPECT_EQ(gInteractionState.load(), 0);
}

TEST_F(EditorEditing, EscapeDuringARecordingStopsItWhenTheKeyIsUp) {
    static int32_t stops = 0;
    stops = 0;
    gEditorInputHooks.isRecording = [] { return true; };
    gEditorInputHooks.stopRecording = [] {
        ++stops;
        return true;
    };
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.windowID = SDL_GetWindowID(mainSdlWindow());
    event.key.state = SDL_PRESSED;
    event.key.keysym.sym = SDLK_ESCAPE;
    headlessUiHost().keysDown = {27};
    pump(event);
    EXPECT_EQ(stops, 0);   // no wait on the main thread while the key is held
    headlessUiHost().keysDown = {};
    event.type = SDL_KEYUP;
    event.key.state = SDL_RELEASED;
    pump(event);
    EXPECT_EQ(stops, 1);
}

TEST_F(EditorEditing, ShiftDownIsPageDownAndDoesNothing) {
    click(xOf(1.25f), yOf(220.0f));
    const std::vector<float> before = frequencies(0);
    headlessUiHost().clear();
    key(SDLK_DOWN, KMOD_LSHIFT);
    key(SDLK_PAGEDOWN, 0);
    EXPECT_EQ(frequencies(0), before);
    EXPECT_TRUE(headlessUiHost().boxes().empty());
    EXPECT_EQ(selected(), std::vector<uint32_t>{0});
}

TEST_F(EditorEditing, TheFrequencyFormatIsChosenBeforeRounding) {
    struct Case {
        float hz;
        const char16_t* text;
    };
    const Case kCases[] = {{999.96f, u"1000.0 Hz"}, {1000.0f, u"1000 Hz"}, {440.0f, u"440.0 Hz"}, {1234.6f, u"1235 Hz"}};
    for (const Case& c : kCases) {
        char16_t text[kReadoutLineCount];
        formatFrequencyText(text, kReadoutLineCount, c.hz);
        EXPECT_EQ(std::u16string(text), c.text);
    }
}

TEST_F(EditorEditing, TheLouderNoteWinsAndASelectedOneBeatsIt) {
    // A second note over the first, twice as loud.
    {
        TrackDataLock lock;
        ASSERT_TRUE(reserveNotes(static_cast<uint32_t>(mTrack), 0, 1));
        NoteList& list = gTracks[mTrack].noteLists[0];
        NoteRecord& loud = list.notes[list.count];
        loud = note(0);
        loud.body = nullptr;
        loud.start = loud.baseStart = loud.effectiveStart = loud.sortedStart = 1.01f;
        ASSERT_TRUE(duplicateNoteBody(note(0).body, &loud.body, false, true, false, 0, nullptr, false, -1.0f, -1.0f,
                                      false));
        for (int32_t h = 0; h < loud.body->harmonicCount; ++h) {
            for (int32_t i = 0; i < loud.body->frameCount(); ++i) {
                loud.body->harmonics[h]->amplitudes[i] = static_cast<uint16_t>(loud.body->harmonics[h]->amplitudes[i] * 2);
            }
        }
        ++list.count;
        sortTrackNotes(mTrack, 0, false);
    }
    const int32_t quiet = noteIndexAt(1.0f);
    const int32_t loud = noteIndexAt(1.01f);
    move(xOf(1.25f), yOf(220.0f));
    EXPECT_EQ(gHoverNote, loud);
    {
        TrackDataLock lock;
        clearSelection(false, false, false);
        selectNote(static_cast<uint32_t>(quiet), nullptr, nullptr, false, true, false, false, false);
    }
    move(xOf(1.25f) + 1, yOf(220.0f));
    EXPECT_EQ(gHoverNote, quiet);
}

TEST_F(EditorEditing, AScriptBindingTakesAMenuCodeFirst) {
    const int32_t x = xOf(1.25f);
    const int32_t y = yOf(220.0f);
    drag(x, y, {{x + 13, y}, {x + 70, y}});
    ASSERT_GE(noteIndexAt(1.5f), 0);
    gEditorInputHooks.dispatchKeyToScripts = [](bool, int32_t key, int32_t modifiers, int32_t) {
        return key == 'Z' && modifiers == 2;
    };
    EXPECT_FALSE(runEditCommand(602, false));   // the menu's Undo: the script took it
    EXPECT_GE(noteIndexAt(1.5f), 0);
    EXPECT_TRUE(runEditCommand(602, true));     // a key was offered to the scripts already
    EXPECT_GE(noteIndexAt(1.0f), 0);
}

TEST_F(EditorEditing, TheDisplayThreadDrawsWhileNotesAreClickedDraggedAndUndone) {
    // The display thread paces itself by the clock: the test's steps ride on real time.
    setSteadyClockSource([] {
        return gNow + std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now().time_since_epoch()).count();
    });
    ASSERT_TRUE(createRendererOnDisplayThread(mainSdlWindow()));
    ASSERT_TRUE(startDisplayThread());
    // Waits for a frame after `after`; a loaded machine may be slow to draw.
    const auto waitForFrame = [](int64_t after) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (gMainFramesDrawn.load() <= after && std::chrono::steady_clock::now() < deadline) {
            stampUserActivity(false);
            if (gDrawOnMainThread.load()) {
                // A window event asked for the frame on this thread, as the loop's redraw does.
                drawRegionIfAllowed(false, false, kMainRenderContext);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return gMainFramesDrawn.load() > after;
    };
    ASSERT_TRUE(waitForFrame(gMainFramesDrawn.load()));
    const int64_t first = gMainFramesDrawn.load();
    const int32_t x = xOf(1.25f);
    const int32_t y = yOf(220.0f);
    for (int32_t round = 0; round < 3; ++round) {
        click(xOf(2.25f), yOf(330.0f));
        drag(x, y, {{x + 13, y}, {x + 40, y + 5}, {x + 70, y}});
        key(SDLK_z, KMOD_LCTRL);
        stampUserActivity(false);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    EXPECT_TRUE(waitForFrame(first));
    stopDisplayThread();
    EXPECT_GE(noteIndexAt(1.0f), 0);
}

// While an edit holds the notes the main view keeps its last frame: a frame
// drawn then would wait for the notes and show the view without them.
TEST_F(EditorEditing, NoFrameOfTheViewIsDrawnWhileAnEditRuns) {
    const RenderFrameHooks saved = gRenderFrameHooks;
    installFrameHooks();
    ASSERT_TRUE(createRenderer(mainSdlWindow()));
    const int64_t before = gMainFramesDrawn.load();
    drawRegionIfAllowed(false, false, kMainRenderContext);
    ASSERT_EQ(gMainFramesDrawn.load(), before + 1);
    gEditInProgress = true;
    drawRegionIfAllowed(false, false, kMainRenderContext);
    drawRegionIfAllowed(false, true, kMainRenderContext);
    EXPECT_EQ(gMainFramesDrawn.load(), before + 1);
    gEditInProgress = false;
    drawRegionIfAllowed(false, false, kMainRenderContext);
    EXPECT_EQ(gMainFramesDrawn.load(), before + 2);
    releaseRenderer();
    gRenderFrameHooks = saved;
}

}  // namespace

// The transport keys run the transport on SDL's dummy driver: P plays and
// again ends softly, S stops, Space plays and stops, Home rewinds to the
// loop start.
TEST_F(EditorEditing, TheTransportKeysPlayStopAndRewindOnTheDummyDriver) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    ASSERT_TRUE(buildSineTable());   // start-up builds it before any playback
    resetPlayback();
    const int32_t viewMode = gViewSettings.viewMode;
    gViewSettings.viewMode = 2;   // the view mode that plays
    TrackRecord& track = gTracks[mTrack];
    track.waveFormat.samplesPerSecond = 44100;
    track.waveFormat.bitsPerSample = 16;
    track.waveFormat.channels = 2;
    const auto playing = [] { return gOutputPlaying.load(); };
    const auto stopsSoon = [] {
        for (int32_t waited = 0; waited < 2000 && gOutputPlaying.load(); waited += 2) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return !gOutputPlaying.load();
    };
    EXPECT_TRUE(dispatchKeyCommand(gMainWindow, 80));   // P
    EXPECT_TRUE(playing());
    EXPECT_TRUE(dispatchKeyCommand(gMainWindow, 83));   // S
    EXPECT_TRUE(stopsSoon());
    releaseWavePlayback();
    EXPECT_TRUE(dispatchKeyCommand(gMainWindow, 32));   // Space plays
    EXPECT_TRUE(playing());
    EXPECT_TRUE(dispatchKeyCommand(gMainWindow, 32));   // and stops
    EXPECT_TRUE(stopsSoon());
    releaseWavePlayback();
    setCurrentLoopRegion(4.0f, 6.0f, 0);
    gCurrentSelection->startTime = 1.0f;
    gCurrentSelection->endTime = 1.0f;
    EXPECT_TRUE(dispatchKeyCommand(gMainWindow, 30));   // Home
    EXPECT_FLOAT_EQ(gCurrentSelection->startTime, 4.0f);
    EXPECT_FALSE(playing());
    resetPlayback();
    gViewSettings.viewMode = viewMode;
}
