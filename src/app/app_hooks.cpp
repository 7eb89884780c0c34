// The hooks into the areas still to come, and the defaults that need more
// than a line: saving the modified Zels at close.
#include "app/app_internal.h"

AppAudioHooks gAppAudioHooks;
AppAnalysisHooks gAppAnalysisHooks;
AppEditingHooks gAppEditingHooks;
AppRenderHooks gAppRenderHooks;
AppViewHooks gAppViewHooks;
AppPanelHooks gAppPanelHooks;
AppScriptingHooks gAppScriptingHooks;
AppSeparationHooks gAppSeparationHooks;
AppDocumentHooks gAppDocumentHooks;
AppSystemHooks gAppSystemHooks;

void resetAppHooks() {
    gAppAudioHooks = {};
    gAppAnalysisHooks = {};
    gAppEditingHooks = {};
    gAppRenderHooks = {};
    gAppViewHooks = {};
    gAppPanelHooks = {};
    gAppScriptingHooks = {};
    gAppSeparationHooks = {};
    gAppDocumentHooks = {};
    gAppSystemHooks = {};
}

// Until the save question exists, closing keeps every edit: each modified Zel
// is written to its document. One that cannot be written keeps the program
// open, so nothing is lost.
bool saveModifiedZels(bool) {
    for (int32_t row = 0; row < gZelCount; ++row) {
        const ZelEntry& entry = gZelList[row];
        if (entry.state != kZelStateDone || !isZelModified(row) || entry.slot < 0) {
            continue;
        }
        const bool saved =
            gZelAppHooks.saveZel != nullptr
                ? gZelAppHooks.saveZel(row)
                : entry.path[0] != 0 &&
                      saveDocumentFile(entry.path, row, true, false, false, entry.slot, true);
        if (saved) {
            setZelModified(row, false, -1);
            continue;
        }
        char16_t text[512];
        formatWide(text, 512,
                   u"'%s' could not be saved to \"%s\", so Zelt stays open to keep your changes.\n\n%s",
                   zelDisplayName(row), entry.path, fileErrorText());
        showMessageBox(0, text);
        return false;
    }
    return true;
}

bool saveAllModified(bool allowCancel) {
    return gAppDocumentHooks.saveAllModified != nullptr ? gAppDocumentHooks.saveAllModified(allowCancel)
                                                        : saveModifiedZels(allowCancel);
}
