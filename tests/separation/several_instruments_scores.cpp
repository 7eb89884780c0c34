// Judges the merged Zel of the several-instruments check against the
// instruments analysed alone:
//   several_instruments_scores <folder> <merged.zel>
// <folder> holds render_stem_mix.py's output: drums.wav, bass.wav, epiano.wav
// and notes.csv. Each instrument's wave is analysed by the separation
// worker's own job in the kind its stem gets (drums, bass, other material);
// the found notes of those three documents together and those of the merged
// Zel are scored as the analysis tests score them (note F1 of the pitched
// notes, drum-hit F1 of the unpitched ones). Prints both and fails when the
// merged Zel falls more than 15 points below the instruments alone on either.
// VANTREL_HOME roots the program's folders.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/note_scores.h"
#include "document/note_body.h"
#include "worker_document.h"

namespace {

// The job kinds the stem jobs give each stem.
constexpr uint32_t kKindBass = 3;
constexpr uint32_t kKindOther = 5;
constexpr uint32_t kKindDrums = 7;
constexpr double kMostPointsBelow = 15.0;

struct Instrument {
    const char* name;
    uint32_t kind;
};
constexpr Instrument kInstruments[] = {{"drums", kKindDrums}, {"bass", kKindBass}, {"epiano", kKindOther}};

struct Played {
    std::string instrument;
    instrument_renders::PlayedNote note;
};

std::vector<Played> readPlayed(const std::string& path) {
    std::vector<Played> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string name, onset, pitch;
        if (std::getline(fields, name, ',') && std::getline(fields, onset, ',') && std::getline(fields, pitch)) {
            const double at = std::atof(onset.c_str());
            out.push_back({name, {at, at, std::atoi(pitch.c_str()), name == "drums"}});
        }
    }
    return out;
}

std::vector<instrument_renders::PlayedNote> playedBy(const std::vector<Played>& played, const std::string& name) {
    std::vector<instrument_renders::PlayedNote> out;
    for (const Played& p : played) {
        if (name.empty() || p.instrument == name) {
            out.push_back(p.note);
        }
    }
    return out;
}

// The notes of a saved document, read into the store, with each layer's
// notes apart (layer type id -> notes) and the layers' names.
struct Document {
    std::vector<note_scores::FoundNote> notes;
    std::map<uint16_t, std::vector<note_scores::FoundNote>> layers;
    std::map<uint16_t, std::string> names;
    double endSeconds = 0.0;   // the end of its last bar: what a render spans
};

bool readDocument(const std::string& path, Document& out) {
    const int32_t t = openDocumentFile(utf8ToUtf16(path).c_str(), -1, false, false, false, false, -1, -1, false,
                                       false, false, false);
    if (t < 0) {
        std::fprintf(stderr, "could not read %s\n", path.c_str());
        return false;
    }
    const NoteList& list = gTracks[t].noteLists[0];
    for (uint32_t i = 0; i < list.count; ++i) {
        const NoteRecord& n = list.notes[i];
        const bool drum = n.body != nullptr && (n.body->flags & kBodyFlagSingleValue) != 0;
        const note_scores::FoundNote found{n.start, n.pitch, noteAverageLevel(n, -1, -1, nullptr), drum};
        out.notes.push_back(found);
        out.layers[n.body != nullptr ? n.body->layerTypeSlots[0].type : 0].push_back(found);
    }
    for (uint16_t k = 0; k < gTracks[t].layerCount; ++k) {
        out.names[gTracks[t].layers[k].id] = utf16ToUtf8(gTracks[t].layers[k].name);
    }
    out.endSeconds = trackEndTime(t);
    return true;
}

void report(const char* what, const note_scores::Score& s) {
    std::printf("%-24s F1 %5.1f  (%d played, %d found, %d matched)\n", what, s.f1(), s.played, s.found, s.matched);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: several_instruments_scores <folder> <merged.zel>\n");
        return 2;
    }
    const std::string folder = argv[1];
    const std::vector<Played> played = readPlayed(folder + "/notes.csv");
    if (played.empty()) {
        std::fprintf(stderr, "no played notes in %s/notes.csv\n", folder.c_str());
        return 1;
    }
    initFolders();
    createDataFolders(false);
    createProgramMutexes();
    buildLoudnessTables();
    installAnalysisDocumentHooks();

    std::vector<note_scores::FoundNote> alone;
    for (const Instrument& instrument : kInstruments) {
        const std::string base = folder + "/alone_" + instrument.name;
        Document document;
        if (!worker_document::analyse(folder + "/" + instrument.name + ".wav", base + ".zel", instrument.kind) ||
            !readDocument(base + ".zel", document)) {
            return 1;
        }
        const std::vector<note_scores::FoundNote>& own = document.notes;
        const auto mine = playedBy(played, instrument.name);
        const std::string what = std::string(instrument.name) + " alone";
        report(what.c_str(), instrument.kind == kKindDrums ? note_scores::hitScore(mine, own)
                                                           : note_scores::noteScore(mine, own));
        alone.insert(alone.end(), own.begin(), own.end());
    }
    Document document;
    if (!readDocument(argv[2], document)) {
        return 1;
    }
    const std::vector<note_scores::FoundNote>& merged = document.notes;
    const auto all = playedBy(played, "");
    // What each layer of the merged Zel adds: its notes against all played.
    for (const auto& [type, notes] : document.layers) {
        const std::string what = "layer " + std::to_string(type) + " " + document.names[type];
        const note_scores::Score pitched = note_scores::noteScore(all, notes);
        const note_scores::Score hits = note_scores::hitScore(all, notes);
        std::printf("%-24s %d pitched (%d matched), %d hits (%d matched)\n", what.c_str(), pitched.found,
                    pitched.matched, hits.found, hits.matched);
    }
    const note_scores::Score aloneNotes = note_scores::noteScore(all, alone);
    const note_scores::Score aloneHits = note_scores::hitScore(all, alone);
    const note_scores::Score mergedNotes = note_scores::noteScore(all, merged);
    const note_scores::Score mergedHits = note_scores::hitScore(all, merged);
    report("notes, alone", aloneNotes);
    report("notes, merged Zel", mergedNotes);
    report("drum hits, alone", aloneHits);
    report("drum hits, merged Zel", mergedHits);
    bool close = true;
    // Played back or exported, the Zel spans its bars: all that was played.
    double lastPlayed = 0.0;
    for (const auto& p : all) {
        lastPlayed = std::max(lastPlayed, p.onsetSeconds);
    }
    std::printf("merged Zel's bars end at %.2f s, the last note played at %.2f s\n", document.endSeconds, lastPlayed);
    if (document.endSeconds < lastPlayed) {
        std::printf("the merged Zel's bars end before the music does\n");
        close = false;
    }
    if (mergedNotes.f1() < aloneNotes.f1() - kMostPointsBelow) {
        std::printf("the merged Zel's notes are more than %.0f points below the instruments alone\n",
                    kMostPointsBelow);
        close = false;
    }
    if (mergedHits.f1() < aloneHits.f1() - kMostPointsBelow) {
        std::printf("the merged Zel's drum hits are more than %.0f points below the drums alone\n",
                    kMostPointsBelow);
        close = false;
    }
    return close ? 0 : 1;
}
