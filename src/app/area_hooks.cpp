// The program's wiring of the areas above the document into the shell's and
// the lower areas' hooks, done once by zelt before start-up. Tests of the
// shell leave it out and keep the hooks' harmless defaults.
#include "app/app_internal.h"
#include "editing/editing.h"
#include "notation/notation.h"
#include "scripteditor/scripteditor.h"
#include "scripting/scripting.h"

namespace {

void stopScriptingAtShutdown() { (void)stopScripting(); }

float interfaceFontSizeOfRenderer() { return gInterfaceFontSize; }

float displayScaleOfRenderer() { return gDisplayScaleX; }

}  // namespace

void installAreaHooks() {
    installFrameHooks();
    installEditingHooks();
    installNotationHooks();

    // The script manager answers the interpreter and the document before the
    // interpreter starts; the status file then restarts the saved scripts.
    installScriptEditorHooks();
    gAppScriptingHooks.startScripting = startScripting;
    gAppScriptingHooks.stopScripting = stopScriptingAtShutdown;
    ScriptingDisplayHooks display;
    display.interfaceFontSize = interfaceFontSizeOfRenderer;
    display.displayScale = displayScaleOfRenderer;
    setScriptingDisplayHooks(display);
}
