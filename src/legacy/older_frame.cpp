// The older frame's helpers (see older_frame.h).

#include "legacy/older_frame.h"

#include "utils/os_calls.h"
#include "utils/utils.h"

OlderFrameHooks gOlderFrameHooks;

namespace {

// The kind is read from the last dot on, so "take.one.wav" counts as ".wav". A dot before the last
// slash belongs to a folder name: "my.songs/readme" has no extension and is refused.
bool acceptedExtension(const std::u16string& path) {
    const size_t slash = path.find_last_of(u'/');
    const size_t dot = path.find_last_of(u'.');
    if (dot == std::u16string::npos || (slash != std::u16string::npos && dot < slash)) {
        return false;
    }
    const std::u16string extension = path.substr(dot);
    for (const char16_t* known : {u".wav", u".zel", u".mp3", u".cda", u".flac", u".ogg", u".oga", u".zellist",
                                  u".zelscript", u".svp"}) {
        if (compareNoCase(extension.c_str(), known) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

// Index 0xFFFFFFFF asks osDragQueryFile for the number of files, and a null buffer asks for a
// name's length. A file that gives no name, or is of another kind, is skipped without ending the
// loop.
bool handleDroppedFilesInFrame(const std::vector<std::u16string>* drop) {
    const uint32_t count = osDragQueryFile(drop, 0xFFFFFFFFu, nullptr, 0);
    bool accepted = false;
    if (count > 0 && gOpenQueueCount < kOpenQueueSize) {
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t length = osDragQueryFile(drop, i, nullptr, 0);
            if (length == 0) {
                continue;
            }
            // One character more than the length leaves room for the terminator, which resize then
            // removes.
            std::u16string path(length + 1, u'\0');
            if (osDragQueryFile(drop, i, path.data(), length + 1) != length) {
                continue;
            }
            path.resize(length);
            if (!acceptedExtension(path)) {
                continue;
            }
            if (queueFileToOpen(path.c_str(), nullptr, -1, nullptr, -1, 0)) {
                accepted = true;
            }
            // Files left over once the queue is full are dropped, not kept for later.
            if (gOpenQueueCount >= kOpenQueueSize) {
                break;
            }
        }
        // This counts the files dropped, not those taken: two files of which one is queued still
        // set the flag.
        if (count > 1) {
            gOpeningSeveralFiles = true;
        }
    }
    // Both hooks run even when nothing was queued, the owner window first.
    if (gOlderFrameHooks.raiseOwnerWindow != nullptr) {
        gOlderFrameHooks.raiseOwnerWindow();
    }
    if (gOlderFrameHooks.processOpenQueue != nullptr) {
        gOlderFrameHooks.processOpenQueue();
    }
    return accepted;
}

WindowHandle olderFrameWindow() { return 0; }
