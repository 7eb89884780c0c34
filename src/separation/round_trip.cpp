// The round trip with other audio programs: the link plug-in's log and
// Traktor's data and progress files, sending edited audio back to its
// source (with a backup of an ordinary file, a Traktor stem file or Pro
// Tools' marker), bringing the other program's window to the front, and the
// just-separated copy of a Zel. Main thread.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "document/document.h"
#include "document/undo.h"
#include "separation/separation.h"
#include "separation/separation_internal.h"

namespace {

// Fifty failures in a row, not fifty in total: writeTraktorProgress starts the count again after
// each success.
constexpr int32_t kMostProgressFailures = 50;
// Both parsers cut a longer name to this many units instead of refusing the file.
constexpr size_t kMostDawName = 259;
constexpr size_t kMostTraktorLine = 4096;
constexpr size_t kMostTraktorFile = 1 << 20;
// A 14-byte header plus 65,536 name units of two bytes each, 131,086 bytes in all. readWholeFile
// refuses a larger log, so its size bounds the memory used.
constexpr size_t kMostLinkLog = 14 + 2 * 65536;

int32_t gProgressFailures = 0;
// Unlike the count above, a successful write does not clear this; only resetRoundTripState does.
bool gProgressMessageShown = false;

std::string narrow(const std::u16string& path) { return toNarrowBuffer(path.c_str(), 0, kCodePageUtf8); }

// The whole file, at most limit bytes; false when it cannot be read or is larger.
bool readWholeFile(const std::u16string& path, size_t limit, std::vector<uint8_t>* bytes) {
    FILE* file = std::fopen(narrow(path).c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    bytes->clear();
    uint8_t buffer[4096];
    size_t got = 0;
    bool ok = true;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        // Tested before the bytes are added, so the vector never grows past limit. A file of
        // exactly limit bytes still passes.
        if (bytes->size() + got > limit) {
            ok = false;
            break;
        }
        bytes->insert(bytes->end(), buffer, buffer + got);
    }
    // fread gives 0 both at the end of the file and on an error, so ferror has to tell them apart,
    // and it must be asked before the file is closed.
    ok = ok && std::ferror(file) == 0;
    std::fclose(file);
    return ok;
}

// Writes bytes to "<path>.tmp" and renames it over path; false leaves the old file.
bool replaceFileWith(const std::u16string& path, const std::string& bytes) {
    const std::string target = narrow(path);
    const std::string temporary = target + ".tmp";
    FILE* file = std::fopen(temporary.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // The call stands left of "&& ok" here and in the next line so that it runs even after a short
    // write; otherwise the file would stay open. Buffered data can still fail to reach the disk at
    // either point, so both results count.
    ok = std::fflush(file) == 0 && ok;
    ok = std::fclose(file) == 0 && ok;
    // Reached with ok only when every byte was written and the file is closed. The temporary file
    // lies in the target's folder, so the rename stays within one file system.
    ok = ok && std::rename(temporary.c_str(), target.c_str()) == 0;
    if (!ok) {
        std::remove(temporary.c_str());
    }
    return ok;
}

// The path without its extension. A dot counts only after the first character of the file name:
// "/a.b/song" and "/a/.wav" come back whole, while "/a/song.wav" gives "/a/song".
std::u16string folderAndTitle(const char16_t* path) {
    std::u16string text(path);
    const size_t name = text.size() - std::char_traits<char16_t>::length(fileNamePart(path));
    const size_t dot = text.rfind(u'.');
    return dot != std::u16string::npos && dot > name ? text.substr(0, dot) : text;
}

// The last extension with its dot, so it can be appended again as it is: "song.tar.gz" gives
// ".gz", and "song" gives an empty text.
std::u16string extensionOf(const char16_t* path) {
    const std::u16string name(fileNamePart(path));
    const size_t dot = name.rfind(u'.');
    return dot == std::u16string::npos ? std::u16string() : name.substr(dot);
}

// Callers test this before they index gZelList; a row of -1 fails here too.
bool validRow(int32_t row) { return row >= 0 && row < gZelCount; }

void stopPlaybackFor(bool edit) {
    if (gSeparationHooks.stopPlayback != nullptr) {
        gSeparationHooks.stopPlayback(edit);
    }
}

// A window of 0 stands for none, and without the hook no window counts as existing.
bool windowExists(uint64_t window) {
    return window != 0 && gSeparationHooks.windowExists != nullptr && gSeparationHooks.windowExists(window);
}

}  // namespace

// All numbers are little-endian: version in bytes 0 and 1, window in 2 to 9, unit count in 10 to
// 13, then the name as UTF-16. Neither output is touched unless the result is Ok.
LinkLogResult parseZellinkLog(const uint8_t* bytes, size_t size, uint64_t* window, std::u16string* name) {
    constexpr size_t kHeader = 14;
    if (size < 2) {
        return LinkLogResult::Malformed;
    }
    const uint16_t version = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
    // Judged before the header length, since a newer version may have another layout: a three-byte
    // file of version 2 is TooNew, not Malformed.
    if (version > 1) {
        return LinkLogResult::TooNew;
    }
    if (size < kHeader) {
        return LinkLogResult::Malformed;
    }
    uint64_t handle = 0;
    // Runs from the highest byte down, so bytes 34 12 followed by six zeros give 0x1234.
    for (int i = 7; i >= 0; --i) {
        handle = (handle << 8) | bytes[2 + i];
    }
    // The top byte is widened to unsigned before its shift; as a plain int, a value of 0x80 or
    // more would be shifted into the sign bit.
    const uint32_t count = static_cast<uint32_t>(bytes[10] | (bytes[11] << 8) | (bytes[12] << 16)) |
                           (static_cast<uint32_t>(bytes[13]) << 24);
    // The name must be all there: a cut file is refused, not read short.
    if (count > (size - kHeader) / 2) {
        // A 20-byte file leaves 6 bytes, room for 3 units, so a count of 4 ends here. Halving the
        // size avoids doubling a 32-bit count, which could wrap round to a small number.
        return LinkLogResult::Malformed;
    }
    name->clear();
    // Stops at the declared count, at 259 units or at a zero unit, whichever comes first.
    for (uint32_t i = 0; i < count && i < kMostDawName; ++i) {
        const char16_t c = static_cast<char16_t>(bytes[kHeader + 2 * i] | (bytes[kHeader + 2 * i + 1] << 8));
        if (c == 0) {
            break;
        }
        *name += c;
    }
    *window = handle;
    return LinkLogResult::Ok;
}

// Walks the bytes line by line. Lines with other prefixes are skipped, a later "I:" or "N:" line
// replaces an earlier one, and the last line needs no line end. The flags may already be set when
// the result is false, so callers must look at the result first.
bool parseTraktorData(const uint8_t* bytes, size_t size, uint64_t* window, std::u16string* name,
                      bool* hasWindow, bool* hasName) {
    *hasWindow = false;
    *hasName = false;
    size_t start = 0;
    while (start < size) {
        size_t end = start;
        while (end < size && bytes[end] != '\r' && bytes[end] != '\n') {
            if (bytes[end] == 0) {
                return false;
            }
            ++end;
        }
        // The length includes the two-byte prefix; exactly 4,096 bytes are still accepted.
        if (end - start > kMostTraktorLine) {
            return false;
        }
        const std::string line(reinterpret_cast<const char*>(bytes + start), end - start);
        start = end;
        // Takes the whole run of line-end bytes, so CR LF counts as one end and blank lines
        // disappear.
        while (start < size && (bytes[start] == '\r' || bytes[start] == '\n')) {
            ++start;
        }
        // A bare "I:" or "N:" is passed over like an absent line and does not make the file fail.
        if (line.size() <= 2) {
            continue;
        }
        if (line.compare(0, 2, "I:") == 0) {
            const std::string number = line.substr(2);
            // strtoull would accept a sign and wrap the value: "-1" would become the largest
            // 64-bit number.
            if (number.empty() || number[0] == '-' || number[0] == '+' || number[0] == ' ') {
                return false;
            }
            // strtoull sets errno on overflow but does not clear it on success, so an old error
            // would look like a new one.
            errno = 0;
            char* stop = nullptr;
            // Base 0 reads "0x1F" as 31 and "010" as 8. The number must reach the end of the line:
            // "12a" leaves stop at the "a" and is refused.
            const unsigned long long value = std::strtoull(number.c_str(), &stop, 0);
            if (errno != 0 || stop == nullptr || *stop != 0) {
                return false;
            }
            *window = value;
            *hasWindow = true;
        } else if (line.compare(0, 2, "N:") == 0) {
            // The text is converted back and compared byte for byte, so any byte the conversion
            // changed or dropped shows. The check runs on the full name, before it is cut.
            const std::u16string text = utf8ToUtf16(line.substr(2));
            if (text.empty() || utf16ToUtf8(text) != line.substr(2)) {
                return false;   // not UTF-8
            }
            *name = text.substr(0, kMostDawName);
            *hasName = true;
        }
    }
    return true;
}

// Judged by whether a window of this class is found; without the hook the answer is no.
bool isProToolsRunning() {
    return gSeparationHooks.findWindowOfClass != nullptr && gSeparationHooks.findWindowOfClass("DigiAppWndClass") != 0;
}

bool readZellinkLog(int32_t row) {
    if (!validRow(row)) {
        return false;
    }
    ZelEntry& entry = gZelList[row];
    // Cleared before reading, so a failed read cannot leave the window or name of an earlier link
    // in the entry.
    entry.linkId = 0;
    entry.linkName[0] = 0;
    char16_t path[kMaxPath];
    std::vector<uint8_t> bytes;
    // A missing path, an unreadable file and an oversized one all count as Malformed below and
    // lead to the same message.
    const bool read = sharedDataPath(path, u"ARATemp/zellink.log") && readWholeFile(path, kMostLinkLog, &bytes);
    uint64_t window = 0;
    std::u16string name;
    const LinkLogResult result = read ? parseZellinkLog(bytes.data(), bytes.size(), &window, &name)
                                      : LinkLogResult::Malformed;
    if (result == LinkLogResult::TooNew) {
        showMessageBox(0, u"The ZelLink log file version is newer than is supported.\n\nThe DAW will not open "
                          u"automatically when you have finished editing.");
        return false;
    }
    if (result != LinkLogResult::Ok) {
        showMessageBox(0, u"Could not open ZelLink log file for DAW information.\n\nThe DAW will not open "
                          u"automatically when you have finished editing.");
        return false;
    }
    entry.linkId = window;
    wideCopy(entry.linkName, kMaxPath, name.c_str());
    return true;
}

bool readTraktorData(int32_t row) {
    if (!validRow(row)) {
        return false;
    }
    ZelEntry& entry = gZelList[row];
    // The suffix follows the full file name: "song.wav" has its data in "song.wav.traktor". When
    // that file is absent the function returns false without a message and the entry keeps its
    // link values.
    const std::u16string data = std::u16string(entry.sourceFile) + u".traktor";
    if (entry.sourceFile[0] == 0 || !fileExists(data.c_str())) {
        return false;
    }
    entry.linkId = 0;
    entry.linkName[0] = 0;
    std::vector<uint8_t> bytes;
    uint64_t window = 0;
    std::u16string name;
    bool hasWindow = false;
    bool hasName = false;
    if (!readWholeFile(data, kMostTraktorFile, &bytes) ||
        !parseTraktorData(bytes.data(), bytes.size(), &window, &name, &hasWindow, &hasName)) {
        showMessageBox(0, u"Could not open Traktor data file.\n\nTraktor will not open automatically when you have "
                          u"finished editing.");
        return false;
    }
    // Either line may be missing from a valid file; its field then stays at the cleared value from
    // above.
    if (hasWindow) {
        entry.linkId = window;
    }
    if (hasName) {
        wideCopy(entry.linkName, kMaxPath, name.c_str());
    }
    (void)deleteFile(data.c_str());
    // Comes after the data file has been read in full and its values stored; a file that fails to
    // parse is neither deleted nor answered with progress.
    writeTraktorProgress(entry.sourceFile, 0);
    return true;
}

void writeTraktorProgress(const char16_t* sourcePath, int32_t percent) {
    if (sourcePath == nullptr || sourcePath[0] == 0) {
        return;
    }
    const std::u16string path = std::u16string(sourcePath) + u".progress";
    // One attempt per update: the main thread never waits for Traktor.
    if (replaceFileWith(path, std::to_string(percent) + "\r\n")) {
        gProgressFailures = 0;
        return;
    }
    // Counts first and compares afterwards, so the 50th failure in a row is the one that shows the
    // message.
    if (++gProgressFailures >= kMostProgressFailures && !gProgressMessageShown) {
        gProgressMessageShown = true;
        showMessageBox(0, u"Could not open Traktor progress file.");
    }
}

// The stored window is checked again on each call, because the other program may have closed since
// the link was read.
bool bringDawToFront(int32_t row) {
    if (!validRow(row) || !windowExists(gZelList[row].linkId)) {
        return false;
    }
    return gSeparationHooks.raiseWindow != nullptr && gSeparationHooks.raiseWindow(gZelList[row].linkId);
}

// Settles by the Zel's origin what must be asked or checked, exports the document in a matching
// format, and brings the other program forward only after a successful export.
bool updateSourceInDaw(int32_t row) {
    if (!validRow(row) || gZelList[row].sourceFile[0] == 0 || gZelList[row].slot < 0) {
        return false;
    }
    stopPlaybackFor(false);
    ZelEntry& entry = gZelList[row];
    const std::u16string source = entry.sourceFile;
    const bool proTools = isFromProTools(row);
    bool toFront = false;
    if (proTools) {
        const uint64_t window =
            gSeparationHooks.findWindowOfClass != nullptr ? gSeparationHooks.findWindowOfClass("DigiAppWndClass") : 0;
        if (window == 0) {
            showMessageBox(0, u"Pro Tools no longer appears to be running.");
            return false;
        }
        // bringDawToFront works from linkId, so the window found just now replaces whatever was
        // stored.
        entry.linkId = window;
    } else if (isFromZelLink(row) || isFromTraktor(row)) {
        // Only informs the user; the update goes on. With a linkId of 0 no window was ever known,
        // so nothing is reported.
        if (entry.linkId != 0 && !windowExists(entry.linkId)) {
            const std::u16string text = formatWideString(
                u"%s appears to have been restarted, or is no longer running.\n\nIf it's running, bring to the "
                u"front by selecting it from the taskbar.",
                fileNamePart(entry.linkName));
            showMessageBox(0, text.c_str());
        }
        toFront = true;
    } else if (fileExists(source.c_str())) {
        const std::u16string extension = extensionOf(source.c_str());
        // "/m/song.wav" is backed up as "/m/song [Original].wav".
        const std::u16string backup = folderAndTitle(source.c_str()) + u" [Original]" + extension;
        const std::u16string text =
            fileExists(backup.c_str())
                ? formatWideString(u"This will update the following file:\n\n%s\n\nDo you want to go ahead?",
                                   source.c_str())
                : formatWideString(u"This will update:\n\n%s\n\nA backup '%s [Original]%s' will be created.\n\nDo "
                                   u"you want to go ahead?",
                                   source.c_str(), fileNamePart(folderAndTitle(source.c_str()).c_str()),
                                   extension.c_str());
        if (askYesNo(text.c_str(), 0, false) != kYes) {
            return false;
        }
        // An existing backup is never overwritten, so it keeps the audio from before the first
        // update, however many follow.
        if (!fileExists(backup.c_str())) {
            (void)renameFile(source.c_str(), backup.c_str());
            // The rename is judged by its effect: if the source is still in place, no backup was
            // made and the update stops before anything is written.
            if (fileExists(source.c_str())) {
                showMessageBox(0, u"There was a problem creating the back-up file.\n\nPlease ensure the source file "
                                  u"is not currently being edited or played back in another app.");
                return false;
            }
        }
    }
    const TrackRecord& track = gTracks[entry.slot];
    // A recorded rate of 0 means none is known, and the track's own format is used; the bit depth
    // below follows the same rule.
    const uint32_t rate = entry.sourceRate != 0 ? static_cast<uint32_t>(entry.sourceRate) : track.waveFormat.samplesPerSecond;
    // 0 channels: the exporter takes the count the document's sound needs.
    const uint16_t channels = entry.sourceChannels;
    const uint16_t bits = entry.sourceBits != 0 ? entry.sourceBits : track.waveFormat.bitsPerSample;
    bool exported = false;
    if (isFromTraktor(row)) {
        // Traktor gets a new file beside the source: "/m/song.wav" leads to "/m/song.stem.mp4",
        // and the source itself is not replaced.
        const std::u16string stemFile = folderAndTitle(source.c_str()) + u".stem.mp4";
        exported = gSeparationHooks.exportDocument != nullptr &&
                   gSeparationHooks.exportDocument(kSendBackStems, stemFile.c_str(), rate, channels, bits, entry.slot);
        writeTraktorProgress(source.c_str(), 100);
    } else {
        const std::u16string extension = extensionOf(source.c_str());
        // The source's extension alone picks the encoder, so the file keeps the format its name
        // promises; -1 remains when none of the extensions match.
        int32_t kind = -1;
        if (compareNoCase(extension.c_str(), u".wav") == 0) {
            kind = kSendBackWave;
        } else if (compareNoCase(extension.c_str(), u".mp3") == 0) {
            kind = kSendBackMp3;
        } else if (compareNoCase(extension.c_str(), u".flac") == 0) {
            kind = kSendBackFlac;
        } else if (compareNoCase(extension.c_str(), u".ogg") == 0 || compareNoCase(extension.c_str(), u".oga") == 0) {
            kind = kSendBackOgg;
        }
        if (kind < 0) {
            return false;
        }
        // Written beside the source and renamed over it: a failed write
        // leaves the old file.
        const std::u16string temporary = source + u".zelt-update";
        // The steps depend on each other from left to right: the rename runs only when the export
        // reported success, and a missing hook counts as a failed export.
        exported = gSeparationHooks.exportDocument != nullptr &&
                   gSeparationHooks.exportDocument(kind, temporary.c_str(), rate, channels, bits, entry.slot) &&
                   std::rename(narrow(temporary).c_str(), narrow(source).c_str()) == 0;
        if (!exported) {
            std::remove(narrow(temporary).c_str());
            if (fileExists(source.c_str())) {
                showMessageBox(0, u"The source file cannot be replaced.\n\nPlease ensure it is not currently being "
                                  u"edited or played back in another app.");
            }
            return false;
        }
    }
    // An ordinary file sets neither flag, so no window is raised for it.
    if (exported && (toFront || proTools)) {
        (void)bringDawToFront(row);
        if (proTools) {
            char16_t folder[kMaxPath];
            // The marker is an empty file named "source_updated"; its presence is the whole
            // message. Its folder is created when missing.
            if (sharedDataPath(folder, u"ProToolsTemp")) {
                if (!fileExists(folder)) {
                    (void)createFolder(folder);
                }
                (void)replaceFileWith(std::u16string(folder) + u"/source_updated", std::string());
            }
        }
    }
    return exported;
}

// Answers for the current Zel only, and only while its currentCut is 0. It also mends the stored
// path: a remembered copy that still exists is kept, otherwise "<path>.unedited" is tried and
// remembered. After true, callers can use uneditedCopyPath directly.
bool hasUneditedCopy() {
    const int32_t row = gCurrentZelRow;
    if (!validRow(row) || gZelList[row].currentCut != 0) {
        return false;
    }
    ZelEntry& entry = gZelList[row];
    if (entry.uneditedCopyPath[0] != 0 && fileExists(entry.uneditedCopyPath)) {
        return true;
    }
    const std::u16string path = std::u16string(entry.path) + u".unedited";
    // The length must stay below kMaxPath so that the terminator fits into the entry's array.
    if (path.size() < kMaxPath && fileExists(path.c_str())) {
        wideCopy(entry.uneditedCopyPath, kMaxPath, path.c_str());
        return true;
    }
    entry.uneditedCopyPath[0] = 0;
    return false;
}

// The file on disk is replaced first and the entry is reset afterwards, so a failed copy or rename
// leaves the Zel in memory as it was. The unedited file is copied, not moved, so a later revert
// still finds it.
bool revertToUnedited() {
    if (!hasUneditedCopy() || askYesNoRes(25037) != kYes) {
        return false;
    }
    const int32_t row = gCurrentZelRow;
    stopPlaybackFor(true);
    ZelEntry& entry = gZelList[row];
    const std::u16string document = entry.path;
    const std::u16string temporary = document + u".tmp";
    // The copy goes beside the document and replaces it in one step.
    if (copyFile(entry.uneditedCopyPath, temporary.c_str()) != nullptr ||
        std::rename(narrow(temporary).c_str(), narrow(document).c_str()) != 0) {
        (void)deleteFile(temporary.c_str());
        showMessageBox(0, u"The Zel could not be returned to its just-zelled state: its document could not be "
                          u"replaced. Nothing was changed.");
        return false;
    }
    setZelModified(row, false, -1);
    // The lines below go on using the same row, so the entry has to stay in the list through this
    // call; other arguments could break that.
    removeZel(row, false, false, true, false);
    ZelEntry& kept = gZelList[row];
    // The undo steps belong to the document that was just replaced and would not fit the restored
    // one.
    if (kept.undoHistory != nullptr) {
        *kept.undoHistory = UndoHistory{};
    }
    // With a new id, anything that still remembers the old one no longer matches this row.
    kept.id = gNextZelId++;
    kept.loopStart = -1.0f;
    kept.loopEnd = -1.0f;
    // Comes last, once the id, undo history and loop points no longer stem from the edited
    // document.
    activateZel(row, 0, false);
    return true;
}

bool resetSelectionWorkspace() {
    // hasUneditedCopy must come first: it proves the current row valid and fills in the path
    // handed to the hook.
    if (!hasUneditedCopy() || gSeparationHooks.resetSelectionFromCopy == nullptr) {
        return false;
    }
    return gSeparationHooks.resetSelectionFromCopy(gCurrentZelRow, gZelList[gCurrentZelRow].uneditedCopyPath);
}

// After this, another 50 failures in a row can show the progress message again.
void resetRoundTripState() {
    gProgressFailures = 0;
    gProgressMessageShown = false;
}
