// The Synthesizer V exchange installed into the program: Ctrl+L exports, the
// import goes on from the separation tick, and the studio's window is raised
// through X11.
#include "app/app.h"
#include "app/app_internal.h"
#include "platform/sdl/x11_process_window.h"
#include "separation/synthv.h"
#include "view/editor_input.h"

void installSynthVProjectHooks() {
    installSynthVHooks();
    gEditorInputHooks.exportSynthVProject = exportSynthVProject;
    gSynthVHooks.raiseWindowOfProcess = raiseWindowOfProcess;
}
