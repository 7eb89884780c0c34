// Zel names and what they say: the sound-palette rule ('#' marks), the
// source tags of names sent by other programs, the rename dialog, selecting
// all entries, the texts of keys and key changes, cut display names, the
// document path made for a recording, and showing files in the file manager.
// Owns the shared text buffers of the read-outs. Main thread.
#include <algorithm>
#include <cstring>

#include "document/document_internal.h"
#include "document/track_store.h"
#include "document/zel_internal.h"
#include "document/zel_list.h"
#include "document/zel_view_state.h"
#include "utils/utils.h"

using namespace zel_calls;

namespace {

// Units of the read-out buffers, terminator included.
constexpr int32_t kKeyTextLength = 128;
// Holds kMaxCutDisplayUnits (188) units of text plus the closing "]" and the terminator, 190 in
// all; change the two constants together.
constexpr int32_t kCutDisplayLength = 190;
// The cut display text stops adding tags beyond this many units.
constexpr size_t kMaxCutDisplayUnits = 188;
// A Zel's name in the rename dialog, without a palette's '#' marks.
constexpr size_t kMaxZelNameAnswer = 125;
// Sharps -6..6 of the key tables.
constexpr int32_t kKeyCount = 13;

// Indexed by sharps + 6, so entry 0 is Gb (-6), entry 6 is C (0) and entry 12 is F# (6).
constexpr const char16_t* kMajorKeys[kKeyCount] = {u"Gb", u"Db", u"Ab", u"Eb", u"Bb", u"F", u"C",
                                                   u"G",  u"D",  u"A",  u"E",  u"B",  u"F#"};
// Each entry is the relative minor of the major key at the same index, for example A beside C at
// index 6.
constexpr const char16_t* kMinorKeys[kKeyCount] = {u"Eb", u"Bb", u"F",  u"C",  u"G",  u"D", u"A",
                                                   u"E",  u"B",  u"F#", u"C#", u"G#", u"D#"};
static_assert(std::size(kMajorKeys) == kKeyCount && std::size(kMinorKeys) == kKeyCount);

// A mark that the name has to begin with; units must equal the text's length, or the match covers
// less or more than the mark.
struct SourceTag {
    const char16_t* text;
    size_t units;   // characters compared
};
constexpr SourceTag kProToolsTag{u"[From Pro Tools]", 16};
constexpr SourceTag kZelLinkTag{u"[From ZelLink]", 14};
constexpr SourceTag kTraktorTag{u"[From Traktor]", 14};

// Compares just the first tag.units characters, ignoring case, so any text may follow the closing
// bracket. A row without an entry has no tag.
bool hasSourceTag(int32_t row, const SourceTag& tag) {
    const ZelEntry* entry = zelAt(row);
    return entry != nullptr && compareNoCaseN(entry->name, tag.text, tag.units) == 0;
}

// The folder of a path (up to its last '/'), or the Zels folder without one.
void folderOf(const char16_t* path, char16_t* out) {
    SplitPath parts;
    splitPath(path, &parts);
    if (parts.folder[0] != 0) {
        wideCopy(out, kMaxPath, parts.folder);
    } else {
        zelsFolderPath(out, nullptr);
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Palettes and tags
// ---------------------------------------------------------------------------

bool isSoundPaletteName(const char16_t* text) {
    // Accepts "#Drums#" and also "#Drums#.zel", where the closing mark stands before a dot. At
    // least three units are needed, so "##" is refused.
    const size_t length = wideLength(text);
    if (length < 3 || text[0] != u'#') {
        return false;
    }
    if (text[length - 1] == u'#') {
        return true;
    }
    // Starting at 1 keeps the opening '#' from counting as its own closing mark, so "#.ab" is no
    // palette; the bound keeps text[i + 1] inside the text.
    for (size_t i = 1; i + 1 < length; ++i) {
        if (text[i] == u'#' && text[i + 1] == u'.') {
            return true;
        }
    }
    return false;
}

bool isLoopPaletteName(const char16_t* text) {
    // Same rule as isSoundPaletteName with reversed brackets: "]Beat[" and "]Beat[.zel" match,
    // while a name in ordinary brackets such as "[Beat]" does not.
    const size_t length = wideLength(text);
    if (length < 3 || text[0] != u']') {
        return false;
    }
    if (text[length - 1] == u'[') {
        return true;
    }
    for (size_t i = 1; i + 1 < length; ++i) {
        if (text[i] == u'[' && text[i + 1] == u'.') {
            return true;
        }
    }
    return false;
}

bool isLoopPalette(int32_t row) {
    const ZelEntry* entry = zelAt(row);
    return entry != nullptr && isLoopPaletteName(entry->name);
}

bool isSoundPalette(int32_t row, bool* builtIn) {
    // Cleared before the first return, so the caller reads a defined value even when the row is no
    // palette.
    if (builtIn != nullptr) {
        *builtIn = false;
    }
    const ZelEntry* entry = zelAt(row);
    if (entry == nullptr || !isSoundPaletteName(entry->name)) {
        return false;
    }
    if (builtIn != nullptr) {
        *builtIn = compareNoCase(entry->name, u"#Classic#") == 0 ||
                   compareNoCase(entry->name, u"#Classic Drum Kit#") == 0;
    }
    return true;
}

const char16_t* zelDisplayName(int32_t row) {
    // Shared by all calls: the returned text lasts until the next call, so a caller that needs two
    // names must copy the first.
    static char16_t buffer[kNameLength];
    buffer[0] = 0;
    const ZelEntry* entry = zelAt(row);
    if (entry == nullptr) {
        return buffer;
    }
    if (isSoundPaletteName(entry->name)) {
        const size_t length = wideLength(entry->name);
        // The palette test guarantees at least three units, so length - 2 cannot wrap. "#Drums#"
        // has 7 units, and the 5 from index 1 give "Drums".
        const std::u16string inner(entry->name + 1, length - 2);
        wideCopy(buffer, kNameLength, inner.c_str());
    } else {
        wideCopy(buffer, kNameLength, entry->name);
    }
    return buffer;
}

bool isFromProTools(int32_t row) { return hasSourceTag(row, kProToolsTag); }
bool isFromZelLink(int32_t row) { return hasSourceTag(row, kZelLinkTag); }
bool isFromTraktor(int32_t row) { return hasSourceTag(row, kTraktorTag); }

// ---------------------------------------------------------------------------
// Renaming and selecting
// ---------------------------------------------------------------------------

bool isAcceptableZelName(const char16_t* name, size_t maxLength) {
    const size_t length = wideLength(name);
    if (length == 0 || length > maxLength) {
        return false;
    }
    // The name becomes part of a file path in renameZel, so separators and ".." are refused
    // wherever they stand: "a.b" passes, "a..b" does not.
    const std::u16string_view text(name, length);
    return text.find(u'/') == std::u16string_view::npos &&
           text.find(u'\\') == std::u16string_view::npos &&
           text.find(u"..") == std::u16string_view::npos;
}

// Renames the file first and changes the entry, the loaded track and the saved list only after
// that succeeded. A cancelled prompt or a failed file rename returns false with all of them
// unchanged.
bool renameZel(int32_t row) {
    const int32_t r = resolveZelRow(row);
    if (r < 0) {
        return false;
    }
    // The folder comes from the present path, so the renamed file stays where it was even if that
    // is not the Zels folder.
    SplitPath parts;
    splitPath(gZelList[r].path, &parts);
    const bool palette = isSoundPalette(r);
    std::u16string answer;
    // Asks again after each refused answer; the only ways out are an accepted name or a cancelled
    // prompt. Each round offers the present name again, not the refused one.
    for (;;) {
        const std::optional<std::u16string> text = uiHost().promptForText(
            palette ? u"Name Palette:" : u"Name Zel:", zelDisplayName(r));
        if (!text) {
            return false;
        }
        // Length is tested first and has its own message, so the check below can fail only because
        // of the characters.
        if (text->empty() || text->size() > kMaxZelNameAnswer) {
            showMessageBox(0, u"Please enter a name between 1 and 125 characters long");
            continue;
        }
        if (!isAcceptableZelName(text->c_str(), kMaxZelNameAnswer)) {
            showMessageBox(0, u"A name cannot contain '/', '\\' or \"..\".");
            continue;
        }
        answer = *text;
        break;
    }
    char16_t name[kNameLength];
    if (palette) {
        // Puts back the marks that zelDisplayName removed for the prompt. With 125 characters
        // typed this makes 127 units, plus the terminator.
        formatWide(name, kNameLength, u"#%s#", answer.c_str());
    } else {
        wideCopy(name, kNameLength, answer.c_str());
    }
    char16_t candidate[kMaxPath];
    formatWide(candidate, kMaxPath, u"%s%s.zel", parts.folder, name);
    char16_t newPath[kMaxPath];
    // The copy is used for both the disk and the entry. The path may differ from the candidate,
    // while entry.name keeps the name as typed.
    wideCopy(newPath, kMaxPath, uniqueZelFileName(candidate));
    // A result other than null means the rename failed.
    if (renameFile(gZelList[r].path, newPath) != nullptr) {
        return false;
    }
    ZelEntry& entry = gZelList[r];
    wideCopy(entry.path, kMaxPath, newPath);
    wideCopy(entry.name, kNameLength, name);
    // A loaded Zel has a second copy of its name in its track, which has to follow the entry.
    if (validTrack(entry.slot) >= 0) {
        wideCopy(gTracks[entry.slot].instrumentName, kNameLength, name);
    }
    saveZelList(nullptr, 0, false);
    if (palette) {
        callValidateSoundPaletteSelection();
    }
    return true;
}

void selectAllZels(bool skipPalettes) {
    {
        // The inner block ends the lock before the redraw is requested.
        ZelListLock lock;
        for (int32_t row = 0; row < gZelCount; ++row) {
            // A skipped palette keeps the selection flag it had; it is not cleared. Loop palettes
            // are selected in either case.
            if (!(skipPalettes && isSoundPaletteName(gZelList[row].name))) {
                gZelList[row].flags |= kZelFlagSelected;
            }
        }
    }
    requestZelPanelRedraw();
}

void deselectAllZels() {
    {
        ZelListLock lock;
        for (int32_t row = 0; row < gZelCount; ++row) {
            gZelList[row].flags &= static_cast<uint16_t>(~kZelFlagSelected);
        }
    }
    requestZelPanelRedraw();
}

// ---------------------------------------------------------------------------
// Keys
// ---------------------------------------------------------------------------

const char16_t* keyName(int32_t sharps, bool minor) {
    // Two units and the terminator, enough for the longest names such as "Gb". The next call
    // overwrites the text.
    static char16_t buffer[3];
    buffer[0] = 0;
    if (sharps >= -6 && sharps <= 6) {
        wideCopy(buffer, 3, (minor ? kMinorKeys : kMajorKeys)[sharps + 6]);
    }
    return buffer;
}

const char16_t* keySetText(int32_t keySet) {
    // Bits 0 to 11 of the set are major keys and bits 16 to 27 minor keys, both counted from -6
    // sharps. For 0x400040, bit 6 gives "C" and bit 22 gives "Am", so the text is "C/Am".
    static char16_t buffer[kKeyTextLength];
    buffer[0] = 0;
    bool first = true;
    const auto add = [&](int32_t sharps, bool minor) {
        if (!first) {
            wideAppend(buffer, kKeyTextLength, u"/");
        }
        first = false;
        wideAppend(buffer, kKeyTextLength, keyName(sharps, minor));
        if (minor) {
            wideAppend(buffer, kKeyTextLength, u"m");
        }
    };
    // Stops before the last table entry, since F# and D# minor sound the same as Gb and Eb minor
    // at index 0. All 24 keys together take 69 units, well within the buffer.
    for (int32_t i = 0; i < kKeyCount - 1; ++i) {
        if ((keySet & (1 << i)) != 0) {
            add(i - 6, false);
        }
        if ((keySet & (1 << (16 + i))) != 0) {
            add(i - 6, true);
        }
    }
    // Still true when no known bit was set, so an empty set reads "?".
    if (first) {
        wideCopy(buffer, kKeyTextLength, u"?");
    }
    return buffer;
}

const char16_t* keyChangeText(int32_t keySetAtStart, int32_t keySetAtEnd) {
    static char16_t buffer[kKeyTextLength];
    char16_t start[kKeyTextLength];
    // Both texts come from the one static buffer of keySetText, so the first must be copied;
    // otherwise both sides would show the same set.
    wideCopy(start, kKeyTextLength, keySetText(keySetAtStart));
    formatWide(buffer, kKeyTextLength, u"%s-%s", start, keySetText(keySetAtEnd));
    return buffer;
}

const char16_t* cutDisplayName(const ZelCutEntry* cut) {
    static char16_t buffer[kCutDisplayLength];
    buffer[0] = 0;
    if (cut == nullptr) {
        return buffer;
    }
    if (cut->tags == 0) {
        wideCopy(buffer, kCutDisplayLength, cut->name);
        return buffer;
    }
    formatWide(buffer, kCutDisplayLength, u"%s [", cut->name);
    bool first = true;
    for (int32_t bit = 0; bit < 32; ++bit) {
        // The unsigned shift keeps bit 31 well defined.
        if ((static_cast<uint32_t>(cut->tags) & (1u << bit)) == 0) {
            continue;
        }
        const char16_t* tag = callCutTagText(bit);
        const size_t added = wideLength(tag) + (first ? 0 : 1);
        // Leaves room for "]" and the terminator. At 180 units a further 7-unit tag with its comma
        // reaches 188 and fits; an 8-unit one does not. The first tag that is too long ends the
        // list, even if a later one would fit.
        if (wideLength(buffer) + added > kMaxCutDisplayUnits) {
            break;
        }
        if (!first) {
            wideAppend(buffer, kCutDisplayLength, u",");
        }
        wideAppend(buffer, kCutDisplayLength, tag);
        first = false;
    }
    wideAppend(buffer, kCutDisplayLength, u"]");
    return buffer;
}

// ---------------------------------------------------------------------------
// Paths and the file manager
// ---------------------------------------------------------------------------

bool zelPathForSource(const char16_t* sourcePath, char16_t* out) {
    // Emptied first, so the early failures leave an empty path.
    out[0] = 0;
    if (sourcePath == nullptr) {
        return false;
    }
    SplitPath parts;
    splitPath(sourcePath, &parts);
    char16_t file[kMaxPath];
    char16_t candidate[kMaxPath];
    // Only the name part of the source is used; the document goes to the Zels folder, not beside
    // the recording.
    if (formatWide(file, kMaxPath, u"%s.zel", parts.name) < 0 || !zelsFolderPath(candidate, file)) {
        return false;
    }
    return wideCopy(out, kMaxPath, uniqueZelFileName(candidate));
}

// The file manager is started with an argument vector, never a shell text,
// so no name can change what it runs.
bool showInExplorer(const char16_t* folder) {
    return folder != nullptr && folder[0] != 0 && callOpenFileManager(folder, nullptr);
}

bool showInExplorerSelected(const char16_t* file) {
    if (file == nullptr || file[0] == 0) {
        return false;
    }
    char16_t folder[kMaxPath];
    folderOf(file, folder);
    return callOpenFileManager(folder, file);
}

bool showZelInExplorer(int32_t row) {
    const ZelEntry* entry = zelAt(row);
    // A negative row opens the Zels folder, even if zelAt gives an entry for it.
    if (row >= 0 && entry != nullptr && entry->path[0] != 0) {
        return showInExplorerSelected(entry->path);
    }
    char16_t folder[kMaxPath];
    zelsFolderPath(folder, nullptr);
    return showInExplorer(folder);
}
