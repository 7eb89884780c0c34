// Services documents reach through the shell: the main loop finishes the
// Zelple a loop pass stored, and images opened or dropped become the current
// Zel's background. Main thread, once at start-up.
#include "app/app_internal.h"
#include "audio/audio.h"
#include "render/render.h"
#include "separation/separation.h"

void installDocumentServiceWiring() {
    // The separation tick of the main loop runs it: a store the renderer asked
    // for at a loop wrap becomes a cut, and the cut made at the stop is
    // refreshed and revealed.
    gSeparationHooks.keepPendingZelple = finishZelpleDocument;
    gAppRenderHooks.setBackgroundImage = setBackgroundImage;
}
