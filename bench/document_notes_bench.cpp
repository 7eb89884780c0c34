// Note store at scale: appending 1,000,000 notes with bodies of 100 frames,
// deleting every other note, and remapping the held indices after a reorder
// of 1,000,000 notes. Each step runs once; the counters give the resident
// memory after it (MB), the bytes the records themselves need (MB) and the
// peak resident size of the process (getrusage, MB).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include "document/document.h"
#include "platform/platform.h"

namespace {

constexpr uint32_t kNoteCount = 1000000;
constexpr int32_t kBodyFrames = 100;

double residentMegabytes() {
    long pages = 0;
    long resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) {
            resident = 0;
        }
        std::fclose(statm);
    }
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1048576.0;
}

double peakMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;   // kilobytes on Linux
}

// Bytes one body of the benchmark's shape asks for: the record, two tracks,
// one harmonic record and one layer of amplitudes, phases, frequencies, pannings.
double bodyBytes() {
    return sizeof(NoteBody) + 2.0 * kBodyFrames * sizeof(float) + sizeof(HarmonicArrays) +
           kBodyFrames * (sizeof(uint16_t) + sizeof(uint32_t) + sizeof(float) + sizeof(int16_t));
}

// A fresh store with one current track at 44.1 kHz.
int32_t freshTrack() {
    if (gTrackDataMutex == nullptr) {
        createProgramMutexes();
    }
    resetTrackStore();
    const int32_t t = TLAddTrack(0, 1, false, true, false, false, false);
    gTracks[t].waveFormat = WaveFormatRecord{1, 1, 44100, 88200, 2, 16, 0};
    gCurrentTrack = t;
    setupTrackTimeBase(t, true, 0);
    return t;
}

// Appends count notes one after another, each with a body of kBodyFrames
// frames of one harmonic layer.
void appendNotes(int32_t t, uint32_t count, bool withBodies) {
    NoteBody shape{};
    shape.harmonicCount = 1;
    shape.layerCounts[0] = 1;
    const float length = static_cast<float>(kBodyFrames * gTracks[t].framePeriod);
    TrackDataLock lock;
    for (uint32_t i = 0; i < count; ++i) {
        if (!reserveNotes(static_cast<uint32_t>(t), 0, 1)) {
            std::abort();
        }
        NoteList& list = gTracks[t].noteLists[0];
        NoteRecord& note = list.notes[list.count];
        note.reset(1);
        note.start = note.baseStart = note.effectiveStart = 0.01f * static_cast<float>(i);
        note.end = note.baseEnd = note.effectiveEnd = note.start + length;
        note.frequency = 220.0f;
        note.level = 1000;
        if (withBodies && !note.createBody(0, &shape, t, nullptr, 0.0f)) {
            std::abort();
        }
        ++list.count;
    }
}

void BM_AppendNotesWithBodies(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        const int32_t t = freshTrack();
        const double before = residentMegabytes();
        state.ResumeTiming();
        appendNotes(t, kNoteCount, true);
        state.PauseTiming();
        const double records = (kNoteCount * (sizeof(NoteRecord) + bodyBytes())) / 1048576.0;
        state.counters["resident_mb"] = residentMegabytes() - before;
        state.counters["records_mb"] = records;
        state.counters["ratio"] = (residentMegabytes() - before) / records;
        state.counters["peak_mb"] = peakMegabytes();
        resetTrackStore();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_AppendNotesWithBodies)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_DeleteEveryOtherNote(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        const int32_t t = freshTrack();
        appendNotes(t, kNoteCount, true);
        state.ResumeTiming();
        {
            TrackDataLock lock;
            // Each deletion frees the body and corrects the held indices; the
            // records are closed up once at the end.
            for (int64_t i = kNoteCount - 1; i >= 0; i -= 2) {
                deleteNote(static_cast<uint32_t>(i), t, 0, false, false);
            }
            NoteList& list = gTracks[t].noteLists[0];
            uint32_t kept = 0;
            for (uint32_t i = 0; i < list.count; i += 2) {
                list.notes[kept++] = list.notes[i];
            }
            if (!TLSetNumNotes(static_cast<uint32_t>(t), 0, kept)) {
                std::abort();
            }
        }
        state.PauseTiming();
        state.counters["notes_left"] = gTracks[t].noteLists[0].count;
        state.counters["resident_mb"] = residentMegabytes();
        state.counters["peak_mb"] = peakMegabytes();
        resetTrackStore();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_DeleteEveryOtherNote)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_RemapAfterReorder(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        const int32_t t = freshTrack();
        appendNotes(t, kNoteCount, false);
        // The selection holds every tenth note, the hover notes two more.
        NoteGroupNode selection{};
        selection.noteCapacity = kNoteCount / 10;
        selection.noteIndices = static_cast<uint32_t*>(std::malloc(selection.noteCapacity * sizeof(uint32_t)));
        for (uint32_t i = 0; i < kNoteCount; i += 10) {
            selection.noteIndices[selection.noteCount++] = i;
        }
        gCurrentSelection = &selection;
        gHoverNote = 12345;
        gSecondaryNote = 999999;
        std::vector<int32_t> order(kNoteCount);
        std::iota(order.begin(), order.end(), 0);
        std::shuffle(order.begin(), order.end(), std::mt19937(7));
        std::vector<NoteRecord> permuted(kNoteCount);
        NoteList& list = gTracks[t].noteLists[0];
        for (uint32_t k = 0; k < kNoteCount; ++k) {
            permuted[k] = list.notes[order[k]];
        }
        std::copy(permuted.begin(), permuted.end(), list.notes);
        state.ResumeTiming();
        {
            TrackDataLock lock;
            remapNoteIndices(t, order.data(), -1, -1);
        }
        state.PauseTiming();
        if (order[static_cast<size_t>(gHoverNote)] != 12345) {
            std::abort();
        }
        state.counters["resident_mb"] = residentMegabytes();
        state.counters["peak_mb"] = peakMegabytes();
        gCurrentSelection = nullptr;
        std::free(selection.noteIndices);
        resetTrackStore();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_RemapAfterReorder)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
