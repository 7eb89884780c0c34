// The file dialogs and document file names: the choosers of the UiHost with
// the program's filters, what each choice does, the saves and the question
// before a close, and the names save-as suggests.
#include "app/file_dialogs.h"

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <unordered_set>

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include "app/app_internal.h"
#include "audio/audio_codecs.h"
#include "document/document_file.h"
#include "document/zel_hooks.h"
#include "document/zel_list.h"
#include "document/zel_view_state.h"
#include "separation/separation.h"
#include "utils/file_filter.h"
#include "view/editor_input.h"
#include "view/view.h"

// Turns the user's open, save, export and copy commands into chooser requests, checks each choice
// and passes it on to the open queue, the encoders or the document writer. Zels are addressed by
// row in gZelList, where -1 stands for the current one in some calls, and the audio or document
// behind a row by its slot, negative when there is none. Chosen folders and filters are kept in
// gShellSettings for the next chooser. Overwriting is settled before anything is written, and
// modified flags clear after the document write succeeds. installFileDialogHooks must run before
// the keys and the close of the program can reach this code.
FileDialogHooks gFileDialogHooks;

namespace {

constexpr int32_t kFilterListUnits = 2048;
constexpr int32_t kOverwriteQuestion = 10078;
constexpr int32_t kSaveChangesCaption = 11627;
constexpr int32_t kSaveChangesText = 11628;
constexpr int32_t kSaveChangesTextUnits = 384;
constexpr int32_t kExportNameUnits = 292;
constexpr const char16_t* kCopySuffix = u" - Copy";
// Has to equal the number of units in kCopySuffix, since suggestCopyName both compares and cuts by
// this length.
constexpr size_t kCopySuffixLength = 7;
constexpr const char16_t* kTooManyFiles = u"Please choose less files.";
// Indexed by export format minus one, so the order must match kExportWave to kExportMidi and the
// rows of kExportFilters: format 3 takes kExtensions[2], "flac".
constexpr const char16_t* kExtensions[] = {u"wav", u"mp3", u"flac", u"ogg", u"mid"};

struct FilterEntry {
    int32_t stringId;
    const char16_t* pattern;
};
// A row's position plus one is the filter index kept in gShellSettings.openFilter, so reordering
// the rows changes what a stored setting selects. The first row, index 1, is the fallback and
// covers the patterns of the others together.
constexpr FilterEntry kOpenFilters[] = {
    {199, u"*.cda; *.mp3; *.zel; *.wav; *.flac; *.ogg; *.oga; *.mid"},
    {901, u"*.cda"}, {900, u"*.mp3"}, {232, u"*.zel"}, {183, u"*.wav"}, {903, u"*.flac"},
    {62009, u"*.ogg"}, {62010, u"*.oga"}, {179, u"*.mid"}};
// The chooser's index into this table is used directly as the export format, so row 1 must stay
// WAV and row 5 MIDI.
constexpr FilterEntry kExportFilters[] = {
    {183, u"*.wav"}, {900, u"*.mp3"}, {903, u"*.flac"}, {62009, u"*.ogg"}, {179, u"*.mid"}};

// Appends the entries one after another into a single buffer, with length carrying the write
// position from call to call. The table's size is deduced, so a new row needs no change here.
template <size_t N>
std::u16string filterList(const FilterEntry (&entries)[N]) {
    char16_t buffer[kFilterListUnits];
    int32_t length = 0;
    for (const FilterEntry& entry : entries) {
        (void)appendFileFilter(buffer, kFilterListUnits, entry.stringId, entry.pattern, &length);
    }
    // Built from an explicit count, so zero units inside the list do not end the string early. The
    // count is one more than length, which takes the unit at buffer[length] along.
    return std::u16string(buffer, static_cast<size_t>(length) + 1);
}

// Gives the part before the last slash, without that slash: "/music/a.wav" becomes "/music". A
// bare file name gives an empty string, which callers must handle before they join a name to it.
std::u16string folderOf(std::u16string_view path) {
    const size_t slash = path.rfind(u'/');
    return slash == std::u16string_view::npos ? std::u16string() : std::u16string(path.substr(0, slash));
}

std::u16string fileNameOf(std::u16string_view path) {
    const size_t slash = path.rfind(u'/');
    return std::u16string(slash == std::u16string_view::npos ? path : path.substr(slash + 1));
}

// Cuts at the last dot only, so "take.1.mp3" becomes "take.1", and a leading dot is part of the
// name, so ".zel" stays whole. It expects a file name, not a path: a dot in a folder name would be
// taken for the extension, which is why paths go through fileNameOf first.
std::u16string withoutExtension(std::u16string_view name) {
    const size_t dot = name.rfind(u'.');
    return std::u16string(dot == std::u16string_view::npos || dot == 0 ? name : name.substr(0, dot));
}

// Paths are held as UTF-16 here, while the file system calls get them as UTF-8 bytes.
std::filesystem::path fsPath(const char16_t* path) { return std::filesystem::path(utf16ToUtf8(path)); }

// The error_code overload keeps a failing lookup from throwing; such a lookup answers false, the
// same as a missing file.
bool exists(const std::u16string& path) {
    std::error_code error;
    return std::filesystem::exists(fsPath(path.c_str()), error);
}

// The range check for rows. It gives null for -1 and for rows at or past gZelCount, so functions
// that index gZelList[row] directly rely on a caller having asked here first.
const ZelEntry* rowEntry(int32_t row) { return row >= 0 && row < gZelCount ? &gZelList[row] : nullptr; }

// Only -1 is replaced, and the current row may itself be out of range, so the result still has to
// pass rowEntry.
int32_t resolveRow(int32_t row) { return row == -1 ? gCurrentZelRow.load() : row; }

// Formats other than MP3 and FLAC go to the Ogg exporter, so WAV and MIDI must be sorted out
// before this call. The exporters answer 0 on success, which is turned into true here.
bool defaultExportEncoded(int32_t format, const char16_t* path, int32_t slot, int32_t rate, int32_t channels,
                          int32_t bits) {
    const auto encode = format == kExportMp3 ? exportMp3 : format == kExportFlac ? exportFlac : exportOgg;
    return encode(path, static_cast<uint32_t>(rate), static_cast<uint16_t>(channels), static_cast<uint16_t>(bits),
                  slot, nullptr) == 0;
}

// The export into a temporary file beside the target, renamed over it on success.
bool writeExport(int32_t format, const std::u16string& target, int32_t slot, int32_t row) {
    // The row supplies the sound format and the slot supplies the content. They are separate
    // arguments because a cut is exported from its own slot but with the rate, channels and bits
    // of the Zel it belongs to.
    const ZelEntry& entry = gZelList[row];
    // A Zel with no known source format is written as 44100 Hz, 2 channels, 16 bits. Each value
    // falls back on its own, so a known rate of 48000 is kept even when the channel count is 0.
    const int32_t rate = entry.sourceRate > 0 ? entry.sourceRate : 44100;
    const uint16_t channels = entry.sourceChannels > 0 ? entry.sourceChannels : 2;
    const uint16_t bits = entry.sourceBits > 0 ? entry.sourceBits : 16;
    // Placed in the target's own folder, so the later rename stays within one file system and the
    // old target remains intact until the new file is complete.
    const std::u16string temporary = target + u".part";
    bool written = false;
    switch (format) {
        case kExportMp3:
        case kExportFlac:
        case kExportOgg: {
            const auto encode = gFileDialogHooks.exportEncoded != nullptr ? gFileDialogHooks.exportEncoded
                                                                          : defaultExportEncoded;
            written = encode(format, temporary.c_str(), slot, rate, channels, bits);
            break;
        }
        case kExportMidi:
            // The MIDI writer replaces the target only with a complete file itself.
            return exportMidiFile(target.c_str(), slot, nullptr);
        default: written = renderToWaveFile(temporary.c_str(), rate, channels, bits, slot, nullptr); break;
    }
    std::error_code error;
    // A failed or broken-off encode leaves no partial file behind, and an existing target has not
    // been touched yet.
    if (!written) {
        std::filesystem::remove(fsPath(temporary.c_str()), error);
        return false;
    }
    std::filesystem::rename(fsPath(temporary.c_str()), fsPath(target.c_str()), error);
    if (error) {
        std::filesystem::remove(fsPath(temporary.c_str()), error);
        showMessageBox(0, u"File could not be overwritten - please check it is not open in another app and try "
                          u"again.");
        return false;
    }
    return true;
}

// True when the chosen file may be written: it does not exist, is the Zel's
// own file, or the user agrees to overwrite it.
bool mayOverwrite(const std::u16string& chosen, const char16_t* ownFile) {
    if (!exists(chosen)) {
        return true;
    }
    // A Zel without a file has an empty path, which must not reach the file comparison. When the
    // target is the Zel's own file, the user is not asked.
    if (ownFile != nullptr && ownFile[0] != 0 && isSameFile(chosen.c_str(), ownFile)) {
        return true;
    }
    // Anything but a clear yes, including a dismissed box, counts as a refusal.
    return askYesNoResWithOwner(kOverwriteQuestion, 0) == kYes;
}

bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// A text folded for comparison without case.
std::u16string foldedText(std::u16string_view text) {
    // Full case folding can lengthen text, as when "ß" becomes "ss", and one unit can grow to
    // three at most. Room for three times the size plus a terminator therefore suffices.
    std::u16string folded(text.size() * 3 + 1, u'\0');
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = u_strFoldCase(folded.data(), static_cast<int32_t>(folded.size()), text.data(),
                                         static_cast<int32_t>(text.size()), U_FOLD_CASE_DEFAULT, &status);
    // Falls back to the text as it is, so the name still takes part in the comparison, though then
    // with its case.
    if (U_FAILURE(status)) {
        return std::u16string(text);
    }
    folded.resize(static_cast<size_t>(length));
    return folded;
}

// The names of every Zel, folded.
std::unordered_set<std::u16string> foldedZelNames() {
    std::unordered_set<std::u16string> names;
    names.reserve(static_cast<size_t>(gZelCount));
    for (int32_t row = 0; row < gZelCount; ++row) {
        names.insert(foldedText(gZelList[row].name));
    }
    return names;
}

// Maps the box's answer to kYes, kNo or 0. The 0 covers cancel and any other way of leaving the
// box, even when no cancel button was offered, and saveAllModifiedZels stops on it.
int32_t askSaveChangesBox(const char16_t* caption, const char16_t* text, bool withCancel) {
    const int32_t answer =
        uiHost().showBox(withCancel ? UiBoxKind::YesNoCancel : UiBoxKind::Question, caption, text, gOwnerWindow);
    if (answer == kAnswerYes) {
        return kYes;
    }
    if (answer == kAnswerNo) {
        return kNo;
    }
    return 0;
}

// Saves a row's document to its file (a Zel without one to the path made
// from its name); the modified flags clear only after a successful write.
bool writeZelDocument(int32_t row) {
    ZelEntry& entry = gZelList[row];
    // A row without a slot has no document to write, which counts as success so that it does not
    // hold up a caller saving several Zels.
    if (entry.slot < 0) {
        return true;
    }
    if (entry.path[0] == 0) {
        const char16_t* made = zelFilePathById(entry.id);
        if (made == nullptr) {
            return false;
        }
        // The made path is stored in the entry before the write and stays there if the write
        // fails, so reportSaveFailure can name the file that was tried.
        wideCopy(entry.path, kMaxPath, made);
    }
    char16_t path[kMaxPath];
    wideCopy(path, kMaxPath, entry.path);
    if (!saveDocumentFile(path, row, false, false, false, entry.slot, true)) {
        return false;
    }
    setZelModified(row, false, -1);
    return true;
}

// fileErrorText takes no argument and describes a file error kept elsewhere, so this is called
// directly after the failed save, before other file work can replace that text.
void reportSaveFailure(int32_t row) {
    char16_t text[640];
    formatWide(text, 640, u"'%s' could not be saved to \"%s\".\n\n%s", zelDisplayName(row), gZelList[row].path,
               fileErrorText());
    showMessageBox(0, text);
}

bool fileCommandHook(int32_t code) { return runFileCommand(code); }

void addRecentFileHook(const char16_t* path) { addRecentFile(path); }

bool saveZelHook(int32_t row) { return saveZel(row); }

void showOpenFilesFromFrame() { (void)showOpenFilesDialog(); }

}  // namespace

// Asks the file system rather than comparing text, so two spellings of a path, or a link and its
// target, count as one file. An error gives false, which makes mayOverwrite ask instead of writing
// silently.
bool isSameFile(const char16_t* a, const char16_t* b) {
    std::error_code error;
    const bool same = std::filesystem::equivalent(fsPath(a), fsPath(b), error);
    return !error && same;
}

// The chooser calls this when the user switches the type: "take.wav" with index 3 becomes
// "take.flac". An index outside 1 to 5 is treated as 1, which keeps the table access in range.
std::u16string exportTypeHook(int32_t filterIndex, std::u16string_view name) {
    const int32_t index = filterIndex >= 1 && filterIndex <= 5 ? filterIndex : 1;
    return withoutExtension(name) + u"." + kExtensions[index - 1];
}

bool showOpenFilesDialog() {
    // The practice session ends before the busy check, so it is stopped even when the dialog is
    // then refused.
    callHook(gZelAudioHooks.stopPracticeSession);
    if (askHook(gZelAudioHooks.refuseWhileBusy, false, -1)) {
        return false;
    }
    FileChooserRequest request;
    request.title = u"Open";
    request.filters = filterList(kOpenFilters);
    // A stored 0 means no filter was remembered; chooser indexes start at 1.
    request.filterIndex = gShellSettings.openFilter > 0 ? gShellSettings.openFilter : 1;
    request.folder = gShellSettings.openFolder;
    request.multiple = true;
    const std::vector<std::u16string> paths = uiHost().chooseOpenFiles(request);
    if (paths.empty()) {
        return false;
    }
    // The selection must fit the dialog's buffer: the folder, then each name.
    const std::u16string folder = folderOf(paths.front());
    // One file counts as its whole path plus 2 units; several count as the shared folder plus 2,
    // then each name plus 1. "/m/a.wav" alone takes 8 + 2 = 10, and together with "/m/b.mp3" it
    // takes 2 + 2 + 6 + 6 = 16. The first path's folder stands for all of them.
    size_t units = paths.size() == 1 ? paths.front().size() + 2 : folder.size() + 2;
    if (paths.size() > 1) {
        for (const std::u16string& path : paths) {
            units += fileNameOf(path).size() + 1;
        }
    }
    if (units > static_cast<size_t>(kOpenFilesBufferUnits)) {
        showMessageBox(0, kTooManyFiles);
        return false;
    }
    // The index is read back from the request, where the chooser leaves the user's type. The
    // setting is a single byte, hence the limit of 255. Filter and folder are remembered only once
    // the selection has been accepted.
    gShellSettings.openFilter = static_cast<uint8_t>(std::clamp(request.filterIndex, 1, 255));
    wideCopy(gShellSettings.openFolder, kMaxPath, folder.c_str());
    for (const std::u16string& path : paths) {
        // The first path that finds the queue full or is refused ends the loop; the ones queued
        // before it are still opened.
        if (gOpenQueueCount >= kOpenQueueSize || !queueFileToOpen(path.c_str(), nullptr, -1, nullptr, 0, 0)) {
            break;
        }
    }
    // Set before the queue runs, so the code that opens the files can already see it.
    gOpeningSeveralFiles = paths.size() > 1;
    if (gFileDialogHooks.runOpenQueue != nullptr) {
        gFileDialogHooks.runOpenQueue();
    } else {
        processOpenQueue(false);
    }
    return true;
}

// Returns true only when a file was written; a cancelled chooser, a refused overwrite and a failed
// encode all give false.
bool showExportDialog(int32_t row, bool ofCut) {
    const ZelEntry* entry = rowEntry(row);
    if (entry == nullptr) {
        return false;
    }
    // currentCut counts from 1 and 0 means none, so cut 2 is read from cuts[1]. When no valid cut
    // is current, the export covers the whole Zel even though a cut was asked for.
    const bool cut = ofCut && entry->currentCut > 0 && entry->currentCut <= entry->cutCount;
    const int32_t slot = cut ? entry->cuts[entry->currentCut - 1].slot : entry->slot;
    if (slot < 0) {
        return false;
    }
    callHook(gAppAudioHooks.stopPlayback);
    char16_t name[kExportNameUnits];
    const bool hasFile = entry->path[0] != 0;
    // The name of the Zel's file is preferred to its list name. A cut puts its own name in front:
    // cut "Verse" of "/m/Song.zel" is suggested as "Verse [Song]".
    const std::u16string base = hasFile ? withoutExtension(fileNameOf(entry->path)) : std::u16string(entry->name);
    if (cut) {
        formatWide(name, kExportNameUnits, u"%s [%s]", entry->cuts[entry->currentCut - 1].name, base.c_str());
    } else {
        wideCopy(name, kExportNameUnits, base.c_str());
    }
    const int32_t format = gShellSettings.exportFilter >= 1 && gShellSettings.exportFilter <= 5
                               ? gShellSettings.exportFilter
                               : kExportWave;
    FileChooserRequest request;
    request.title = u"Export";
    request.filters = filterList(kExportFilters);
    request.filterIndex = format;
    // A whole Zel with a file starts beside that file; a cut, or a Zel without a file, starts in
    // the folder of the last export.
    request.folder = hasFile && !cut ? folderOf(entry->path) : std::u16string(gShellSettings.exportFolder);
    request.extension = kExtensions[format - 1];
    request.name = std::u16string(name) + u"." + request.extension;
    request.typeChanged = exportTypeHook;
    const std::optional<std::u16string> chosen = uiHost().chooseSaveFile(request);
    if (!chosen) {
        return false;
    }
    // The chooser's type is the starting point and stays in force when the typed name has no
    // extension or an unknown one.
    int32_t chosenFormat = std::clamp(request.filterIndex, 1, 5);
    // A name typed with one of the formats' extensions gets that format, so
    // "take.mp3" is an MP3 whichever type the chooser showed.
    const std::u16string chosenName = fileNameOf(*chosen);
    const size_t dot = chosenName.rfind(u'.');
    for (int32_t i = 0; dot != std::u16string::npos && i < 5; ++i) {
        if (compareNoCase(chosenName.c_str() + dot + 1, kExtensions[i]) == 0) {
            chosenFormat = i + 1;
        }
    }
    // Format and folder are remembered before the overwrite question, so they are kept for the
    // next export even if the user declines.
    gShellSettings.exportFilter = static_cast<uint8_t>(chosenFormat);
    wideCopy(gShellSettings.exportFolder, kMaxPath, folderOf(*chosen).c_str());
    if (!mayOverwrite(*chosen, gZelList[row].path)) {
        return false;
    }
    return writeExport(chosenFormat, *chosen, slot, row);
}

bool saveCurrentZel() {
    const int32_t row = gCurrentZelRow;
    const ZelEntry* entry = rowEntry(row);
    if (entry == nullptr || entry->slot < 0) {
        return false;
    }
    // A Zel without a file is offered the export dialog here, whereas writeZelDocument makes a
    // path for it without asking.
    if (entry->path[0] == 0) {
        return showExportDialog(row, false);
    }
    char16_t path[kMaxPath];
    // The save works from a copy of the path, not from the entry's own buffer.
    wideCopy(path, kMaxPath, entry->path);
    if (!saveDocumentFile(path, row, false, false, false, entry->slot, true)) {
        reportSaveFailure(row);
        return false;
    }
    // The flag clears before the list is saved, and the list's own result is ignored: once the
    // document is written, the command counts as done.
    setZelModified(row, false, -1);
    (void)saveZelList(gZelListPath, 0, true);
    return true;
}

void suggestCopyName(char16_t* out, int32_t row) {
    const ZelEntry* entry = rowEntry(row);
    if (entry == nullptr) {
        out[0] = 0;
        return;
    }
    std::u16string folder = folderOf(entry->path);
    if (!folder.empty()) {
        folder += u'/';
    }
    const std::u16string name = zelDisplayName(row);
    const size_t n = name.size();
    size_t digits = 0;
    // Counts the digits at the end of the name; "Mix - Copy 12" gives 2 and "Mix" gives 0.
    while (digits < n && isDigit(name[n - 1 - digits])) {
        ++digits;
    }
    int64_t value = 0;
    // Reads at most nine digits, so a long run of digits in a name cannot overflow the value.
    for (size_t i = n - digits; i < n && i - (n - digits) < 9; ++i) {
        value = value * 10 + (name[i] - u'0');
    }
    int64_t counter = std::max<int64_t>(value, 1);
    const auto endsWithCopy = [&](size_t end) {
        return end >= kCopySuffixLength && name.compare(end - kCopySuffixLength, kCopySuffixLength, kCopySuffix) == 0;
    };
    // "Mix - Copy" and "Mix - Copy 2" count on from their number; any other
    // name gets " - Copy", then " - Copy 2", ... (the name itself stays whole).
    const bool plainCopy = endsWithCopy(n);
    // The test for digits + 1 units keeps the unsigned subtraction from wrapping. For "Mix - Copy
    // 2", n is 12 and digits is 1, so the suffix must end at unit 10, which it does, leaving "Mix"
    // as the stem. "Mix 7" fails here and is treated as an ordinary name.
    const bool numberedCopy = !plainCopy && digits > 0 && n >= digits + 1 && endsWithCopy(n - digits - 1);
    std::u16string stem = name;
    // Holds stem by reference, so it uses the shortened stem set further down and not the full
    // name it starts with.
    const auto numbered = [&stem](int64_t number) {
        return stem + kCopySuffix + u" " + utf8ToUtf16(std::to_string(number));
    };
    std::u16string candidate;
    if (plainCopy || numberedCopy) {
        stem = name.substr(0, plainCopy ? n - kCopySuffixLength : n - digits - 1 - kCopySuffixLength);
        // "Mix - Copy" has no number and counts as 1, giving "Mix - Copy 2"; "Mix - Copy 2" gives
        // "Mix - Copy 3".
        candidate = numbered(counter + 1);
    } else {
        // Starting from 0 makes the first clash produce number 2: "Mix - Copy" is followed by "Mix
        // - Copy 2", whatever digits the name itself ends in.
        counter = 0;
        candidate = name + kCopySuffix;
    }
    // Checks against the names in the Zel list, ignoring case, and not against files on disk; an
    // existing file is caught later by mayOverwrite. The loop ends because the list is finite and
    // the number keeps rising.
    const std::unordered_set<std::u16string> taken = foldedZelNames();
    while (taken.count(foldedText(candidate)) != 0) {
        ++counter;
        candidate = numbered(counter + 1);
    }
    wideCopy(out, kMaxPath, (folder + candidate + u".zel").c_str());
}

bool showSaveZelAsDialog() {
    const int32_t row = gCurrentZelRow;
    const ZelEntry* entry = rowEntry(row);
    if (entry == nullptr) {
        return false;
    }
    char16_t suggested[kMaxPath];
    suggestCopyName(suggested, row);
    FileChooserRequest request;
    request.title = u"Save As";
    char16_t filters[256];
    int32_t length = 0;
    (void)appendFileFilter(filters, 256, 232, u"*.zel", &length);
    request.filters = std::u16string(filters, static_cast<size_t>(length) + 1);
    request.filterIndex = 1;
    // The suggestion arrives as one path and is split again, since the chooser takes folder and
    // name separately.
    request.folder = folderOf(suggested);
    request.name = fileNameOf(suggested);
    request.extension = u"zel";
    const std::optional<std::u16string> chosen = uiHost().chooseSaveFile(request);
    if (!chosen) {
        return false;
    }
    if (!mayOverwrite(*chosen, gZelList[row].path)) {
        return false;
    }
    if (gFileDialogHooks.saveZelAs != nullptr) {
        return gFileDialogHooks.saveZelAs(chosen->c_str(), row);
    }
    return saveZelAsNewEntry(chosen->c_str(), row);
}

bool saveZel(int32_t row) {
    row = resolveRow(row);
    if (rowEntry(row) == nullptr) {
        return false;
    }
    return writeZelDocument(row);
}

// With copy set, the entry keeps its name and its modified flag. Without it, the entry takes its
// name from the file, but its path is not changed here; setZelFilePath does that.
bool saveZelToFile(const char16_t* path, int32_t row, bool copy) {
    row = resolveRow(row);
    ZelEntry* entry = rowEntry(row) != nullptr ? &gZelList[row] : nullptr;
    if (entry == nullptr || entry->slot < 0 || path == nullptr) {
        return false;
    }
    if (!copy) {
        // Cut to kNameLength - 1 units to leave room for the terminator. The rename and the list
        // save come before the document write, so a false result does not mean the entry is
        // unchanged.
        const std::u16string name = withoutExtension(fileNameOf(path)).substr(0, kNameLength - 1);
        wideCopy(entry->name, kNameLength, name.c_str());
        (void)saveZelList(gZelListPath, 0, true);
    }
    if (!saveDocumentFile(path, row, false, false, false, entry->slot, copy)) {
        return false;
    }
    if (!copy) {
        setZelModified(row, false, -1);
    }
    return true;
}

bool saveAllModifiedZels(bool allowCancel) {
    // The busy check applies only when the user may still cancel; a close that cannot be cancelled
    // goes ahead without it.
    if (allowCancel && askHook(gZelAudioHooks.refuseWhileBusy, false, -1)) {
        return false;
    }
    // Has to come before the loop, so the current view state is in the Zels before they are
    // checked and written.
    storeZelViewState(true);
    for (int32_t row = 0; row < gZelCount; ++row) {
        const ZelEntry& entry = gZelList[row];
        if (entry.state != kZelStateDone || !isZelModified(row)) {
            continue;
        }
        // Sound palettes skip the question and are saved directly.
        if (!isSoundPalette(row)) {
            char16_t format[kSaveChangesTextUnits];
            (void)loadResourceString(kSaveChangesText, format, kSaveChangesTextUnits);
            char16_t text[kSaveChangesTextUnits];
            formatWide(text, kSaveChangesTextUnits, format, zelDisplayName(row));
            const int32_t answer =
                askSaveChangesBox(resourceString(kSaveChangesCaption), text, allowCancel);
            // Stops the whole round. Zels already saved stay saved, and the false result tells the
            // caller not to go on closing.
            if (answer == 0) {
                return false;
            }
            // Declining skips this Zel only and leaves its modified flag set, so a later round
            // asks about it again.
            if (answer == kNo) {
                continue;
            }
        }
        if (!writeZelDocument(row)) {
            // The program stays open: nothing is lost.
            reportSaveFailure(row);
            return false;
        }
    }
    return true;
}

void setZelFilePath(const char16_t* path, int32_t row) {
    row = resolveRow(row);
    if (rowEntry(row) == nullptr || path == nullptr) {
        return;
    }
    // A path already held by another loaded Zel, compared without case, is refused silently, so
    // two open documents do not share one file. Rows without a slot do not count.
    for (int32_t other = 0; other < gZelCount; ++other) {
        if (other != row && gZelList[other].slot >= 0 && compareNoCase(gZelList[other].path, path) == 0) {
            return;
        }
    }
    wideCopy(gZelList[row].path, kMaxPath, path);
}

bool showOpenZelListDialog(const char16_t* path) {
    (void)saveZelList(gZelListPath, 0, true);
    // A given path opens directly and skips the chooser. The present list was saved just above,
    // before another takes its place.
    if (path != nullptr && path[0] != 0) {
        openZelListFile(path);
        return true;
    }
    FileChooserRequest request;
    request.title = u"Open ZelList";
    char16_t description[64] = u"ZelList files";
    char16_t filters[256];
    int32_t length = 0;
    (void)appendFileFilterText(filters, 256, description, 64, u"*.zellist", &length);
    request.filters = std::u16string(filters, static_cast<size_t>(length) + 1);
    char16_t folder[kMaxPath];
    // Without a lists folder, the request's folder stays empty and the chooser picks its own
    // start.
    if (zelListsPath(folder, nullptr)) {
        request.folder = folder;
    }
    const std::vector<std::u16string> chosen = uiHost().chooseOpenFiles(request);
    if (chosen.empty()) {
        return false;
    }
    openZelListFile(chosen.front().c_str());
    return true;
}

void addRecentFile(const char16_t* path) {
    if (path == nullptr || path[0] == 0) {
        return;
    }
    ShellSettingsRecord& shell = gShellSettings;
    // Limits a stored count that is out of range, so the loops below stay inside the array.
    int32_t count = std::clamp(shell.recentFileCount, 0, kMaxRecentFiles);
    for (int32_t i = 0; i < count; ++i) {
        // An earlier entry for the same file is taken out first, so a file appears once. With [a,
        // b, c], adding b closes the gap to [a, c], then shifts and inserts to give [b, a, c].
        if (compareNoCase(shell.recentFiles[i], path) == 0) {
            for (int32_t k = i; k + 1 < count; ++k) {
                wideCopy(shell.recentFiles[k], kMaxPath, shell.recentFiles[k + 1]);
            }
            --count;
            break;
        }
    }
    // Runs from the back so that no entry is overwritten before it has been moved. When the list
    // is full, it starts at the last place and the oldest entry drops out.
    for (int32_t k = std::min(count, kMaxRecentFiles - 1); k > 0; --k) {
        wideCopy(shell.recentFiles[k], kMaxPath, shell.recentFiles[k - 1]);
    }
    wideCopy(shell.recentFiles[0], kMaxPath, path);
    shell.recentFileCount = std::min(count + 1, kMaxRecentFiles);
}

// The result says whether the code is a file command, not whether the command succeeded: a
// cancelled dialog still gives true. False leaves the key to other handlers.
bool runFileCommand(int32_t code) {
    switch (code) {
        case 591: (void)showOpenFilesDialog(); return true;
        case 595: (void)saveCurrentZel(); return true;
        case 1619: (void)showSaveZelAsDialog(); return true;
        case 599:
            if (gCurrentZelRow >= 0) {
                closeZel(gCurrentZelRow, false, true);
            }
            return true;
        default: return false;
    }
}

// Connects the functions to the view, document and frame areas, which call them only through these
// pointers.
void installFileDialogHooks() {
    gEditorInputHooks.fileCommand = fileCommandHook;
    gDocumentFileHooks.addRecentFile = addRecentFileHook;
    gZelAppHooks.saveZel = saveZelHook;
    gZelAppHooks.askSaveChanges = askSaveChangesBox;
    gAppDocumentHooks.saveAllModified = saveAllModifiedZels;
    gAppFrameHooks.showOpenFilesDialog = showOpenFilesFromFrame;
}
