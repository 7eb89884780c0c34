// The General MIDI instrument table: GeneralMIDI.txt read whole on the first
// name lookup and kept, program names read from the file on each call, and
// the small MIDI helpers export and import share. Main thread.

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>

#include "audio/midi_file.h"
#include "platform/platform.h"
#include "utils/utils.h"

namespace {

constexpr size_t kLongestLine = 4095;        // characters kept of a line for the name lookup
constexpr size_t kLongestNameLine = 1023;    // for the program-name lookup
constexpr size_t kLongestToken = 255;        // a number token or a quoted name
constexpr size_t kLongestPairNumber = 31;    // a number of a drum pair
constexpr const char16_t* kLongLineText = u"getLine() - Could not fit whole line into buffer.";

// Indexed by staff position minus kDrumMapFirstPosition, the same index parseInstrumentProperties
// writes with.
constexpr uint8_t kDrumMapPreset[kDrumMapSize] = {45, 47, 48, 50, 52, 53, 55, 57, 59, 60, 62,
                                                  64, 65, 67, 69, 71, 72, 74, 76, 77, 79, 81,
                                                  83, 84, 86, 88, 89, 91, 93, 95, 96};

struct Table {
    // Set even when the read fails, so a missing file costs one attempt, not one per lookup. Only
    // setGeneralMidiFile clears it.
    bool loaded = false;
    std::vector<std::string> lines;   // empty when the file is missing
};
Table gTable;
std::u16string gTablePath;

// Path set by setGeneralMidiFile, else the resource file. An empty result makes the open in
// readLines fail, which callers see as an unreadable file.
std::string tablePathUtf8() {
    if (!gTablePath.empty()) {
        return utf16ToUtf8(gTablePath);
    }
    char16_t path[kMaxPath];
    if (!resourcePath(path, u"GeneralMIDI.txt")) {
        return {};
    }
    return utf16ToUtf8(path);
}

// The file's lines (LF or CR LF ends), each cut at limit characters; *cut
// tells whether some line was longer. False when the file cannot be read.
bool readLines(size_t limit, std::vector<std::string>* lines, bool* cut) {
    *cut = false;
    // Binary mode keeps CR bytes in the data on every platform, so the loop below handles both
    // line ends itself.
    std::ifstream in(tablePathUtf8(), std::ios::binary);
    if (!in) {
        return false;
    }
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t i = 0;
    while (i < bytes.size()) {
        size_t e = i;
        while (e < bytes.size() && bytes[e] != '\n' && bytes[e] != '\r') {
            ++e;
        }
        if (e - i > limit) {
            *cut = true;
        }
        // The part beyond the limit is dropped, not carried into a next line. Blank lines are kept
        // as empty strings.
        lines->push_back(bytes.substr(i, std::min(e - i, limit)));
        if (e < bytes.size() && bytes[e] == '\r') {
            ++e;   // the byte after a CR is skipped
        }
        // For "ab\r\ncd" e stops at 2, moves to 3 for the CR, and the next line starts at 4. A
        // final line end adds no extra empty line.
        i = e + 1;
    }
    return true;
}

const Table& table() {
    if (!gTable.loaded) {
        gTable.loaded = true;
        bool cut = false;
        if (readLines(kLongestLine, &gTable.lines, &cut) && cut) {
            showMessageBox(0, kLongLineText);
        }
    }
    return gTable;
}

// Without the unsigned cast, bytes from 0x80 up would be negative where char is signed and would
// count as control characters.
bool isControl(char c) { return static_cast<unsigned char>(c) < 0x20; }
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }
// Every byte of a multibyte UTF-8 character counts as part of a word, so an accented letter inside
// a word does not start a new one.
bool isWordCharacter(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x80 || std::isalnum(u) != 0;
}

// Stops at the first difference, so a shorter zero-terminated string is not read past its
// terminator. Otherwise both sides must hold n bytes.
bool equalNoCase(const char* a, const char* b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

// The line's number (up to the first space or control character), 0 when none.
int32_t lineNumber(const std::string& line, size_t* position) {
    size_t i = 0;
    while (i < line.size() && line[i] != ' ' && !isControl(line[i]) && i < kLongestToken) {
        ++i;
    }
    *position = i;
    int32_t value = 0;
    for (size_t k = 0; k < i; ++k) {
        if (!std::isdigit(static_cast<unsigned char>(line[k]))) {
            // Leading digits count even when other characters follow: "12a" gives 12, while
            // *position still lies after the whole token.
            return value;
        }
        // The cap keeps the next value * 10 + 9 well inside int32_t, however many digits the token
        // has.
        value = std::min(value * 10 + (line[k] - '0'), 1000000);
    }
    return value;
}

// The next quoted name from *position: its start and length; *position on its
// closing quote (or the line's end). False when no name follows.
bool nextQuotedName(const std::string& line, size_t* position, size_t* start, size_t* length) {
    // The search takes the first quote it meets as an opening one, so a caller must step past the
    // closing quote before asking for the next name.
    const size_t open = line.find('"', *position);
    if (open == std::string::npos) {
        return false;
    }
    size_t close = line.find('"', open + 1);
    if (close == std::string::npos) {
        close = line.size();
    }
    *start = open + 1;
    *length = std::min(close - *start, kLongestToken);
    *position = close;
    return true;
}

// Whether name (n bytes) is found at a word start of text.
bool foundAtWordStart(const std::string& text, const char* name, size_t n) {
    if (n == 0 || n > text.size()) {
        return false;
    }
    for (size_t i = 0; i + n <= text.size(); ++i) {
        // Only the start is checked, not the end: "bass" is found in "Contra Bass" and "Bassoon"
        // but not in "Contrabass". A name that begins with a non-word character can match only at
        // offset 0.
        const bool wordStart = i == 0 || (isWordCharacter(text[i]) && !isWordCharacter(text[i - 1]));
        if (wordStart && equalNoCase(text.data() + i, name, n)) {
            return true;
        }
    }
    return false;
}

// Clefs beyond the fourth are dropped silently, and a null clefs means the caller does not want
// them.
void addClef(GeneralMidiClefs* clefs, uint8_t clef, uint8_t octave) {
    if (clefs != nullptr && clefs->count < 4) {
        clefs->clef[clefs->count] = clef;
        clefs->octave[clefs->count] = octave;
        ++clefs->count;
    }
}

// One clef item: an optional 8 or 15, the clef word, an optional 8 or 15.
void parseClef(std::string item, GeneralMidiClefs* clefs) {
    for (char& c : item) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    // Octave codes: 0 none, 1 for a trailing 8, 2 for a leading 8, 3 for a trailing 15, 4 for a
    // leading 15. "8TREBLE" gives clef 2 with octave 2, "TREBLE8" clef 2 with octave 1. A trailing
    // number overrides a leading one.
    uint8_t octave = 0;
    if (item.rfind("15", 0) == 0) {
        octave = 4;
        item.erase(0, 2);
    } else if (item.rfind("8", 0) == 0) {
        octave = 2;
        item.erase(0, 1);
    }
    static const struct {
        const char* word;
        uint8_t clef;
    } kClefs[] = {{"TREBLE&BASS", 12}, {"TREBLE", 2},       {"BASS", 8},     {"FRENCHTREBLE", 1},
                  {"SOPRANO", 3},      {"MEZZOSOPRANO", 4}, {"ALTO", 5},     {"TENOR", 6},
                  {"BARITONE", 7}};
    // The longest word that begins the item (TREBLE&BASS before TREBLE).
    const char* best = nullptr;
    uint8_t clef = 0;
    for (const auto& entry : kClefs) {
        if (item.rfind(entry.word, 0) == 0 && (best == nullptr || std::strlen(entry.word) > std::strlen(best))) {
            best = entry.word;
            clef = entry.clef;
        }
    }
    // An unknown word adds no clef, which is how unrecognised items of a property list are
    // ignored.
    if (best == nullptr) {
        return;
    }
    // Any other text after the clef word is ignored and the clef still counts.
    const std::string rest = item.substr(std::strlen(best));
    if (rest == "15") {
        octave = 3;
    } else if (rest == "8") {
        octave = 1;
    }
    addClef(clefs, clef, octave);
}

}  // namespace

void presetDrumMap(uint8_t* drumMap) { std::memcpy(drumMap, kDrumMapPreset, sizeof kDrumMapPreset); }

// Reads what follows a quoted name. On entry *position is on the closing quote, on return it is on
// the first character not consumed. Values the list does not mention are left alone and clefs are
// appended, so the caller resets the outputs first. Each output pointer may be null.
void parseInstrumentProperties(int32_t number, const char* line, size_t length, size_t* position,
                               int32_t* transposition, uint8_t* drumMap, GeneralMidiClefs* clefs,
                               int32_t* polyphony) {
    size_t i = *position < length ? *position + 1 : length;   // after the closing quote
    if (number >= kFirstDrumKitNumber) {
        addClef(clefs, 11, 0);
        // Pairs ":P:K" directly after the quote.
        while (i < length && line[i] == ':') {
            auto readNumber = [&](int32_t* out) {
                size_t digits = 0;
                int64_t value = 0;
                while (i < length && std::isdigit(static_cast<unsigned char>(line[i]))) {
                    if (digits < kLongestPairNumber) {
                        value = std::min<int64_t>(value * 10 + (line[i] - '0'), 1000000);
                    }
                    ++digits;
                    ++i;
                }
                *out = static_cast<int32_t>(value);
                // A number without digits ends the whole pair list; the pairs read before it stay
                // in effect.
                return digits > 0;
            };
            ++i;
            int32_t staff = 0;
            int32_t key = 0;
            if (!readNumber(&staff) || i >= length || line[i] != ':') {
                break;
            }
            ++i;
            if (!readNumber(&key)) {
                break;
            }
            // A pair out of range is skipped, but the pairs after it are still read.
            if (drumMap != nullptr && staff >= kDrumMapFirstPosition &&
                staff < kDrumMapFirstPosition + kDrumMapSize && key >= 2 && key <= 129) {
                // Keys are stored one lower than written: 60 in the file becomes 59, and the
                // accepted 2 to 129 become 1 to 128.
                drumMap[staff - kDrumMapFirstPosition] = static_cast<uint8_t>(key - 1);
            }
        }
        *position = i;
        return;
    }
    // Items ":item" up to the next ':' or ','; a ',' ends the list.
    while (i < length && line[i] == ':') {
        ++i;
        const size_t start = i;
        while (i < length && line[i] != ':' && line[i] != ',') {
            ++i;
        }
        std::string item(line + start, i - start);
        while (!item.empty() && item.back() == ' ') {
            item.pop_back();
        }
        while (!item.empty() && item.front() == ' ') {
            item.erase(0, 1);
        }
        // A sign with one or two digits, so std::stoi cannot throw and the result lies in -99 to
        // 99. "-5" gives -5; "+100" is too long and falls through to parseClef, which ignores it.
        if (item.size() >= 2 && item.size() <= 3 && (item[0] == '+' || item[0] == '-') &&
            std::all_of(item.begin() + 1, item.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
            if (transposition != nullptr) {
                *transposition = std::stoi(item.substr(1)) * (item[0] == '-' ? -1 : 1);
            }
        } else if (equalNoCase(item.c_str(), "POLY_NONE", 10) || equalNoCase(item.c_str(), "POLY_SOME", 10) ||
                   equalNoCase(item.c_str(), "POLY_MANY", 10)) {
            // The ten bytes compared include the terminating zero, so the whole item must match,
            // not just its beginning. The sixth letter then tells the three words apart.
            if (polyphony != nullptr) {
                *polyphony = lower(item[5]) == 'n' ? 0 : lower(item[5]) == 's' ? 1 : 2;
            }
        } else if (!item.empty()) {
            parseClef(item, clefs);
        }
        // The comma is left unconsumed; findGeneralMidiProgram steps over it before looking for
        // the next name.
        if (i < length && line[i] == ',') {
            break;
        }
    }
    *position = i;
}

// Scans the whole table for the longest quoted name that occurs at a word start in name, ignoring
// case. For "Electric Bass" an entry "Electric Bass" beats "Bass" wherever each stands. Among
// different names of equal length the first in the file wins. Returns 1 with default outputs when
// nothing matches.
int32_t findGeneralMidiProgram(const char16_t* name, int32_t* transposition, uint8_t* drumMap,
                               GeneralMidiClefs* clefs, int32_t* polyphony) {
    auto resetOutputs = [&] {
        if (transposition != nullptr) {
            *transposition = 0;
        }
        if (polyphony != nullptr) {
            *polyphony = 0;
        }
        if (clefs != nullptr) {
            *clefs = GeneralMidiClefs{};
        }
        if (drumMap != nullptr) {
            presetDrumMap(drumMap);
        }
    };
    resetOutputs();
    if (name == nullptr) {
        return 1;
    }
    std::u16string wide(name, std::min<size_t>(wideLength(name), 255));
    const std::string text = utf16ToUtf8(wide);
    size_t bestLength = 0;
    int32_t bestNumber = 0;
    for (const std::string& line : table().lines) {
        if (line.rfind("//", 0) == 0) {
            continue;
        }
        size_t position = 0;
        const int32_t number = lineNumber(line, &position);
        // Lines that do not begin with a positive number are not entries.
        if (number <= 0) {
            continue;
        }
        size_t start = 0;
        size_t n = 0;
        while (nextQuotedName(line, &position, &start, &n)) {
            const char* quoted = line.data() + start;
            if (n > bestLength && foundAtWordStart(text, quoted, n)) {
                bestLength = n;
                bestNumber = number;
                // Drops what a shorter earlier match left behind; otherwise its clefs and drum
                // keys would mix with those of the better match.
                resetOutputs();
                parseInstrumentProperties(number, line.data(), line.size(), &position, transposition, drumMap,
                                          clefs, polyphony);
            } else if (n == text.size() && n > 0 && equalNoCase(quoted, text.data(), n)) {
                // A name equal to the whole text is first taken by the branch above, so this one
                // is reached when such a name comes again; the later entry then wins at once.
                resetOutputs();
                parseInstrumentProperties(number, line.data(), line.size(), &position, transposition, drumMap,
                                          clefs, polyphony);
                return number;
            }
            if (position < line.size()) {
                // Moves off the closing quote, or off the character where the properties stopped.
                // Left there, a closing quote would be taken for the opening of the next name.
                ++position;
            }
        }
    }
    return bestNumber > 0 ? bestNumber : 1;
}

// The result points to one static buffer that the next call overwrites, so a caller that keeps a
// name must copy it.
const char16_t* generalMidiProgramName(int32_t program) {
    static char16_t buffer[128];
    wideCopy(buffer, 128, u"Unknown");
    if (program < 1 || program > 128) {
        return buffer;
    }
    std::vector<std::string> lines;
    bool cut = false;
    // Reads into its own list and leaves gTable alone. Overlong lines are cut without a message
    // here.
    if (!readLines(kLongestNameLine, &lines, &cut)) {
        return buffer;
    }
    for (const std::string& line : lines) {
        if (line.rfind("//", 0) == 0) {
            continue;
        }
        size_t position = 0;
        if (lineNumber(line, &position) != program) {
            continue;
        }
        size_t start = 0;
        size_t n = 0;
        if (!nextQuotedName(line, &position, &start, &n)) {
            // A line with the right number but no quoted name does not end the search.
            continue;
        }
        // Each byte of the name gives one character.
        n = std::min<size_t>(n, 127);
        for (size_t k = 0; k < n; ++k) {
            // The unsigned cast keeps a byte such as 0xE9 at 0x00E9 instead of sign-extending it
            // to 0xFFE9.
            buffer[k] = static_cast<unsigned char>(line[start + k]);
        }
        buffer[n] = 0;
        return buffer;
    }
    return buffer;
}

// Appends value as a MIDI variable-length quantity and returns the number of bytes written, 1 to
// 4. For 200 the groups are 0x48 and 0x01, written as 0x81 0x48.
int32_t writeMidiVlq(std::vector<uint8_t>& out, uint32_t value) {
    // Four groups of seven bits hold 28 bits; higher bits are discarded.
    value &= 0x0FFFFFFFu;
    uint8_t groups[4];
    int32_t count = 0;
    // The body runs once even for 0, which must still give one zero byte.
    do {
        groups[count++] = static_cast<uint8_t>(value & 0x7F);
        value >>= 7;
    } while (value != 0 && count < 4);
    // Groups were collected lowest first and go out highest first, with the top bit set on all but
    // the last.
    for (int32_t i = count - 1; i >= 0; --i) {
        out.push_back(static_cast<uint8_t>(groups[i] | (i > 0 ? 0x80 : 0)));
    }
    return count;
}

// Zero and negative values become 1, so the result is always 1 to 127.
int32_t clampMidiValue(int32_t v) { return v <= 0 ? 1 : v > 127 ? 127 : v; }

// The denominator is given as a power of two. With 24 clocks to a quarter note, 4/4 (power 2)
// gives 96 / 4 = 24, 6/8 gives 288 / 8 = 36, a dotted quarter, and 7/8 gives 192 / 8 = 24.
int32_t midiClocksPerClick(int32_t numerator, int32_t denominatorPower) {
    // The clamp keeps the shift valid and d between 1 and 64, so no division below yields zero.
    const int32_t d = 1 << std::clamp(denominatorPower, 0, 6);
    if (d < 8) {
        return 96 / d;
    }
    return numerator % 3 == 0 ? 288 / d : 192 / d;
}

// An empty path goes back to the resource file. Resetting the table makes the next lookup read the
// new file; without it the old lines would stay in use.
void setGeneralMidiFile(const std::u16string& path) {
    gTablePath = path;
    gTable = Table{};
}
