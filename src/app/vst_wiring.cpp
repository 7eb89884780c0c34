// The VST 3 instrument host wired into the program: the scripts' methods
// and callback, the render file opened like a dropped file, the separated
// render imported as a sound, and the editor's window.
#include "app/app.h"
#include "editing/editing_hooks.h"
#include "editing/vst_import.h"
#include "editing/vsthost.h"
#include "scripting/scripting.h"
#include "separation/separation.h"
#include "ui/panels.h"
#include "utils/utils.h"

void installVstEditorWindow();

void installVstScriptHooks(ScriptingZelHooks* hooks) {
    hooks->initVstInstrument = initVstInstrument;
    hooks->importVstInstrument = [](const char16_t* name, uint8_t from, uint8_t to, uint8_t step,
                                    uint16_t setting) {
        std::u16string instrument = name != nullptr ? name : u"";
        return importVstInstrument(&instrument, from, to, step, setting);
    };
    hooks->resetVstInstrument = closeVstInstrument;
}

void installVstWiring() {
    gEditingHooks.resetVstCallback = resetVstCallback;
    gSeparationHooks.applySampleSeries = importMultiSampleRender;
    gVstImportHooks.openRenderFile = [](const char16_t* path) {
        if (!queueFileToOpen(path, nullptr, -1, nullptr, 0, 0)) {
            return false;
        }
        processOpenQueue(false);
        return true;
    };
    gVstImportHooks.showInPanel = showInPanel;
    installVstEditorWindow();
}
