// Trains the timbre database resources/idat from real instrument sounds:
// single notes of several General MIDI programs per layer type, every four
// semitones over the type's range at four velocities, rendered by fluidsynth
// with Debian's FluidR3 sound font (pure tones for "Beep", which the sound
// font lacks), analysed by our analysis, and taught at quality level 5 with
// our training code. Writes the database, its self-test report and, with
// --evaluate, the classification of programs kept out of the training.
//
//   train_idat --out <folder> --work <scratch folder> [--evaluate]
//
// Run through the CMake target "idat", which writes into resources/.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "gm_notes.h"

namespace {

namespace fs = std::filesystem;

// Every taught pitch of a type gets four notes, one at each of these
// velocities, spread over the type's programs: each type brings the same
// number of notes, whatever the number of its programs.
constexpr int32_t kVelocityLadder[] = {40, 65, 90, 115};
// The held-out notes are rendered at two velocities.
const std::vector<int32_t> kHeldOutVelocities = {60, 100};
// Taught pitches lie this far apart over each type's range, so that every
// note is within two semitones of one (the matching weighs pitch distance
// and gives nothing beyond four).
constexpr int32_t kPitchStep = 4;
// Synthesised programs (not in the sound font): a pure tone.
constexpr int32_t kPureTone = -1;

struct TrainingSet {
    uint16_t layerType;
    std::vector<int32_t> programs;   // General MIDI programs 0..127, or kPureTone
};

// The training sets. Programs kept out for the held-out check: 6
// harpsichord, 24 nylon guitar, 34 picked bass, 41 viola, 59 muted trumpet,
// 68 oboe, 74 recorder.
const TrainingSet kTrainingSets[] = {
    {1, {53, 54}},              // Voice: voice oohs, synth voice
    {39, {52}},                 // Backing Vocal: choir aahs
    {3, {0, 1, 2, 3}},          // Piano: the acoustic, bright, electric grand and honky-tonk pianos
    {41, {4, 5, 7, 16, 19}},    // Keyboard: electric pianos, clavinet, organs
    {40, {80, 81, 87}},         // Synth: square, saw and bass-and-lead leads
    // Guitar: steel, jazz, clean, muted, overdriven and distortion guitars
    // (the classification counts the electric and distorted types as guitar).
    {4, {25, 26, 27, 28, 29, 30}},
    {7, {32, 33, 35, 43}},      // Bass: acoustic, finger, fretless bass, contrabass
    {15, {38, 39}},             // Bass (Synth)
    {9, {73, 75}},              // Flute: flute, pan flute
    {21, {72}},                 // Piccolo
    {10, {56}},                 // Trumpet
    {24, {60}},                 // French Horn
    {25, {57}},                 // Trombone
    {26, {58}},                 // Tuba
    {11, {71}},                 // Clarinet
    {22, {69}},                 // Oboe: English horn
    {23, {70}},                 // Bassoon
    {12, {64, 65, 66, 67}},     // Sax: soprano, alto, tenor, baritone
    {13, {40}},                 // Violin
    {14, {42}},                 // Cello
    {45, {48, 49}},             // Strings: string ensembles
    {16, {50}},                 // Violin (Synth): synth strings 1
    {17, {51}},                 // Cello (Synth): synth strings 2
    {18, {kPureTone}},          // Beep
};

struct HeldOut {
    int32_t program;
    const char* name;
    std::vector<uint16_t> family;   // layer types that count as its family's
};
const HeldOut kHeldOut[] = {
    {6, "Harpsichord", {3, 40, 41}},
    {24, "Nylon guitar", {4, 5, 6}},
    {34, "Picked bass", {7, 8, 15}},
    {41, "Viola", {13, 14, 16, 17, 27, 28, 29, 45}},
    {59, "Muted trumpet", {10, 24, 25, 26}},
    {68, "Oboe", {11, 12, 22, 23}},
    {74, "Recorder", {9, 21}},
};

std::vector<int32_t> pitchesOf(uint16_t layerType, int32_t offset) {
    const InstrumentTimbreType* type = gInstrumentTimbreTypes[layerType];
    const int32_t low = type->lowestNote;
    const int32_t high = type->highestNote;
    std::vector<int32_t> pitches;
    for (int32_t p = low + 1 + offset; p < high; p += kPitchStep) {
        pitches.push_back(p);
    }
    return pitches;
}

bool writePureTones(const std::string& path, const std::vector<gm_notes::Note>& notes) {
    const double seconds = notes.back().start + gm_notes::kNoteSeconds + gm_notes::kGapSeconds;
    std::vector<int16_t> samples(static_cast<size_t>(seconds * gm_notes::kRenderRate), 0);
    for (const gm_notes::Note& n : notes) {
        const double hz = 440.0 * std::pow(2.0, (n.pitch - 69) / 12.0);
        const double amplitude = 0.5 * n.velocity / 127.0;
        const auto from = static_cast<size_t>(n.start * gm_notes::kRenderRate);
        const auto count = static_cast<size_t>(gm_notes::kNoteSeconds * gm_notes::kRenderRate);
        const size_t fade = gm_notes::kRenderRate / 200;
        for (size_t i = 0; i < count && from + i < samples.size(); ++i) {
            const double edge = std::min({1.0, static_cast<double>(i) / fade, static_cast<double>(count - i) / fade});
            samples[from + i] = static_cast<int16_t>(std::lround(32767.0 * amplitude * edge *
                                                                  std::sin(2.0 * M_PI * hz * i / gm_notes::kRenderRate)));
        }
    }
    FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) {
        return false;
    }
    auto u32 = [out](uint32_t v) { std::fwrite(&v, 4, 1, out); };
    auto u16 = [out](uint16_t v) { std::fwrite(&v, 2, 1, out); };
    const auto bytes = static_cast<uint32_t>(samples.size() * 2);
    std::fwrite("RIFF", 1, 4, out);
    u32(36 + bytes);
    std::fwrite("WAVEfmt ", 1, 8, out);
    u32(16);
    u16(1);
    u16(1);
    u32(gm_notes::kRenderRate);
    u32(gm_notes::kRenderRate * 2);
    u16(2);
    u16(16);
    std::fwrite("data", 1, 4, out);
    u32(bytes);
    std::fwrite(samples.data(), 2, samples.size(), out);
    return std::fclose(out) == 0;
}

// Renders and analyses a series of notes into a fresh current track; -1 on failure.
int32_t analyseNotes(const std::string& work, const std::string& name, int32_t program,
                     const std::vector<gm_notes::Note>& notes) {
    const std::string wave = work + "/" + name + ".wav";
    if (program == kPureTone) {
        if (!writePureTones(wave, notes)) {
            return -1;
        }
    } else {
        const std::string midi = work + "/" + name + ".mid";
        if (!gm_notes::writeMidiFile(midi, program, notes) || !gm_notes::renderMidiFile(midi, wave)) {
            std::fprintf(stderr, "could not render %s\n", name.c_str());
            return -1;
        }
    }
    releaseAllTracks(true, false);
    gCurrentTrack = TLAddTrack(0, 1, false, false, false, false, false);
    wideCopy(gTracks[gCurrentTrack].instrumentName, kNameLength, utf8ToUtf16(name).c_str());
    gAnalysisPolyphony = 12;
    const std::u16string path = utf8ToUtf16(wave);
    if (!startAnalysisRun(path.c_str(), 0.0, false) || !waitForAnalysisRunEnd(3600000)) {
        std::fprintf(stderr, "could not analyse %s\n", name.c_str());
        return -1;
    }
    return gCurrentTrack;
}

void noClassification(int32_t) {}

struct TaughtNote {
    NoteBody* body;   // a copy of the analysed body, its type set
    float start;
    std::u16string name;
};

// Renders, analyses and collects the notes of one type.
std::vector<TaughtNote> collectType(const std::string& work, const TrainingSet& set) {
    const std::vector<int32_t> pitches = pitchesOf(set.layerType, 0);
    const size_t programs = set.programs.size();
    std::vector<TaughtNote> taught;
    for (size_t q = 0; q < programs; ++q) {
        const int32_t program = set.programs[q];
        std::vector<gm_notes::Note> notes;
        double at = gm_notes::kGapSeconds;
        for (size_t p = 0; p < pitches.size(); ++p) {
            for (size_t k = 0; k < std::size(kVelocityLadder); ++k) {
                if ((k + p) % programs == q) {
                    notes.push_back({at, pitches[p], kVelocityLadder[k]});
                    at += gm_notes::kNoteSeconds + gm_notes::kGapSeconds;
                }
            }
        }
        if (notes.empty()) {
            continue;
        }
        const std::string name = program == kPureTone ? "Pure tone" : "GM " + std::to_string(program);
        const int32_t track =
            analyseNotes(work, "train_" + std::to_string(set.layerType) + "_" + std::to_string(program), program, notes);
        if (track < 0) {
            continue;
        }
        int32_t found = 0;
        for (const gm_notes::Note& n : notes) {
            const int32_t index = gm_notes::findAnalysedNote(track, n);
            NoteBody* copy = nullptr;
            if (index < 0 || !duplicateNoteBody(gTracks[track].noteLists[0].notes[index].body, &copy, false, true,
                                                false, 0, nullptr, false, -1.0f, -1.0f, false)) {
                continue;
            }
            ++found;
            copy->layerTypeSlots[0].type = set.layerType;
            taught.push_back({copy, gTracks[track].noteLists[0].notes[index].start, utf8ToUtf16(name)});
        }
        std::printf("type %3u %-16s program %3d: %2d of %2zu notes found\n", set.layerType,
                    utf16ToUtf8(gInstrumentTimbreTypes[set.layerType]->name).c_str(), program, found, notes.size());
        std::fflush(stdout);
    }
    return taught;
}


// Teaches the notes of all types taking turns, one note of each type at a
// time: a window the store already knows is not added again, so the order
// decides which type keeps the windows several types share.
void train(const std::string& work) {
    gAnalysisHooks.classifyNotesByTimbre = noClassification;
    gAnalysisHooks.assignLayerStems = noClassification;
    std::vector<std::vector<TaughtNote>> types;
    for (const TrainingSet& set : kTrainingSets) {
        types.push_back(collectType(work, set));
    }
    releaseAllTracks(true, false);
    TimbreStore store = newGlobalTimbreStore();
    size_t longest = 0;
    for (const auto& notes : types) {
        longest = std::max(longest, notes.size());
    }
    std::vector<int32_t> added(types.size(), 0);
    for (size_t k = 0; k < longest; ++k) {
        for (size_t t = 0; t < types.size(); ++t) {
            if (k < types[t].size()) {
                const TaughtNote& note = types[t][k];
                added[t] += teachTimbre(note.body, kBestTimbreLevel, note.start, &store, note.name.c_str(), -1);
            }
        }
    }
    for (size_t t = 0; t < types.size(); ++t) {
        std::printf("type %3u %-16s %3zu notes taught, %4d descriptions\n", kTrainingSets[t].layerType,
                    utf16ToUtf8(gInstrumentTimbreTypes[kTrainingSets[t].layerType]->name).c_str(), types[t].size(),
                    added[t]);
        for (TaughtNote& note : types[t]) {
            deleteNoteBody(note.body);
        }
    }
    gAnalysisHooks.classifyNotesByTimbre = nullptr;
    gAnalysisHooks.assignLayerStems = nullptr;
}

std::string typeName(int32_t type) {
    if (type == kNoLayerType || type == 0) {
        return "Other";
    }
    const InstrumentTimbreType* t = type < kMaxTimbreTypes ? gInstrumentTimbreTypes[type] : nullptr;
    return t != nullptr ? utf16ToUtf8(t->name) : std::to_string(type);
}

// Classifies rendered notes of the held-out programs as an analysis run
// does (layers set up, neighbours voting) and writes the confusion table.
std::string evaluate(const std::string& work) {
    std::string table = "Held-out General MIDI programs: share of notes per layer type (rendered at pitches\n"
                        "between the trained ones, the run's classification with its layers set up)\n\n";
    for (const HeldOut& held : kHeldOut) {
        // The family's first type gives the range; pitches lie between the trained ones.
        const std::vector<gm_notes::Note> notes = gm_notes::noteSeries(pitchesOf(held.family[0], 2), kHeldOutVelocities);
        const int32_t track = analyseNotes(work, "heldout_" + std::to_string(held.program), held.program, notes);
        if (track < 0) {
            continue;
        }
        std::map<std::string, int32_t> counts;
        int32_t found = 0;
        int32_t inFamily = 0;
        for (const gm_notes::Note& n : notes) {
            const int32_t index = gm_notes::findAnalysedNote(track, n);
            if (index < 0) {
                continue;
            }
            ++found;
            const NoteBody* body = gTracks[track].noteLists[0].notes[index].body;
            const uint16_t type = body->layerTypeSlots[0].type;
            ++counts[typeName(type)];
            inFamily += std::count(held.family.begin(), held.family.end(), type) > 0 ? 1 : 0;
        }
        char line[256];
        std::snprintf(line, sizeof line, "%-14s (program %3d): %2d of %2zu notes found, %3d%% in its family:", held.name,
                      held.program, found, notes.size(), found > 0 ? 100 * inFamily / found : 0);
        table += line;
        for (const auto& [name, count] : counts) {
            std::snprintf(line, sizeof line, " %s %d%%", name.c_str(), 100 * count / std::max(found, 1));
            table += line;
        }
        table += "\n";
    }
    return table;
}

bool copyFile(const fs::path& from, const fs::path& to) {
    std::error_code error;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
    return !error;
}

}  // namespace

int main(int argc, char** argv) {
    std::string out;
    std::string work;
    bool evaluateHeldOut = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--out" && i + 1 < argc) {
            out = argv[++i];
        } else if (arg == "--work" && i + 1 < argc) {
            work = argv[++i];
        } else if (arg == "--evaluate") {
            evaluateHeldOut = true;
        }
    }
    if (out.empty() || work.empty()) {
        std::fprintf(stderr, "usage: train_idat --out <folder> --work <scratch folder> [--evaluate]\n");
        return 2;
    }
    if (const std::string missing = fluidsynth_render::renderUnavailable(); !missing.empty()) {
        std::fprintf(stderr, "train_idat cannot render its notes: %s\n", missing.c_str());
        return 1;
    }
    fs::create_directories(work + "/home");
    ::setenv("VANTREL_HOME", (work + "/home").c_str(), 1);
    headlessUiHost().echoToStderr = true;
    (void)isMainThread();
    countProcessors();
    totalRamMegabytes();
    initFolders();
    createDataFolders(false);
    createProgramMutexes();
    buildLoudnessTables();
    installAnalysisDocumentHooks();
    // The built-in types without any taught timbre: training starts empty.
    const std::u16string none = utf8ToUtf16(work + "/none");
    loadInstrumentTimbres(none.c_str());
    readInstrumentsFile();
    gInstrumentsFileReadOnly = true;
    gTimbreTrainingPersistence = true;

    train(work);
    char16_t database[kMaxPath];
    char16_t report[kMaxPath];
    if (!writeTimbreFiles(nullptr) || !sharedDataPath(database, u"idat") ||
        !copyFile(utf16ToUtf8(database), fs::path(out) / "idat")) {
        std::fprintf(stderr, "could not write the timbre database\n");
        return 1;
    }
    if (!selfTestTimbres(false) || !sharedDataPath(report, u"InstSelfTest.txt") ||
        !copyFile(utf16ToUtf8(report), fs::path(out) / "InstSelfTest.txt")) {
        std::fprintf(stderr, "could not write the self-test report\n");
        return 1;
    }
    std::printf("%u groups, %u descriptions written to %s\n", gTimbreGroupCount, gTimbreDescriptionCount,
                (fs::path(out) / "idat").c_str());
    if (evaluateHeldOut) {
        const std::string table = evaluate(work);
        std::printf("\n%s", table.c_str());
        FILE* file = std::fopen((fs::path(out) / "idat_held_out.txt").c_str(), "w");
        if (file != nullptr) {
            std::fputs("Generated by tools/idat_training/train_idat (--evaluate); do not edit.\n\n", file);
            std::fputs(table.c_str(), file);
            std::fclose(file);
        }
    }
    releaseAllTracks(true, false);
    releaseTimbreData();
    return 0;
}
