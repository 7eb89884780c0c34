// Device configuration files: one UTF-16 text file per input device in the
// shared data folder's "Devices" folder, holding its assignment groups and
// (MIDI) its controller positions; the writer, the reader, the reset to the
// defaults and the import of an ".ini" file. Main thread.
//
//  UTF-16 little-endian, byte-order mark 0xFEFF, every line ends in CR LF:
//    v1 Zelt Device Configuration File
//    (per group)  <empty line> #<name>#      _MASTER_, a layer type's name, or 0x%04x
//      MIDI:  [<controller>]\t{ 0xKK, 0xPPPP, 0x<item 16>, 0x<sub 16>, 0xCC } ...
//             [<note name>]\t\t{ 0x<effect key 16> ( v.vv v.vv ) } ...
//             [Keys (Std)]\t{ 0xE, v.vv } x3     (an empty line when the set is missing)
//             [Keys (MPE)]\t{ 0xE, v.vv } x3
//      audio: [Zeller Setting]\t{ 0xSS }
//    MIDI:  <empty line> #_POSITIONS_#, then [<controller>]\t{ 0xVVVV x16}
//  history: 1: the first and only version.
//
// A file is outside data: every block is checked (kinds, existing panels,
// catalogue effects, finite values within their limits, list lengths) and a
// bad block is skipped. Writes go through "<name>.tmp" and a rename; a failed
// write keeps the old file. An unreadable or too-new file is never written
// over: its device runs on the defaults and the file stays.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <vector>

#include "audio/audio.h"
#include "audio/midi_input_internal.h"
#include "document/document.h"
#include "document/layers.h"
#include "editing/effect_catalogue.h"
#include "platform/platform.h"
#include "utils/utils.h"

namespace {

// Devices whose file must not be written (unreadable or too new), by id.
std::vector<uint32_t> gKeptFiles;

// While this holds, saveDeviceConfigs skips the device. A confirmed reset or an import of a
// matching file removes the mark.
bool fileKept(const InputDevice& device) {
    for (uint32_t id : gKeptFiles) {
        if (id == device.id) {
            return true;
        }
    }
    return false;
}

// The text of one call has to fit 512 units with its terminator, which is why long lines are put
// together from several calls.
void appendFormat(std::u16string& out, const char16_t* format, ...) {
    char16_t buffer[512];
    va_list args;
    va_start(args, format);
    formatWideV(buffer, std::size(buffer), format, args);
    va_end(args);
    out += buffer;
}

// Formats in narrow characters and widens them one by one, which is right only for the ASCII text
// that a number produces.
void appendDecimal(std::u16string& out, const char* format, double value) {
    char narrow[64];
    std::snprintf(narrow, sizeof(narrow), format, value);
    for (const char* c = narrow; *c != 0; ++c) {
        out += static_cast<char16_t>(*c);
    }
}

// Must stay the inverse of layerTypeOfName, or a saved group would not be found again. A type
// without a name is written as its number: 37 becomes 0x0025.
std::u16string groupName(uint16_t layerType) {
    if (layerType == 0) {
        return u"_MASTER_";
    }
    if (layerType < kMaxLayerTypes && gLayerTypes[layerType].name[0] != 0) {
        return gLayerTypes[layerType].name;
    }
    std::u16string name;
    appendFormat(name, u"0x%04x", layerType);
    return name;
}

// The line end is written even without a set. The reader skips the empty line, so a missing set
// stays missing instead of coming back as zeros.
void appendRanges(std::u16string& out, const char16_t* name, const PerformanceRanges* ranges) {
    if (ranges != nullptr) {
        appendFormat(out, u"[%s]\t", name);
        for (const PerformanceRangeEntry& entry : ranges->entries) {
            appendFormat(out, u"{ 0x%01x, ", entry.enabled != 0 ? 1 : 0);
            appendDecimal(out, "%.2f", static_cast<double>(entry.value));
            out += u" } ";
        }
    }
    out += u"\r\n";
}

std::string narrowPath(const char16_t* path) { return utf16ToUtf8(path); }

// Writes bytes to path through path.tmp; false leaves the old file.
bool writeFileSafely(const char16_t* path, const std::u16string& text) {
    // Any leftover temporary from an interrupted write is deleted first, so the new one starts
    // from nothing.
    const std::u16string temporary = std::u16string(path) + u".tmp";
    (void)deleteFile(temporary.c_str());
    FILE* file = std::fopen(narrowPath(temporary.c_str()).c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    std::vector<uint8_t> bytes;
    bytes.reserve(text.size() * 2 + 2);
    // Each unit is split by hand, low byte first, so the file is little-endian on any host. The
    // byte-order mark is added here, so the text passed in must not begin with one.
    const auto put = [&](char16_t unit) {
        bytes.push_back(static_cast<uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<uint8_t>(unit >> 8));
    };
    put(0xFEFF);
    for (char16_t unit : text) {
        put(unit);
    }
    // fflush hands the data to the system and fsync waits for the disk. Both must come before the
    // rename, or a crash could leave the final name on an incomplete file.
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size() && std::fflush(file) == 0 &&
              ::fsync(::fileno(file)) == 0;
    // fclose runs even if a step before it failed, so the handle does not leak, and its own error
    // counts as well.
    ok = std::fclose(file) == 0 && ok;
    if (!ok) {
        (void)deleteFile(temporary.c_str());
        return false;
    }
    if (replaceFileAtomically(temporary.c_str(), path) != nullptr) {
        (void)deleteFile(temporary.c_str());
        return false;
    }
    return true;
}

// The separate opened flag lets the caller tell a file that cannot be opened from one whose
// content is bad. The byte-order mark stays in the text, because the parser checks for it.
bool readFileText(const char16_t* path, std::u16string* text, bool* opened) {
    *opened = false;
    FILE* file = std::fopen(narrowPath(path).c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    *opened = true;
    std::vector<uint8_t> bytes;
    uint8_t chunk[4096];
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof(chunk), file)) > 0) {
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    std::fclose(file);
    text->clear();
    // Two bytes make one unit, low byte first. A single byte left at the end is ignored.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        *text += static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
    }
    return true;
}

// ---------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------

bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool isHex(char16_t c) { return isDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }

// The next number in [pos, end): decimal digits, or "0x" and hex digits, as a
// 64-bit unsigned value. False when there is none.
bool nextNumber(const std::u16string_view text, size_t* pos, uint64_t* value) {
    // Anything before the first digit is skipped, so brackets, commas and spaces need no handling:
    // in "{ 0x01, 0x0020" two calls give 1 and 32. Without a digit, pos moves to the end and value
    // is left untouched. A number too large for 64 bits wraps.
    size_t i = *pos;
    while (i < text.size() && !isDigit(text[i])) {
        ++i;
    }
    if (i >= text.size()) {
        *pos = i;
        return false;
    }
    uint64_t v = 0;
    // The prefix counts only with a hex digit after it; otherwise the 0 is read as a decimal
    // number of its own.
    if (text[i] == u'0' && i + 1 < text.size() && (text[i + 1] == u'x' || text[i + 1] == u'X') && i + 2 < text.size() &&
        isHex(text[i + 2])) {
        i += 2;
        while (i < text.size() && isHex(text[i])) {
            const char16_t c = text[i];
            // Setting bit 0x20 turns A to F into lowercase, so B and b both give 11.
            const uint64_t digit = isDigit(c) ? c - u'0' : (c | 0x20) - u'a' + 10;
            v = (v << 4) | digit;
            ++i;
        }
    } else {
        while (i < text.size() && isDigit(text[i])) {
            v = v * 10 + static_cast<uint64_t>(text[i] - u'0');
            ++i;
        }
    }
    *pos = i;
    *value = v;
    return true;
}

// The next decimal: an optional "-" directly before the first digit, digits and ".".
bool nextDecimal(const std::u16string_view text, size_t* pos, double* value) {
    size_t i = *pos;
    while (i < text.size() && !isDigit(text[i])) {
        ++i;
    }
    if (i >= text.size()) {
        *pos = i;
        return false;
    }
    // The sign counts only if it lies at or after pos. This keeps the read inside the text when
    // the digit is its first character.
    const bool negative = i > *pos && text[i - 1] == u'-';
    std::string digits;
    // At most 40 characters are gathered; the rest of a longer number would be taken as the next
    // one. Several points in a row are consumed as well, but strtod stops at the second: 1.2.3
    // gives 1.2.
    while (i < text.size() && (isDigit(text[i]) || text[i] == u'.') && digits.size() < 40) {
        digits += static_cast<char>(text[i]);
        ++i;
    }
    *pos = i;
    char* end = nullptr;
    const double v = std::strtod(digits.c_str(), &end);
    *value = negative ? -v : v;
    return std::isfinite(*value);
}

// The blocks between "{" and "}" after pos.
std::vector<std::u16string_view> blocksOf(std::u16string_view line, size_t pos) {
    // The results are views into the line, without the braces, so the line's text must outlive
    // them. A block with no closing brace ends the search, and the count is capped at the limit
    // for an assignment list.
    std::vector<std::u16string_view> blocks;
    while (blocks.size() < static_cast<size_t>(kMaxAssignmentEntries)) {
        const size_t open = line.find(u'{', pos);
        if (open == std::u16string_view::npos) {
            break;
        }
        const size_t close = line.find(u'}', open + 1);
        if (close == std::u16string_view::npos) {
            break;
        }
        blocks.push_back(line.substr(open + 1, close - open - 1));
        pos = close + 1;
    }
    return blocks;
}

// Whether an assignment read from a file names something that exists.
bool assignmentValid(uint64_t kind, uint64_t panelId, uint64_t itemId, uint64_t controlIndex) {
    if (kind == 1) {
        // Only the low 32 bits are the command code, as when applyControllerToAssignments hands it
        // on. A code outside the known bar commands is refused.
        const int64_t code = static_cast<int64_t>(itemId & 0xFFFFFFFF);
        return code >= kFirstBarCommand && code <= kLastBarCommand;
    }
    if (kind != 0) {
        return false;
    }
    const int32_t type = inputPanelTypeOf(static_cast<int32_t>(panelId));
    if (type == 0) {
        return false;
    }
    if (isEffectsPanelType(type)) {
        const EffectKey key = effectKeyOfItemId(static_cast<int64_t>(itemId));
        // An effect without parameters still allows control index 0, hence the minimum of 1.
        return findCatalogueEntry(key) != nullptr &&
               controlIndex < static_cast<uint64_t>(std::max(1, effectParameterCount(key.type)));
    }
    return true;
}

// Names must match exactly, case included. Since -1 means unknown, callers can use it to try the
// name as a key.
int32_t controllerOfName(std::u16string_view name) {
    for (int32_t c = 0; c < kControllerCount; ++c) {
        if (name == kControllerNames[c]) {
            return c;
        }
    }
    return -1;
}

// Generates each of the 128 note names with the function the writer uses, so the two cannot
// disagree on spelling.
int32_t keyOfName(std::u16string_view name) {
    for (int32_t k = 0; k < 128; ++k) {
        char16_t text[32];
        inputNoteName(k, text, 32);
        if (name == text) {
            return k;
        }
    }
    return -1;
}

int32_t layerTypeOfName(std::u16string_view name) {
    if (name == u"_MASTER_") {
        return 0;
    }
    for (int32_t t = 1; t < kMaxLayerTypes; ++t) {
        if (gLayerTypes[t].name[0] != 0 && name == gLayerTypes[t].name) {
            return t;
        }
    }
    // No name matched, so the text is tried as a number, the form groupName writes for unnamed
    // types. A number outside the type table gives -1 and its section is skipped.
    size_t pos = 0;
    uint64_t number = 0;
    std::u16string_view trimmed = name;
    if (!nextNumber(trimmed, &pos, &number) || number >= 0xFFFF) {
        return -1;
    }
    return number < static_cast<uint64_t>(kMaxLayerTypes) ? static_cast<int32_t>(number) : -1;
}

// Fills the set for the given mode, creating it zeroed if needed. An entry whose block is
// unreadable or out of range keeps its earlier value, or zero in a new set, and the blocks after
// it are still read.
void readRangeBlocks(AssignmentGroup* group, bool mpe, const std::vector<std::u16string_view>& blocks) {
    PerformanceRanges*& set = mpe ? group->mpeRanges : group->standardRanges;
    InputDevicesLock lock;
    if (set == nullptr) {
        set = static_cast<PerformanceRanges*>(std::calloc(1, sizeof(PerformanceRanges)));
        if (set == nullptr) {
            return;
        }
    }
    for (size_t b = 0; b < blocks.size() && b < 3; ++b) {
        size_t pos = 0;
        uint64_t enabled = 0;
        double value = 0.0;
        // Both reads share pos: in " 0x1, 2.00 " the first takes 1 and stops at the comma, and the
        // second goes on from there to 2.00.
        if (!nextNumber(blocks[b], &pos, &enabled) || !nextDecimal(blocks[b], &pos, &value)) {
            continue;
        }
        if (value < 0.0 || value > kRangeMaximum[b]) {
            continue;   // outside the slider's reach
        }
        set->entries[b].enabled = enabled != 0 ? 1 : 0;
        set->entries[b].value = static_cast<float>(value);
    }
}

}  // namespace

std::u16string deviceFileName(const InputDevice& device) {
    std::u16string name;
    for (const char16_t* c = device.name; *c != 0 && name.size() < static_cast<size_t>(kInputDeviceNameLength); ++c) {
        const char16_t unit = *c;
        // Only letters, digits, spaces, round brackets and characters above ASCII survive. A slash
        // or a point becomes a space, so a device name cannot lead into another folder: A/B gives
        // "A B".
        const bool keep = (unit >= u'a' && unit <= u'z') || (unit >= u'A' && unit <= u'Z') || isDigit(unit) ||
                          unit == u' ' || unit == u'(' || unit == u')' || unit > 0x7F;
        name += keep ? unit : u' ';
    }
    // The suffix keeps an audio device apart from a MIDI device of the same name. As # is replaced
    // in names, no MIDI name can end up the same. Cutting at 253 leaves room for two more units,
    // 255 in all.
    if (device.kind == kInputKindAudio) {
        if (name.size() > 253) {
            name.resize(253);
        }
        name += u"#A";
    }
    return name;
}

// The output must stay readable by readDeviceConfigText: names, order of numbers and section marks
// are shared between the two. Controllers and keys without assignments are left out. The positions
// follow the groups and are written for each controller, defaults included.
std::u16string deviceConfigText(InputDevice* device) {
    std::u16string out;
    appendFormat(out, u"v%d Zelt Device Configuration File\r\n", kDeviceConfigVersion);
    for (uint32_t g = 0; g < device->groupCount; ++g) {
        const AssignmentGroup& group = device->groups[g];
        appendFormat(out, u"\r\n#%s#\r\n", groupName(group.layerType).c_str());
        if (device->kind == kInputKindMidi) {
            for (int32_t c = 0; c < kControllerCount; ++c) {
                if (group.controllerCounts[c] == 0) {
                    continue;
                }
                appendFormat(out, u"[%s]\t", kControllerNames[c]);
                for (uint16_t i = 0; i < group.controllerCounts[c]; ++i) {
                    const ControllerAssignment& a = group.controllerLists[c][i];
                    char narrow[128];
                    // The five numbers are kind, panel, item, sub-item and control index, in the
                    // order the reader expects. The masks keep kind and panel within the width
                    // that the reader accepts.
                    std::snprintf(narrow, sizeof(narrow), "{ 0x%02x, 0x%04x, 0x%016llx, 0x%016llx, 0x%02x } ",
                                  static_cast<unsigned>(a.kind) & 0xFF, static_cast<unsigned>(a.panelId) & 0xFFFF,
                                  static_cast<unsigned long long>(a.itemId),
                                  static_cast<unsigned long long>(a.subItemId), static_cast<unsigned>(a.controlIndex));
                    out += utf8ToUtf16(narrow);
                }
                out += u"\r\n";
            }
            for (int32_t k = 0; k < 128; ++k) {
                if (group.keyCounts[k] == 0) {
                    continue;
                }
                char16_t note[32];
                inputNoteName(k, note, 32);
                appendFormat(out, u"[%s]\t\t", note);
                for (uint16_t i = 0; i < group.keyCounts[k]; ++i) {
                    const EffectInstance& instance = group.keyLists[k][i];
                    char narrow[48];
                    std::snprintf(narrow, sizeof(narrow), "{ 0x%016llx ( ",
                                  static_cast<unsigned long long>(itemIdOfEffectKey(instance.key)));
                    out += utf8ToUtf16(narrow);
                    const int32_t count = effectParameterCount(instance.key.type);
                    for (int32_t p = 0; p < count; ++p) {
                        // An instance without parameters writes zeros, so the block still holds as
                        // many numbers as the effect has parameters; the reader rejects a block
                        // that runs short.
                        const float value = instance.parameters != nullptr ? instance.parameters[p].value : 0.0f;
                        appendDecimal(out, "%.2f ", static_cast<double>(value));
                    }
                    out += u") } ";
                }
                out += u"\r\n";
            }
            appendRanges(out, u"Keys (Std)", group.standardRanges);
            appendRanges(out, u"Keys (MPE)", group.mpeRanges);
        } else if (group.analysisSetting != nullptr) {
            appendFormat(out, u"[Zeller Setting]\t{ 0x%02x } \r\n", *group.analysisSetting & 0xFF);
        }
    }
    if (device->kind == kInputKindMidi) {
        out += u"\r\n#_POSITIONS_#\r\n";
        for (int32_t c = 0; c < kControllerCount; ++c) {
            appendFormat(out, u"[%s]\t{", kControllerNames[c]);
            for (int32_t ch = 0; ch < kMidiChannelCount; ++ch) {
                // One number per channel, in channel order. The reader assigns them by place
                // alone, so none may be left out.
                appendFormat(out, u" 0x%04x", device->positions[c][ch]);
            }
            out += u"}\r\n";
        }
    }
    return out;
}

// Forgets which files are protected from being written, so this belongs before a fresh load that
// can mark them again.
void resetDeviceConfigState() { gKeptFiles.clear(); }

bool saveDeviceConfigs() {
    bool all = true;
    for (int32_t d = 0; d < gInputDeviceCount; ++d) {
        InputDevice& device = gInputDevices[d];
        if (fileKept(device) || (device.flags & kInputDeviceLoadConfig) != 0) {
            continue;   // an unreadable file, or one not read yet, is left as it is
        }
        char16_t path[kMaxPath];
        const std::u16string file = deviceFileName(device) + u".ini";
        if (!devicesPath(path, file.c_str())) {
            all = false;
            continue;
        }
        // The write stands to the left of the && so that one failure does not stop the remaining
        // devices from being saved.
        all = writeFileSafely(path, deviceConfigText(&device)) && all;
    }
    return all;
}

// Returns false only for a bad start: no byte-order mark, no version or one too new, which tooNew
// tells apart. Up to then the device is untouched. After that, faulty lines and blocks are skipped
// and the result is true, so a partly damaged file still gives what it can.
bool readDeviceConfigText(InputDevice* device, const char16_t* text, size_t length, bool* tooNew) {
    *tooNew = false;
    std::u16string_view all(text, length);
    if (all.empty() || all[0] != 0xFEFF) {
        return false;
    }
    all.remove_prefix(1);
    size_t lineEnd = all.find(u'\n');
    std::u16string_view first = all.substr(0, lineEnd);
    if (first.empty() || first[0] != u'v') {
        return false;
    }
    size_t pos = 1;
    uint64_t version = 0;
    // A digit must follow the v directly. nextNumber would otherwise skip ahead to a digit
    // anywhere later in the first line.
    if (pos >= first.size() || !isDigit(first[pos]) || !nextNumber(first, &pos, &version) || version < 1) {
        return false;
    }
    if (version > static_cast<uint64_t>(kDeviceConfigVersion)) {
        *tooNew = true;
        return false;
    }
    const bool midi = device->kind == kInputKindMidi;
    AssignmentGroup* group = nullptr;
    bool positions = false;
    bool inSection = false;
    size_t start = lineEnd == std::u16string_view::npos ? all.size() : lineEnd + 1;
    while (start < all.size()) {
        size_t end = all.find(u'\n', start);
        if (end == std::u16string_view::npos) {
            end = all.size();
        }
        std::u16string_view line = all.substr(start, end - start);
        start = end + 1;
        // Lines are split at LF and a CR before it is dropped, so a file with LF endings alone
        // reads the same.
        if (!line.empty() && line.back() == u'\r') {
            line.remove_suffix(1);
        }
        if (line.size() > 1024) {
            line = line.substr(0, 1024);   // the reader's line limit
        }
        if (line.empty()) {
            continue;
        }
        if (line[0] == u'#') {
            const size_t close = line.find(u'#', 1);
            // Without the closing mark, the rest of the line is the name. The name between the
            // marks picks the group for the lines that follow.
            const std::u16string_view name = line.substr(1, close == std::u16string_view::npos ? line.size() - 1 : close - 1);
            inSection = true;
            positions = midi && name == u"_POSITIONS_";
            group = nullptr;
            if (!positions) {
                const int32_t type = layerTypeOfName(name);
                group = type >= 0 ? findOrAddAssignmentGroup(device, static_cast<uint16_t>(type), true) : nullptr;
                // When the group is unknown or cannot be created, its lines are skipped until the
                // next header, so they do not land in the previous group.
                inSection = group != nullptr;
            }
            continue;
        }
        if (line[0] != u'[' || !inSection) {
            continue;
        }
        const size_t close = line.find(u']');
        if (close == std::u16string_view::npos) {
            continue;
        }
        const std::u16string_view name = line.substr(1, close - 1);
        const std::vector<std::u16string_view> blocks = blocksOf(line, close + 1);
        if (!midi) {
            if (name == u"Zeller Setting" && group != nullptr && !blocks.empty()) {
                size_t p = 0;
                uint64_t setting = 0;
                // Settings other than 0 to 5 are ignored, and the device keeps what it had.
                if (nextNumber(blocks[0], &p, &setting) && setting <= 5) {
                    InputDevicesLock lock;
                    if (group->analysisSetting == nullptr) {
                        group->analysisSetting = static_cast<int32_t*>(std::calloc(1, sizeof(int32_t)));
                    }
                    if (group->analysisSetting != nullptr) {
                        *group->analysisSetting = static_cast<int32_t>(setting);
                    }
                }
            }
            continue;
        }
        // Controller names are tried before key names. A match ends the line's handling, so a text
        // that was both would count as a controller.
        if (const int32_t controller = controllerOfName(name); controller >= 0) {
            if (positions) {
                if (blocks.empty()) {
                    continue;
                }
                size_t p = 0;
                uint64_t value = 0;
                // A value above 16383 is skipped but still uses up its channel, so the later
                // values keep their places. When the list is short, the remaining channels keep
                // their positions.
                for (int32_t ch = 0; ch < kMidiChannelCount && nextNumber(blocks[0], &p, &value); ++ch) {
                    if (value <= 16383) {
                        device->positions[controller][ch] = static_cast<uint16_t>(value);
                    }
                }
            } else if (group != nullptr) {
                for (const std::u16string_view block : blocks) {
                    uint64_t n[5] = {};
                    size_t p = 0;
                    bool whole = true;
                    for (uint64_t& v : n) {
                        // After the first failure the short circuit stops further reads, so a
                        // block with fewer than five numbers is dropped as a whole.
                        whole = whole && nextNumber(block, &p, &v);
                    }
                    if (!whole || n[0] > 0xFF || n[1] > 0xFFFF || n[4] > 0xFF ||
                        !assignmentValid(n[0], n[1], n[2], n[4])) {
                        continue;
                    }
                    // This toggles: an equal entry already in the list would be removed instead of
                    // added. The device's groups should therefore be empty before its file is
                    // read.
                    toggleControllerAssignment(device, group->layerType, controller, static_cast<int32_t>(n[0]),
                                               static_cast<int32_t>(n[1]), static_cast<int64_t>(n[2]),
                                               static_cast<int64_t>(n[3]), static_cast<uint8_t>(n[4]));
                }
            }
            continue;
        }
        // Inside the positions section there is no group, so a line there that names no controller
        // ends here.
        if (group == nullptr) {
            continue;
        }
        if (name == u"Keys (Std)" || name == u"Keys (MPE)") {
            readRangeBlocks(group, name == u"Keys (MPE)", blocks);
            continue;
        }
        if (const int32_t key = keyOfName(name); key >= 0) {
            for (const std::u16string_view block : blocks) {
                size_t p = 0;
                uint64_t number = 0;
                // The effect key comes first, and pos then stands behind it. The values after the
                // round bracket are read on from that point.
                if (!nextNumber(block, &p, &number)) {
                    continue;
                }
                const EffectKey effect = effectKeyOfItemId(static_cast<int64_t>(number));
                if (findCatalogueEntry(effect) == nullptr) {
                    continue;
                }
                // The writer puts down every parameter, but an assignment carries three values at
                // most, so any further numbers in the block are left unread.
                const int32_t count = std::min(effectParameterCount(effect.type), 3);
                // Slots beyond the effect's parameter count keep the unset mark, so they are not
                // taken for a value of zero.
                float values[3] = {kUnsetParameterValue, kUnsetParameterValue, kUnsetParameterValue};
                bool whole = true;
                for (int32_t v = 0; v < count && whole; ++v) {
                    double value = 0.0;
                    whole = nextDecimal(block, &p, &value);
                    const float limit = effectParameterLimit(effect.type, v);
                    // Up to twice the limit is accepted in either direction, with a small
                    // allowance for rounding: a limit of 10 admits -20 to 20. One value beyond
                    // that drops the whole assignment.
                    whole = whole && std::fabs(value) <= static_cast<double>(limit) * 2.0 + 1e-6;
                    values[v] = static_cast<float>(value);
                }
                if (!whole) {
                    continue;
                }
                if (gInputHooks.addKeyAssignment != nullptr) {
                    (void)gInputHooks.addKeyAssignment(device, group->layerType, key, effect, values);
                } else {
                    (void)setKeyAssignmentValues(static_cast<int32_t>(device->id), group->layerType, key, effect,
                                                 values, true);
                }
            }
        }
    }
    return true;
}

bool loadDeviceConfigs(int32_t kind) {
    // Entries are checked against panels and the effect catalogue, so nothing is read until the
    // effects panel is ready. The load flags stay set in that case, and a later call can do the
    // work.
    if (gInputHooks.effectsPanelReady == nullptr || !gInputHooks.effectsPanelReady()) {
        return false;
    }
    bool all = true;
    for (int32_t d = 0; d < gInputDeviceCount; ++d) {
        InputDevice& device = gInputDevices[d];
        if (device.kind != kind || (device.flags & kInputDeviceLoadConfig) == 0) {
            continue;
        }
        // Cleared before the attempt, so each device is tried once. The flag also holds back
        // saveDeviceConfigs, so from here on the device can be saved unless its file is marked as
        // kept.
        device.flags &= ~kInputDeviceLoadConfig;
        char16_t path[kMaxPath];
        const std::u16string file = deviceFileName(device) + u".ini";
        bool read = false;
        bool opened = false;
        if (devicesPath(path, file.c_str()) && fileExists(path)) {
            std::u16string text;
            if (readFileText(path, &text, &opened)) {
                bool tooNew = false;
                read = readDeviceConfigText(&device, text.data(), text.size(), &tooNew);
                if (!read) {
                    char16_t message[512];
                    if (tooNew) {
                        formatWide(message, 512, u"The configuration file for '%s' is in too new a format to read.",
                                   device.name);
                        inputShowMessage(message);
                    }
                    formatWide(message, 512, u"There was a problem reading the device configuration file for '%s'.",
                               device.name);
                    inputShowMessage(message);
                    // From now on the file is left as it is. The device goes on to the defaults
                    // below, and those are not written over the user's file.
                    gKeptFiles.push_back(device.id);
                    all = false;
                }
            }
            if (!opened) {
                continue;   // exists but cannot be opened: the assignments stay as they are
            }
        }
        // A file that was read but brought no master group still gets the defaults, as does a
        // device with no file at all.
        if (read && findOrAddAssignmentGroup(&device, 0, false) != nullptr) {
            continue;
        }
        if (kind == kInputKindMidi) {
            setMidiDefaults(&device);
        } else {
            setAudioDefaults(&device);
        }
        InputDevicesLock lock;
        inputRefreshPanels();
    }
    return all;
}

// In silent mode there is no question, nothing is saved and a protected file stays protected.
// Otherwise the user confirms first, and the result is written out at once.
void resetDeviceConfig(int32_t deviceIndex, bool silent) {
    InputDevice* device = inputDeviceAt(deviceIndex);
    if (device == nullptr) {
        return;
    }
    if (!silent) {
        char16_t question[512];
        formatWide(question, 512,
                   device->kind == kInputKindAudio
                       ? u"This will reset to default, the Zeller settings for %s.\n \nAre you sure you wish to do this?"
                       : u"This will reset to default, the MIDI controller and key assignments for %s.\n \nAre you sure you wish to do this?",
                   device->name);
        if (!inputAskYesNo(question)) {
            return;
        }
    }
    // The groups go first: the defaults set just their own controllers, and other assignments
    // would survive beside them.
    freeAssignmentGroups(device);
    if (device->kind == kInputKindAudio) {
        setAudioDefaults(device);
    } else {
        setMidiDefaults(device);
    }
    if (!silent) {
        // With the user's consent the protection ends. This has to come before the save, which
        // would otherwise skip the device.
        gKeptFiles.erase(std::remove(gKeptFiles.begin(), gKeptFiles.end(), device->id), gKeptFiles.end());
        (void)saveDeviceConfigs();
        (void)writeStatusFile();
    }
    InputDevicesLock lock;
    inputRefreshPanels();
}

// Checks the file, copies it into the devices folder and loads it into the first device whose file
// name matches. Apart from showing messages, nothing changes before the copy, so a refused file or
// a "no" leaves everything as it was. The result is true once the copy is stored, even if no
// device matches.
bool importDeviceConfig(const char16_t* path) {
    const std::u16string whole(path);
    const size_t slash = whole.find_last_of(u'/');
    const size_t dot = whole.find_last_of(u'.');
    // A point before the last slash belongs to a folder: in /a.b/keys it is no extension.
    if (dot == std::u16string::npos || (slash != std::u16string::npos && dot < slash)) {
        return false;
    }
    std::u16string extension = whole.substr(dot);
    for (char16_t& c : extension) {
        if (c >= u'A' && c <= u'Z') {
            c = static_cast<char16_t>(c - u'A' + u'a');
        }
    }
    if (extension != u".ini") {
        return false;
    }
    std::u16string text;
    bool opened = false;
    if (!readFileText(path, &text, &opened)) {
        return false;
    }
    // Stays 0 when the mark, the v or the digit is missing, so one test below catches all these
    // cases along with a written version of 0.
    uint64_t version = 0;
    if (text.size() > 1 && text[0] == 0xFEFF && text[1] == u'v') {
        size_t pos = 2;
        std::u16string_view view(text);
        if (pos < view.size() && isDigit(view[pos])) {
            (void)nextNumber(view, &pos, &version);
        }
    }
    if (version < 1) {
        inputShowMessage(u"Not a valid device configuration file.");
        return false;
    }
    if (version > static_cast<uint64_t>(kDeviceConfigVersion)) {
        inputShowMessage(u"Device configuration file version too new for this version of Zelt.");
        return false;
    }
    // The part between the last slash and the last point: /x/My Keys.ini gives "My Keys". It
    // serves as the name of the copy and for finding the device.
    const std::u16string stem =
        whole.substr(slash == std::u16string::npos ? 0 : slash + 1, dot - (slash == std::u16string::npos ? 0 : slash + 1));
    char16_t target[kMaxPath];
    if (!devicesPath(target, (stem + whole.substr(dot)).c_str())) {
        return false;
    }
    if (fileExists(target)) {
        char16_t question[512];
        formatWide(question, 512, u"A device configuration file for '%s' already exists.\n\nAre you sure you wish to replace it?",
                   stem.c_str());
        if (!inputAskYesNo(question)) {
            return false;
        }
    }
    // The mark at the start is cut off because writeFileSafely adds its own; a second one would
    // stand before the v and make the file unreadable.
    if (!writeFileSafely(target, text.substr(text.size() > 0 && text[0] == 0xFEFF ? 1 : 0))) {
        return false;
    }
    for (int32_t d = 0; d < gInputDeviceCount; ++d) {
        InputDevice& device = gInputDevices[d];
        std::u16string name = deviceFileName(device);
        std::u16string a = name;
        std::u16string b = stem;
        // Both names are lowercased for A to Z, so the comparison ignores case there. An audio
        // device matches only a file whose name carries its #A suffix.
        for (auto* s : {&a, &b}) {
            for (char16_t& c : *s) {
                if (c >= u'A' && c <= u'Z') {
                    c = static_cast<char16_t>(c - u'A' + u'a');
                }
            }
        }
        if (a != b) {
            continue;
        }
        // The old file has just been replaced, so its protection no longer applies. If the new one
        // cannot be read either, the load below marks the device again.
        gKeptFiles.erase(std::remove(gKeptFiles.begin(), gKeptFiles.end(), device.id), gKeptFiles.end());
        // Read into empty groups: defaults first would let the file's entries
        // toggle the equal defaults away.
        freeAssignmentGroups(&device);
        // loadDeviceConfigs takes only flagged devices. Other devices of this kind that still wait
        // for their file are loaded in the same call.
        device.flags |= kInputDeviceLoadConfig;
        (void)loadDeviceConfigs(device.kind);
        char16_t message[512];
        formatWide(message, 512, u"Updated device configuration for %s\n", device.name);
        inputShowMessage(message);
        return true;
    }
    // No connected device matched. The copy stays in the folder under its name, where a device of
    // that name can find it at a later load.
    char16_t message[512];
    formatWide(message, 512, u"Added device configuration file '%s%s', but could not find matching device connected",
               stem.c_str(), whole.substr(dot).c_str());
    inputShowMessage(message);
    return true;
}
