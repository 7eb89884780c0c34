// The Synthesizer V exchange installed into the program: Ctrl+L exports, the
// import goes on from the separation tick, and the studio's window is raised
// through X11.
#include "app/app.h"
#include "app/app_internal.h"
#include "app/layer_commands.h"
#include "platform/sdl/x11_process_window.h"
#include "separation/synthv.h"
#include "view/editor_input.h"

void installSynthVProjectHooks() {
    installSynthVHooks();
    gEditorInputHooks.exportSynthVProject = exportSynthVProject;
    gSynthVHooks.raiseWindowOfProcess = raiseWindowOfProcess;
    // Each imported track's layer is made and coloured as the Layers panel
    // makes one, without a place among the recent layer types or an undo point.
    gSynthVHooks.promptNewLayer = [](const char16_t* name) { return promptNewLayer(name, false); };
    gSynthVHooks.setLayerColour = [](uint16_t type, int32_t colour) { setLayerColour(type, colour, false); };
}
