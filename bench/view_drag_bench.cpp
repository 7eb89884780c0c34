// A note drag from pointer move to presented frame, as in zelt: 50 of 2,000
// analysed notes and all 2,000 (past the 1,024 notes from which a drag stops
// re-sorting) dragged to and fro in time, one pointer motion every 16 ms (above
// the 14 ms throttle of the steps). The whole program's wiring is installed;
// each motion goes through the shell's event pump to the drag step, and the
// display thread draws the frames, notes included, on SDL's software renderer
// under X. Without DISPLAY the benchmark starts its own Xvfb (or run it under
// `xvfb-run -a`). Goal: the median and the 99th percentile under 16 ms.
//
// Counters: median_ms and p99_ms, pointer move to the first frame begun after
// the step and presented; step_ms, the median time the main thread spends on a
// motion (the drag step); draw_ms, the median time the display thread takes to
// draw one frame of the dragged view; step_p99_ms, which bounds how long one
// motion holds the document lock; lock_step_ms, the motion that locks the drag
// to time (it copies the notes and saves the undo point); load, the one-minute
// load average. The same with the end edge of the notes dragged (a stretch of
// the selection about its start).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <SDL.h>

#include "app/app.h"
#include "bench_support.h"
#include "window_bench_support.h"
#include "zel_bench_support.h"
#include "document/layers.h"
#include "document/note_body.h"
#include "document/note_groups.h"
#include "document/time_base.h"
#include "document/track_locks.h"
#include "document/undo.h"
#include "document/zel_list.h"
#include "document/zel_view_state.h"
#include "editing/pointer_drags.h"
#include "render/frame.h"
#include "render/render.h"
#include "view/editor_input.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t kNoteCount = 2000;
constexpr auto kMotionPeriod = std::chrono::milliseconds(16);
constexpr int32_t kMotions = 300;

// ZELT_DRAG_MOTIONS shortens a run (profiling); 300 by default.
int32_t motionCount() {
    const char* text = std::getenv("ZELT_DRAG_MOTIONS");
    const int32_t count = text != nullptr ? std::atoi(text) : 0;
    return count > 0 ? count : kMotions;
}
constexpr double kFramePeriod = 256.0 / 44100.0;
constexpr float kZoom = 4.0f;
constexpr float kPressHz = 220.0f;

double percentile(std::vector<double> samples, double fraction) {
    if (samples.empty()) {
        return 0.0;
    }
    std::sort(samples.begin(), samples.end());
    const auto index = static_cast<size_t>(fraction * static_cast<double>(samples.size() - 1));
    return samples[index];
}

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A current Zel of count analysed notes over the view's seconds: chords of
// four on three layers, 16 to 48 harmonics fading upwards, a little vibrato.
int32_t makeDocument(int32_t count, float seconds) {
    setUndoFreeSpaceSource([](uint64_t* bytes) {
        *bytes = uint64_t{1} << 40;
        return true;
    });
    const int32_t row = createZel(nullptr, false, true, false);
    const int32_t slot = gZelList[row].slot;
    gCurrentZelRow = row;
    gCurrentTrack = slot;
    initNoteGroups();
    TrackDataLock lock;
    TrackRecord& track = gTracks[slot];
    track.framePeriod = kFramePeriod;
    track.frameCount = static_cast<int32_t>(seconds / kFramePeriod) + 200;
    for (const uint16_t type : {0, 1, 2}) {
        (void)addLayerOfType(type, false, slot, -1, true);
    }
    if (!reserveNotes(static_cast<uint32_t>(slot), 0, static_cast<uint32_t>(count))) {
        std::abort();
    }
    NoteList& list = track.noteLists[0];
    const float spacing = seconds / static_cast<float>(count / 4);
    for (int32_t i = 0; i < count; ++i) {
        const float start = spacing * static_cast<float>(i / 4);
        const float length = 0.3f + 0.1f * static_cast<float>(i % 7);
        // The chord's lowest note is the press frequency.
        const float hz = kPressHz * std::exp2(static_cast<float>((i % 4) * 7 + (i / 4) % 5) / 12.0f);
        NoteRecord& note = list.notes[list.count];
        note.reset(1);
        note.start = note.baseStart = note.effectiveStart = note.sortedStart = start;
        note.end = note.baseEnd = note.effectiveEnd = note.sortedEnd = start + length;
        note.frequency = hz;
        note.level = 1000;
        if (!bench_support::giveAnalysedBody(note, slot, i, hz, static_cast<float>(kFramePeriod), true, 0)) {
            std::abort();
        }
        note.updatePitchFields(0, slot);
        ++list.count;
    }
    gTimeZoom = kZoom;
    gScrollX = 0.0f;
    gScrollXMax = 100000;
    gViewLowPitch = 24.0f;
    gViewHighPitch = 97.0f;
    gViewLowFreq = frequencyOfPitch(24.0f);
    gViewHighFreq = frequencyOfPitch(97.0f);
    gDisplayFlags = kDisplayLogAxis;
    return slot;
}

void pump(SDL_Event event) {
    event.motion.windowID = SDL_GetWindowID(mainSdlWindow());
    SDL_PushEvent(&event);
    (void)runMainLoopTurn();
}

// The X pointer is put where the synthetic event says: a drag captures the
// pointer, and X then reports where the real pointer is, which the drag's
// timer steps would follow.
void placePointer(int32_t x, int32_t y) { SDL_WarpMouseInWindow(mainSdlWindow(), x, y); }

void motion(int32_t x, int32_t y) {
    placePointer(x, y);
    SDL_Event event{};
    event.type = SDL_MOUSEMOTION;
    event.motion.x = x;
    event.motion.y = y;
    event.motion.state = SDL_BUTTON_LMASK;
    pump(event);
}

void button(int32_t x, int32_t y, bool press) {
    placePointer(x, y);
    SDL_Event event{};
    event.type = press ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    event.button.windowID = SDL_GetWindowID(mainSdlWindow());
    event.button.button = SDL_BUTTON_LEFT;
    event.button.state = press ? SDL_PRESSED : SDL_RELEASED;
    event.button.clicks = 1;
    event.button.x = x;
    event.button.y = y;
    SDL_PushEvent(&event);
    (void)runMainLoopTurn();
}

// The frame count a frame begun after now brings: a frame already being
// drawn began before, so the one after it counts.
int64_t nextFrameCount() {
    for (;;) {
        const int64_t drawn = gMainFramesDrawn.load();
        const bool drawing = gDrawInProgress.load();
        if (gMainFramesDrawn.load() == drawn) {
            return drawn + (drawing ? 2 : 1);
        }
    }
}

// Waits until the frame count reaches wanted; false after a second.
bool waitForFrameCount(int64_t wanted) {
    const auto deadline = Clock::now() + std::chrono::seconds(1);
    while (gMainFramesDrawn.load() < wanted) {
        if (Clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
}

void dragNotes(benchmark::State& state) {
    app_bench::WindowProgram program(true);
    if (!program.ready()) {
        state.SkipWithError(program.reason().c_str());
        return;
    }
    setSteadyClockSource(nullptr);
    gToolMode = 4;
    gViewSettings.outputDragMode = 1;
    const float seconds = static_cast<float>(gMainClientRect.right - gMainClientRect.left) / (kZoom * 32.0f);
    const int32_t track = makeDocument(kNoteCount, seconds * 0.9f);
    // The pressed note: the lowest of a chord a third into the view.
    const auto chord = static_cast<uint32_t>(kNoteCount / 12) * 4;
    const NoteRecord& pressed = gTracks[track].noteLists[0].notes[chord];
    // A first turn lays the window out for the document (its lanes band
    // narrows the note area, and with it the pitch axis).
    motion(0, 0);
    PitchAxis axis{};
    (void)computePitchAxis(&axis);
    const bool edge = state.range(1) != 0;
    // Many notes of one pitch overlap here: the hovered one is the loudest,
    // and only its own edges count. Walks along the row from the pressed
    // note until the pointer hovers a note's end edge (or a note off its
    // edges), and again once its neighbours are selected (a selected note is
    // preferred under the pointer).
    bool selectedOnly = false;
    const auto hoverFits = [edge, &selectedOnly] {
        return gHoverNote >= 0 && (!selectedOnly || isNoteSelected(gHoverNote, nullptr)) &&
               (edge ? gHoverNoteEndEdge != 0 : gHoverNoteStartEdge == 0 && gHoverNoteEndEdge == 0);
    };
    const int32_t y0 = frequencyToY(pressed.frequency, axis);
    auto x0 = static_cast<int32_t>(std::lround(timeToX(edge ? pressed.end : (pressed.start + pressed.end) / 2.0f)));
    const auto findPress = [&] {
        for (int32_t tries = 0; tries < 200; ++tries, x0 += edge ? 1 : 3) {
            motion(x0, y0);
            if (hoverFits()) {
                return true;
            }
        }
        return false;
    };
    if (!findPress()) {
        state.SkipWithError("no note to press found");
        return;
    }
    // The selection: the note under the pointer and its neighbours in time.
    const auto hovered = static_cast<uint32_t>(gHoverNote);
    const auto selectedCount = static_cast<uint32_t>(state.range(0));
    const uint32_t first = std::min(hovered - std::min(hovered, selectedCount / 2), static_cast<uint32_t>(kNoteCount) - selectedCount);
    {
        TrackDataLock lock;
        clearSelection(true, false, false);
        for (uint32_t i = first; i < first + selectedCount; ++i) {
            selectNote(i, nullptr, nullptr, false, false, true, false, false);
        }
        sortSelection();
    }
    selectedOnly = true;
    motion(x0, y0);
    if (!hoverFits() && !findPress()) {
        state.SkipWithError("no selected note to press found");
        return;
    }
    if (!startDisplayThread()) {
        state.SkipWithError("no display thread");
        return;
    }
    button(x0, y0, true);
    std::this_thread::sleep_for(kMotionPeriod);
    motion(x0 + 6, y0);
    std::this_thread::sleep_for(kMotionPeriod);
    const auto lockStart = Clock::now();
    motion(x0 + 20, y0);   // past the 12 pixels of the time lock: the notes' copies and the undo point
    const double lockStep = millisecondsSince(lockStart);
    if (gInteractionState != (edge ? kDragNoteEndEdge : kDragMoveNotes) || gCurrentSelection->noteCount != selectedCount) {
        state.SkipWithError("the drag did not start on the selected notes");
        return;
    }
    std::vector<double> latencies;
    std::vector<double> steps;
    int32_t missed = 0;
    int32_t step = 0;
    auto next = Clock::now() + kMotionPeriod;
    for (auto _ : state) {
        for (int32_t i = 0, motions = motionCount(); i < motions; ++i, ++step) {
            std::this_thread::sleep_until(next);
            next += kMotionPeriod;
            // To and fro over a second and a half of the view, so that the notes keep moving.
            const int32_t dx = 20 + (step % 200 < 100 ? step % 100 : 100 - step % 100) * 2;
            // Counted before the motion: its turn of the loop ends with a
            // pause in which the frame it asked for may well have begun.
            const auto start = Clock::now();
            const int64_t wanted = nextFrameCount();
            motion(x0 + dx, y0);
            steps.push_back(millisecondsSince(start));
            if (waitForFrameCount(wanted)) {
                latencies.push_back(millisecondsSince(start));
            } else {
                ++missed;
            }
        }
    }
    // One frame of the dragged view drawn on the display thread, timed alone.
    stopDisplayThread();
    (void)createRendererOnDisplayThread(mainSdlWindow());
    std::vector<double> draws;
    for (int32_t i = 0; i < 30; ++i) {
        const auto start = Clock::now();
        drawRegionIfAllowed(false, false, kMainRenderContext);
        draws.push_back(millisecondsSince(start));
    }
    button(x0 + 20, y0, false);
    state.counters["median_ms"] = percentile(latencies, 0.5);
    state.counters["p99_ms"] = percentile(latencies, 0.99);
    state.counters["step_ms"] = percentile(steps, 0.5);
    state.counters["step_p99_ms"] = percentile(steps, 0.99);
    state.counters["draw_ms"] = percentile(draws, 0.5);
    state.counters["lock_step_ms"] = lockStep;
    state.counters["missed_frames"] = missed;
    double load[1] = {0.0};
    state.counters["load"] = getloadavg(load, 1) == 1 ? load[0] : -1.0;
    resetEditorInput();
    // Each case starts from an empty Zel list: with this case's Zel left in
    // it, the next case's pointer hovered no note.
    removeZel(gCurrentZelRow, false, false, false, false);
}

}  // namespace

// Second argument: 0 moves the notes, 1 drags their end edge (a stretch).
BENCHMARK(dragNotes)
    ->Args({50, 0})
    ->Args({kNoteCount, 0})
    ->Args({50, 1})
    ->Args({kNoteCount, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
