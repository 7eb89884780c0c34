// The documents of the Synthesizer V round trip under Xvfb.
// make <folder> <numerator>: a melody sung on General MIDI's Voice Oohs,
//   rendered by fluidsynth into <folder>/voice.wav, analysed as Voice by the
//   separation worker's own job run into <folder>/voice.zel, given bars of
//   <numerator>/4 at 120 quarter notes a minute, and the default list of Zels
//   holding it as the current Zel. VANTREL_HOME roots the program's folders.
// render <zel> <project.svp>: each track of the project rendered by the
//   program's own render from the layer of that name, from bar 0, to
//   "<project>_<track>.wav" beside it, as Synthesizer V Studio would.
// expect <project.svp>: the number of sung notes the project holds.
// check <original zel> <imported zel>: every note of the original comes back
//   one to one, start within one analysis frame (each from its Zel's bar 0),
//   end and pitch as check() says. Prints the worst differences.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "analysis/instrument_renders.h"
#include "analysis/analysis.h"
#include "analysis/layer_types.h"
#include "audio/audio.h"
#include "document/note_body.h"
#include "document/note_groups.h"
#include "document/time_edits.h"
#include "editing/editing_hooks.h"
#include "worker_document.h"

namespace {

constexpr uint8_t kVoiceOohs = 52;   // General MIDI program 53, 0-based

int32_t openZel(const char* path, int32_t slot) {
    const std::u16string wide = utf8ToUtf16(path);
    return openDocumentFile(wide.c_str(), -1, false, false, false, slot >= 0, -1, -1, false, false, false, false);
}

void setUp() {
    initFolders();
    createProgramMutexes();
    buildLoudnessTables();
    installAnalysisDocumentHooks();
    gInstrumentsFileReadOnly = true;
    loadInstrumentTimbres(nullptr);
    readInstrumentsFile();
    installEditingHooks();
    installAudioHooks();
    setPlaybackFormat(44100, 2, 16);
}

int make(const std::string& folder, int numerator) {
    instrument_renders::Piece piece(120.0);
    piece.program(0, kVoiceOohs);
    // Notes far enough apart that each one's release has faded before the
    // next starts: one sung line the project can carry.
    const int32_t melody[] = {60, 64, 62, 67, 65};
    double beat = 0.0;
    for (const int32_t pitch : melody) {
        piece.note(0, pitch, beat, 1.0, 100);
        beat += 4.0;
    }
    const std::string wave = folder + "/voice.wav";
    const std::string zel = folder + "/voice.zel";
    if (!instrument_renders::renderPiece(piece, wave, true)) {
        std::fprintf(stderr, "fluidsynth could not render the melody\n");
        return 1;
    }
    initFolders();
    createDataFolders(false);
    if (!worker_document::analyse(wave, zel, 1)) {   // the Voice kind
        return 1;
    }
    setUp();
    const int32_t t = openZel(zel.c_str(), -1);
    if (t < 0) {
        std::fprintf(stderr, "could not read %s\n", zel.c_str());
        return 1;
    }
    TrackRecord& track = gTracks[t];
    // One sung line, as a singer sings it: the analysis's short notes inside
    // a longer one (an onset's glide, an octave in a release) are dropped.
    initNoteGroups();
    NoteGroupNode* blips = appendNoteGroup(static_cast<int16_t>(t), 0, false);
    const NoteList& list = track.noteLists[0];
    auto pitched = [](const NoteRecord& n) {
        return n.body != nullptr && (n.body->flags & kBodyFlagSingleValue) == 0;
    };
    for (uint32_t i = 0; i < list.count; ++i) {
        const NoteRecord& n = list.notes[i];
        for (uint32_t k = 0; k < list.count && pitched(n); ++k) {
            const NoteRecord& o = list.notes[k];
            if (k != i && pitched(o) && o.end - o.start > n.end - n.start && o.start < n.end && n.start < o.end) {
                (void)addNoteToGroup(blips, static_cast<uint16_t>(t), i, true, nullptr);
                break;
            }
        }
    }
    if (blips == nullptr || !deleteNoteGroupNotes(static_cast<int32_t>(blips->groupKey), false, false)) {
        std::fprintf(stderr, "could not drop the short notes\n");
        return 1;
    }
    const float bar = 0.5f * static_cast<float>(numerator);
    track.firstBarStart = 0.0f;
    track.barCount = 16;
    for (int32_t i = 0; i < track.barCount; ++i) {
        track.barEnds[i] = bar * static_cast<float>(i + 1);
    }
    track.timeSigNumerator = static_cast<uint16_t>(numerator);
    track.timeSigDenominator = 4;
    if (!saveDocumentFile(utf8ToUtf16(zel).c_str(), -1, true, false, false, t, false)) {
        std::fprintf(stderr, "could not save %s\n", zel.c_str());
        return 1;
    }
    gZelCount = 1;
    if (!resizeZelList()) {
        return 1;
    }
    initZelEntry(0);
    wideCopy(gZelList[0].path, kMaxPath, utf8ToUtf16(zel).c_str());
    wideCopy(gZelList[0].name, kNameLength, u"voice");
    gZelList[0].state = kZelStateDone;
    gCurrentZelRow = 0;
    if (saveZelList(nullptr, 0, false) == 0) {
        std::fprintf(stderr, "could not write the list of Zels\n");
        return 1;
    }
    for (int32_t i = 0; i < track.layerCount; ++i) {
        std::printf("layer %s\n", utf16ToUtf8(track.layers[i].name).c_str());
    }
    std::printf("notes %u\n", track.noteLists[0].count);
    return 0;
}

int render(const char* zel, const std::string& project) {
    setUp();
    const int32_t t = openZel(zel, -1);
    if (t < 0) {
        std::fprintf(stderr, "could not read %s\n", zel);
        return 1;
    }
    std::ifstream file(project);
    const nlohmann::json root = nlohmann::json::parse(file, nullptr, false);
    if (!root.is_object() || !root.contains("tracks")) {
        std::fprintf(stderr, "%s is no project\n", project.c_str());
        return 1;
    }
    const std::string base = project.substr(0, project.size() - 4);
    TrackRecord& track = gTracks[t];
    int rendered = 0;
    for (const nlohmann::json& entry : root["tracks"]) {
        const std::string name = entry.value("name", "");
        int32_t found = -1;
        for (int32_t i = 0; i < track.layerCount; ++i) {
            const bool match = utf16ToUtf8(track.layers[i].name) == name;
            track.layers[i].flags = match ? track.layers[i].flags & ~kLayerFlagOff : track.layers[i].flags | kLayerFlagOff;
            found = match ? i : found;
        }
        if (found < 0) {
            std::fprintf(stderr, "no layer named %s among %d\n", name.c_str(), track.layerCount);
            for (int32_t i = 0; i < track.layerCount; ++i) {
                std::fprintf(stderr, "layer %s\n", utf16ToUtf8(track.layers[i].name).c_str());
            }
            return 1;
        }
        std::string file = name;
        std::replace(file.begin(), file.end(), ' ', '_');
        const std::u16string target = utf8ToUtf16(base + "_" + file + ".wav");
        if (!renderRangeToWaveFile(track.firstBarStart, -1.0f, nullptr, target.c_str(), true, true, 44100, 1, 16, t)) {
            std::fprintf(stderr, "could not render %s\n", name.c_str());
            return 1;
        }
        ++rendered;
    }
    std::printf("rendered %d\n", rendered);
    return rendered > 0 ? 0 : 1;
}

struct Sung {
    float start;
    float end;
    double pitch;   // MIDI pitch of the median of the sung part's pitch track
};

// The mean pitch of a body from 0.1 s to 1 s, where the note is sung: past
// its onset's glide, before its release (which may fall an octave as the
// fundamental fades first).
double sungPitch(const NoteBody& body) {
    const int32_t from = static_cast<int32_t>(0.1f / body.framePeriod);
    const int32_t frames = std::min(body.frameCount(), std::max(from + 1, static_cast<int32_t>(1.0f / body.framePeriod)));
    std::vector<float> pitches;
    for (int32_t f = std::min(from, frames - 1); f < frames; ++f) {
        if (body.pitchTrack[f] > 0.0f) {
            pitches.push_back(body.pitchTrack[f]);
        }
    }
    if (pitches.empty()) {
        return 0.0;
    }
    double sum = 0.0;
    for (const float p : pitches) {
        sum += p;
    }
    return 69.0 + 12.0 * std::log2(sum / static_cast<double>(pitches.size()) / 440.0);
}

// The pitched notes (the export carries no other), times from bar 0.
std::vector<Sung> notesOf(int32_t t) {
    std::vector<Sung> out;
    NoteList& list = gTracks[t].noteLists[0];
    for (uint32_t i = 0; i < list.count; ++i) {
        NoteRecord& n = list.notes[i];
        if (n.body == nullptr || (n.body->flags & kBodyFlagSingleValue) != 0 || !n.isNoteActive(t, true, false)) {
            continue;
        }
        out.push_back({n.start - gTracks[t].firstBarStart, n.end - gTracks[t].firstBarStart, sungPitch(*n.body)});
    }
    std::sort(out.begin(), out.end(), [](const Sung& a, const Sung& b) { return a.start < b.start; });
    return out;
}

// Each original note comes back as its own imported note: the start within
// one analysis frame, the sung pitch within kCentsSlack, the end within
// kEndSlack. The rendered notes are analysed again: a fading release may end
// sooner or part from its note an octave up, and the pitch measured on the
// render differs by a few cents. Imported notes left over are such tails,
// shorter than kEndSlack.
constexpr float kEndSlack = 0.3f;
constexpr double kCentsSlack = 3.0;

int check(const char* original, const char* imported) {
    setUp();
    const int32_t a = openZel(original, -1);
    const int32_t b = a >= 0 ? openZel(imported, 1) : -1;
    if (a < 0 || b < 0) {
        std::fprintf(stderr, "could not read both documents\n");
        return 1;
    }
    // The track came back as a layer named after it, made by the import.
    bool layer = false;
    for (int32_t i = 0; i < gTracks[b].layerCount; ++i) {
        layer = layer || utf16ToUtf8(gTracks[b].layers[i].name) == "Voice (AI Vocal)";
    }
    if (!layer) {
        std::printf("no layer \"Voice (AI Vocal)\"\n");
        return 1;
    }
    const std::vector<Sung> first = notesOf(a);
    const std::vector<Sung> second = notesOf(b);
    const float frame = static_cast<float>(gTracks[a].framePeriod) + 1.0e-4f;
    std::printf("notes %zu and %zu, frame %.4f s\n", first.size(), second.size(), frame);
    std::vector<bool> taken(second.size(), false);
    bool good = !first.empty();
    float worstStart = 0.0f;
    float worstEnd = 0.0f;
    double worstCents = 0.0;
    for (const Sung& o : first) {
        size_t best = second.size();
        for (size_t k = 0; k < second.size(); ++k) {
            if (!taken[k] && (best == second.size() || std::fabs(second[k].start - o.start) <
                                                           std::fabs(second[best].start - o.start))) {
                best = k;
            }
        }
        if (best == second.size()) {
            std::printf("note %.3f %.3f %.2f | none\n", o.start, o.end, o.pitch);
            good = false;
            continue;
        }
        taken[best] = true;
        const Sung& i = second[best];
        const float startError = std::fabs(i.start - o.start);
        const float endError = std::fabs(i.end - o.end);
        const double cents = std::fabs(100.0 * (i.pitch - o.pitch));
        worstStart = std::max(worstStart, startError);
        worstEnd = std::max(worstEnd, endError);
        worstCents = std::max(worstCents, cents);
        good = good && startError <= frame && endError <= kEndSlack && cents <= kCentsSlack;
        std::printf("note %.3f %.3f %.2f | %.3f %.3f %.2f\n", o.start, o.end, o.pitch, i.start, i.end, i.pitch);
    }
    for (size_t k = 0; k < second.size(); ++k) {
        if (!taken[k]) {
            std::printf("tail %.3f %.3f %.2f\n", second[k].start, second[k].end, second[k].pitch);
            good = good && second[k].end - second[k].start < kEndSlack;
        }
    }
    std::printf("worst start %.4f s, end %.4f s, pitch %.3f cents\n", worstStart, worstEnd, worstCents);
    return good ? 0 : 1;
}

// The number of sung notes of a project's tracks.
int expect(const std::string& project) {
    std::ifstream file(project);
    const nlohmann::json root = nlohmann::json::parse(file, nullptr, false);
    size_t count = 0;
    if (root.is_object() && root.contains("tracks")) {
        for (const nlohmann::json& track : root["tracks"]) {
            if (track.contains("mainGroup") && track["mainGroup"].contains("notes")) {
                count += track["mainGroup"]["notes"].size();
            }
        }
    }
    std::printf("%zu\n", count);
    return count > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "make" && argc == 4) {
        return make(argv[2], std::atoi(argv[3]));
    }
    if (mode == "render" && argc == 4) {
        return render(argv[2], argv[3]);
    }
    if (mode == "expect" && argc == 3) {
        return expect(argv[2]);
    }
    if (mode == "check" && argc == 4) {
        return check(argv[2], argv[3]);
    }
    std::fprintf(stderr, "usage: synthv_e2e_document make <folder> <numerator> | render <zel> <svp> | "
                         "expect <svp> | check <original> <imported>\n");
    return 2;
}
