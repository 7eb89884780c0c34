// Builds GuitarChords.dat from "Guitar Chords.json" and "Additional
// Chords.csv" with the program's own readers and writer.
//   make_guitar_chords_dat <json> <csv> <output>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "editing/guitar_chords.h"
#include "platform/platform.h"

namespace {

// Binary mode hands the parsers the file's bytes unchanged. The result is false only when the file
// cannot be opened; an empty file gives true and an empty text.
bool readText(const char* path, std::string* text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    text->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: make_guitar_chords_dat <json> <csv> <output>\n");
        return 2;
    }
    std::string json;
    std::string csv;
    // The parser runs only once the text is loaded, and either failure ends the program with
    // status 1 before any output is written.
    if (!readText(argv[1], &json) || !readGuitarChordsJson(json.data(), json.size())) {
        std::fprintf(stderr, "%s could not be read\n", argv[1]);
        return 1;
    }
    // The CSV is optional: if it cannot be opened, the chords from the JSON are written without
    // it.
    if (readText(argv[2], &csv)) {
        mergeAdditionalChordsText(csv.data(), csv.size());
    }
    if (!writeGuitarChordsFileTo(utf8ToUtf16(argv[3]).c_str())) {
        std::fprintf(stderr, "%s could not be written\n", argv[3]);
        return 1;
    }
    std::printf("%u chords\n", gGuitarChordCount);
    return 0;
}
