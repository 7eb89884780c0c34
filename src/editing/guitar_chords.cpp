// The guitar chord dictionary and its three files.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "editing/guitar_chords.h"
#include "platform/platform.h"
#include "utils/utils.h"

// Loads the guitar chord dictionary from a binary file or builds it from JSON, merges extra chords
// from CSV text and writes the binary file. A reader gathers chords in a vector and hands it to
// install, which replaces the shared array and moves the generation counter, so input rejected by
// a reader leaves the old chords in place until its caller decides. Merging starts from a copy of
// the current chords and so has to run after the JSON was read. loadGuitarChords picks the source
// and keeps this order.
const uint8_t kGuitarOpenStrings[kGuitarStrings] = {40, 45, 50, 55, 59, 64};

// A calloc block, nullptr while the count is 0. Installing or freeing releases it, so pointers to
// its entries must not be kept across a load.
GuitarChord* gGuitarChords = nullptr;
uint16_t gGuitarChordCount = 0;
int32_t gGuitarCapo = 0;

namespace {
// Changes with every new dictionary, so that look-up tables built from it are renewed.
std::atomic<uint32_t> gDictionaryGeneration{0};
}  // namespace

// Compare it for a difference, not for a step of 1: an install counts once for the emptying and
// once for the new block.
uint32_t guitarChordsGeneration() { return gDictionaryGeneration.load(); }

namespace {

constexpr const char16_t* kBinaryName = u"GuitarChords.dat";
constexpr const char16_t* kJsonName = u"Guitar Chords.json";
constexpr const char16_t* kCsvName = u"Additional Chords.csv";
// Bytes of a chord record before its suffix, and of its strings.
constexpr size_t kRecordHead = 5;
constexpr size_t kRecordStrings = 3 * kGuitarStrings;
// Key, suffix, barres, base fret, fingers and frets, in this order.
constexpr int32_t kCsvColumns = 6;
// Further characters of a column are dropped. The limit lies above the 15 characters of a suffix,
// so that one too long is still noticed.
constexpr size_t kCsvColumnLength = 31;

struct Spelling {
    const char* source;
    const char* stored;
};
// Matched whole and with case: "minor" is stored as "m", "major" as an empty suffix, and a suffix
// not in the table stays as it is.
constexpr Spelling kChordSuffixSpellings[] = {
    {"major", ""},          {"minor", "m"},           {"7b5", "7(b5)"},       {"9b5", "9(b5)"},
    {"7b9", "7(b9)"},       {"7#9", "7(#9)"},         {"9#11", "9(#11)"},     {"maj7b5", "maj7(b5)"},
    {"maj7#5", "maj7(#5)"}, {"m7b5", "m7(b5)"},       {"mmaj7", "mM7"},       {"mmaj7b5", "mM7(b5)"},
    {"mmaj9", "mM9"},       {"mmaj11", "mM11"},       {"madd9", "m(add9)"},
};

// The dictionary being built; replaces gGuitarChords when a reader succeeds.
std::vector<GuitarChord> current() {
    return std::vector<GuitarChord>(gGuitarChords, gGuitarChords + gGuitarChordCount);
}

// The old block goes before the new one is allocated, so a failed allocation leaves an empty
// dictionary, as does an empty vector. Chords past kMaxGuitarChords are cut off.
void install(const std::vector<GuitarChord>& chords) {
    freeGuitarChords();
    const size_t n = std::min<size_t>(chords.size(), kMaxGuitarChords);
    if (n == 0) {
        return;
    }
    auto* block = static_cast<GuitarChord*>(std::calloc(n, sizeof(GuitarChord)));
    if (block == nullptr) {
        return;
    }
    std::copy(chords.begin(), chords.begin() + static_cast<std::ptrdiff_t>(n), block);
    gGuitarChords = block;
    gGuitarChordCount = static_cast<uint16_t>(n);
    ++gDictionaryGeneration;
}

// A suffix of the source (at most 15 characters) as stored.
void spellSuffix(const std::string& source, char out[kChordSuffixLength]) {
    const std::string cut = source.substr(0, kChordSuffixLength - 1);
    const char* stored = cut.c_str();
    for (const Spelling& s : kChordSuffixSpellings) {
        if (cut == s.source) {
            stored = s.stored;
            break;
        }
    }
    std::memset(out, 0, kChordSuffixLength);
    std::memcpy(out, stored, strnlen(stored, kChordSuffixLength - 1));
}

// "C#" gives 'C' and 1, "Bb" gives 'B' and -1. Another second character gives 0, and an empty key
// leaves the letter 0.
void setKey(GuitarChord& chord, const std::string& key) {
    chord.rootLetter = key.empty() ? 0 : key[0];
    chord.accidental = 0;
    if (key.size() >= 2) {
        chord.accidental = key[1] == '#' ? 1 : key[1] == 'b' ? -1 : 0;
    }
}

// Compares root, base fret, frets, and the suffix without regard to case. Fingers, barres and MIDI
// notes are left out, so a replacing chord can bring new ones.
bool equalChords(const GuitarChord& a, const GuitarChord& b) {
    if (a.rootLetter != b.rootLetter || a.accidental != b.accidental || a.baseFret != b.baseFret ||
        strcasecmp(a.suffix, b.suffix) != 0) {
        return false;
    }
    for (int32_t s = 0; s < kGuitarStrings; ++s) {
        if (a.strings[s].fret != b.strings[s].fret) {
            return false;
        }
    }
    return true;
}

// The whole file, or false when it cannot be opened (openFile shows its box).
bool loadFile(const char16_t* path, std::vector<uint8_t>* bytes) {
    FILE* file = openFile(path, 64, true, 0);
    if (file == nullptr) {
        return false;
    }
    const uint32_t size = fileSize(file);
    bool ok = size != 0xFFFFFFFFu;
    if (ok) {
        bytes->resize(size);
        ok = size == 0 || readBytes(file, bytes->data(), size) == 0;
    }
    (void)closeFile(file);
    return ok;
}

bool resourceFile(const char16_t* name, char16_t path[kMaxPath]) { return resourcePath(path, name); }

// An 8-bit number of a JSON value: a whole number in -128..255, else false.
bool smallNumber(const nlohmann::json& value, int32_t* out) {
    if (!value.is_number()) {
        return false;
    }
    const double v = value.get<double>();
    // Tested as a double before the cast, since casting a number outside int's range is undefined;
    // the negated form also turns NaN away. On false, out keeps its value.
    if (!(v >= -128.0 && v <= 255.0)) {
        return false;
    }
    *out = static_cast<int32_t>(v);
    return true;
}

}  // namespace

void freeGuitarChords() {
    ++gDictionaryGeneration;
    std::free(gGuitarChords);
    gGuitarChords = nullptr;
    gGuitarChordCount = 0;
}

// Numbers are parted by spaces. Characters other than digits and minus are dropped, and a token
// with none left gives no value: "x 3 2 0" yields 3, 2, 0 and a count of 3, so a muted string has
// to be written as -1. Entries past the count keep what the caller put there.
int32_t parseCsvNumbers(const char* text, int32_t* values, int32_t n) {
    int32_t count = 0;
    const char* p = text;
    while (*p != 0 && count < n) {
        char token[16];
        int32_t length = 0;
        while (*p != 0 && *p != ' ') {
            if ((*p >= '0' && *p <= '9') || *p == '-') {
                if (length < 15) {
                    token[length++] = *p;
                }
            }
            ++p;
        }
        if (*p == ' ') {
            ++p;
        }
        if (length == 0) {
            continue;
        }
        token[length] = 0;
        values[count++] = std::atoi(token);
    }
    return count;
}

// Overwrites the entry in place, so count and addresses stay, but the generation moves because
// tables built from the old entry are out of date. Without an equal chord nothing is added.
bool replaceEqualGuitarChord(const GuitarChord& chord) {
    for (uint32_t i = 0; i < gGuitarChordCount; ++i) {
        if (equalChords(gGuitarChords[i], chord)) {
            gGuitarChords[i] = chord;
            ++gDictionaryGeneration;
            return true;
        }
    }
    return false;
}

GuitarChordsRead readGuitarChordsData(const uint8_t* data, size_t size) {
    if (size < 4) {
        return GuitarChordsRead::Malformed;
    }
    const uint32_t version = data[0] | (data[1] << 8);
    if (version > kGuitarChordsFileVersion) {
        return GuitarChordsRead::NewerVersion;
    }
    // Version and count are little-endian 16-bit numbers in the first 4 bytes. A record takes at
    // least 5 + 1 + 18 = 24 bytes, so a count of 2 needs 52 in all; testing this first bounds the
    // allocation below.
    const uint32_t count = data[2] | (data[3] << 8);
    // The smallest record has an empty suffix: the count must fit the length.
    if (count * (kRecordHead + 1 + kRecordStrings) > size - 4) {
        return GuitarChordsRead::Malformed;
    }
    std::vector<GuitarChord> chords(count, GuitarChord{});
    size_t at = 4;
    for (GuitarChord& chord : chords) {
        // The count check assumed empty suffixes. Longer ones use up the margin, so the rest is
        // tested again for each record; at does not pass size, which keeps the subtraction from
        // wrapping.
        if (size - at < kRecordHead + 1 + kRecordStrings) {
            return GuitarChordsRead::Malformed;
        }
        chord.baseFret = data[at];
        chord.firstBarre = data[at + 1];
        chord.secondBarre = data[at + 2];
        chord.rootLetter = static_cast<char>(data[at + 3]);
        chord.accidental = static_cast<int8_t>(data[at + 4]);
        at += kRecordHead;
        const auto* end = static_cast<const uint8_t*>(std::memchr(data + at, 0, std::min<size_t>(size - at, kChordSuffixLength)));
        if (end == nullptr) {
            return GuitarChordsRead::Malformed;   // no zero within 15 characters
        }
        // "m7" has length 2 and moves at by 3, past its zero. The zero is not copied, as the chord
        // started zeroed.
        const auto length = static_cast<size_t>(end - (data + at));
        std::memcpy(chord.suffix, data + at, length);
        at += length + 1;
        if (size - at < kRecordStrings) {
            return GuitarChordsRead::Malformed;
        }
        for (GuitarChordString& s : chord.strings) {
            // The byte is read as signed: 255 becomes -1.
            s.fret = static_cast<int8_t>(data[at]);
            s.finger = data[at + 1];
            s.midiNote = data[at + 2];
            at += 3;
        }
    }
    // Reached once all records are read, so a malformed file has not touched the dictionary.
    install(chords);
    return GuitarChordsRead::Ok;
}

bool readGuitarChordsJson(const char* text, size_t size) {
    const nlohmann::json root = nlohmann::json::parse(text, text + size, nullptr, false);
    if (root.is_discarded()) {
        return false;
    }
    std::vector<GuitarChord> chords;
    // An early return skips the position; the chord joins the list at the very end, so a half-read
    // one is not kept.
    auto take = [&chords](const nlohmann::json& position) {
        if (!position.is_object() || chords.size() >= kMaxGuitarChords) {
            return;
        }
        const auto frets = position.find("frets");
        const auto fingers = position.find("fingers");
        const auto midi = position.find("midi");
        if (frets == position.end() || fingers == position.end() || midi == position.end() ||
            !frets->is_array() || !fingers->is_array() || !midi->is_array()) {
            return;
        }
        // Exactly six frets and six fingers, and a MIDI note per played string.
        if (frets->size() != kGuitarStrings || fingers->size() != kGuitarStrings) {
            return;
        }
        GuitarChord chord{};
        // The midi list has entries for played strings only and needs its own index: frets -1, 3,
        // 2, 0, 1, 0 use five notes, and the second string takes the first of them.
        size_t nextMidi = 0;
        for (int32_t s = 0; s < kGuitarStrings; ++s) {
            int32_t fret = 0;
            int32_t finger = 0;
            // smallNumber lets up to 255 through, but frets are stored in 8 signed bits, so those
            // above 127 are refused.
            if (!smallNumber((*frets)[s], &fret) || !smallNumber((*fingers)[s], &finger) || fret > 127) {
                return;
            }
            chord.strings[s].fret = static_cast<int8_t>(fret);
            chord.strings[s].finger = static_cast<uint8_t>(finger);
            if (fret >= 0) {
                int32_t note = 0;
                if (nextMidi >= midi->size() || !smallNumber((*midi)[nextMidi], &note) || note < 0 || note > 127) {
                    return;
                }
                chord.strings[s].midiNote = static_cast<uint8_t>(note);
                ++nextMidi;
            }
        }
        // A missing base fret counts as 1; one that is present but not a usable number skips the
        // position.
        int32_t base = 1;
        const auto baseFret = position.find("baseFret");
        if (baseFret != position.end() && !smallNumber(*baseFret, &base)) {
            return;
        }
        chord.baseFret = static_cast<uint8_t>(base);
        const auto barres = position.find("barres");
        if (barres != position.end() && barres->is_array()) {
            int32_t value = 0;
            if (barres->size() >= 1 && smallNumber((*barres)[0], &value)) {
                chord.firstBarre = static_cast<uint8_t>(value);
            }
            if (barres->size() >= 2 && smallNumber((*barres)[1], &value)) {
                chord.secondBarre = static_cast<uint8_t>(value);
            }
        }
        const auto key = position.find("key");
        if (key != position.end() && key->is_string()) {
            setKey(chord, key->get<std::string>().substr(0, 3));
        }
        const auto suffix = position.find("suffix");
        if (suffix != position.end() && suffix->is_string()) {
            const std::string text = suffix->get<std::string>();
            if (text.size() > kChordSuffixLength - 1) {
                return;   // longer than the dictionary keeps
            }
            spellSuffix(text, chord.suffix);
        }
        chords.push_back(chord);
    };
    // For an object the values of its members are visited. A lone scalar fails the object test in
    // take and null is passed over, so both lead to an empty dictionary and still return true.
    if (root.is_array() || root.is_object()) {
        for (const auto& element : root) {
            take(element);
        }
    } else if (!root.is_null()) {
        take(root);
    }
    install(chords);
    return true;
}

void mergeAdditionalChordsText(const char* text, size_t size) {
    // Lines end at CR, LF or CR LF; the first is the header.
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < size) {
        size_t end = at;
        // A zero byte ends a line as well.
        while (end < size && text[end] != '\r' && text[end] != '\n' && text[end] != 0) {
            ++end;
        }
        lines.emplace_back(text + at, end - at);
        if (end < size && text[end] == '\r' && end + 1 < size && text[end + 1] == '\n') {
            ++end;
        }
        at = end + 1;
    }
    std::vector<GuitarChord> chords = current();
    for (size_t l = 1; l < lines.size(); ++l) {
        const std::string& line = lines[l];
        if (line.size() < 6) {
            continue;
        }
        std::string columns[kCsvColumns];
        int32_t column = 0;
        for (size_t i = 0; i < line.size() && column < kCsvColumns; ++i) {
            // Commas split without regard to quotes, and text after the sixth column is ignored.
            if (line[i] == ',') {
                ++column;
            } else if (columns[column].size() < kCsvColumnLength) {
                columns[column] += line[i];
            }
        }
        int32_t fingers[kGuitarStrings];
        int32_t frets[kGuitarStrings];
        int32_t barres[2] = {0, 0};
        int32_t base = 0;
        // Lines short of six frets or fingers are skipped.
        if (parseCsvNumbers(columns[4].c_str(), fingers, kGuitarStrings) < kGuitarStrings ||
            parseCsvNumbers(columns[5].c_str(), frets, kGuitarStrings) < kGuitarStrings) {
            continue;
        }
        if (columns[1].size() > kChordSuffixLength - 1) {
            continue;   // longer than the dictionary keeps
        }
        (void)parseCsvNumbers(columns[2].c_str(), barres, 2);
        (void)parseCsvNumbers(columns[3].c_str(), &base, 1);
        GuitarChord chord{};
        chord.baseFret = static_cast<uint8_t>(base);
        chord.firstBarre = static_cast<uint8_t>(barres[0]);
        chord.secondBarre = static_cast<uint8_t>(barres[1]);
        setKey(chord, columns[0]);
        spellSuffix(columns[1], chord.suffix);
        bool valid = true;
        for (int32_t s = 0; s < kGuitarStrings; ++s) {
            const int32_t fret = std::clamp(frets[s], -1, 100);
            chord.strings[s].fret = static_cast<int8_t>(fret);
            chord.strings[s].finger = static_cast<uint8_t>(fingers[s]);
            if (fret > 0) {
                // Frets count from the base fret: base 1 and fret 3 on the first string give 40 +
                // 1 + 3 - 1 = 43, base 5 and fret 1 give 45.
                const int32_t note = kGuitarOpenStrings[s] + base + fret - 1;
                valid = valid && note >= 0 && note <= 127;
                // The clamp just keeps the cast in range; a note outside 0..127 has cleared valid,
                // and the whole line is dropped after the loop.
                chord.strings[s].midiNote = static_cast<uint8_t>(std::clamp(note, 0, 127));
            } else if (fret == 0) {
                // An open string sounds its open note whatever the base fret.
                chord.strings[s].midiNote = kGuitarOpenStrings[s];
            }
        }
        if (!valid) {
            continue;
        }
        bool replaced = false;
        // The search includes chords added by earlier lines, so of equal lines the last one wins.
        for (GuitarChord& existing : chords) {
            if (equalChords(existing, chord)) {
                existing = chord;
                replaced = true;
                break;
            }
        }
        // A full dictionary takes no new chords, though replacing still works.
        if (!replaced && chords.size() < kMaxGuitarChords) {
            chords.push_back(chord);
        }
    }
    install(chords);
}

bool buildGuitarChordsFromJson() {
    char16_t path[kMaxPath];
    if (!resourceFile(kJsonName, path) || !fileExists(path)) {
        return false;
    }
    std::vector<uint8_t> bytes;
    if (!loadFile(path, &bytes)) {
        return false;
    }
    if (!readGuitarChordsJson(reinterpret_cast<const char*>(bytes.data()), bytes.size())) {
        showMessageBox(0, u"Guitar Chords data could not be parsed");
        freeGuitarChords();
        return false;
    }
    return true;
}

void mergeAdditionalChords() {
    char16_t path[kMaxPath];
    if (!resourceFile(kCsvName, path) || !fileExists(path)) {
        return;
    }
    std::vector<uint8_t> bytes;
    if (loadFile(path, &bytes)) {
        mergeAdditionalChordsText(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
}

bool writeGuitarChordsFileTo(const char16_t* path) {
    // Written under a temporary name and swapped in at the end, so a failure part way leaves the
    // existing file as it was.
    std::u16string temporary = path;
    temporary += u".tmp";
    FILE* file = openFile(temporary.c_str(), 128, true, 0);
    if (file == nullptr) {
        return false;
    }
    writeU16LE(file, kGuitarChordsFileVersion);
    writeU16LE(file, gGuitarChordCount);
    for (uint32_t i = 0; i < gGuitarChordCount; ++i) {
        const GuitarChord& chord = gGuitarChords[i];
        const uint8_t head[kRecordHead] = {chord.baseFret, chord.firstBarre, chord.secondBarre,
                                           static_cast<uint8_t>(chord.rootLetter),
                                           static_cast<uint8_t>(chord.accidental)};
        (void)writeBytes(file, head, sizeof head);
        char suffix[kChordSuffixLength] = {};
        std::memcpy(suffix, chord.suffix, strnlen(chord.suffix, kChordSuffixLength - 1));
        writeCString(file, suffix);
        for (const GuitarChordString& s : chord.strings) {
            const uint8_t bytes[3] = {static_cast<uint8_t>(s.fret), s.finger, s.midiNote};
            (void)writeBytes(file, bytes, sizeof bytes);
        }
    }
    const bool written = syncFile(file) == nullptr;
    // Closed even when the sync failed, so that the file is no longer open when it is moved or
    // deleted below.
    const bool closed = closeFile(file) == nullptr;
    if (!written || !closed || replaceFileAtomically(temporary.c_str(), path) != nullptr) {
        (void)deleteFile(temporary.c_str());
        return false;
    }
    return true;
}

bool writeGuitarChordsFile() {
    char16_t path[kMaxPath];
    return sharedDataPath(path, kBinaryName) && writeGuitarChordsFileTo(path);
}

bool loadGuitarChords() {
    char16_t path[kMaxPath];
    if (!resourceFile(kBinaryName, path)) {
        return false;
    }
    if (!fileExists(path)) {
        if (!buildGuitarChordsFromJson()) {
            return false;
        }
        // Comes after the JSON, which replaces the whole dictionary and would wipe merged chords.
        // The load counts as done even when the binary file cannot be written.
        mergeAdditionalChords();
        (void)writeGuitarChordsFile();
        return true;
    }
    std::vector<uint8_t> bytes;
    if (!loadFile(path, &bytes)) {
        freeGuitarChords();
        return false;
    }
    switch (readGuitarChordsData(bytes.data(), bytes.size())) {
        case GuitarChordsRead::Ok:
            return true;
        case GuitarChordsRead::NewerVersion:
            showMessageBox(0, u"GuitarChords.dat is in a newer version than this version of Zelt can open.");
            // The chords come from the JSON alone here, without the CSV additions, and nothing is
            // written.
            return buildGuitarChordsFromJson();
        case GuitarChordsRead::Malformed:
            break;
    }
    // A damaged file counts as one that cannot be read: no chords.
    showMessageBox(0, u"GuitarChords.dat is damaged and could not be read.");
    freeGuitarChords();
    return false;
}
