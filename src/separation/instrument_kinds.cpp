// The instrument kinds of single-instrument separation as the program and the
// worker share them, the stem word a file name ends in, and the sample-series
// names. Owns no globals.
#include "separation/separation.h"
#include "separation/separation_internal.h"

#include <string>
#include <vector>

namespace {

// Shortest name that can end in a stem word, and the shortest word.
constexpr size_t kMinStemNameLength = 4;
constexpr size_t kMinStemWordLength = 3;

struct StemWord {
    const char16_t* word;
    int32_t choice;
};
constexpr StemWord kStemWords[] = {
    {u"vocal", kChoiceVoice},  {u"voice", kChoiceVoice},
    {u"bass", kChoiceBass},
    {u"drums", kChoiceDrums},  {u"perc", kChoiceDrums},     {u"percussion", kChoiceDrums},
    {u"other", kChoiceOther},  {u"piano", kChoiceOther},    {u"guitar", kChoiceOther},
    {u"synth", kChoiceOther},  {u"sax", kChoiceOther},      {u"cello", kChoiceOther},
    {u"violin", kChoiceOther}, {u"string", kChoiceOther},   {u"brass", kChoiceOther},
    {u"woodwind", kChoiceOther}, {u"electricpiano", kChoiceOther},
    {u"violinpizz", kChoiceOther}, {u"keyboard", kChoiceOther},
    {u"harmonica", kChoiceOther}, {u"electricguitar", kChoiceOther},
    {u"organ", kChoiceOther},  {u"electricorgan", kChoiceOther},
    {u"trumpet", kChoiceOther}, {u"trombone", kChoiceOther},
    {u"flute", kChoiceOther},  {u"banjo", kChoiceOther},
    {u"effect", kChoiceSfx},   {u"sfx", kChoiceSfx},
};

bool isAsciiLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

int32_t matchStemWord(const std::u16string& word) {
    for (const StemWord& candidate : kStemWords) {
        if (compareNoCase(word.c_str(), candidate.word) == 0) {
            return candidate.choice;
        }
    }
    return -1;
}

// The parts of a name split at full stops.
std::vector<std::u16string> nameParts(const char16_t* path) {
    std::vector<std::u16string> parts;
    std::u16string current;
    for (const char16_t* p = fileNamePart(path); *p != 0; ++p) {
        if (*p == u'.') {
            parts.push_back(current);
            current.clear();
        } else {
            current.push_back(*p);
        }
    }
    parts.push_back(current);
    return parts;
}

// A whole decimal number within low..high.
bool parseNumber(const std::u16string& text, long low, long high, long* out) {
    if (text.empty() || text.size() > 9) {
        return false;
    }
    long value = 0;
    for (char16_t c : text) {
        if (c < u'0' || c > u'9') {
            return false;
        }
        value = value * 10 + (c - u'0');
    }
    if (value < low || value > high) {
        return false;
    }
    *out = value;
    return true;
}

bool parseHexCode(const std::u16string& text, uint16_t* out) {
    if (text.empty() || text.size() > 4) {
        return false;
    }
    uint32_t value = 0;
    for (char16_t c : text) {
        uint32_t digit = 0;
        if (c >= u'0' && c <= u'9') {
            digit = c - u'0';
        } else if (c >= u'a' && c <= u'f') {
            digit = c - u'a' + 10;
        } else if (c >= u'A' && c <= u'F') {
            digit = c - u'A' + 10;
        } else {
            return false;
        }
        value = value * 16 + digit;
    }
    *out = static_cast<uint16_t>(value);
    return true;
}

// Sample series: palette, instrument, low, high, step, length and kind code,
// with the file's own extension after them.
constexpr size_t kSampleSeriesParts = 7;

}  // namespace

std::u16string separationFileTitle(const char16_t* path) {
    std::u16string name = fileNamePart(path);
    const size_t dot = name.find_last_of(u'.');
    if (dot != std::u16string::npos && dot > 0) {
        name.resize(dot);
    }
    return name;
}

int32_t instrumentKindIndex(uint16_t code) {
    for (int32_t i = 0; i < kInstrumentKindCount; ++i) {
        if (kInstrumentKindTable[i].code == code) {
            return i;
        }
    }
    return 0;
}

int32_t instrumentChoiceFromFileName(const char16_t* path) {
    if (path == nullptr) {
        return -1;
    }
    std::u16string name = separationFileTitle(path);
    while (!name.empty() && (name.back() == u')' || name.back() == u']')) {
        name.pop_back();
    }
    if (name.size() < kMinStemNameLength) {
        return -1;
    }
    size_t start = name.size();
    while (start > 0 && isAsciiLetter(name[start - 1])) {
        --start;
    }
    if (start > 0) {
        const char16_t before = name[start - 1];
        if (before != u' ' && before != u'(' && before != u'[' && before != u'_') {
            return -1;
        }
    }
    std::u16string word = name.substr(start);
    if (word.size() < kMinStemWordLength) {
        return -1;
    }
    int32_t choice = matchStemWord(word);
    if (choice < 0 && (word.back() == u's' || word.back() == u'S')) {
        word.pop_back();
        if (word.size() >= kMinStemWordLength) {
            choice = matchStemWord(word);
        }
    }
    return choice;
}

uint32_t stemOptionOfKind(uint16_t code) {
    switch (code) {
        case 0x0000:
            return kOptionDrums;
        case 0xFF02:
            return kOptionBass;
        case 0xFF05:
            return kOptionOther;
        case 0xFF06:
            return kOptionSingleNotes;
        default:
            return kOptionVoice;
    }
}

bool parseSampleSeriesName(const char16_t* path, SampleSeriesName* out) {
    if (path == nullptr) {
        return false;
    }
    std::vector<std::u16string> parts = nameParts(path);
    // The extension, when there is one beyond the seven parts.
    if (parts.size() == kSampleSeriesParts + 1) {
        parts.pop_back();
    }
    if (parts.size() != kSampleSeriesParts || parts[0].empty() || parts[1].empty()) {
        return false;
    }
    long low = 0;
    long high = 0;
    long step = 0;
    long length = 0;
    SampleSeriesName series{};
    if (!parseNumber(parts[2], 1, 127, &low) || !parseNumber(parts[3], 1, 127, &high) ||
        !parseNumber(parts[4], 1, 127, &step) || !parseNumber(parts[5], 1, 65535, &length) ||
        !parseHexCode(parts[6], &series.kindCode)) {
        return false;
    }
    series.lowestNote = static_cast<uint8_t>(low);
    series.highestNote = static_cast<uint8_t>(high);
    series.noteStep = static_cast<uint8_t>(step);
    series.noteLength = static_cast<uint16_t>(length);
    if (out != nullptr) {
        *out = series;
    }
    return true;
}

bool hasSampleSeriesName(const char16_t* path) { return parseSampleSeriesName(path, nullptr); }
