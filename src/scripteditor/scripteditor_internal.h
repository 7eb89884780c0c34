// What the files of the script manager share: the Python object helpers
// (the only code here that includes the interpreter's headers), the hook
// calls with their defaults, and the list helpers.
#pragma once

#include <cstdint>

#include "scripteditor/scripteditor.h"

// ===========================================================================
// Python objects (python_objects.cpp). Each takes the interpreter lock
// itself and does nothing while no interpreter runs.
// ===========================================================================

void keepPythonReference(PyObject* object);
void dropPythonReference(PyObject* object);
// object.name(); false when the call failed (its exception stays pending).
bool callPythonMethod(PyObject* object, const char* name);
// Sets a RuntimeError with the text (lock held by the caller's call).
void setScriptRuntimeError(const char* text);
// Reports a pending exception under the script's name; false when none was pending.
bool reportPendingScriptError(const char16_t* scriptName);

// ===========================================================================
// Hook calls with their defaults (scripteditor_hooks.cpp)
// ===========================================================================

struct ScriptManagerHooks;
// Installs the editor window's hooks (editor_tk.cpp).
void installScriptEditorWindow(ScriptManagerHooks& manager);

namespace script_hooks {
bool saveScriptFiles(ScriptRecord* record);
void clearScriptErrorMarks(ScriptRecord* record);
void refreshEditorTitle();
void requestScriptsPanelRebuild();
void addScriptTreeEntry(ScriptRecord* record);
void refreshScriptTreeEntry(ScriptRecord* record);
void dropScriptTreeEntry(ScriptRecord* record);
void importScriptPackage(const char16_t* path, bool quiet);
bool hasPackageImporter();
bool scriptEditorVisible();
void openScriptInEditor(ScriptRecord* record);
void openWithDesktop(const char16_t* target);
const char16_t* scriptWebAddress(int32_t command);

bool initTkinter();
void tkUpdateIdleTasks();
void installWindowMoveHook();
void keepScriptWindowsOnTop(bool attachOnly);
void layoutToolbarWindows();
bool sonoforgeModeOn();

bool dispatchKeyToScripts(bool isPress, int32_t virtualKey, int32_t modifiers, int32_t character);
void dispatchMotionToScripts();
void dispatchTimersToScripts();
void endScriptViewControl(bool onlyMark, int32_t scriptId);

int32_t sessionZelId();
bool sessionNotesChanged();
int32_t sessionNoteIndex();
bool sessionUndoSaved();
void markSessionUndoSaved();
void clearSessionChanged();
void endNoteEdits();
void releaseHarmonicSnapshots(int32_t zelId, int32_t note);

void* loadTexture(const char16_t* path, int32_t device);
void releaseTexture(void* texture);
bool mainWindowMinimised();
void focusMainWindow();
void redrawSidePanels();
void requestMenuBarRebuild();
void syncSonoforgeToolSelection();
void noteUserActivity();
void choosePointerShape();
void refreshPlaybackAfterChange(bool restart);
void restartPendingPlayback();
void startZelling();
void mainWindowMessage(const DeferredWindowMessage& message);
void popupWindowMessage(const DeferredWindowMessage& message);
bool isPopupWindow(WindowHandle window);
void dragTimerTick();
int32_t currentModifiers();
void runEditCommand(int32_t code, int32_t flags);
ScriptRecord* matchToolbarMenuShortcut(uint32_t key, uint32_t modifiers);
void pointerInView(int32_t* note, double* time, double* pitch);
void cancelPointerDrag();
void closeMenus();
}  // namespace script_hooks

// ===========================================================================
// Shared by the files of the area
// ===========================================================================

// Names the program's own tools go by.
inline constexpr char16_t kSonoforgeName[] = u"Sonoforge";
inline constexpr char16_t kSoundPaletteName[] = u"Sound Palette";

// Appends a record at the tail of a list / takes it out (links cleared).
void linkScriptRecord(ScriptList* list, ScriptRecord* record);
void unlinkScriptRecord(ScriptList* list, ScriptRecord* record);
// Whether the record is linked into the store.
bool isInScriptStore(const ScriptRecord* record);
// Whether the record keeps running after a call (the keep-alive rule).
bool scriptKeepsRunning(const ScriptRecord* record);
// Whether the record (may be nullptr) holds an open undo group for the id.
bool scriptHoldsUndoGroup(const ScriptRecord* record, int32_t zelId);
// Replays the key presses and releases the script windows deferred.
void replayDeferredKeys();
// Restarts the binding ids at 1 (resetScriptStore).
void resetScriptBindingIds();
