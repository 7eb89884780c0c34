// The end-to-end check of the Add Sample tool, two halves around a run of
// zelt under Xvfb.
//   make <folder>: <folder>/pluck.wav, a plucked E3 of the steel-string
//     guitar (General MIDI 25) held 1.5 s, rendered by fluidsynth.
//   check <palette file>: reads the user's sample palette and prints, per
//     cut, its name, its sound id (hex) and its number of sample groups.
// VANTREL_HOME roots the program's folders.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "analysis/instrument_renders.h"
#include "document/audio_groups.h"
#include "document/document_file.h"
#include "document/note_groups.h"
#include "document/track_store.h"
#include "document/zel_list.h"
#include "utils/utils.h"

namespace {

int make(const std::string& folder) {
    instrument_renders::Piece piece(60.0);
    piece.program(0, 25);
    piece.note(0, 52, 0.0, 1.5, 100);
    if (!instrument_renders::renderPiece(piece, folder + "/pluck.wav", true)) {
        std::fprintf(stderr, "fluidsynth could not render the pluck\n");
        return 1;
    }
    return 0;
}

int check(const std::string& file) {
    initFolders();
    createProgramMutexes();
    initNoteGroups();
    const int32_t row = addZelFromFile(utf8ToUtf16(file).c_str(), false, false, true, false, false);
    if (row < 0 || !ensureZelLoaded(row, nullptr, 0)) {
        std::fprintf(stderr, "the palette could not be read\n");
        return 1;
    }
    for (int32_t c = 0; c < gZelList[row].cutCount; ++c) {
        const ZelCutEntry& cut = gZelList[row].cuts[c];
        int32_t groups = 0;
        if (cut.slot >= 0) {
            for (const AudioGroup* g = gTracks[cut.slot].audioGroups; g != nullptr; g = g->next) {
                ++groups;
            }
        }
        std::printf("%s %llx %d\n", utf16ToUtf8(cut.name).c_str(), static_cast<unsigned long long>(cut.cutValue),
                    groups);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || std::getenv("VANTREL_HOME") == nullptr) {
        std::fprintf(stderr, "usage: VANTREL_HOME=<home> scripting_add_sample_e2e make|check <folder|file>\n");
        return 2;
    }
    const std::string mode = argv[1];
    return mode == "make" ? make(argv[2]) : mode == "check" ? check(argv[2]) : 2;
}
