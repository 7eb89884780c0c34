// Shell, menu and file helpers (see shell_helpers.h).

#include "utils/shell_helpers.h"

#include "utils/utils.h"

namespace {

// Maps menu item ids, save-dialog type choices and RIFF ids onto fixed answers, and edits menu
// text in place. The three type hooks share one helper that cuts a path down to its bare name, and
// differ only in how a filter index picks the extension. Nothing here keeps state between calls,
// so the functions can be called in any order.
constexpr uint32_t fourCc(char a, char b, char c, char d) {
    // Going through uint8_t keeps a char of 0x80 or above from sign-extending into the higher
    // bytes.
    return static_cast<uint32_t>(static_cast<uint8_t>(a)) | static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}

// The name of a path without its folder and extension, and the extension put on.
std::u16string renamed(const char16_t* path, const char16_t* extension) {
    // A null path counts as an empty name, so the result is the extension alone.
    std::u16string name = path != nullptr ? path : u"";
    const size_t slash = name.find_last_of(u'/');
    if (slash != std::u16string::npos) {
        name.erase(0, slash + 1);
    }
    // Searched after the folder is gone, so a dot in a folder name cuts nothing: "/a.b/song" keeps
    // "song".
    const size_t dot = name.find_last_of(u'.');
    if (dot != std::u16string::npos) {
        name.erase(dot);
    }
    return name + extension;
}

}  // namespace

bool shellEdit(const char16_t* path) {
    (void)shellOpen(path);
    return true;
}

void getFileVersion(const char16_t*, int32_t* major, int32_t* minor, int32_t* build, int32_t* revision) {
    for (int32_t* part : {major, minor, build, revision}) {
        if (part != nullptr) {
            *part = 0;
        }
    }
}

void stripAmpersands(char16_t* text) {
    if (text == nullptr) {
        return;
    }
    char16_t* out = text;
    // The write position never passes the read position, so one buffer serves both.
    for (const char16_t* in = text; *in != 0; ++in) {
        if (*in != u'&') {
            *out++ = *in;
        }
    }
    *out = 0;
}

bool measureMenuItem(MeasureItemRecord* item) {
    if (item == nullptr) {
        return false;
    }
    // The masked id is stored back into the record, even when no range matches.
    item->itemId &= 0xFFFFu;
    struct Range {
        uint32_t first;
        uint32_t width;
        uint32_t height;
    };
    static constexpr Range kRanges[] = {{52000, 25, 27}, {53000, 23, 58}, {54000, 25, 35}};
    for (const Range& range : kRanges) {
        if (item->itemId >= range.first && item->itemId <= range.first + 99) {
            item->width = range.width;
            item->height = range.height;
            return true;
        }
    }
    return false;
}

std::u16string notationExportTypeHook(const char16_t* path, int32_t filterIndex, bool* optionsEnabled) {
    static const char16_t* const kExtensions[] = {u".mid", u".xml", u".nif", u".pdf", u".wav"};
    if (optionsEnabled != nullptr) {
        *optionsEnabled = filterIndex == 2;
    }
    // Index 2 takes entry 0, ".mid", and index 6 entry 4, ".wav".
    return renamed(path, filterIndex >= 2 && filterIndex <= 6 ? kExtensions[filterIndex - 2] : u".opt");
}

std::u16string imageTypeHook(const char16_t* path, int32_t filterIndex) {
    return renamed(path, filterIndex == 1 ? u".tif" : filterIndex == 2 ? u".bmp" : u"");
}

std::u16string nmeTypeHook(const char16_t* path, int32_t filterIndex) {
    return renamed(path, filterIndex == 1 ? u".nme" : u"");
}

bool isRiffContainerId(uint32_t id) {
    return id == fourCc('R', 'I', 'F', 'F') || id == fourCc('L', 'I', 'S', 'T') || id == fourCc('R', 'I', 'F', 'X');
}
