// Edit operations at scale, one thread: deleting every fifth of 5,000,000
// notes with 4-frame bodies (one pass: one compaction, one correction of the
// index holders), inserting 10 s with the bar lines copied amid 1,000,000
// notes, and stretching the start of a group of joined notes with 100-frame
// bodies (every member's predecessor searched over the whole track). Each step
// runs once; the counters give the peak resident size of the process (MB).
#include <cstdio>
#include <cstdlib>

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include "document/document.h"
#include "document/time_edits.h"
#include "platform/platform.h"

namespace {

double peakMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;   // kilobytes on Linux
}

// A fresh store with one current track at 44.1 kHz and the note groups made.
int32_t freshTrack() {
    if (gTrackDataMutex == nullptr) {
        createProgramMutexes();
    }
    resetNoteGroups();
    resetTrackStore();
    const int32_t t = TLAddTrack(0, 1, false, true, false, false, false);
    gTracks[t].waveFormat = WaveFormatRecord{1, 1, 44100, 88200, 2, 16, 0};
    gCurrentTrack = t;
    setupTrackTimeBase(t, true, 0);
    initNoteGroups();
    return t;
}

// Appends count notes of frames frames each, one after another (joined:
// each starts where the one before ends).
void appendNotes(int32_t t, uint32_t count, int32_t frames) {
    NoteBody shape{};
    shape.harmonicCount = 1;
    shape.layerCounts[0] = 1;
    const auto length = static_cast<float>(frames * gTracks[t].framePeriod);
    TrackDataLock lock;
    if (!reserveNotes(static_cast<uint32_t>(t), 0, count)) {
        std::abort();
    }
    for (uint32_t i = 0; i < count; ++i) {
        NoteList& list = gTracks[t].noteLists[0];
        NoteRecord& note = list.notes[list.count];
        note.reset(1);
        note.start = note.baseStart = note.effectiveStart = length * static_cast<float>(i);
        note.end = note.baseEnd = note.effectiveEnd = note.start + length;
        note.sortedStart = note.start;
        note.sortedEnd = note.end;
        note.frequency = 220.0f;
        note.level = 1000;
        if (!note.createBody(0, &shape, t, nullptr, 0.0f)) {
            std::abort();
        }
        ++list.count;
    }
}

void BM_DeleteEveryFifthNote(benchmark::State& state) {
    const auto count = static_cast<uint32_t>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        const int32_t t = freshTrack();
        appendNotes(t, count, 4);
        NoteGroupNode* group = appendNoteGroup(static_cast<int16_t>(t), count / 5 + 1, false);
        for (uint32_t i = 0; i < count; i += 5) {
            group->noteIndices[group->noteCount++] = i;
        }
        const auto key = static_cast<int32_t>(group->groupKey);
        state.ResumeTiming();
        {
            TrackDataLock lock;
            if (!deleteNoteGroupNotes(key, false, false)) {
                std::abort();
            }
        }
        state.PauseTiming();
        state.counters["notes_left"] = gTracks[t].noteLists[0].count;
        state.counters["peak_mb"] = peakMegabytes();
        resetNoteGroups();
        resetTrackStore();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_DeleteEveryFifthNote)->Arg(5000000)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_InsertTimeCopyingBars(benchmark::State& state) {
    const auto count = static_cast<uint32_t>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        const int32_t t = freshTrack();
        appendNotes(t, count, 4);
        const float end = gTracks[t].noteLists[0].notes[count - 1].end;
        // Bars of 2 s over the notes (at most the bar limit).
        const int32_t bars = std::min(kMaxBarsPerTrack - 16, static_cast<int32_t>(end / 2.0f) + 1);
        for (int32_t i = 0; i < bars; ++i) {
            gTracks[t].barEnds[i] = 2.0f * static_cast<float>(i + 1);
        }
        gTracks[t].barCount = bars;
        NoteGroupNode* group = appendNoteGroup(static_cast<int16_t>(t), 0, false);
        group->startTime = 100.0f;
        group->endTime = 110.0f;
        const auto key = static_cast<int32_t>(group->groupKey);
        state.ResumeTiming();
        {
            TrackDataLock lock;
            if (insertTimeForGroup(key, true, true) < 0) {
                std::abort();
            }
        }
        state.PauseTiming();
        state.counters["bars"] = gTracks[t].barCount;
        state.counters["peak_mb"] = peakMegabytes();
        resetNoteGroups();
        resetTrackStore();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_InsertTimeCopyingBars)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);

// Stretches the start of a group of `members` joined notes among `count`.
void BM_StretchGroupStart(benchmark::State& state) {
    const auto members = static_cast<uint32_t>(state.range(0));
    const auto count = static_cast<uint32_t>(state.range(1));
    for (auto _ : state) {
        state.PauseTiming();
        const int32_t t = freshTrack();
        appendNotes(t, count, 100);
        const uint32_t first = (count - members) / 2;
        NoteGroupNode* group = appendNoteGroup(static_cast<int16_t>(t), members + 1, false);
        for (uint32_t i = first; i < first + members; ++i) {
            group->noteIndices[group->noteCount++] = i;
        }
        const NoteList& list = gTracks[t].noteLists[0];
        group->startTime = list.notes[first].start;
        group->endTime = list.notes[first + members - 1].end;
        const auto key = static_cast<int32_t>(group->groupKey);
        const float newStart = group->startTime - 0.25f * (group->endTime - group->startTime);
        state.ResumeTiming();
        {
            TrackDataLock lock;
            if (!stretchNoteGroupStart(key, newStart, false, false)) {
                std::abort();
            }
        }
        state.PauseTiming();
        state.counters["peak_mb"] = peakMegabytes();
        resetNoteGroups();
        resetTrackStore();
        state.ResumeTiming();
    }
}
// The whole-track searches read an index of effective times.
BENCHMARK(BM_StretchGroupStart)
    ->Args({100000, 1000000})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
