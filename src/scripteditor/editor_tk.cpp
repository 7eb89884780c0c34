// The script editor window: a Tk toplevel on the hidden root with the script
// list on the left and the text on the right. The view is Python code of
// ours driven by name; its bindings call one C function that queues what the
// user asked (save, run, close, backup, another script), and the queue is
// worked off after the Tk pump, outside the interpreter lock. The text and
// the files belong to ScriptTextModel and EditorDocuments. Main thread.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "scripteditor/editor_documents.h"
#include "scripteditor/editor_window.h"
#include "scripteditor/scripteditor_internal.h"
#include "utils/str.h"
#include "utils/utils.h"

namespace {

// The view. `_call(action, argument)` reaches editorCall below.
constexpr char kEditorViewSource[] = R"PY(
import re
import tkinter as tk
from tkinter import ttk

class EditorView:
    def __init__(self, root, call):
        self.call = call
        self.top = tk.Toplevel(root)
        self.top.title("ZelScript Editor")
        self.top.minsize(480, 320)
        self.top.geometry("900x600")
        self.top.configure(background="#1e1e1e")
        self.top.protocol("WM_DELETE_WINDOW", lambda: self.send("close"))
        panes = tk.PanedWindow(self.top, orient="horizontal", background="#1e1e1e", sashwidth=4)
        self.tree = ttk.Treeview(panes, show="tree", selectmode="browse")
        self.text = tk.Text(panes, font=("DejaVu Sans Mono", 12), background="#1e1e1e",
                            foreground="#dcdcdc", insertbackground="#ffffff",
                            selectbackground="#264f78", undo=True, wrap="none",
                            borderwidth=0, highlightthickness=0)
        self.text.configure(tabs=(self.text.tk.call("font", "measure", ("DejaVu Sans Mono", 12), "0000"),))
        panes.add(self.tree, width=200)
        panes.add(self.text)
        self.status = tk.Label(self.top, anchor="w", background="#1e1e1e", foreground="#ff7070",
                               font=("DejaVu Sans Mono", 10))
        self.status.pack(side="bottom", fill="x")
        panes.pack(side="top", fill="both", expand=True)
        colours = {1: "#6a9955", 2: "#b5cea8", 3: "#ce9178", 4: "#ce9178", 5: "#569cd6", 6: "#ce9178",
                   7: "#ce9178", 8: "#4ec9b0", 9: "#dcdcaa", 10: "#d4d4d4", 12: "#6a9955", 13: "#f44747",
                   14: "#4fc1ff", 15: "#c586c0", 16: "#ce9178", 17: "#ce9178", 18: "#ce9178", 19: "#ce9178"}
        for style, colour in colours.items():
            self.text.tag_configure("s%d" % style, foreground=colour)
        self.style_tags = ["s%d" % style for style in colours]
        self.text.tag_configure("error", background="#5a1d1d")
        self.text.tag_raise("sel")
        self.text.bind("<Control-s>", lambda e: self.send("save"))
        self.text.bind("<Control-S>", lambda e: self.send("save"))
        self.top.bind_all("<Control-r>", lambda e: self.send("run"))
        self.top.bind_all("<Control-R>", lambda e: self.send("run"))
        self.text.bind("<Control-a>", self.select_all)
        self.text.bind("<Control-A>", self.select_all)
        self.text.bind("<Control-space>", lambda e: self.send("complete"))
        self.text.bind("<Button-1>", lambda e: self.close_completions())
        self.text.bind("<KeyRelease>", self.key_released)
        for key in ("Return", "Tab", "Up", "Down", "Escape"):
            self.text.bind("<%s>" % key, self.list_key)
        self.popup = None
        self.chooser = None
        self.text.bind("<<Modified>>", self.modified)
        self.tree.bind("<<TreeviewSelect>>", self.selected)
        self.filling = False
        self.loading = False
        self.current = ""
        self.top.after(30000, self.backup)

    def send(self, action, argument=""):
        self.call(action, argument)
        return "break"

    def select_all(self, event):
        self.text.tag_add("sel", "1.0", "end-1c")
        self.text.mark_set("insert", "end-1c")
        return "break"

    def content(self):
        return self.text.get("1.0", "end-1c")

    def modified(self, event):
        if not self.loading and self.text.edit_modified():
            self.text.edit_modified(False)
            self.call("modified", "")

    def selected(self, event):
        if not self.filling:
            chosen = self.tree.selection()
            if chosen and chosen[0] != self.current:
                self.current = chosen[0]
                self.call("open", chosen[0])

    def backup(self):
        self.call("backup", "")
        self.top.after(30000, self.backup)

    def set_scripts(self, names, current):
        self.filling = True
        self.current = current
        self.tree.delete(*self.tree.get_children())
        for name in names:
            self.tree.insert("", "end", iid=name, text=name)
        if current in names:
            self.tree.selection_set(current)
            self.tree.see(current)
        self.filling = False

    def set_text(self, text):
        self.loading = True
        self.text.delete("1.0", "end")
        self.text.insert("1.0", text)
        self.text.edit_reset()
        self.text.edit_modified(False)
        self.text.mark_set("insert", "1.0")
        self.loading = False

    def apply_styles(self, runs):
        for tag in self.style_tags:
            self.text.tag_remove(tag, "1.0", "end")
        for style, start, end in runs:
            self.text.tag_add("s%d" % style, start, end)

    def caret(self):
        return self.text.index("insert")

    def close_completions(self, event=None):
        if self.popup is not None:
            self.popup.destroy()
            self.popup = None
            self.chooser = None

    # Typing on closes the list (Ctrl+Space asks again).
    def key_released(self, event):
        if self.popup is not None and event.keysym not in ("Up", "Down", "Return", "Tab", "Escape", "space") and \
                not event.keysym.startswith(("Shift", "Control", "Alt")):
            self.close_completions()

    # While the list is open, these keys go to it.
    def list_key(self, event):
        if self.popup is None:
            return None
        chooser = self.chooser
        chosen = chooser.curselection()
        index = chosen[0] if chosen else 0
        if event.keysym in ("Up", "Down"):
            index = max(0, min(chooser.size() - 1, index + (1 if event.keysym == "Down" else -1)))
            chooser.selection_clear(0, "end")
            chooser.selection_set(index)
            chooser.see(index)
        elif event.keysym in ("Return", "Tab"):
            self.complete_with(self.names[index])
        else:
            self.close_completions()
        return "break"

    # The rest of the name after the part of it typed before the caret.
    def complete_with(self, name):
        typed = re.search(r"\w*$", self.text.get("insert linestart", "insert")).group(0)
        if name.startswith(typed):
            self.text.insert("insert", name[len(typed):])
        self.close_completions()

    def show_completions(self, names, typed):
        self.close_completions()
        self.text.update_idletasks()
        self.text.see("insert")
        box = self.text.bbox("insert")
        if not names or box is None:
            return
        self.names = names
        self.typed = typed
        self.popup = tk.Toplevel(self.top)
        self.popup.title("ZelScript Completions")
        self.popup.overrideredirect(True)
        x = self.text.winfo_rootx() + box[0]
        y = self.text.winfo_rooty() + box[1] + box[3]
        self.popup.geometry("+%d+%d" % (x, y))
        self.chooser = tk.Listbox(self.popup, font=("DejaVu Sans Mono", 11), height=min(len(names), 10),
                                  background="#252526", foreground="#dcdcdc", selectbackground="#094771",
                                  activestyle="none", exportselection=False, takefocus=0)
        for name in names:
            self.chooser.insert("end", name)
        self.chooser.selection_set(0)
        self.chooser.pack(fill="both", expand=True)

        def clicked(event):
            self.chooser.selection_clear(0, "end")
            self.chooser.selection_set(self.chooser.nearest(event.y))
            self.complete_with(self.names[self.chooser.nearest(event.y)])
            self.text.focus_set()

        self.chooser.bind("<Double-Button-1>", clicked)
        self.text.focus_force()

    def set_title(self, title):
        self.top.title(title)

    def mark_error(self, line, message):
        self.text.tag_remove("error", "1.0", "end")
        if line < 0:
            self.status.configure(text="")
            return
        start = "%d.0" % (line + 1)
        self.text.tag_add("error", start, start + " lineend+1c")
        self.text.mark_set("insert", start)
        self.text.see(start)
        self.status.configure(text="Line %d: %s" % (line + 1, message))

    def show(self):
        self.top.deiconify()
        self.top.lift()
        self.text.focus_set()

    def hide(self):
        self.top.withdraw()

    def visible(self):
        return self.top.winfo_exists() and self.top.state() != "withdrawn"
)PY";

struct PendingAction {
    std::string action;
    std::string argument;
};

struct EditorState {
    ScriptTextModel model;
    std::unique_ptr<EditorDocuments> documents;
    PyObject* view = nullptr;
    bool shown = false;
    std::vector<PendingAction> pending;
    std::string viewText;     // the text as the view last handed it over
    bool viewTextFresh = false;
    // The failing place of the last script error, opened from the queue.
    int32_t errorId = 0;
    int32_t errorLine = -1;
    int32_t errorColumn = -1;
    std::u16string errorPath;
    std::u16string errorMessage;
};

EditorState& state() {
    static EditorState* editor = new EditorState;   // lives until the process ends
    return *editor;
}

class Lock {
public:
    Lock() : mState(pyGilEnsure()) {}
    ~Lock() { pyGilRelease(mState); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    int32_t mState;
};

std::string toUtf8(std::u16string_view text) { return encodeCodePage(text, -1); }
std::u16string fromUtf8(std::string_view text) { return decodeCodePage(text, -1); }

PyObject* editorCall(PyObject*, PyObject* args) {
    const char* action = nullptr;
    const char* argument = nullptr;
    if (!PyArg_ParseTuple(args, "ss", &action, &argument)) {
        return nullptr;
    }
    EditorState& editor = state();
    // Every request needs the text as it is now: taken here, under the lock.
    if (editor.view != nullptr) {
        PyObject* text = PyObject_CallMethod(editor.view, "content", nullptr);
        const char* bytes = text != nullptr ? PyUnicode_AsUTF8(text) : nullptr;
        if (bytes != nullptr) {
            editor.viewText = bytes;
            editor.viewTextFresh = true;
        }
        PyErr_Clear();
        Py_XDECREF(text);
    }
    editor.pending.push_back({action, argument});
    Py_RETURN_NONE;
}

PyMethodDef kEditorCallDef = {"_editor_call", editorCall, METH_VARARGS, nullptr};

// view.name(args...) under the lock; errors are dropped.
void callView(const char* name, const char* format, ...) {
    EditorState& editor = state();
    if (editor.view == nullptr || !isInterpreterRunning()) {
        return;
    }
    Lock lock;
    PyObject* method = PyObject_GetAttrString(editor.view, name);
    PyObject* answer = nullptr;
    if (method != nullptr) {
        va_list values;
        va_start(values, format);
        PyObject* arguments = format != nullptr ? Py_VaBuildValue(format, values) : PyTuple_New(0);
        va_end(values);
        if (arguments != nullptr && !PyTuple_Check(arguments)) {
            PyObject* tuple = PyTuple_Pack(1, arguments);
            Py_DECREF(arguments);
            arguments = tuple;
        }
        answer = arguments != nullptr ? PyObject_Call(method, arguments, nullptr) : nullptr;
        Py_XDECREF(arguments);
        Py_DECREF(method);
    }
    if (answer == nullptr) {
        PyErr_Print();
    }
    Py_XDECREF(answer);
}

EditorScriptInfo scriptInfoOf(uint32_t id) {
    EditorScriptInfo info;
    if (ScriptRecord* record = findScriptById(static_cast<int32_t>(id))) {
        info.exists = true;
        info.locked = (record->flags & kScriptFlagLocked) != 0;
        info.name = record->name;
    }
    return info;
}

void refreshTitle() {
    EditorState& editor = state();
    if (editor.view == nullptr || editor.documents == nullptr) {
        return;
    }
    EditorDocument* current = editor.documents->currentEditorDocument();
    std::u16string name;
    std::u16string path;
    bool anyModified = false;
    EditorScriptState scriptState = EditorScriptState::kMissing;
    if (current != nullptr && current->scriptId != 0) {
        path = current->path;
        if (ScriptRecord* record = findScriptById(static_cast<int32_t>(current->scriptId))) {
            name = record->name;
            scriptState = record->state == kScriptIdle ? EditorScriptState::kIdle : EditorScriptState::kRunning;
        }
        for (const auto& document : editor.documents->documents()) {
            anyModified |= document->scriptId == current->scriptId && (document->flags & kEditorDocumentModified) != 0;
        }
    }
    const std::string title = toUtf8(formatEditorTitle(name, path, anyModified, scriptState));
    callView("set_title", "(s)", title.c_str());
}

// The scripts of the store, by name, into the list.
void refreshScriptList() {
    EditorState& editor = state();
    if (editor.view == nullptr || !isInterpreterRunning()) {
        return;
    }
    std::string current;
    if (EditorDocument* document = editor.documents->currentEditorDocument()) {
        if (ScriptRecord* record = findScriptById(static_cast<int32_t>(document->scriptId))) {
            current = toUtf8(record->name);
        }
    }
    Lock lock;
    PyObject* names = PyList_New(0);
    for (ScriptRecord* record = gScriptList.first; record != nullptr && names != nullptr; record = record->next) {
        const std::string name = toUtf8(record->name);
        PyObject* item = PyUnicode_DecodeUTF8(name.data(), static_cast<Py_ssize_t>(name.size()), "replace");
        if (item != nullptr) {
            PyList_Append(names, item);
            Py_DECREF(item);
        }
    }
    PyObject* answer = names != nullptr ? PyObject_CallMethod(editor.view, "set_scripts", "(Os)", names,
                                                              current.c_str())
                                        : nullptr;
    if (answer == nullptr) {
        PyErr_Print();
    }
    Py_XDECREF(answer);
    Py_XDECREF(names);
}

// Makes the model, the documents and the view once.
bool ensureEditor() {
    EditorState& editor = state();
    if (editor.documents == nullptr) {
        editor.documents = std::make_unique<EditorDocuments>(editor.model);
        editor.documents->refreshTitle = refreshTitle;
        editor.documents->scriptInfo = scriptInfoOf;
        editor.documents->reloadScriptStore = [] { loadScriptStore(false, nullptr, nullptr); };
        editor.model.onSavePointReached = [] { state().documents->setCurrentDocumentModified(false); };
        editor.model.onSavePointLeft = [] { state().documents->setCurrentDocumentModified(true); };
    }
    if (editor.view != nullptr) {
        return true;
    }
    if (!isInterpreterRunning()) {
        return false;
    }
    if (!initTkinter()) {
        Lock lock;
        PyErr_Clear();   // no display: the callers fall back (a message box)
        return false;
    }
    Lock lock;
    PyObject* globals = PyDict_New();
    PyObject* builtins = PyEval_GetBuiltins();
    if (globals == nullptr || PyDict_SetItemString(globals, "__builtins__", builtins) != 0) {
        Py_XDECREF(globals);
        PyErr_Clear();
        return false;
    }
    PyObject* ran = PyRun_String(kEditorViewSource, Py_file_input, globals, globals);
    PyObject* viewClass = ran != nullptr ? PyDict_GetItemString(globals, "EditorView") : nullptr;
    PyObject* tkinter = PyImport_ImportModule("tkinter");
    PyObject* root = tkinter != nullptr ? PyObject_GetAttrString(tkinter, "_default_root") : nullptr;
    PyObject* call = PyCFunction_New(&kEditorCallDef, nullptr);
    if (viewClass != nullptr && root != nullptr && root != Py_None && call != nullptr) {
        editor.view = PyObject_CallFunctionObjArgs(viewClass, root, call, nullptr);
    }
    if (editor.view == nullptr) {
        PyErr_Print();
    }
    Py_XDECREF(call);
    Py_XDECREF(root);
    Py_XDECREF(tkinter);
    Py_XDECREF(ran);
    Py_DECREF(globals);
    return editor.view != nullptr;
}

// The view's text into the shown document when it differs.
void takeViewText() {
    EditorState& editor = state();
    if (!editor.viewTextFresh) {
        return;
    }
    editor.viewTextFresh = false;
    if (editor.viewText != editor.model.text() && !editor.model.readOnly()) {
        editor.model.setText(editor.viewText);
    }
}

void showModelText() {
    EditorState& editor = state();
    const std::string& text = editor.model.text();
    Lock lock;
    PyObject* value = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
    PyObject* answer = value != nullptr ? PyObject_CallMethod(editor.view, "set_text", "(O)", value) : nullptr;
    if (answer == nullptr) {
        PyErr_Print();
    }
    Py_XDECREF(answer);
    Py_XDECREF(value);
    editor.viewText = text;
}

// "line.column" of a byte position as Tk counts: lines from 1, characters.
std::string tkIndex(const ScriptTextModel& model, int64_t position) {
    const int64_t line = model.lineFromPosition(position);
    const int64_t column = model.countCharacters(model.positionFromLine(line), position);
    return std::to_string(line + 1) + "." + std::to_string(column);
}

// The model's Python styles onto the view's text as tags (the default and
// identifier styles keep the text's own colour).
void showModelStyles() {
    EditorState& editor = state();
    if (editor.view == nullptr || !isInterpreterRunning()) {
        return;
    }
    const std::vector<uint8_t>& styles = editor.model.styles();
    const int64_t length = std::min<int64_t>(editor.model.length(), static_cast<int64_t>(styles.size()));
    Lock lock;
    PyObject* runs = PyList_New(0);
    for (int64_t start = 0; start < length && runs != nullptr;) {
        int64_t end = start + 1;
        while (end < length && styles[static_cast<size_t>(end)] == styles[static_cast<size_t>(start)]) {
            ++end;
        }
        const uint8_t style = styles[static_cast<size_t>(start)];
        if (style != kPyDefault && style != kPyIdentifier) {
            const std::string from = tkIndex(editor.model, start);
            const std::string to = tkIndex(editor.model, end);
            PyObject* run = Py_BuildValue("(iss)", static_cast<int>(style), from.c_str(), to.c_str());
            if (run != nullptr) {
                PyList_Append(runs, run);
                Py_DECREF(run);
            }
        }
        start = end;
    }
    PyObject* answer = runs != nullptr ? PyObject_CallMethod(editor.view, "apply_styles", "(O)", runs) : nullptr;
    if (answer == nullptr) {
        PyErr_Print();
    }
    Py_XDECREF(answer);
    Py_XDECREF(runs);
}

// The caret of the view as the model's line and byte column.
bool viewCaret(int64_t& line, int64_t& byteColumn) {
    EditorState& editor = state();
    std::string index;
    {
        Lock lock;
        PyObject* answer = PyObject_CallMethod(editor.view, "caret", nullptr);
        const char* text = answer != nullptr ? PyUnicode_AsUTF8(answer) : nullptr;
        if (text != nullptr) {
            index = text;
        }
        PyErr_Clear();
        Py_XDECREF(answer);
    }
    const size_t dot = index.find('.');
    if (dot == std::string::npos) {
        return false;
    }
    line = std::strtoll(index.c_str(), nullptr, 10) - 1;
    int64_t characters = std::strtoll(index.c_str() + dot + 1, nullptr, 10);
    if (line < 0 || line >= editor.model.lineCount()) {
        return false;
    }
    const int64_t start = editor.model.positionFromLine(line);
    const int64_t end = editor.model.lineEndPosition(line);
    int64_t position = start;
    while (characters-- > 0 && position < end) {
        position = editor.model.positionAfter(position);
    }
    byteColumn = position - start;
    return true;
}

// Asks the completion engine at the caret and shows its list.
void showCompletions() {
    EditorState& editor = state();
    int64_t line = 0;
    int64_t column = 0;
    if (editor.view == nullptr || !viewCaret(line, column)) {
        return;
    }
    AutocompletionAnswer answer{};
    if (!requestAutocompletions(editor.model.text().c_str(), static_cast<uint32_t>(line + 1),
                                static_cast<uint32_t>(column), &answer)) {
        return;
    }
    Lock lock;
    PyObject* names = PyList_New(0);
    for (const char* item = answer.completions; names != nullptr && *item != 0;) {
        const char* end = item;
        while (*end != 0 && *end != ' ' && *end != '\x01') {
            ++end;
        }
        if (end > item) {
            PyObject* name = PyUnicode_DecodeUTF8(item, end - item, "replace");
            if (name != nullptr) {
                PyList_Append(names, name);
                Py_DECREF(name);
            }
        }
        item = *end != 0 ? end + 1 : end;
    }
    PyObject* shown = names != nullptr ? PyObject_CallMethod(editor.view, "show_completions", "(Oi)", names,
                                                             static_cast<int>(answer.typedLength))
                                       : nullptr;
    if (shown == nullptr) {
        PyErr_Print();
    }
    Py_XDECREF(shown);
    Py_XDECREF(names);
}

void showEditor() {
    EditorState& editor = state();
    callView("show", nullptr);
    editor.shown = true;
    refreshScriptList();
    refreshTitle();
}

// Opens the file of the script at the line (lineIndex < 0: none) with the message.
bool openFile(ScriptRecord* record, const std::u16string& path, int32_t lineIndex, int32_t columnIndex,
              const std::u16string& message) {
    if (!ensureEditor()) {
        return false;
    }
    EditorState& editor = state();
    takeViewText();
    if (record != nullptr && !path.empty()) {
        EditorDocument* shown = editor.documents->currentEditorDocument();
        EditorDocument* document = editor.documents->loadEditorDocument(record->id, path);
        if (document == nullptr) {
            return false;
        }
        if (document != shown) {
            showModelText();
            showModelStyles();
        }
        if (lineIndex >= 0) {
            const std::string text = toUtf8(message);
            const int64_t line = markScriptError(editor.model, lineIndex, columnIndex, text);
            callView("mark_error", "(is)", static_cast<int>(line), text.c_str());
        } else {
            callView("mark_error", "(is)", -1, "");
        }
    }
    showEditor();
    return true;
}

std::u16string mainFileOf(const ScriptRecord* record) {
    char16_t folder[kMaxPath];
    if (!zelScriptsPath(folder, record->name)) {
        return {};
    }
    return std::u16string(folder) + u"/run.py";
}

void openRecord(ScriptRecord* record) {
    (void)openFile(record, record != nullptr ? mainFileOf(record) : std::u16string(), -1, -1, {});
}

bool openAtError(int32_t id, const char16_t* path, int32_t lineIndex, int32_t columnIndex, const char16_t* message,
                 bool) {
    ScriptRecord* record = findScriptById(id);
    if (record == nullptr || path == nullptr) {
        return false;
    }
    // Without a window (no display, no Tk) the report stays a message box.
    if (!ensureEditor()) {
        return false;
    }
    // The view is made and filled after the report, outside the script's call.
    EditorState& editor = state();
    editor.errorId = id;
    editor.errorLine = lineIndex;
    editor.errorColumn = columnIndex;
    editor.errorPath = path;
    editor.errorMessage = message != nullptr ? message : u"";
    editor.pending.push_back({"error", {}});
    return true;
}

}  // namespace

bool scriptEditorShown() { return state().shown || !state().pending.empty(); }

void runScriptEditorRequests() {
    EditorState& editor = state();
    while (!editor.pending.empty()) {
        const PendingAction request = editor.pending.front();
        editor.pending.erase(editor.pending.begin());
        takeViewText();
        EditorDocument* current = editor.documents != nullptr ? editor.documents->currentEditorDocument() : nullptr;
        ScriptRecord* record =
            current != nullptr ? findScriptById(static_cast<int32_t>(current->scriptId)) : nullptr;
        if (request.action == "save") {
            if (current != nullptr && current->scriptId != 0) {
                (void)editor.documents->saveScriptFiles(current->scriptId, true);
            }
        } else if (request.action == "run") {
            if (record != nullptr) {
                editor.documents->clearScriptErrorMarks(record->id);
                callView("mark_error", "(is)", -1, "");
                if (record->state == kScriptIdle) {
                    runScript(record);
                } else {
                    (void)stopScript(record, false);
                }
            }
        } else if (request.action == "close") {
            if (editor.documents != nullptr && editor.documents->saveModifiedDocuments(true)) {
                callView("hide", nullptr);
                editor.shown = false;
            }
        } else if (request.action == "backup") {
            if (editor.documents != nullptr) {
                editor.documents->writeBackups();
            }
        } else if (request.action == "complete") {
            showCompletions();
        } else if (request.action == "modified") {
            showModelStyles();
        } else if (request.action == "open") {
            openRecord(findScriptByName(fromUtf8(request.argument).c_str()));
        } else if (request.action == "error") {
            (void)openFile(findScriptById(editor.errorId), editor.errorPath, editor.errorLine, editor.errorColumn,
                           editor.errorMessage);
        }
        refreshTitle();
    }
}

void installScriptEditorWindow(ScriptManagerHooks& manager) {
    manager.openScriptInEditor = openAtError;
    gScriptEditorHooks.openScriptInEditor = [](ScriptRecord* record) {
        state().pending.push_back({"open", record != nullptr ? toUtf8(record->name) : std::string()});
    };
    gScriptEditorHooks.scriptEditorVisible = [] { return state().shown; };
    gScriptEditorHooks.refreshEditorTitle = refreshTitle;
    gScriptEditorHooks.saveScriptFiles = [](ScriptRecord* record) {
        EditorState& editor = state();
        takeViewText();
        return editor.documents == nullptr || record == nullptr || editor.documents->saveScriptFiles(record->id, true);
    };
    gScriptEditorHooks.clearScriptErrorMarks = [](ScriptRecord* record) {
        EditorState& editor = state();
        if (editor.documents != nullptr && record != nullptr) {
            editor.documents->clearScriptErrorMarks(record->id);
        }
    };
}

void closeScriptEditor() {
    EditorState& editor = state();
    takeViewText();
    if (editor.documents != nullptr) {
        (void)editor.documents->saveModifiedDocuments(true);
    }
    callView("hide", nullptr);
    editor.shown = false;
}

bool handleScriptEditorMainWindowKey(uint32_t key, uint32_t modifiers) {
    constexpr uint32_t kControlOnly = 2;
    EditorState& editor = state();
    if (!editor.shown || modifiers != kControlOnly || (key != 'R' && key != 'r')) {
        return false;
    }
    editor.pending.push_back({"run", {}});
    return true;
}
