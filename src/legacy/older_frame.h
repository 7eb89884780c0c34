// Helpers of the older MDI frame that stand without the frame itself: its
// dropped-files handler (over osDragQueryFile) and its window, which this
// program never makes.
// Uses: utils (open queue, native-width calls).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

// What the handler asks of the program above it. Defaults: nothing.
struct OlderFrameHooks {
    void (*raiseOwnerWindow)() = nullptr;
    void (*processOpenQueue)() = nullptr;
};
extern OlderFrameHooks gOlderFrameHooks;

// Queues the drop's files of the kinds the frame opens (".wav", ".zel",
// ".mp3", ".cda", ".flac", ".ogg", ".oga", ".zellist", ".zelscript", ".svp",
// any case) while the open queue has room, marks several files dropped at
// once, raises the owner window and runs the queue. True when a file was
// taken.
bool handleDroppedFilesInFrame(const std::vector<std::u16string>* drop);

// The older frame's window: none (0), as nothing makes the frame.
WindowHandle olderFrameWindow();
