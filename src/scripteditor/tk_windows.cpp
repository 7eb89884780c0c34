// The hidden Tk root, its pump from the main loop, and the program's window
// backend: Tk moves the scripts' windows; Xlib reads their frames, makes
// them tool windows of the main window (transient, no maximise or
// minimise box, our icon) and restacks them. Owns the root, the display
// connection and the main window's id query. Main thread.
#define PY_SSIZE_T_CLEAN
#include <algorithm>
#include <Python.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/sdl/platform_sdl.h"
#include "scripteditor/scripteditor_internal.h"

// Xlib last: its macros would rename our declarations.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

PyObject* gTkRoot = nullptr;
Display* gDisplay = nullptr;
bool gDisplayTried = false;
unsigned long (*gMainWindowQuery)() = nullptr;

class Lock {
public:
    Lock() : mState(pyGilEnsure()) {}
    ~Lock() { pyGilRelease(mState); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    int32_t mState;
};

Display* display() {
    if (!gDisplayTried) {
        gDisplayTried = true;
        gDisplay = XOpenDisplay(nullptr);
    }
    return gDisplay;
}

// object.name() as an integer; fallback when the call fails.
long callForLong(PyObject* object, const char* name, long fallback) {
    PyObject* answer = PyObject_CallMethod(object, name, nullptr);
    if (answer == nullptr) {
        PyErr_Clear();
        return fallback;
    }
    long value = PyLong_Check(answer) ? PyLong_AsLong(answer) : fallback;
    if (value == -1 && PyErr_Occurred() != nullptr) {
        PyErr_Clear();
        value = fallback;
    }
    Py_DECREF(answer);
    return value;
}

// The window manager's frame of the toplevel ("wm frame"); 0 when none yet.
unsigned long tkFrameOf(PyObject* object) {
    PyObject* answer = PyObject_CallMethod(object, "wm_frame", nullptr);
    if (answer == nullptr) {
        PyErr_Clear();
        return 0;
    }
    unsigned long id = 0;
    if (const char* text = PyUnicode_Check(answer) ? PyUnicode_AsUTF8(answer) : nullptr) {
        id = std::strtoul(text, nullptr, 16);
    }
    PyErr_Clear();
    Py_DECREF(answer);
    return id;
}

// _NET_FRAME_EXTENTS of the frame: left, right, top, bottom (0s without a
// window manager).
void frameExtents(unsigned long frame, long extents[4]) {
    extents[0] = extents[1] = extents[2] = extents[3] = 0;
    Display* d = display();
    if (d == nullptr || frame == 0) {
        return;
    }
    const Atom property = XInternAtom(d, "_NET_FRAME_EXTENTS", True);
    if (property == None) {
        return;
    }
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, frame, property, 0, 4, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
            Success &&
        data != nullptr && format == 32 && count == 4) {
        const auto* values = reinterpret_cast<const long*>(data);
        for (int i = 0; i < 4; ++i) {
            extents[i] = values[i];
        }
    }
    if (data != nullptr) {
        XFree(data);
    }
}

bool tkFrameRect(const ScriptWindow& window, ScriptRect* out) {
    if (window.object == nullptr || !isInterpreterRunning()) {
        return false;
    }
    Lock lock;
    const long x = callForLong(window.object, "winfo_rootx", 0);
    const long y = callForLong(window.object, "winfo_rooty", 0);
    long w = callForLong(window.object, "winfo_width", 1);
    long h = callForLong(window.object, "winfo_height", 1);
    if (w <= 1 && h <= 1) {
        w = callForLong(window.object, "winfo_reqwidth", 1);
        h = callForLong(window.object, "winfo_reqheight", 1);
    }
    long extents[4];
    frameExtents(static_cast<unsigned long>(window.window), extents);
    *out = ScriptRect{static_cast<int32_t>(x - extents[0]), static_cast<int32_t>(y - extents[2]),
                      static_cast<int32_t>(x + w + extents[1]), static_cast<int32_t>(y + h + extents[3])};
    return true;
}

void tkMoveTo(ScriptWindow& window, int32_t x, int32_t y) {
    if (window.object == nullptr || !isInterpreterRunning()) {
        return;
    }
    Lock lock;
    const std::string geometry = "+" + std::to_string(x) + "+" + std::to_string(y);
    PyObject* answer = PyObject_CallMethod(window.object, "wm_geometry", "s", geometry.c_str());
    if (answer == nullptr) {
        PyErr_Clear();
        return;
    }
    Py_DECREF(answer);
}

// Motif hints: functions move and close (and resize), decorations border
// and title (and resize handles); no maximise or minimise.
void setMotifHints(Display* d, unsigned long frame, bool resizable) {
    const Atom property = XInternAtom(d, "_MOTIF_WM_HINTS", False);
    constexpr long kFunctions = 1L << 0;
    constexpr long kDecorations = 1L << 1;
    constexpr long kFunctionResize = 1L << 1;
    constexpr long kFunctionMove = 1L << 2;
    constexpr long kFunctionClose = 1L << 5;
    constexpr long kDecorBorder = 1L << 1;
    constexpr long kDecorResize = 1L << 2;
    constexpr long kDecorTitle = 1L << 3;
    constexpr long kDecorMenu = 1L << 4;
    long hints[5] = {kFunctions | kDecorations, kFunctionMove | kFunctionClose,
                     kDecorBorder | kDecorTitle | kDecorMenu, 0, 0};
    if (resizable) {
        hints[1] |= kFunctionResize;
        hints[2] |= kDecorResize;
    }
    XChangeProperty(d, frame, property, property, 32, PropModeReplace, reinterpret_cast<unsigned char*>(hints), 5);
}

// The main window's _NET_WM_ICON onto the frame.
void copyIcon(Display* d, unsigned long from, unsigned long to) {
    const Atom property = XInternAtom(d, "_NET_WM_ICON", True);
    if (property == None || from == 0) {
        return;
    }
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, from, property, 0, 1L << 20, False, XA_CARDINAL, &type, &format, &count, &after,
                           &data) == Success &&
        data != nullptr && format == 32 && count > 2) {
        XChangeProperty(d, to, property, XA_CARDINAL, 32, PropModeReplace, data, static_cast<int>(count));
    }
    if (data != nullptr) {
        XFree(data);
    }
}

bool tkAttach(ScriptWindow& window) {
    if (window.object == nullptr || !isInterpreterRunning()) {
        return false;
    }
    unsigned long frame = 0;
    {
        Lock lock;
        frame = tkFrameOf(window.object);
    }
    if (frame == 0) {
        return false;
    }
    window.window = frame;
    Display* d = display();
    if (d != nullptr) {
        const unsigned long main = gMainWindowQuery != nullptr ? gMainWindowQuery() : 0;
        if (main != 0) {
            XSetTransientForHint(d, frame, main);
            copyIcon(d, main, frame);
        }
        setMotifHints(d, frame, (window.flags & kScriptWindowResizable) != 0);
        XFlush(d);
    }
    return true;
}

// The top-level child of the root that holds window (itself or an ancestor).
unsigned long topLevelOf(Display* d, unsigned long window, Window root) {
    Window current = window;
    for (int depth = 0; depth < 16 && current != 0; ++depth) {
        Window rootReturn = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(d, current, &rootReturn, &parent, &children, &count) == 0) {
            return 0;
        }
        if (children != nullptr) {
            XFree(children);
        }
        if (parent == root) {
            return current;
        }
        current = parent;
    }
    return 0;
}

// Whether the stacking of the screen's top-level windows may have changed
// since the last look: the root's structure events are watched, and nothing
// is asked of the X server while none came.
bool stackingChanged(Display* d, Window root, int32_t count) {
    static bool watching = false;
    static int32_t lastCount = -1;
    if (!watching) {
        watching = true;
        XSelectInput(d, root, SubstructureNotifyMask);
        lastCount = count;
        return true;
    }
    bool changed = count != lastCount;
    lastCount = count;
    while (XPending(d) > 0) {
        XEvent event;
        XNextEvent(d, &event);
        changed = true;
    }
    return changed;
}

void xKeepAbove(ScriptWindow* const* windows, int32_t count) {
    Display* d = display();
    const unsigned long main = gMainWindowQuery != nullptr ? gMainWindowQuery() : 0;
    if (d == nullptr || main == 0) {
        return;
    }
    const Window root = DefaultRootWindow(d);
    const unsigned long mainTop = topLevelOf(d, main, root);
    Window rootReturn = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int childCount = 0;
    if (mainTop == 0 || XQueryTree(d, root, &rootReturn, &parent, &children, &childCount) == 0) {
        return;
    }
    // Toolbars go below the other script windows they lie above.
    std::vector<unsigned long> stack(children, children + childCount);
    std::vector<unsigned long> tops(static_cast<size_t>(count));
    std::vector<unsigned long> toolbars;
    std::vector<unsigned long> others;
    for (int32_t k = 0; k < count; ++k) {
        tops[static_cast<size_t>(k)] = topLevelOf(d, static_cast<unsigned long>(windows[k]->window), root);
        ((windows[k]->flags & kScriptWindowToolbar) != 0 ? toolbars : others).push_back(tops[static_cast<size_t>(k)]);
    }
    bool changed = false;
    for (const auto& [toolbar, window] : script_layout::toolbarsBelowWindows(&stack, toolbars, others)) {
        Window pair[2] = {static_cast<Window>(window), static_cast<Window>(toolbar)};
        XRestackWindows(d, pair, 2);
        changed = true;
    }
    // Bottom to top: only windows below the main window are raised, the
    // toolbars first so that the others end above them.
    const auto mainAt = std::find(stack.begin(), stack.end(), mainTop);
    for (const bool toolbarPass : {true, false}) {
        for (int32_t k = 0; k < count; ++k) {
            if (((windows[k]->flags & kScriptWindowToolbar) != 0) != toolbarPass) {
                continue;
            }
            const unsigned long top = tops[static_cast<size_t>(k)];
            if (top != 0 && std::find(stack.begin(), mainAt, top) != mainAt) {
                XRaiseWindow(d, top);
                changed = true;
            }
        }
    }
    if (children != nullptr) {
        XFree(children);
    }
    if (changed) {
        XFlush(d);
    }
}

// A stem pre-separation runs on the Python side.
bool separationRunning() {
    return gPreseparationProgress.load() > 0 && !gPreseparationDone.load() && !gPreseparationFailed.load();
}

// While a script's dialog holds the Tk grab the main loop does not run. When
// the program is asked to end (SIGTERM, the session's end) the grabbing
// windows close as Escape would: the script goes on, returns, and the main
// loop ends the program.
constexpr int kQuitWatchMilliseconds = 250;

PyObject* watchForQuit(PyObject*, PyObject*);
PyMethodDef kWatchForQuitDef = {"_watch_for_quit", watchForQuit, METH_NOARGS, nullptr};

void armQuitWatch() {
    PyObject* watch = PyCFunction_New(&kWatchForQuitDef, nullptr);
    PyObject* answer = watch != nullptr ? PyObject_CallMethod(gTkRoot, "after", "iO", kQuitWatchMilliseconds, watch)
                                        : nullptr;
    if (answer == nullptr) {
        PyErr_Clear();
    }
    Py_XDECREF(answer);
    Py_XDECREF(watch);
}

PyObject* watchForQuit(PyObject*, PyObject*) {
    if (gTkRoot == nullptr) {
        Py_RETURN_NONE;
    }
    if (sdlQuitRequested()) {
        PyObject* answer = PyObject_CallMethod(
            gTkRoot, "eval", "s",
            "foreach w [grab current] {if {[winfo toplevel $w] ne {.}} {catch {destroy [winfo toplevel $w]}}}");
        if (answer == nullptr) {
            PyErr_Clear();
        }
        Py_XDECREF(answer);
    }
    armQuitWatch();
    Py_RETURN_NONE;
}

}  // namespace

bool initTkinter() {
    if (!isTkinterImported()) {
        setScriptRuntimeError("Could not initialize tkinter (1)");
        return false;
    }
    if (gTkRoot != nullptr) {
        return true;
    }
    Lock lock;
    PyObject* tkinter = PyImport_ImportModule("tkinter");
    PyObject* additions = tkinter != nullptr ? PyImport_ImportModule("vantrel") : nullptr;
    if (tkinter == nullptr || additions == nullptr) {
        Py_XDECREF(tkinter);
        return false;
    }
    PyObject* tkClass = PyObject_GetAttrString(tkinter, "Tk");
    PyObject* report = PyObject_GetAttrString(additions, "_report_callback_exception");
    if (tkClass != nullptr && report != nullptr) {
        (void)PyObject_SetAttrString(tkClass, "report_callback_exception", report);
    }
    PyErr_Clear();
    Py_XDECREF(report);
    gTkRoot = tkClass != nullptr ? PyObject_CallNoArgs(tkClass) : nullptr;
    Py_XDECREF(tkClass);
    Py_DECREF(tkinter);
    if (gTkRoot == nullptr) {
        Py_DECREF(additions);
        if (PyErr_Occurred() == nullptr) {
            PyErr_SetString(PyExc_RuntimeError, "Could not initialize tkinter (2)");
        }
        return false;
    }
    PyObject* answer = PyObject_CallMethod(gTkRoot, "withdraw", nullptr);
    Py_XDECREF(answer);
    answer = answer != nullptr ? PyObject_CallMethod(additions, "_ttk_style_init", nullptr) : nullptr;
    Py_XDECREF(answer);
    Py_DECREF(additions);
    if (PyErr_Occurred() != nullptr) {
        return false;
    }
    armQuitWatch();
    return true;
}

void releaseTkRoot() {
    if (gTkRoot == nullptr) {
        return;
    }
    if (isInterpreterRunning()) {
        Lock lock;
        PyObject* answer = PyObject_CallMethod(gTkRoot, "destroy", nullptr);
        Py_XDECREF(answer);
        PyErr_Clear();
        Py_DECREF(gTkRoot);
    }
    gTkRoot = nullptr;
}

void tkUpdateIdleTasks() {
    if (gTkRoot == nullptr || !isInterpreterRunning()) {
        return;
    }
    Lock lock;
    PyObject* answer = PyObject_CallMethod(gTkRoot, "update_idletasks", nullptr);
    if (answer == nullptr) {
        PyErr_Clear();
    }
    Py_XDECREF(answer);
}

void pumpTkEvents() {
    if (gTkRoot == nullptr || !isInterpreterRunning() ||
        (!anyScriptRunning() && !separationRunning() && !scriptEditorShown())) {
        runScriptEditorRequests();
        return;
    }
    const int32_t lockState = enterScriptContext(nullptr, nullptr, true);
    gScriptCall.tkUpdateRunning = true;
    PyObject* answer = PyObject_CallMethod(gTkRoot, "update", nullptr);
    if (answer == nullptr) {
        PyErr_Clear();
    }
    Py_XDECREF(answer);
    gScriptCall.tkUpdateRunning = false;
    leaveScriptContext(nullptr, lockState, true, false, true, true);
    runScriptEditorRequests();
}

// Whether a top-level window of the screen moved, resized or restacked since
// the last look (nothing is asked of the X server while no event came).
bool xScreenChanged(int32_t count) {
    Display* d = display();
    return d == nullptr || stackingChanged(d, DefaultRootWindow(d), count);
}

void installTkWindowBackend(unsigned long (*mainWindow)()) {
    gMainWindowQuery = mainWindow;
    gScriptWindowBackend.frameRect = tkFrameRect;
    gScriptWindowBackend.moveTo = tkMoveTo;
    gScriptWindowBackend.attach = tkAttach;
    gScriptWindowBackend.keepAbove = xKeepAbove;
    gScriptWindowBackend.screenChanged = xScreenChanged;
}
