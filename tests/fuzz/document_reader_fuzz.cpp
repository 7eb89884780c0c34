// The document reader on arbitrary bytes, in its modes (into free slots,
// merged into a slot, as an undo snapshot, header only): it must refuse the
// input or read it without reaching past an array or leaking, and a document
// it read must save and read back, and every note it read retimes to finite
// times through the effect engine.
#include <cstdio>
#include <cstdlib>

#include <cmath>

#include "document/document.h"
#include "editing/editing_hooks.h"
#include "editing/effect_retiming.h"
#include "fuzz_support.h"
#include "utils/utils.h"

namespace {

// Layer types with names, so that layer records are mapped and merged.
constexpr const char16_t* kTypeNames[] = {u"Other", u"Vocals", u"Bass", u"Drums", u"Piano"};

void prepare() {
    (void)fuzzHome();
    for (size_t i = 0; i < std::size(kTypeNames); ++i) {
        wideCopy(gLayerTypes[i * 7].name, kNameLength, kTypeNames[i]);
    }
    initNoteGroups();
    installEditingHooks();
}

// Retimes every note of the slot through its own, group and region effects;
// the times must stay finite.
void retimeAll(int32_t slot) {
    NoteList& list = gTracks[slot].noteLists[0];
    int32_t cursor = -1;
    for (uint32_t n = 0; n < list.count; ++n) {
        NoteRecord& note = list.notes[n];
        retimeNote(&note, slot, &cursor);
        if (!std::isfinite(note.effectiveStart) || !std::isfinite(note.effectiveEnd)) {
            std::fprintf(stderr, "note %u retimed to %g .. %g\n", n, note.effectiveStart,
                         note.effectiveEnd);
            __builtin_trap();
        }
    }
}

// The undo form leaves body effects in the notes for the undo restore.
void releaseUndoLists(int32_t slot) {
    for (NoteList& list : gTracks[slot].noteLists) {
        for (uint32_t n = 0; n < list.count; ++n) {
            NoteRecord& note = list.notes[n];
            auto* effects = static_cast<EffectInstance*>(note.undoLink);
            uint16_t count = note.undoValue1;
            freeEffectInstanceList(&effects, nullptr, &count, nullptr);
            note.undoLink = nullptr;
        }
    }
}

int32_t read(const std::u16string& path, bool undoForm, bool addAsNew, int32_t headerRow,
             int32_t slot, bool merge) {
    return openDocumentFile(path.c_str(), -1, false, true, undoForm, addAsNew, headerRow, slot,
                            false, merge, false, false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = (prepare(), true);
    (void)ready;
    const std::u16string input = utf8ToUtf16(writeFuzzInput("input.zel", data, size));
    const std::u16string again = utf8ToUtf16(fuzzHome() + "/again.zel");

    const int32_t slot = read(input, false, true, -1, -1, false);
    if (slot >= 0) {
        retimeAll(slot);
        const bool saved = saveDocumentFile(again.c_str(), -1, true, false, false, -1, true);
        if (!saved || read(again, false, true, -1, -1, false) < 0) {
            // What was read must save and read back; the boxes tell which step refused.
            std::fprintf(stderr, "%s failed\n", saved ? "the second read" : "the save");
            for (const HeadlessUiHost::Call& call : headlessUiHost().calls()) {
                std::fprintf(stderr, "box: %s\n", utf16ToUtf8(call.text).c_str());
            }
            __builtin_trap();
        }
        (void)read(input, false, false, -1, slot, true);
    }
    const int32_t undoSlot = TLAddTrack(gTrackCount, 1, false, true, false, false, false);
    if (undoSlot >= 0 && read(input, true, false, -1, undoSlot, false) >= 0) {
        releaseUndoLists(undoSlot);
    }
    (void)read(input, false, false, 0, -1, false);

    resetTrackStore();
    gCurrentTrack = -1;
    headlessUiHost().clear();
    return 0;
}
