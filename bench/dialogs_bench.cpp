// The drawn modal windows and the file names of save-as. Run under xvfb-run
// (the windows draw with SDL's software renderer):
//   xvfb-run -a build/bin/dialogs_bench
// Goals (medians): a box's window to its first presented frame under 50 ms;
// a typed key to the frame that shows it under 16 ms; suggestCopyName and
// uniqueZelFileName among 768 Zels "Mix - Copy" .. "Mix - Copy 767" under
// 5 ms each.
#include <chrono>
#include <string>

#include <benchmark/benchmark.h>

#include "app/file_dialogs.h"
#include "app/modal_windows.h"
#include "bench_support.h"
#include "document/zel_list.h"

namespace {

// Four benchmarks measure the windows and the name search after one shared setup, startVideo. The
// two window benchmarks stop if it fails; the two name benchmarks open no window and ignore its
// result. The window benchmarks hand their own clock readings to the library, which leaves
// preparation and closing out of the figure, while the name benchmarks let the library time the
// whole loop over the global list that makeCopyZels has just refilled.
constexpr int32_t kZels = 768;

// The lambda initialises a function static, so the setup runs on the first call only and later
// calls return the stored result, a failure included. The bench home is made before initFolders
// runs.
bool startVideo() {
    static const bool started = [] {
        (void)bench_support::makeBenchHome();
        (void)isMainThread();
        initFolders();
        createDataFolders(false);
        createProgramMutexes();
        std::string problem;
        return startSdlVideo(&problem);
    }();
    return started;
}

// "Mix", then "Mix - Copy", "Mix - Copy 2" .. "Mix - Copy 767".
void makeCopyZels() {
    // resizeZelList takes no argument, so the count has to be stored before the call.
    gZelCount = kZels;
    if (!resizeZelList()) {
        return;
    }
    for (int32_t row = 0; row < kZels; ++row) {
        ZelEntry& entry = gZelList[row];
        entry = ZelEntry{};
        entry.slot = -1;
        entry.id = row + 1;
        // From row 2 on, the row number is the suffix: row 2 gives "Mix - Copy 2", and no entry is
        // called "Mix - Copy 1".
        const std::u16string name = row == 0   ? std::u16string(u"Mix")
                                    : row == 1 ? std::u16string(u"Mix - Copy")
                                               : u"Mix - Copy " + utf8ToUtf16(std::to_string(row));
        wideCopy(entry.name, kNameLength, name.c_str());
        wideCopy(entry.path, kMaxPath, u"/music/Mix.zel");
    }
}

double seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_BoxToFirstFrame(benchmark::State& state) {
    if (!startVideo()) {
        state.SkipWithError("no display");
        return;
    }
    for (auto _ : state) {
        std::unique_ptr<DialogModel> model =
            makeBoxModel(UiBoxKind::YesNoCancel, u"Save Changes?", u"'Mix' has been edited.\n\nWould you like to save your changes?");
        // The window is given a reference to the model, so the model is declared first and
        // destroyed last. Both are built before the clock starts, which leaves only open() in the
        // figure.
        ModalWindow window(*model);
        const auto start = std::chrono::steady_clock::now();
        const bool opened = window.open();
        state.SetIterationTime(seconds(start));
        if (!opened || window.framesPresented() < 1) {
            state.SkipWithError("the box did not open");
            return;
        }
        window.close();
    }
}
// Each repetition reports the average of its 20 boxes, so the median is taken over five averages,
// not over 100 single openings.
BENCHMARK(BM_BoxToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_TypedKeyToFrame(benchmark::State& state) {
    if (!startVideo()) {
        state.SkipWithError("no display");
        return;
    }
    std::u16string text;
    std::unique_ptr<DialogModel> model = makePromptModel(u"Name the cut:", u"", &text);
    ModalWindow window(*model);
    if (!window.open()) {
        state.SkipWithError("the prompt did not open");
        return;
    }
    for (auto _ : state) {
        // Stops the text from growing without limit, which would make later frames dearer to draw.
        // The text is cleared behind the window's back, so an End key follows to bring the caret
        // to the new end. All this happens before the clock starts.
        if (model->control(1336)->text.size() > 200) {
            model->control(1336)->text.clear();
            SDL_Event select{};
            select.type = SDL_KEYDOWN;
            select.key.keysym.sym = SDLK_END;
            window.handleEvent(select);
        }
        // Read after the End key has been handled, so a frame drawn for it is not counted as the
        // typed key's.
        const int64_t before = window.framesPresented();
        const auto start = std::chrono::steady_clock::now();
        SDL_Event typed{};
        typed.type = SDL_TEXTINPUT;
        typed.text.windowID = SDL_GetWindowID(window.window());
        SDL_strlcpy(typed.text.text, "a", sizeof typed.text.text);
        // The key goes through SDL's queue, so the time covers polling, handling and drawing. The
        // loop empties the queue, including events that were already waiting.
        SDL_PushEvent(&typed);
        SDL_Event event;
        while (SDL_PollEvent(&event) != 0) {
            window.handleEvent(event);
        }
        window.draw();
        state.SetIterationTime(seconds(start));
        // Exactly one new frame is accepted: with 7 before, 8 passes, while 7 means nothing was
        // presented and 9 means that handling drew as well.
        if (window.framesPresented() != before + 1) {
            state.SkipWithError("no frame showed the key");
            return;
        }
    }
    window.close();
}
BENCHMARK(BM_TypedKeyToFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100)->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_SuggestCopyName(benchmark::State& state) {
    (void)startVideo();
    makeCopyZels();
    char16_t out[kMaxPath];
    for (auto _ : state) {
        suggestCopyName(out, 0);
        benchmark::DoNotOptimize(out);
    }
    // The label puts the name found last into the report, where a wrong result can be seen beside
    // the time.
    state.SetLabel(utf16ToUtf8(out));
}
BENCHMARK(BM_SuggestCopyName)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_UniqueZelFileName(benchmark::State& state) {
    (void)startVideo();
    makeCopyZels();
    const char16_t* result = nullptr;
    for (auto _ : state) {
        result = uniqueZelFileName(u"Mix - Copy");
        benchmark::DoNotOptimize(result);
    }
    state.SetLabel(utf16ToUtf8(result != nullptr ? result : u""));
}
BENCHMARK(BM_UniqueZelFileName)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
