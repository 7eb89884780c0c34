// Saving a Zel under a new name as a new entry of the list: the document is
// written to the new file, listed after the current Zel, given an unedited
// copy of its own and the view, source and cuts of the Zel it came from.
#include "separation/separation.h"

#include <filesystem>
#include <system_error>

#include "document/document_file.h"
#include "document/zel_list.h"

namespace {

int32_t rowOfZelId(int32_t id) {
    for (int32_t row = 0; row < gZelCount; ++row) {
        if (gZelList[row].id == id) {
            return row;
        }
    }
    return -1;
}

bool copyFileTo(const char16_t* from, const char16_t* to) {
    std::error_code error;
    std::filesystem::copy_file(utf16ToUtf8(from), utf16ToUtf8(to), std::filesystem::copy_options::overwrite_existing,
                               error);
    return !error;
}

bool fileThere(const char16_t* path) {
    std::error_code error;
    return path[0] != 0 && std::filesystem::is_regular_file(utf16ToUtf8(path), error);
}

// The cuts of the old entry as cuts of the new one (no document slots).
void copyCuts(int32_t row, const ZelEntry& source) {
    const int32_t count = source.cutCount;
    if (count <= 0 || !resizeZelCuts(row, count)) {
        gZelList[row].cutCount = 0;
        return;
    }
    ZelEntry& entry = gZelList[row];
    for (int32_t c = 0; c < count; ++c) {
        ZelCutEntry& cut = entry.cuts[c];
        initZelCut(&cut, row);
        const ZelCutEntry& from = source.cuts[c];
        wideCopy(cut.name, kNameLength, from.name);
        cut.scrollTime = from.scrollTime;
        cut.zoom = from.zoom;
        cut.length = from.length;
        cut.flags = from.flags;
        cut.keyAtStart = from.keyAtStart;
        cut.tempo = from.tempo;
        cut.tags = from.tags;
        cut.loopStart = from.loopStart;
        cut.loopEnd = from.loopEnd;
        cut.viewLowHz = from.viewLowHz;
        cut.viewHighHz = from.viewHighHz;
        cut.unpitchedLowHz = from.unpitchedLowHz;
        cut.unpitchedHighHz = from.unpitchedHighHz;
        cut.state = from.state;
        cut.takeNumber = from.takeNumber;
    }
    entry.cutCount = static_cast<uint8_t>(count);
}

}  // namespace

bool saveZelAsNewEntry(const char16_t* target, int32_t row) {
    if (target == nullptr || row < 0 || row >= gZelCount || gZelList[row].slot < 0) {
        return false;
    }
    // The target's folder and name with ".zel".
    std::u16string path(target);
    const size_t slash = path.rfind(u'/');
    const size_t dot = path.rfind(u'.');
    if (dot != std::u16string::npos && (slash == std::u16string::npos || dot > slash + 1)) {
        path.resize(dot);
    }
    path += u".zel";
    if (path.size() >= static_cast<size_t>(kMaxPath)) {
        return false;
    }
    if (!saveDocumentFile(path.c_str(), row, false, false, false, gZelList[row].slot, true)) {
        return false;
    }
    const int32_t sourceId = gZelList[row].id;
    const int32_t added = addZelFromFile(path.c_str(), false, false, true, true, false);
    if (added < 0) {
        return true;   // written; only the list does not show it
    }
    const int32_t sourceRow = rowOfZelId(sourceId);
    if (sourceRow < 0 || sourceRow == added) {
        return true;
    }
    const ZelEntry source = gZelList[sourceRow];   // a copy: the list may move below
    ZelEntry& entry = gZelList[added];
    formatWide(entry.uneditedCopyPath, kMaxPath, u"%s.unedited", path.c_str());
    const bool copied = fileThere(source.uneditedCopyPath) ? copyFileTo(source.uneditedCopyPath, entry.uneditedCopyPath)
                                                          : copyFileTo(path.c_str(), entry.uneditedCopyPath);
    if (!copied) {
        entry.uneditedCopyPath[0] = 0;
    }
    entry.scrollTime = source.scrollTime;
    entry.zoom = source.zoom;
    entry.length = source.length;
    entry.loopStart = source.loopStart;
    entry.loopEnd = source.loopEnd;
    wideCopy(entry.sourceFile, kMaxPath, source.sourceFile);
    wideCopy(entry.videoFile, kMaxPath, source.videoFile);
    entry.sourceRate = source.sourceRate;
    entry.sourceChannels = source.sourceChannels;
    entry.sourceBits = source.sourceBits;
    entry.viewLowHz = source.viewLowHz;
    entry.viewHighHz = source.viewHighHz;
    entry.unpitchedLowHz = source.unpitchedLowHz;
    entry.unpitchedHighHz = source.unpitchedHighHz;
    entry.currentCut = source.currentCut;
    entry.flags = static_cast<uint16_t>(source.flags & (kZelFlagCutsShown | 0x0010));
    copyCuts(added, source);
    if (gZelList[added].currentCut > gZelList[added].cutCount) {
        gZelList[added].currentCut = 0;
    }
    (void)saveZelList(nullptr, 0, true);
    return true;
}
