// VST render files: their names, the slot length, and the render of a key
// range through the instrument host.
#include <cmath>
#include <cstring>
#include <vector>

#include "document/time_base.h"
#include "editing/vst_import.h"
#include "editing/vsthost.h"
#include "platform/platform.h"
#include "utils/utils.h"

// Renders a key range into one wave file and ties it to the later import through the file's name.
// importVstInstrument lays out equal slots, one per key, has the open instrument render them and
// passes the path to the openRenderFile hook; parseVstRenderName reads the same fields back.
// initVstInstrument stores the module's name for this, and a default stands in without it. Cleaned
// names hold no dot, which makes splitting at dots reliable. Fields pass through one shared
// buffer, so a result must be copied before the next call and two threads must not read names at
// once.
char16_t gVstInstrumentFileName[kVstNameCapacity] = {};
VstImportHooks gVstImportHooks;

namespace {

constexpr size_t kFieldCapacity = 260;
constexpr size_t kInstrumentNameLimit = 127;
constexpr size_t kMaxFileName = 120;
constexpr double kRenderRate = 44100.0;
// Taken out of the slot, not added to it: in a slot of 3 s the note gets 1 s and the gap the other
// 2.
constexpr double kGapSeconds = 2.0;

char16_t gField[kFieldCapacity];

// The dot and the slash must stay out of this set: the dot parts the fields of a render's name,
// and the slash would begin a folder in its path.
bool keptCharacter(char16_t c) {
    return isAlphaChar(c) || (c >= u'0' && c <= u'9') || c == u' ' || c == u'(' || c == u')' || c == u'-' ||
           c == u'_';
}

// A whole decimal number (digits only) within low..high.
bool readDecimal(const char16_t* text, long low, long high, long* out) {
    if (text == nullptr || *text == 0) {
        return false;
    }
    long value = 0;
    for (const char16_t* p = text; *p != 0; ++p) {
        // Testing the value before the next digit bounds it, so a long row of digits cannot
        // overflow. With high 127, "12700" stops at 1270 when the fifth digit comes, while "1270"
        // runs through and fails the range test after the loop.
        if (*p < u'0' || *p > u'9' || value > high) {
            return false;
        }
        value = value * 10 + (*p - u'0');
    }
    if (value < low || value > high) {
        return false;
    }
    *out = value;
    return true;
}

// The setting: its leading decimal digits must lie within 0..65535 and the
// whole field is read as hexadecimal ("1f" is 0x1F, "12" is 0x12).
bool readSetting(const char16_t* text, uint16_t* out) {
    // Four characters at most, so that the hexadecimal value fits 16 bits: "ffff" is 65535.
    if (text == nullptr || *text == 0 || std::char_traits<char16_t>::length(text) > 4) {
        return false;
    }
    long decimal = 0;
    for (const char16_t* p = text; *p >= u'0' && *p <= u'9'; ++p) {
        decimal = decimal * 10 + (*p - u'0');
    }
    if (decimal > 65535) {
        return false;
    }
    uint32_t value = 0;
    for (const char16_t* p = text; *p != 0; ++p) {
        uint32_t digit = 0;
        if (*p >= u'0' && *p <= u'9') {
            digit = static_cast<uint32_t>(*p - u'0');
        } else if (*p >= u'a' && *p <= u'f') {
            digit = static_cast<uint32_t>(*p - u'a' + 10);
        } else if (*p >= u'A' && *p <= u'F') {
            digit = static_cast<uint32_t>(*p - u'A' + 10);
        } else {
            return false;
        }
        // For "1f" the value is 1 after the first digit, then 1 x 16 + 15 = 31.
        value = value * 16 + digit;
    }
    *out = static_cast<uint16_t>(value);
    return true;
}

void copyName(char16_t* out, const char16_t* text) {
    if (out == nullptr) {
        return;
    }
    size_t n = 0;
    // One unit is kept for the closing zero, so a longer text is cut at 127 characters.
    for (; text[n] != 0 && n + 1 < kVstNameCapacity; ++n) {
        out[n] = text[n];
    }
    out[n] = 0;
}

// The file name of a path without its extension (the last "." on).
std::u16string fileTitle(const char16_t* path) {
    std::u16string name = fileNamePart(path);
    // Just the last dot's part goes, as the other dots separate fields:
    // "#A#.Piano.36.47.5.6.12.wav" keeps its seven fields and loses ".wav".
    const size_t dot = name.rfind(u'.');
    if (dot != std::u16string::npos) {
        name.resize(dot);
    }
    return name;
}

}  // namespace

std::u16string cleanVstInstrumentName(const std::u16string& name) {
    std::u16string out;
    // The limit counts characters read, not characters kept, so letters after the first 127 are
    // lost even when earlier ones were dropped.
    for (size_t i = 0; i < name.size() && i < kInstrumentNameLimit; ++i) {
        if (keptCharacter(name[i])) {
            out.push_back(name[i]);
        }
    }
    return out.empty() ? std::u16string(kDefaultVstInstrumentName) : out;
}

const char16_t* nextDottedField(const char16_t* name, size_t* position) {
    if (name == nullptr || position == nullptr) {
        return nullptr;
    }
    const size_t length = std::char_traits<char16_t>::length(name);
    // A position equal to the length still yields an empty field; after the last field it is one
    // past the length. So "a." gives "a", then an empty field, then nullptr.
    if (*position > length) {
        return nullptr;
    }
    size_t end = *position;
    while (end < length && name[end] != u'.') {
        ++end;
    }
    const size_t count = std::min(end - *position, kFieldCapacity - 1);
    std::memcpy(gField, name + *position, count * sizeof(char16_t));
    gField[count] = 0;
    *position = end + 1;
    return gField;
}

// The fields are checked before anything is written, so a false result leaves the outputs
// untouched. The palette name keeps the "#" signs around the plug-in's name, since nothing here
// strips them.
bool parseVstRenderName(const char16_t* path, char16_t* palette, char16_t* instrument, VstRenderInfo* info,
                        uint16_t* setting) {
    if (path == nullptr) {
        return false;
    }
    const std::u16string title = fileTitle(path);
    if (title.empty()) {
        return false;
    }
    std::vector<std::u16string> fields;
    size_t position = 0;
    while (const char16_t* field = nextDottedField(title.c_str(), &position)) {
        // Copied at once, because the next call overwrites the buffer that field points to.
        fields.emplace_back(field);
    }
    if (fields.size() != 7 || fields[0].empty() || fields[1].empty()) {
        return false;
    }
    long first = 0;
    long last = 0;
    long step = 0;
    long blocks = 0;
    uint16_t value = 0;
    if (!readDecimal(fields[2].c_str(), 1, 127, &first) || !readDecimal(fields[3].c_str(), 1, 127, &last) ||
        !readDecimal(fields[4].c_str(), 1, 127, &step) || !readDecimal(fields[5].c_str(), 1, 65535, &blocks) ||
        !readSetting(fields[6].c_str(), &value)) {
        return false;
    }
    copyName(palette, fields[0].c_str());
    copyName(instrument, fields[1].c_str());
    if (info != nullptr) {
        *info = VstRenderInfo{static_cast<uint8_t>(first), static_cast<uint8_t>(last), static_cast<uint8_t>(step),
                              static_cast<uint16_t>(blocks)};
    }
    if (setting != nullptr) {
        *setting = value;
    }
    return true;
}

bool isVstRenderFile(const char16_t* path) { return parseVstRenderName(path, nullptr, nullptr, nullptr, nullptr); }

double renderSlotLength(int32_t* blocks) {
    const uint32_t rate = static_cast<uint32_t>(kRenderRate);
    const uint32_t frameSamples = samplesPerFrameForRate(rate);
    const uint32_t frames = framesPerBlockFor(rate, frameSamples, nullptr, -1);
    const double blockSeconds = static_cast<double>(frameSamples) * frames / kRenderRate;
    // Rounds up to whole blocks. Adding slightly less than 1 keeps an exact multiple from gaining
    // a block: blocks of 0.5 s give 6.9999999, so 6 blocks and 3 s, while blocks of 0.7 s give 5
    // and 3.5 s.
    const auto count = static_cast<int32_t>(3.0 / blockSeconds + 0.9999999);
    if (blocks != nullptr) {
        *blocks = count;
    }
    return count * blockSeconds;
}

bool initVstInstrument(const char16_t* modulePath) {
    if (modulePath == nullptr) {
        return false;
    }
    if (!openVstInstrument(utf16ToUtf8(modulePath).c_str(), static_cast<int32_t>(kRenderRate), 0)) {
        return false;
    }
    std::u16string path = modulePath;
    // A bundle is a folder, so its path may end in a slash, after which there would be no name
    // left to take.
    while (path.size() > 1 && path.back() == u'/') {
        path.pop_back();
    }
    // The plug-in's name becomes a palette name and part of a path.
    std::u16string name = cleanVstInstrumentName(fileTitle(path.c_str()));
    name.resize(std::min(name.size(), kMaxFileName));
    copyName(gVstInstrumentFileName, name.c_str());
    return true;
}

bool importVstInstrument(std::u16string* name, uint8_t firstKey, uint8_t lastKey, uint8_t keyStep,
                         uint16_t setting) {
    // A step of zero would keep the loop below from ending, and key 0 is refused because
    // parseVstRenderName accepts keys from 1 on.
    if (name == nullptr || keyStep == 0 || lastKey < firstKey || firstKey == 0 || lastKey > 127) {
        return false;
    }
    *name = cleanVstInstrumentName(*name);
    int32_t blocks = 0;
    const double slot = renderSlotLength(&blocks);
    std::vector<float> durations;
    std::vector<float> gaps;
    std::vector<uint8_t> keys;
    std::vector<float> velocities;
    // The counter has 32 bits, as an 8-bit one could wrap and never pass lastKey: 100 plus a step
    // of 200 would become 44.
    for (int32_t key = firstKey; key <= lastKey; key += keyStep) {
        // Duration and gap add up to one slot, so the slots follow each other at the spacing at
        // which the import cuts.
        durations.push_back(static_cast<float>(slot - kGapSeconds));
        gaps.push_back(static_cast<float>(kGapSeconds));
        keys.push_back(static_cast<uint8_t>(key));
        velocities.push_back(1.0f);
    }
    const char16_t* plugIn = gVstInstrumentFileName[0] != 0 ? gVstInstrumentFileName : kDefaultVstInstrumentName;
    // The order of the fields must match parseVstRenderName. The setting is written in hexadecimal
    // because readSetting takes it as such: 18 becomes "12" and is read as 18 again.
    const std::u16string fileName =
        formatWideString(u"#%s#.%s.%d.%d.%d.%d.%x.wav", plugIn, name->c_str(), firstKey, lastKey, keyStep, blocks,
                         static_cast<unsigned>(setting));
    char16_t path[kMaxPath];
    if (fileName.empty() || fileName.size() >= kMaxPath || !sharedDataPath(path, fileName.c_str())) {
        return false;
    }
    const bool ok = renderVstNotes(static_cast<int32_t>(kRenderRate), static_cast<int32_t>(keys.size()),
                                   durations.data(), gaps.data(), keys.data(), velocities.data(), path);
    // The result tells whether the file was rendered; the hook's own answer is not passed on.
    if (ok && gVstImportHooks.openRenderFile != nullptr) {
        (void)gVstImportHooks.openRenderFile(path);
    }
    return ok;
}
