// What the shell wires between the editing and the view, from the user's
// side: a new drag's snapshot drops the drawings of the previous drag's
// copies and keeps the note drawings.
#include <cstdlib>
#include <mutex>

#include "app/app_internal.h"
#include "app_test_support.h"
#include "editing/pointer_drags.h"
#include "view/note_drawing.h"

namespace {

using EditingViewWiring = ShellTest;

NoteRender* cachedRender(uint8_t flags) {
    auto* render = static_cast<NoteRender*>(std::calloc(1, sizeof(NoteRender)));
    render->flags = flags;
    std::lock_guard<ProgramMutex> lock(*gRenderCacheMutex);
    appendNoteRender(render);
    return render;
}

}  // namespace

TEST_F(EditingViewWiring, ANewDragsSnapshotDropsTheDrawingsOfTheLastDragsCopies) {
    installEditingViewWiring();
    dropAllNoteRenders(true);
    const NoteRender* note = cachedRender(0);
    (void)cachedRender(kRenderShifted);
    ASSERT_EQ(gNoteRenderCount, 2);
    ASSERT_TRUE(snapshotSelectionForDrag(false, true, false, true, false, false));
    ASSERT_EQ(gNoteRenderCount, 1);
    EXPECT_EQ(gNoteRenders[0], note);
    dropAllNoteRenders(true);
    freeDragSnapshot();
}
