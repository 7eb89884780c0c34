// The dispatchers and the window operations of the running scripts in this
// area's hooks (the program; tests install what they exercise).
#include "scripteditor/scripteditor_internal.h"

void installScriptInteraction() {
    gScriptDispatchHooks.dispatchKeyToScripts = dispatchKeyToScripts;
    gScriptDispatchHooks.dispatchMotionToScripts = dispatchMotionToScripts;
    gScriptDispatchHooks.dispatchTimersToScripts = dispatchTimersToScripts;
    gScriptDispatchHooks.endScriptViewControl = [](bool onlyMark, int32_t scriptId) {
        (void)endScriptViewControl(onlyMark, scriptId);
    };
    gScriptWindowHooks.initTkinter = initTkinter;
    gScriptWindowHooks.tkUpdateIdleTasks = tkUpdateIdleTasks;
    gScriptWindowHooks.keepScriptWindowsOnTop = keepScriptWindowsOnTop;
    gScriptWindowHooks.layoutToolbarWindows = layoutToolbarWindows;
}
