// The program's wiring of the areas above the document into the shell's and
// the lower areas' hooks, done once by zelt before start-up. Tests of the
// shell leave it out and keep the hooks' harmless defaults.
#include "analysis/analysis.h"
#include "analysis/layer_types.h"
#include "analysis/timbre_analysis.h"
#include "app/app_internal.h"
#include "editing/editing.h"
#include "notation/notation.h"
#include "scripteditor/scripteditor.h"
#include "scripting/scripting.h"

namespace {

void stopScriptingAtShutdown() { (void)stopScripting(); }

float interfaceFontSizeOfRenderer() { return gInterfaceFontSize; }

float displayScaleOfRenderer() { return gDisplayScaleX; }

// The built-in timbre types with the taught timbres ("idat"), then the layer
// type table (Instruments.dat) that names its slots after them.
void loadTimbres() { loadInstrumentTimbres(nullptr); }
void saveTimbres() { (void)writeTimbreFiles(nullptr); }
void saveLayerTypes() { (void)writeInstrumentsFile(true); }

}  // namespace

void installAreaHooks() {
    installAnalysisDocumentHooks();
    gAppAnalysisHooks.loadLayerTypes = loadTimbres;
    gAppAnalysisHooks.readInstrumentsFile = readInstrumentsFile;
    gAppAnalysisHooks.writeTimbreFiles = saveTimbres;
    gAppAnalysisHooks.freeLayerTypes = releaseTimbreData;
    gAppAnalysisHooks.writeInstrumentsFile = saveLayerTypes;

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
