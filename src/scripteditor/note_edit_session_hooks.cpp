// The script call's view of the note edit session of the document model: the
// session's Zel, note and changes, and whether its undo point was saved.
#include "document/note_edit_sessions.h"
#include "document/track_store.h"
#include "document/zel_list.h"
#include "scripteditor/scripteditor.h"

namespace {

// Connects gScriptSessionHooks to gNoteEditSession. A session counts as open when both its copy
// and its edited body are set; without one the id and index hooks answer -1 and the two yes-or-no
// hooks answer false.
bool sessionOpen() { return gNoteEditSession.readCopy != nullptr && gNoteEditSession.editedBody != nullptr; }

int32_t sessionNote() {
    if (!sessionOpen()) {
        return -1;
    }
    int32_t row = -1;
    int32_t cut = -1;
    findZelById(gNoteEditSession.sessionZelId, &row, &cut);
    if (row < 0) {
        return -1;
    }
    // A negative cut means the id belongs to the row itself; otherwise it belongs to one of the
    // row's cuts, which has its own slot.
    const int32_t slot = cut < 0 ? gZelList[row].slot : gZelList[row].cuts[cut].slot;
    if (slot < 0 || slot >= gTrackCount) {
        return -1;
    }
    const NoteList& notes = gTracks[slot].noteLists[0];
    for (uint32_t i = 0; i < notes.count; ++i) {
        // The note is recognised by its body's address, so the index is worked out on each call
        // and follows the note's current place in the list.
        if (notes.notes[i].body == gNoteEditSession.editedBody) {
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

}  // namespace

void installNoteEditSessionHooks() {
    gScriptSessionHooks.sessionZelId = [] { return sessionOpen() ? gNoteEditSession.sessionZelId : -1; };
    gScriptSessionHooks.sessionNotesChanged = [] { return sessionOpen() && gNoteEditSession.refreshPending != 0; };
    gScriptSessionHooks.sessionNoteIndex = sessionNote;
    gScriptSessionHooks.sessionUndoSaved = [] { return sessionOpen() && gNoteEditSession.undoPointTaken != 0; };
    gScriptSessionHooks.markSessionUndoSaved = [] {
        if (sessionOpen()) {
            gNoteEditSession.undoPointTaken = 1;
        }
    };
    gScriptSessionHooks.clearSessionChanged = [] { gNoteEditSession.refreshPending = 0; };
    gScriptSessionHooks.endNoteEdits = [] { endNoteEdits(-1, -1); };
}
