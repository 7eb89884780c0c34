// Stems and percussion classes of layers: the four stem rows of a document,
// the stem of each layer from its type and name, and the keywords that make
// a layer type a drum or other percussion. Owns no globals.
#include <algorithm>
#include <string_view>

#include "analysis/analysis_records.h"

namespace {

struct StemRow {
    const char16_t* name;
    int32_t colour;   // 0x00BBGGRR
};
// The position of a row is its stem number: row 1 is Bass as kStemBass is 1, and row 3 is Drums as
// kStemDrums is 3. Moving a row would give layers the name and colour of another stem.
constexpr StemRow kStems[] = {
    {u"Vocals", 0x9AFFFF},
    {u"Bass", 0xFF5050},
    {u"Other", 0xFFE1BA},
    {u"Drums", 0xFFE1BA},
};
// stemName, stemColour and initDocumentStems bound their index by kMaxStems, not by the table's
// length, so a shorter table would be read past its end.
static_assert(std::size(kStems) == kMaxStems);

// Keywords must be written in lower case: containsWord folds the name but compares the word as it
// stands, so a capital here could not match.
constexpr std::u16string_view kDrumWords[] = {u"drum", u"timpani", u"tabla", u"bongo", u"conga", u"tom"};
constexpr std::u16string_view kPercussionWords[] = {u"perc", u"tambourine", u"cymbal", u"hat", u"bell",
                                                    u"claves", u"steel", u"block", u"triangle"};
constexpr std::u16string_view kVoiceWords[] = {u"voice", u"vocal"};
constexpr std::u16string_view kBassWords[] = {u"bass", u"tuba"};

// The built-in types of the vocal, bass and drum stems.
constexpr uint16_t kVocalTypes[] = {1, 2};
constexpr uint16_t kBassTypes[] = {7, 8, 15, 26};
constexpr uint16_t kDrumTypes[] = {31, 32, 33};
// "Percussion" is other percussion by number, "Kick Drum" and "Drums" drums.
constexpr uint32_t kPercussionType = 33;

char16_t foldAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

// Keywords are ASCII: folding the ASCII letters of the name compares them
// without regard to case.
bool containsWord(const char16_t* name, std::u16string_view word) {
    if (name == nullptr) {
        return false;
    }
    const std::u16string_view text(name);
    if (word.size() > text.size()) {
        return false;
    }
    // A match may start anywhere. For "Hi-Hat" and "hat", at runs from 0 to 3: at 0 the h fits but
    // i differs from a, and at 3 all three letters fit, so the result is true.
    for (size_t at = 0; at + word.size() <= text.size(); ++at) {
        size_t k = 0;
        while (k < word.size() && foldAscii(text[at + k]) == word[k]) {
            ++k;
        }
        if (k == word.size()) {
            return true;
        }
    }
    return false;
}

template <size_t N>
bool containsAny(const char16_t* name, const std::u16string_view (&words)[N]) {
    return std::any_of(std::begin(words), std::end(words), [name](std::u16string_view w) { return containsWord(name, w); });
}

template <size_t N>
bool isOneOf(uint16_t type, const uint16_t (&types)[N]) {
    return std::find(std::begin(types), std::end(types), type) != std::end(types);
}

}  // namespace

const char16_t* stemName(int32_t stem) {
    return stem >= 0 && stem < kMaxStems ? kStems[stem].name : u"";
}

int32_t stemColour(int32_t stem) { return stem >= 0 && stem < kMaxStems ? kStems[stem].colour : 0; }

bool nameIsDrumKind(const char16_t* name) { return containsAny(name, kDrumWords); }

bool nameIsPercussionKind(const char16_t* name) { return containsAny(name, kPercussionWords); }

int32_t layerTypePercussionClass(uint32_t type) {
    // The range test comes first because the second test indexes the table. A slot without a name
    // has class 0 even for a built-in number, so callers that fill a slot must copy its name
    // before asking for its class.
    if (type >= static_cast<uint32_t>(kMaxLayerTypes) || gLayerTypes[type].name[0] == 0) {
        return 0;
    }
    const char16_t* name = gLayerTypes[type].name;
    // Other percussion wins over drum: "Drum Bell" holds a word of both lists and gets
    // kPercussionOther. That value, 0x30000, includes the 0x10000 bit of kPercussionDrum, so
    // telling the two apart takes both bits.
    const bool percussion = type == kPercussionType || nameIsPercussionKind(name);
    if (type == 31 || type == 32 || percussion || nameIsDrumKind(name)) {
        return percussion ? kPercussionOther : kPercussionDrum;
    }
    return 0;
}

void assignStem(LayerEntry* layer) {
    // An untyped layer is treated as type 0. Left as it is, kNoLayerType would pass the test for
    // user types below and be judged by name; as type 0 it is in none of the number lists and gets
    // Other.
    const uint16_t type = layer->id == kNoLayerType ? 0 : layer->id;
    if (type >= kBuiltinLayerTypes) {
        const char16_t* name = layer->name;
        // The order of the tests decides names with several keywords: "Bass Voice" becomes Vocals,
        // and "Bass Drum" becomes Bass because the drum words are tried after the bass words.
        if (containsAny(name, kVoiceWords)) {
            layer->stem = kStemVocals;
        } else if (containsAny(name, kBassWords)) {
            layer->stem = kStemBass;
        } else if (nameIsDrumKind(name) || nameIsPercussionKind(name)) {
            layer->stem = kStemDrums;
        } else {
            layer->stem = kStemOther;
        }
        return;
    }
    // Built-in types go by number alone, so renaming such a layer does not move it to another
    // stem.
    if (isOneOf(type, kVocalTypes)) {
        layer->stem = kStemVocals;
    } else if (isOneOf(type, kBassTypes)) {
        layer->stem = kStemBass;
    } else if (isOneOf(type, kDrumTypes)) {
        layer->stem = kStemDrums;
    } else {
        layer->stem = kStemOther;
    }
}

void initDocumentStems(int32_t track) {
    const int32_t t = resolveTrack(track);
    if (t < 0) {
        return;
    }
    TrackRecord& record = gTracks[t];
    for (int32_t i = 0; i < kMaxStems; ++i) {
        // Names and colours already in the record are overwritten, also when the call comes from
        // assignLayerStems.
        wideCopy(record.stemNames[i].name, kNameLength, kStems[i].name);
        record.stemNames[i].colour = kStems[i].colour;
    }
    record.stemCount = kMaxStems;
}

void assignLayerStems(int32_t track) {
    const int32_t t = resolveTrack(track);
    if (t < 0) {
        return;
    }
    initDocumentStems(t);
    TrackRecord& record = gTracks[t];
    // The count is capped at the size of the layer array, so a larger stored count does not lead
    // past its end.
    for (int32_t i = 0; i < std::min<int32_t>(record.layerCount, kMaxLayersPerTrack); ++i) {
        assignStem(&record.layers[i]);
    }
}
