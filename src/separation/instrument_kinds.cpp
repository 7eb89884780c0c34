// The instrument kinds of single-instrument separation as the program and the
// worker share them, the stem word a file name ends in, and the sample-series
// names. Owns no globals.
#include "separation/separation.h"
#include "separation/separation_internal.h"

#include "editing/vst_import.h"

#include <string>
#include <vector>

namespace {

// Shortest name that can end in a stem word, and the shortest word.
constexpr size_t kMinStemNameLength = 4;
constexpr size_t kMinStemWordLength = 3;

// Pairs one lower-case word with the choice it stands for; matchStemWord compares the whole word
// and ignores case.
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

// Returns -1 when no entry equals the word, so callers can test for a negative result.
int32_t matchStemWord(const std::u16string& word) {
    for (const StemWord& candidate : kStemWords) {
        if (compareNoCase(word.c_str(), candidate.word) == 0) {
            return candidate.choice;
        }
    }
    return -1;
}

}  // namespace

std::u16string separationFileTitle(const char16_t* path) {
    std::u16string name = fileNamePart(path);
    const size_t dot = name.find_last_of(u'.');
    // A dot in first place is kept, so ".wav" stays whole instead of becoming empty; "a.b.wav"
    // loses only its last part and gives "a.b".
    if (dot != std::u16string::npos && dot > 0) {
        name.resize(dot);
    }
    return name;
}

// An unknown code yields 0, the same result as a match on the first table entry, so callers cannot
// tell the two apart.
int32_t instrumentKindIndex(uint16_t code) {
    for (int32_t i = 0; i < kInstrumentKindCount; ++i) {
        if (kInstrumentKindTable[i].code == code) {
            return i;
        }
    }
    return 0;
}

// Takes the trailing run of letters in the title and looks it up. "Song (Vocals).wav" becomes
// "Song (Vocals", the run is "Vocals", and after the final s is dropped "vocal" gives
// kChoiceVoice. A null path or no match gives -1.
int32_t instrumentChoiceFromFileName(const char16_t* path) {
    if (path == nullptr) {
        return -1;
    }
    std::u16string name = separationFileTitle(path);
    while (!name.empty() && (name.back() == u')' || name.back() == u']')) {
        name.pop_back();
    }
    // Measured after closing brackets are gone: a bare "sax" has three characters and gives -1,
    // while "a sax" goes on.
    if (name.size() < kMinStemNameLength) {
        return -1;
    }
    size_t start = name.size();
    while (start > 0 && isAsciiLetter(name[start - 1])) {
        --start;
    }
    // The word must fill the whole name or follow one of these separators; "take2bass" is refused
    // because a digit precedes the word.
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
    // The exact word is tried first, so "bass", "brass" and "drums" match with their own s; only a
    // failed lookup is retried without it.
    if (choice < 0 && (word.back() == u's' || word.back() == u'S')) {
        word.pop_back();
        if (word.size() >= kMinStemWordLength) {
            choice = matchStemWord(word);
        }
    }
    return choice;
}

// Codes without a case of their own get the voice option.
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

// The one parser of render names is the instrument host's.
bool parseSampleSeriesName(const char16_t* path, SampleSeriesName* out) {
    VstRenderInfo info{};
    uint16_t setting = 0;
    if (!parseVstRenderName(path, nullptr, nullptr, &info, &setting)) {
        return false;
    }
    // The result is written only after a successful parse; a null out just tests the name.
    if (out != nullptr) {
        *out = SampleSeriesName{info.firstKey, info.lastKey, info.keyStep, info.slotBlocks, setting};
    }
    return true;
}

bool hasSampleSeriesName(const char16_t* path) { return parseSampleSeriesName(path, nullptr); }
