// The effect passes of a whole document: 5,000 analysed notes (a synthesised
// recording of one-second tones with 30 harmonics, analysed once and
// repeated) each with four effects - Level with a 100-point envelope,
// Vibrato, Low Pass and a combo - run as the render threads run them (render
// mode 9, phases realigned). Reports the time per note on one thread and the
// time of the whole document on 8 threads (goal: under 0.5 s).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "analysis_bench_support.h"
#include "../tests/analysis/synthetic_audio.h"
#include "analysis/analysis_internal.h"
#include "document/note_body.h"
#include "editing/editing.h"

namespace {

using namespace synthetic_audio;

constexpr int32_t kNotes = 5000;
constexpr int32_t kEnvelopePoints = 100;
// Larger than the five entries added below (four effects and the combo), so filling the catalogue
// does not reallocate it.
constexpr int32_t kCatalogueCapacity = 8;

// The catalogue the combo needs: Level, Stereo Panning and the combo.
struct Catalogue {
    std::vector<CatalogueEntry> entries;
    // The entries and members keep raw pointers into these lists. A deque leaves its existing
    // elements in place when it grows, so those pointers stay valid while more lists are added.
    std::deque<std::vector<ParamDescriptor>> descriptors;
    std::vector<ComboMember> members;

    // Fills a new list with the default descriptors of the type and returns its storage, with the
    // number in count. There is room for two, so the type must have no more than that.
    ParamDescriptor* describe(uint16_t type, uint8_t* count) {
        std::vector<ParamDescriptor>& list = descriptors.emplace_back(2);
        *count = static_cast<uint8_t>(defaultParamDescriptors(type, list.data()));
        for (int32_t p = 0; p < *count; ++p) {
            // Each parameter starts at its neutral position; the combo members then move only the
            // one they need.
            list[p].position = list[p].neutralPosition;
        }
        return list.data();
    }
    Catalogue() {
        entries.reserve(kCatalogueCapacity);
        for (uint16_t type : {kEffectTypeLevel, kEffectTypeStereoPanning, kEffectTypeLowPass,
                              kEffectTypeVibrato}) {
            CatalogueEntry entry{};
            entry.key = EffectKey{type, 0, 0};
            entry.descriptors = describe(type, &entry.descriptorCount);
            entries.push_back(entry);
        }
        // A combo of +2 dB and a pan of 2,000 to the right.
        for (const auto& [type, position] :
             {std::pair<uint16_t, float>{kEffectTypeLevel, 0.52f}, {kEffectTypeStereoPanning, 0.5152593f}}) {
            ComboMember member{};
            // The second key field is the member's index, read before the push: 0 for Level and 1
            // for Stereo Panning.
            member.key = EffectKey{type, static_cast<uint16_t>(members.size()), 0};
            member.descriptors = describe(type, &member.descriptorCount);
            member.descriptors[0].position = position;
            members.push_back(member);
        }
        CatalogueEntry combo{};
        // The last key field, 1, is the id that addEffect must pass to reach this combo.
        combo.key = EffectKey{kEffectTypeCombo, 0, 1};
        combo.descriptors = describe(kEffectTypeCombo, &combo.descriptorCount);
        // Taken after the last member is pushed, since a later push could move the vector and
        // leave this pointer dangling.
        combo.members = members.data();
        combo.memberCount = static_cast<uint16_t>(members.size());
        entries.push_back(combo);
        // The globals only borrow the vector's storage, so this object has to outlive each pass
        // that looks something up in the catalogue.
        gCatalogue = entries.data();
        gCatalogueCount = static_cast<int32_t>(entries.size());
        gCatalogueCapacity = static_cast<int32_t>(entries.capacity());
    }
};

// Passes the addresses of the body's effect list, count and capacity so that the callee can grow
// them. Parameters the caller leaves out are marked as unset, not given as zero.
void addEffect(NoteBody& body, uint16_t type, float v0, float v1 = kUnsetParameterValue, int32_t id = 0) {
    const float values[3] = {v0, v1, kUnsetParameterValue};
    (void)createEffectInstance(EffectKey{type, 0, id}, &body.effects, nullptr, &body.effectCount,
                               &body.effectCapacity, values, -1.0f, -1.0f, -1.0f, true);
}

struct Document {
    // Members are constructed in this order, so the folder and the catalogue are ready before the
    // constructor body starts the analysis.
    bench_support::BenchHome home;
    Catalogue catalogue;
    int32_t track = -1;
    std::vector<NoteBody*> pristine;   // the analysed bodies before any effect
    double harmonics = 0.0;            // mean harmonics per note

    Document() {
        // Eight one-second tones, 30 harmonics each.
        std::vector<Tone> tones;
        for (int32_t i = 0; i < 8; ++i) {
            // Each tone lies a semitone above the one before, from 110 Hz up to about 164.8 Hz for
            // the eighth.
            tones.push_back({static_cast<double>(i), 0.95, 110.0 * std::pow(2.0, i / 12.0), 0.3, 30});
        }
        const std::string path = saveMonoWave(home.folder() + "/tones.wav", render(tones, 8.0));
        analysis_bench::prepareRun(4);
        setBlockAnalyser(nullptr);
        installAnalysisDocumentHooks();
        installEditingHooks();
        gAnalysisPolyphony = 12;
        // Starts the analysis and waits for its end. What follows copies the notes it finds, so a
        // failed start or a timeout ends the program.
        if (!startAnalysisRun(utf8ToUtf16(path).c_str(), 0.0, false) || !waitForAnalysisRunEnd(600000)) {
            std::abort();
        }
        track = gCurrentTrack;
        std::vector<const NoteRecord*> analysed;
        const NoteList& list = gTracks[track].noteLists[0];
        for (uint32_t i = 0; i < list.count; ++i) {
            // Keeps notes whose body holds values per frame and at least 20 of the 30 synthesised
            // harmonics, so that stray fragments do not make the passes look cheaper than they
            // are.
            if (list.notes[i].body != nullptr && !list.notes[i].body->isSingleValue() &&
                list.notes[i].body->harmonicCount >= 20) {
                analysed.push_back(&list.notes[i]);
            }
        }
        // An empty list would make the modulo below divide by zero.
        if (analysed.empty()) {
            std::abort();
        }
        // The analysed notes, repeated to 5,000, each one second later.
        std::vector<NoteRecord> notes;
        for (int32_t i = 0; i < kNotes; ++i) {
            // A plain copy still points at the analysed note's objects. The body is therefore
            // replaced by a duplicate, and the group, script and notation pointers are cleared
            // below, so the repeats do not share them.
            NoteRecord note = *analysed[static_cast<size_t>(i) % analysed.size()];
            NoteBody* body = nullptr;
            if (!duplicateNoteBody(note.body, &body, false, true, false, 0, nullptr, false, -1.0f,
                                   -1.0f, false)) {
                std::abort();
            }
            // Moves note i to start at second i: a note analysed at 3.25 s and used for i = 11 is
            // shifted by 7.75 s.
            const float shift = static_cast<float>(i) - note.start;
            note.start += shift;
            note.end += shift;
            note.effectiveStart += shift;
            note.effectiveEnd += shift;
            note.body = body;
            note.audioGroupId = 0;
            note.audioGroup = nullptr;
            note.scriptObject = nullptr;
            note.notation = nullptr;
            body->flags |= kBodyFlagEdited;
            addEffect(*body, kEffectTypeLevel, -3.0f);
            ParameterEnvelope* envelope = nullptr;
            (void)reserveEnvelopePoints(&envelope, kEnvelopePoints);
            // Frames times the frame period gives the length in seconds, the unit used for the
            // point times.
            const float length = static_cast<float>(body->frameCount()) * body->framePeriod;
            // Point k sits at k / 100 of the length, so the last one is at 99 %. The values swing
            // between -6 and 6 and go through nearly five cycles (99 * 0.3 = 29.7 radians).
            for (int32_t k = 0; k < kEnvelopePoints; ++k) {
                envelope->points[k] = {length * static_cast<float>(k) / kEnvelopePoints,
                                       6.0f * std::sin(static_cast<float>(k) * 0.3f)};
            }
            // The points were written straight into the array, so the count has to be set by hand.
            envelope->pointCount = kEnvelopePoints;
            // Index 0 is the Level because it was the first effect added to this body; adding
            // another one before it would put the envelope on the wrong effect.
            body->effects[0].parameters[0].envelope = envelope;
            addEffect(*body, kEffectTypeVibrato, 0.5f, 5.0f);
            addEffect(*body, kEffectTypeLowPass, 30.0f);
            addEffect(*body, kEffectTypeCombo, 100.0f, kUnsetParameterValue, 1);
            harmonics += body->harmonicCount;
            notes.push_back(note);
        }
        harmonics /= kNotes;
        const int32_t slot = TLAddTrack(gTrackCount, 1, false, true, false, false, false);
        // track still names the analysed track here, and the new one takes over its format before
        // its time base is set up.
        gTracks[slot].waveFormat = gTracks[track].waveFormat;
        setupTrackTimeBase(slot, true, 0);
        // 2,501 bars of 2 s reach to 5,002 s, past the last note, which starts at 4,999 s.
        for (int32_t i = 0; i <= kNotes / 2; ++i) {
            gTracks[slot].barEnds[i] = 2.0f * static_cast<float>(i + 1);
        }
        gTracks[slot].barCount = kNotes / 2 + 1;
        if (!reserveNotes(static_cast<uint32_t>(slot), 0, kNotes)) {
            std::abort();
        }
        // Copies the records with their body pointers; the bodies themselves stay where they are
        // and now belong to the notes of the new track.
        std::memcpy(static_cast<void*>(gTracks[slot].noteLists[0].notes), notes.data(),
                    sizeof(NoteRecord) * notes.size());
        gTracks[slot].noteLists[0].count = kNotes;
        // From here on the document means the repeated notes, and the passes and restore() both
        // work on this slot.
        track = slot;
        for (int32_t i = 0; i < kNotes; ++i) {
            NoteBody* copy = nullptr;
            (void)duplicateNoteBody(gTracks[track].noteLists[0].notes[i].body, &copy, false, false,
                                    false, 0, nullptr, false, -1.0f, -1.0f, false);
            // Pushed in note order, so pristine[i] matches note i, which restore() relies on.
            pristine.push_back(copy);
        }
    }

    // Puts every body back as analysed (the passes change them in place).
    void restore() {
        for (int32_t i = 0; i < kNotes; ++i) {
            NoteBody& body = *gTracks[track].noteLists[0].notes[i].body;
            const NoteBody& from = *pristine[static_cast<size_t>(i)];
            // The sizes come from the live body, not the pristine one, so the copies fit only
            // while the passes leave the frame, harmonic and layer counts as they were.
            const int32_t n = body.frameCount();
            std::memcpy(body.pitchTrack, from.pitchTrack, sizeof(float) * static_cast<size_t>(body.valueCount()));
            for (int32_t h = 0; h < body.harmonicCount; ++h) {
                // One cell per frame and layer: 100 frames with 2 layers make 200 cells, which is
                // 400 bytes of amplitudes and 800 of frequencies.
                const size_t cells = static_cast<size_t>(n) * body.layerCounts[h];
                std::memcpy(body.harmonics[h]->amplitudes, from.harmonics[h]->amplitudes, sizeof(uint16_t) * cells);
                std::memcpy(body.harmonics[h]->frequencies, from.harmonics[h]->frequencies, sizeof(float) * cells);
                std::memcpy(body.harmonics[h]->pannings, from.harmonics[h]->pannings, sizeof(int16_t) * cells);
                // Phases are restored as well because the passes run with rephase set.
                std::memcpy(body.harmonics[h]->phasePairs, from.harmonics[h]->phasePairs, sizeof(uint32_t) * cells);
            }
        }
    }

    // Works on notes first up to but not including end. Each call has its own pass object, but the
    // bodies are changed in place, so ranges given to different threads must not overlap.
    void applyRange(int32_t first, int32_t end) {
        NoteEffectPass pass;
        pass.rephase = true;
        pass.renderMode = 9;
        for (int32_t i = first; i < end; ++i) {
            NoteRecord& note = gTracks[track].noteLists[0].notes[i];
            applyNoteEffectList(note.body, note, track, note.body->effects, note.body->effectCount, pass);
        }
    }
};

// Built on the first call and shared by both benchmarks, so the analysis runs once and outside
// their timed loops.
Document& document() {
    static Document d;
    return d;
}

// Seconds since start.
double since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_EffectsPerNoteOneThread(benchmark::State& state) {
    Document& d = document();
    double seconds = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        // Without this, a pass would start from the output of the pass before it, and the effects
        // would pile up.
        d.restore();
        state.ResumeTiming();
        // A second clock besides the library's, because the counters need the summed time as a
        // number. It starts after the restore, which is thus left out.
        const auto start = std::chrono::steady_clock::now();
        d.applyRange(0, kNotes);
        seconds += since(start);
    }
    state.counters["notes"] = kNotes;
    state.counters["harmonicsPerNote"] = d.harmonics;
    // Microseconds per note: 2 s in total over 5 iterations would be 2,000,000 / 25,000 = 80.
    state.counters["usPerNote"] =
        seconds * 1e6 / (static_cast<double>(state.iterations()) * kNotes);
}

void BM_EffectsWholeDocument(benchmark::State& state) {
    Document& d = document();
    const auto threads = static_cast<int32_t>(state.range(0));
    double seconds = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        d.restore();
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> workers;
        for (int32_t w = 0; w < threads; ++w) {
            workers.emplace_back([&d, w, threads] {
                // Multiplying before dividing makes each range end where the next begins, even
                // with an uneven split: 3 threads would get 0-1,666, 1,666-3,333 and 3,333-5,000.
                // With 8, each gets 625 notes.
                d.applyRange(kNotes * w / threads, kNotes * (w + 1) / threads);
            });
        }
        // The clock is read only after the slowest thread is done, so the figure covers the whole
        // document, including the starting of the threads.
        for (std::thread& worker : workers) {
            worker.join();
        }
        seconds += since(start);
    }
    state.counters["notes"] = kNotes;
    state.counters["secondsPerDocument"] = seconds / static_cast<double>(state.iterations());
}

BENCHMARK(BM_EffectsPerNoteOneThread)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_EffectsWholeDocument)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
