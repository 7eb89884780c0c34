// The script editor window: a Tk toplevel on the hidden root with the script
// list on the left and the text on the right. The view is Python code of
// ours driven by name; its bindings call one C function that queues what the
// user asked (save, run, close, backup, another script), and the queue is
// worked off after the Tk pump, outside the interpreter lock. The text and
// the files belong to ScriptTextModel and EditorDocuments. Main thread.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "scripteditor/argument_templates.h"
#include "scripteditor/editor_aids.h"
#include "scripteditor/editor_documents.h"
#include "scripteditor/editor_keys.h"
#include "scripteditor/editor_window.h"
#include "scripteditor/script_tree.h"
#include "scripteditor/scripteditor_internal.h"
#include "document/status_file.h"
#include "document/zel_list.h"
#include "utils/str.h"
#include "utils/utils.h"

namespace {

// The view. `_call(action, argument)` reaches editorCall below.
constexpr char kEditorViewSource[] = R"PY(
import re
import tkinter as tk
from tkinter import ttk

# The tree's images, 16 x 16: folders open and closed (with a lock when the
# script is locked), a Python file, one with an error, a locked or backup file
# and any other file.
def make_icon(master, kind):
    image = tk.PhotoImage(master=master, width=16, height=16)
    def box(colour, x1, y1, x2, y2):
        image.put(colour, to=(x1, y1, x2, y2))
    if kind < 4:
        box("#b08820", 1, 3, 7, 5)
        box("#e8c050", 1, 5, 15, 14)
        if kind < 2:
            box("#f8e090", 3, 7, 16, 14)
        if kind % 2 == 1:
            box("#c0c0c0", 9, 9, 15, 16)
            box("#606060", 10, 7, 14, 9)
            box("#404040", 11, 11, 13, 14)
        return image
    box("#d0d0d0", 3, 1, 13, 15)
    box("#ffffff", 4, 2, 12, 14)
    if kind == 4:
        box("#3572a5", 5, 5, 11, 8)
        box("#ffd43b", 5, 9, 11, 12)
    elif kind == 5:
        box("#3572a5", 5, 5, 11, 8)
        box("#ff0000", 2, 8, 14, 16)
        box("#ffffff", 7, 9, 9, 13)
        box("#ffffff", 7, 14, 9, 15)
    elif kind == 6:
        box("#a0a0a0", 5, 4, 11, 6)
        box("#808080", 5, 8, 13, 15)
        box("#303030", 8, 10, 10, 13)
    else:
        box("#a0a0a0", 5, 5, 11, 6)
        box("#a0a0a0", 5, 8, 11, 9)
        box("#a0a0a0", 5, 11, 11, 12)
    return image

class EditorView:
    def __init__(self, root, call):
        self.call = call
        self.top = tk.Toplevel(root)
        self.top.title("ZelScript Editor")
        self.top.minsize(480, 320)
        self.top.geometry("900x600")
        self.top.configure(background="#1e1e1e")
        self.top.protocol("WM_DELETE_WINDOW", lambda: self.send("close"))
        self.active = False
        self.top.bind("<FocusIn>", self.focus_in, add=True)
        self.top.bind("<FocusOut>", lambda e: self.top.after(50, self.check_focus), add=True)
        panes = tk.PanedWindow(self.top, orient="horizontal", background="#1e1e1e", sashwidth=4)
        self.panes = panes
        style = ttk.Style(self.top)
        style.configure("Editor.Treeview", background="#000000", foreground="#ffffff", fieldbackground="#000000",
                        rowheight=20, borderwidth=1)
        style.map("Editor.Treeview", background=[("selected", "#456179")])
        self.tree = ttk.Treeview(panes, show="tree", selectmode="browse", style="Editor.Treeview")
        self.icons = [make_icon(self.top, kind) for kind in range(8)]
        self.tree_width = 200
        self.text = tk.Text(panes, font=("DejaVu Sans Mono", 12), background="#000000",
                            foreground="#ffffc0", insertbackground="#ffffff",
                            selectbackground="#456179", undo=True, wrap="none",
                            borderwidth=0, highlightthickness=0)
        self.text.configure(tabs=(self.text.tk.call("font", "measure", ("DejaVu Sans Mono", 12), "0000"),))
        panes.add(self.tree, width=200)
        panes.add(self.text)
        panes.pack(side="top", fill="both", expand=True)
        # The Python styles: foreground, background (None: the text's) and
        # font style.
        colours = {1: ("#00a000", None, "bold"), 2: ("#ffffff", None, ""), 3: ("#a0a0a0", None, ""),
                   4: ("#a0a0a0", None, ""), 5: ("#ffc060", None, ""), 6: ("#ff0080", "#400020", "bold"),
                   7: ("#ffffa0", "#404020", "bold"), 8: ("#ff8080", None, "bold"), 9: ("#ff4040", None, "bold"),
                   10: ("#ffffff", None, ""), 12: ("#00ff00", None, "bold"), 13: ("#a0a0a0", None, ""),
                   14: ("#ffc060", None, ""), 15: ("#ff8000", None, "italic"), 16: ("#a0a0a0", None, ""),
                   17: ("#a0a0a0", None, ""), 18: ("#00ff80", "#004020", "bold"), 19: ("#ffff80", "#404020", "bold")}
        for style, (foreground, background, shape) in colours.items():
            self.text.tag_configure("s%d" % style, foreground=foreground, background=background or "",
                                    font=("DejaVu Sans Mono", 12, shape) if shape else "")
        self.style_tags = ["s%d" % style for style in colours]
        # The error indicator: a red box over the failing characters.
        self.text.tag_configure("error", background="#802020", relief="solid", borderwidth=1)
        # Annotations: read-only lines under their text lines, a label placed
        # in the space the line's tag keeps free below it.
        self.annotations = []
        self.annotation_font = ("DejaVu Sans Mono", 12, "bold italic")
        self.annotation_height = self.text.tk.call("font", "metrics", self.annotation_font, "-linespace") + 4
        self.text.configure(yscrollcommand=lambda first, last: self.place_annotations())
        self.text.bind("<Configure>", lambda e: self.place_annotations(), add=True)
        self.text.tag_raise("sel")
        # Keys of the text, the tree and the frame go through the editor's
        # keyboard rules before the widgets' own bindings.
        for widget in (self.text, self.tree, self.top):
            widget.bindtags(("ZeltEditorKeys",) + widget.bindtags())
        self.top.bind_class("ZeltEditorKeys", "<KeyPress>", lambda e: self.route_key(e, True))
        self.top.bind_class("ZeltEditorKeys", "<KeyRelease>", lambda e: self.route_key(e, False))
        self.last_release = None
        self.top.bind_all("<Control-r>", lambda e: self.send("run"))
        self.top.bind_all("<Control-R>", lambda e: self.send("run"))
        # Ctrl+Y redoes (Tk's own key for it is Ctrl+Shift+Z).
        self.text.bind("<Control-y>", lambda e: (self.text.event_generate("<<Redo>>"), "break")[1])
        self.text.bind("<Control-Y>", lambda e: (self.text.event_generate("<<Redo>>"), "break")[1])
        self.text.bind("<Control-a>", self.select_all)
        self.text.bind("<Control-A>", self.select_all)
        self.text.bind("<Control-space>", lambda e: self.send("complete"))
        self.text.bind("<Button-1>", lambda e: self.close_completions())
        self.text.bind("<KeyRelease>", self.key_released)
        self.text.bind("<ButtonRelease-1>", lambda e: self.call("caret", ""))
        for key in ("Up", "Down"):
            self.text.bind("<%s>" % key, self.list_key)
        self.text.bind("<Tab>", self.tab_key)
        self.text.tag_configure("required", underline=True)
        self.text.tag_configure("optional", underline=True, foreground="#a0a0a0")
        self.text.tag_configure("missing", background="#800000")
        self.text.tag_configure("described", background="#806a20")
        self.text.bind("<Return>", self.return_key)
        self.text.bind("<KP_Enter>", self.return_key)
        self.text.bind("<Linefeed>", self.return_key)
        self.text.bind("<Escape>", self.escape_key)
        self.text.bind("<<Paste>>", self.paste)
        self.text.bind("<Key>", self.typed, add=True)
        self.text.tag_configure("occurrence", background="#404040")
        self.text.tag_configure("found", background="#a06400")
        self.text.tag_configure("bracelight", foreground="#ffffff", font=("DejaVu Sans Mono", 12, "bold italic"))
        self.text.tag_configure("bracebad", foreground="#ff0000", font=("DejaVu Sans Mono", 12, "bold"))
        self.text.tag_raise("found")
        self.text.tag_raise("sel")
        self.readonly = False
        self.indentation_shown = False
        # Indenting blanks dotted, tabs a grey band (Tk draws no line over a tab).
        self.text.tag_configure("indentblank", background="#c0c0c0", bgstipple="gray12")
        self.text.tag_configure("indenttab", background="#404040")
        self.text.tag_raise("error")
        self.text.tag_raise("sel")
        self.show_descriptions = True
        self.tree.bind("<<TreeviewOpen>>", lambda e: self.expanded(True))
        self.tree.bind("<<TreeviewClose>>", lambda e: self.expanded(False))
        self.tree.bind("<Double-Button-1>", self.tree_open)
        self.tree.bind("<Return>", self.tree_open)
        self.tree.bind("<Delete>", lambda e: self.send("treedelete", self.tree_key(self.tree.focus())))
        self.tree.bind("<Button-3>", self.tree_menu)
        self.text.bind("<Button-3>", lambda e: self.send("editmenu", "%d\n%d" % (e.x_root, e.y_root)))
        self.hover_timer = None
        self.hover_word = ""
        self.hover_window = None
        self.text.bind("<Motion>", self.pointer_moved, add=True)
        self.text.bind("<Leave>", lambda e: self.cancel_hover(), add=True)
        self.text.bind("<ButtonPress>", lambda e: self.cancel_hover(), add=True)
        self.text.bind("<KeyPress>", lambda e: self.cancel_hover(), add=True)
        self.program_selection = ""
        self.popup = None
        self.chooser = None
        self.description = None
        self.descriptions = []
        self.text.bind("<<Modified>>", self.modified)
        self.tree.bind("<<TreeviewSelect>>", self.selected)
        self.filling = False
        self.loading = False
        self.current = ""
        self.top.after(30000, self.backup)

    # The window's activation: the focus came into it, or went to another
    # window (its own menus do not count).
    def focus_in(self, event):
        if not self.active:
            self.active = True
            self.call("activated", "")

    def check_focus(self):
        try:
            focused = self.top.focus_get()
        except (KeyError, tk.TclError):
            return
        if isinstance(focused, tk.Menu):
            return
        if self.active and (focused is None or focused.winfo_toplevel() is not self.top):
            self.active = False
            self.call("deactivated", "")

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

    # Entries: "s<TAB>script" and "s<TAB>script<TAB>file"; the key sent is
    # "script" or "script<TAB>file".
    def tree_key(self, item):
        return "\t".join(item.split("\t")[1:]) if item else ""

    def selected(self, event):
        chosen = self.tree.selection()
        item = chosen[0] if chosen else ""
        if self.filling or item == self.program_selection:
            return
        self.program_selection = item
        if item:
            self.call("select", self.tree_key(item))

    def expanded(self, opened):
        item = self.tree.focus()
        if item and len(item.split("\t")) == 2:
            self.call("expanded", ("1" if opened else "0") + "\t" + self.tree_key(item))

    # A collapsed script entry opens its main file; anything else as usual.
    def tree_open(self, event):
        item = self.tree.identify_row(event.y) if event.type == tk.EventType.ButtonPress else self.tree.focus()
        if item and len(item.split("\t")) == 2 and not self.tree.item(item, "open"):
            return self.send("openitem", self.tree_key(item))
        return None

    def tree_menu(self, event):
        item = self.tree.identify_row(event.y)
        if item:
            self.send("treemenu", "%s\n%d\n%d" % (self.tree_key(item), event.x_root, event.y_root))
        return "break"

    def show_tree_menu(self, items, x, y):
        menu = tk.Menu(self.top, tearoff=0)
        for text, command in items:
            if command == 0:
                menu.add_separator()
                continue
            label, _, accelerator = text.partition("\t")
            menu.add_command(label=label, accelerator=accelerator,
                             command=lambda command=command: self.send("treecommand", str(command)))
        menu.tk_popup(x, y)

    # The text's menu: (text, id, enabled, checked) items, 0 a line. The
    # clipboard and undo commands are the text's own; the rest go to the editor.
    def show_edit_menu(self, items, x, y):
        own = {1: lambda: self.text.event_generate("<<Undo>>"), 2: lambda: self.text.event_generate("<<Redo>>"),
               3: lambda: self.text.event_generate("<<Cut>>"), 4: lambda: self.text.event_generate("<<Copy>>"),
               5: lambda: self.text.event_generate("<<Paste>>"), 7: lambda: self.select_all(None)}
        menu = tk.Menu(self.top, tearoff=0)
        self.descriptions_shown = tk.BooleanVar(self.top)
        for text, command, enabled, checked in items:
            if command == 0:
                menu.add_separator()
                continue
            label, _, accelerator = text.partition("\t")
            action = own.get(command, lambda command=command: self.send("editcommand", str(command)))
            if command == 8:
                self.descriptions_shown.set(bool(checked))
                menu.add_checkbutton(label=label, variable=self.descriptions_shown, command=action)
            else:
                menu.add_command(label=label, accelerator=accelerator, command=action,
                                 state="normal" if enabled else "disabled")
        menu.tk_popup(x, y)

    def set_tree(self, entries, selected, width):
        self.filling = True
        top = self.tree.yview()[0]
        self.tree.delete(*self.tree.get_children())
        for name, image, opened, files in entries:
            script = "s\t" + name
            self.tree.insert("", "end", iid=script, text=name, image=self.icons[image], open=bool(opened))
            for file_name, file_image in files:
                self.tree.insert(script, "end", iid=script + "\t" + file_name, text=file_name,
                                 image=self.icons[file_image])
        item = "s\t" + selected if selected else ""
        if item and self.tree.exists(item):
            self.tree.selection_set(item)
            self.tree.focus(item)
            self.tree.see(item)
        else:
            item = ""
        self.program_selection = item
        self.tree.yview_moveto(top)
        if width != self.tree_width:
            self.tree_width = width
            self.panes.paneconfigure(self.tree, width=width)
        self.filling = False

    def return_key(self, event):
        if self.popup is not None:
            return self.list_key(event)
        if self.readonly:
            return self.send("readonly", "")
        if self.text.tag_ranges("sel"):
            self.text.delete("sel.first", "sel.last")
        self.text.insert("insert", "\n")
        self.text.see("insert")
        return self.send("newline", "")

    # Escape and Tab choose from an open list; otherwise the keyboard rules
    # took them.
    def escape_key(self, event):
        return self.list_key(event) if self.popup is not None else None

    def tab_key(self, event):
        return self.list_key(event) if self.popup is not None else None

    # The editor's keyboard rules (in the program). An open list takes its
    # own keys first; a press at the time of the last release of the same key
    # is the key's repeat.
    def route_key(self, event, press):
        if self.popup is not None and event.keysym in ("Up", "Down", "Return", "KP_Enter", "Tab", "Escape"):
            return None
        # Ctrl+Space asks for the completion list.
        if event.keysym == "space" and event.state & 0xD == 0x4:
            return None
        repeat = press and self.last_release == (event.keysym, event.time)
        if not press:
            self.last_release = (event.keysym, event.time)
        focus = "t" if event.widget is self.text else "f"
        answer = self.call("key", "%s\t%d\t%d\t%d\t%s\t%d\t%d" % (
            event.keysym, event.state, press, repeat, focus, self.hover_window is not None, self.popup is not None))
        answer = answer or 0
        if answer & 0x3 and self.hover_window is not None:
            shown = self.hover_window.winfo_children()[0]
            shown.yview_scroll(21 if answer & 0x1 else -21, "pixels")
        if answer & 0x4:
            self.cancel_hover()
        return "break" if answer & 0x10000 else None

    def paste(self, event):
        if self.readonly:
            return self.send("readonly", "")
        try:
            pasted = self.text.clipboard_get()
        except tk.TclError:
            return "break"
        if self.text.tag_ranges("sel"):
            self.text.delete("sel.first", "sel.last")
        start = self.text.index("insert")
        self.text.insert("insert", pasted)
        self.text.see("insert")
        return self.send("pasted", start)

    # Keys that would change a read-only text offer what the file allows.
    def typed(self, event):
        if not self.readonly:
            return None
        if (event.char and event.char >= " " and not event.state & 4) or event.keysym in ("BackSpace", "Delete"):
            return self.send("readonly", "")
        return None

    # The identifier under a resting pointer is described after 500 ms.
    def pointer_moved(self, event):
        if not self.show_descriptions or self.popup is not None or event.state & 0x700:
            return
        index = self.text.index("@%d,%d" % (event.x, event.y))
        start = self.text.index(index + " wordstart")
        end = self.text.index(index + " wordend")
        word = self.text.get(start, end)
        if not re.fullmatch(r"\w{2,}", word):
            word = ""
        key = start + ":" + word
        if key == self.hover_word:
            return
        self.cancel_hover()
        self.hover_word = key
        if word:
            self.hover_timer = self.text.after(500, lambda: self.call("hover", start + "\t" + end))

    def cancel_hover(self):
        if self.hover_timer is not None:
            self.text.after_cancel(self.hover_timer)
            self.hover_timer = None
        if self.hover_window is not None:
            self.hover_window.destroy()
            self.hover_window = None
        self.text.tag_remove("described", "1.0", "end")
        self.hover_word = ""

    def show_hover(self, start, end, text, from_table):
        if not self.hover_word.startswith(start + ":") or self.hover_window is not None:
            return
        self.hover_timer = None
        box = self.text.bbox(start)
        if box is None or len(text) <= 1:
            return
        self.text.tag_add("described", start, end)
        self.hover_window = tk.Toplevel(self.top)
        self.hover_window.overrideredirect(True)
        self.hover_window.geometry("+%d+%d" % (self.text.winfo_rootx() + box[0],
                                               self.text.winfo_rooty() + box[1] + box[3] + 2))
        shown = tk.Text(self.hover_window, font=("DejaVu Sans", 10, "bold"), width=60, wrap="word",
                        height=min(12, 2 + len(text) // 60), borderwidth=0, highlightthickness=0, takefocus=0,
                        background="#ffe080" if from_table else "#ffbf81", foreground="#000000")
        shown.tag_configure("heading", font=("DejaVu Sans", 10, "italic"))
        if from_table:
            heading, _, text = text.partition("\n")
            shown.insert("end", heading + "\n", "heading")
        shown.insert("end", text)
        shown.configure(state="disabled")
        shown.pack(fill="both", expand=True)

    # The tabs and blanks that indent lines, while shown.
    def show_indentation(self, shown):
        self.indentation_shown = bool(shown)
        self.mark_indentation("1.0", "end")

    def mark_indentation(self, first, last):
        first_line = int(self.text.index(first).split(".")[0])
        last_line = int(self.text.index(last).split(".")[0])
        for tag in ("indentblank", "indenttab"):
            self.text.tag_remove(tag, "%d.0" % first_line, "%d.0 lineend" % last_line)
        if not self.indentation_shown:
            return
        for line in range(first_line, last_line + 1):
            content = self.text.get("%d.0" % line, "%d.0 lineend" % line)
            indent = len(content) - len(content.lstrip(" \t"))
            for column in range(indent):
                tag = "indenttab" if content[column] == "\t" else "indentblank"
                self.text.tag_add(tag, "%d.%d" % (line, column), "%d.%d" % (line, column + 1))

    def set_show_descriptions(self, shown):
        self.show_descriptions = bool(shown)

    def set_readonly(self, readonly):
        self.readonly = bool(readonly)

    def selection_indices(self):
        ranges = self.text.tag_ranges("sel")
        if ranges:
            return (self.text.index("insert"), str(ranges[0]), str(ranges[1]))
        return (self.text.index("insert"), "", "")

    # The model's change: [start, end) of the old text becomes the new text.
    def replace_range(self, start, end, text):
        self.loading = True
        self.text.delete(start, end)
        self.text.insert(start, text)
        self.loading = False
        self.text.edit_modified(False)

    def set_selection(self, anchor, caret):
        self.text.tag_remove("sel", "1.0", "end")
        if anchor != caret:
            first, last = (anchor, caret) if self.text.compare(anchor, "<", caret) else (caret, anchor)
            self.text.tag_add("sel", first, last)
        self.text.mark_set("insert", caret)
        self.text.see(caret)

    def set_marks(self, tag, ranges):
        self.text.tag_remove(tag, "1.0", "end")
        for start, end in ranges:
            self.text.tag_add(tag, start, end)

    def beep(self):
        self.top.bell()

    def backup(self):
        self.call("backup", "")
        self.top.after(30000, self.backup)

    def set_text(self, text):
        self.loading = True
        self.text.delete("1.0", "end")
        self.text.insert("1.0", text)
        self.text.edit_reset()
        self.text.edit_modified(False)
        self.text.mark_set("insert", "1.0")
        self.text.yview_moveto(0)
        self.loading = False

    # The style runs of the text between first and last, which lose theirs.
    def apply_styles(self, runs, first, last):
        self.mark_indentation(first, last)
        for tag in self.style_tags:
            self.text.tag_remove(tag, first, last)
        for style, start, end in runs:
            self.text.tag_add("s%d" % style, start, end)

    def caret(self):
        return self.text.index("insert")

    def close_completions(self, event=None):
        if self.popup is not None:
            self.popup.destroy()
            self.popup = None
            self.chooser = None
            self.description = None

    # Typing on closes the list (Ctrl+Space asks again).
    def key_released(self, event):
        if event.keysym in ("Left", "Right", "Up", "Down", "Home", "End", "Prior", "Next", "BackSpace", "Delete",
                            "parenleft", "parenright", "bracketleft", "bracketright", "braceleft", "braceright"):
            self.call("caret", "")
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
            self.describe(index)
        elif event.keysym in ("Return", "Tab"):
            self.complete_with(self.names[index])
        else:
            self.close_completions()
        return "break"

    # The rest of the name after the part of it typed before the caret.
    def complete_with(self, name):
        typed = re.search(r"\w*$", self.text.get("insert linestart", "insert")).group(0)
        self.close_completions()
        # The typed part is replaced: the engine also offers names that differ
        # from it in case.
        start = self.text.index("insert - %d chars" % len(typed))
        self.text.delete(start, "insert")
        self.text.insert(start, name)
        self.call("completed", start + "\t" + name)

    # The description window beside the list: the chosen item's description.
    def describe(self, index):
        if self.description is None:
            return
        text, from_table = self.descriptions[index] if index < len(self.descriptions) else ("", False)
        if len(text) <= 1:
            self.description.pack_forget()
            return
        self.description.configure(state="normal", background="#ffe080" if from_table else "#ffbf81")
        self.description.delete("1.0", "end")
        if from_table:
            # The table's display name heads its description, in italics.
            heading, _, text = text.partition("\n")
            self.description.insert("end", heading + "\n", "heading")
        self.description.insert("end", text)
        self.description.configure(state="disabled")
        self.description.pack(side="left", fill="both", expand=True)

    def show_completions(self, names, typed, descriptions=()):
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
        self.chooser = tk.Listbox(self.popup, font=("DejaVu Sans Mono", 11), height=min(len(names), 8),
                                  width=min(80, max(20, max(len(name) for name in names) + 1)),
                                  background="#252526", foreground="#dcdcdc", selectbackground="#094771",
                                  activestyle="none", exportselection=False, takefocus=0)
        for name in names:
            self.chooser.insert("end", name)
        # The first name that continues the typed word as it is written.
        typed_word = re.search(r"\w*$", self.text.get("insert linestart", "insert")).group(0)
        first = next((i for i, name in enumerate(names) if name.startswith(typed_word)), 0)
        self.chooser.selection_set(first)
        self.chooser.see(first)
        self.chooser.pack(side="left", fill="both", expand=True)
        self.descriptions = list(descriptions) if self.show_descriptions else []
        self.description = tk.Text(self.popup, font=("DejaVu Sans", 10, "bold"), background="#ffbf81",
                                   foreground="#000000", width=48, height=6, wrap="word",
                                   borderwidth=0, highlightthickness=0, takefocus=0)
        self.description.tag_configure("heading", font=("DejaVu Sans", 10, "italic"))
        self.describe(first)

        def clicked(event):
            self.chooser.selection_clear(0, "end")
            self.chooser.selection_set(self.chooser.nearest(event.y))
            self.complete_with(self.names[self.chooser.nearest(event.y)])
            self.text.focus_set()

        self.chooser.bind("<Double-Button-1>", clicked)
        self.text.focus_force()

    def set_title(self, title):
        self.top.title(title)

    # (line, text) pairs: each text shown as lines of its own under its line.
    def set_annotations(self, items):
        for label, _ in self.annotations:
            label.destroy()
        self.annotations = []
        annotated = [tag for tag in self.text.tag_names() if tag.startswith("annotated")]
        if annotated:
            self.text.tag_delete(*annotated)
        for line, message in items:
            tag = "annotated%d" % line
            rows = message.count("\n") + 1
            self.text.tag_configure(tag, spacing3=rows * self.annotation_height)
            self.text.tag_add(tag, "%d.0" % (line + 1))
            label = tk.Label(self.text, text=message, anchor="nw", justify="left", font=self.annotation_font,
                             background="#800000", foreground="#ffe0e0", borderwidth=0, padx=4, pady=2)
            self.annotations.append((label, line))
        self.place_annotations()

    def place_annotations(self):
        for label, line in self.annotations:
            shown = self.text.dlineinfo("%d.0" % (line + 1))
            if shown is None:
                label.place_forget()
                continue
            rows = label.cget("text").count("\n") + 1
            label.place(x=0, y=shown[1] + shown[3] - rows * self.annotation_height, relwidth=1.0,
                        height=rows * self.annotation_height)

    # The caret to the failing line, shown with a few lines above it.
    def mark_error(self, line, message):
        if line < 0:
            return
        start = "%d.0" % (line + 1)
        self.text.mark_set("insert", start)
        # Once the window has its size and the lines their heights: the line
        # with a few lines above it.
        top = "%d.0" % max(1, line + 1 - 5)
        self.text.after_idle(lambda: (self.text.count("1.0", "end", "update", "ypixels"), self.text.yview(top),
                                      self.place_annotations()))

    def show(self):
        self.top.deiconify()
        self.top.lift()
        self.text.focus_set()

    def hide(self):
        self.top.withdraw()

    # The client size while the window is neither minimised nor maximised.
    def size(self):
        if self.top.state() != "normal" or self.top.attributes("-zoomed"):
            return ""
        return "%dx%d" % (self.top.winfo_width(), self.top.winfo_height())

    def set_size(self, width, height):
        self.top.geometry("%dx%d" % (width, height))

    def visible(self):
        return self.top.winfo_exists() and self.top.state() != "withdrawn"
)PY";

// One piece of work waiting for runScriptEditorRequests. The layout of the argument depends on the
// action: "select" carries "script<TAB>file", "editmenu" carries "x<LF>y", "hover" carries two Tk
// indices with a tab between them, and "run" or "save" carry nothing.
struct PendingAction {
    std::string action;
    std::string argument;
};

// What the functions here share. The same text can exist three times: in the Tk widget, in the
// model, and as viewText, the last copy exchanged between the two. Work on the text starts by
// bringing the model up to the widget (fetchViewText, then takeViewText) and ends by sending the
// model's own changes back (showModelText or showModelChange).
struct EditorState {
    ScriptTextModel model;
    std::unique_ptr<EditorDocuments> documents;
    // Reference owned by this struct to the Python EditorView. It is null until ensureEditor
    // succeeds; closing the editor merely withdraws the window, so the object and its text stay
    // usable for the next opening.
    PyObject* view = nullptr;
    // True from showEditor until the window is closed. It is separate from view, which stays set
    // while the window is hidden.
    bool shown = false;
    // Worked off from the front, in the order of the requests. Handlers may append while the queue
    // is being emptied, and those entries are run in the same pass.
    std::vector<PendingAction> pending;
    std::string viewText;     // the text as the view last handed it over
    // The text and styles the view's style tags show; empty: none yet.
    std::string styledText;
    // One style per byte of styledText. The two are replaced and cleared together, since
    // restyledRange compares the pair with the model's present text and styles to find what must
    // be tagged again.
    std::vector<uint8_t> styledStyles;
    // Set when fetchViewText has stored a new viewText, cleared when takeViewText has consumed it.
    // Without it an old copy could be written over a change the model has made since.
    bool viewTextFresh = false;
    // The failing place of the last script error, opened from the queue.
    int32_t errorId = 0;
    // Counted from 0, and negative when the report names no line; openFile then opens the file
    // without marking anything.
    int32_t errorLine = -1;
    int32_t errorColumn = -1;
    std::u16string errorPath;
    std::u16string errorMessage;
    // Passed on to show_indentation, so that the tabs and blanks at the start of the lines become
    // visible when they are what the error is about.
    bool errorIndentation = false;
    // Brace positions, the find text and what recordInsertion noted about inserted text. It
    // belongs to the editor and not to a document, so a search can be repeated after another file
    // is shown.
    EditorAidsState aids;
    // The argument template being filled in, if there is one. The model's onModified callback
    // keeps it in step with edits, and showModelText resets it because its positions mean nothing
    // in another text.
    ArgumentRegion region;
    // Set by the tree's changed hook and looked at once the queue is empty, so that many changes
    // in one pass cost a single refill of the Tk tree.
    bool treeDirty = false;
};

// The callbacks installed below capture nothing and come here for their data. The object is
// created on the first call and has no destructor run at exit, so its Python reference and
// documents are not torn down in the middle of the process ending.
EditorState& state() {
    static EditorState* editor = new EditorState;   // lives until the process ends
    return *editor;
}

// Holds the interpreter lock for a scope. Locks nest: showModelText holds one while the callView
// it calls takes another, so each object keeps the state it got and hands that same state back,
// the innermost first.
class Lock {
public:
    Lock() : mState(pyGilEnsure()) {}
    ~Lock() { pyGilRelease(mState); }
    // A copy would release the same lock state a second time.
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    // The value pyGilEnsure returned, needed by the matching release.
    int32_t mState;
};

// Names, paths and messages are UTF-16 in the program, while the queue, the model's text and the
// calls into Python use UTF-8. This pair of functions stands at that border.
std::string toUtf8(std::u16string_view text) { return encodeCodePage(text, -1); }
std::u16string fromUtf8(std::string_view text) { return decodeCodePage(text, -1); }

int32_t runEditingAid(const std::string& action, const std::string& argument);
int32_t runEditorKey(const std::string& argument);
void showErrorMarks();

// Every request needs the text as it is now: taken from the view under the
// lock, inside its call.
void fetchViewText() {
    EditorState& editor = state();
    // No Lock is taken here because both callers already run inside a call from the view, where
    // the interpreter lock is held.
    if (editor.view == nullptr) {
        return;
    }
    // The view leaves out the line feed Tk keeps at the end of a text widget, so the result can be
    // compared directly with the model's text.
    PyObject* text = PyObject_CallMethod(editor.view, "content", nullptr);
    const char* bytes = text != nullptr ? PyUnicode_AsUTF8(text) : nullptr;
    if (bytes != nullptr) {
        // PyUnicode_AsUTF8 returns a buffer that belongs to the string object. It has to be copied
        // before the reference is dropped below.
        editor.viewText = bytes;
        editor.viewTextFresh = true;
    }
    // On failure viewText and its flag keep their former values. The exception must still be
    // cleared, or it would appear in the Python code that made this call.
    PyErr_Clear();
    Py_XDECREF(text);
}

// The way from the view into the program. A "key" is answered with a number of action bits. For
// other actions the text is fetched first, then runEditingAid gets the chance to act at once; what
// it does not know is queued. A caret movement, for example, is dealt with here and answered with
// None, while "save" is refused by the aid with -1 and waits in the queue.
PyObject* editorCall(PyObject*, PyObject* args) {
    const char* action = nullptr;
    const char* argument = nullptr;
    // Returning null lets Python raise the TypeError that PyArg_ParseTuple has set.
    if (!PyArg_ParseTuple(args, "ss", &action, &argument)) {
        return nullptr;
    }
    // A key takes the text only when the editor acts on it.
    if (std::strcmp(action, "key") == 0) {
        // The view tests bits of this number: the scroll and hover actions, and the handled bit
        // that makes route_key return "break".
        return PyLong_FromLong(runEditorKey(argument));
    }
    fetchViewText();
    EditorState& editor = state();
    const int32_t aid = runEditingAid(action, argument);
    if (aid < 0) {
        // Queued requests can ask questions, load files or start scripts. Here the interpreter
        // lock is held and Tk is in the middle of an event, so they wait until the pump has
        // returned.
        editor.pending.push_back({action, argument});
    }
    if (aid > 0) {
        Py_RETURN_TRUE;
    }
    Py_RETURN_NONE;
}

// The function object made in ensureEditor points to this definition for as long as it lives, so
// it has to have static storage.
PyMethodDef kEditorCallDef = {"_editor_call", editorCall, METH_VARARGS, nullptr};

// view.name(args...) under the lock; errors are dropped.
void callView(const char* name, const char* format, ...) {
    EditorState& editor = state();
    // Requests can arrive before the window was made or after the interpreter has stopped. The
    // call is then dropped without a message, which lets callers such as closeScriptEditor skip
    // the test.
    if (editor.view == nullptr || !isInterpreterRunning()) {
        return;
    }
    Lock lock;
    PyObject* method = PyObject_GetAttrString(editor.view, name);
    PyObject* answer = nullptr;
    if (method != nullptr) {
        va_list values;
        va_start(values, format);
        // A null format stands for a call without arguments. The values are read by
        // Py_VaBuildValue according to the format, so their C types must match it exactly: an "i"
        // needs an int, which is why callers cast.
        PyObject* arguments = format != nullptr ? Py_VaBuildValue(format, values) : PyTuple_New(0);
        va_end(values);
        // PyObject_Call demands a tuple. "(s)" already builds one, but a format such as "s" builds
        // a bare string, which is wrapped here. PyTuple_Pack takes a reference of its own, so the
        // first one is released.
        if (arguments != nullptr && !PyTuple_Check(arguments)) {
            PyObject* tuple = PyTuple_Pack(1, arguments);
            Py_DECREF(arguments);
            arguments = tuple;
        }
        answer = arguments != nullptr ? PyObject_Call(method, arguments, nullptr) : nullptr;
        Py_XDECREF(arguments);
        Py_DECREF(method);
    }
    // Reached with null when the method does not exist, the arguments could not be built or the
    // method raised. Printing also clears the exception, so the next call into Python starts
    // without one.
    if (answer == nullptr) {
        PyErr_Print();
    }
    Py_XDECREF(answer);
}

// Given to EditorDocuments as its view of the script store. For an id without a record the
// default-constructed info is returned, with none of its fields filled in here.
EditorScriptInfo scriptInfoOf(uint32_t id) {
    EditorScriptInfo info;
    if (ScriptRecord* record = findScriptById(static_cast<int32_t>(id))) {
        info.exists = true;
        info.locked = (record->flags & kScriptFlagLocked) != 0;
        info.name = record->name;
    }
    return info;
}

// Builds the title from the current document, its script's state and the modified flags. It is
// installed as a hook for the documents, the tree and the script manager and runs after each
// queued request, so it has to cope with a missing view, missing documents and no current
// document.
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
    // A script id of 0 marks a document that belongs to no script. Name and path then stay empty
    // and the state stays kMissing, as does the state when the id no longer has a record.
    if (current != nullptr && current->scriptId != 0) {
        path = current->path;
        if (ScriptRecord* record = findScriptById(static_cast<int32_t>(current->scriptId))) {
            name = record->name;
            // Whatever is not idle is shown as running.
            scriptState = record->state == kScriptIdle ? EditorScriptState::kIdle : EditorScriptState::kRunning;
        }
        for (const auto& document : editor.documents->documents()) {
            // The mark speaks for the whole script, not just the file in view: with run.py
            // unchanged and a second open file of the same script modified, the title shows the
            // script as modified.
            anyModified |= document->scriptId == current->scriptId && (document->flags & kEditorDocumentModified) != 0;
        }
    }
    const std::string title = toUtf8(formatEditorTitle(name, path, anyModified, scriptState));
    callView("set_title", "(s)", title.c_str());
}

// The script tree's entries, selection and width into the view.
void showScriptTree() {
    EditorState& editor = state();
    // Cleared before the tree is read, so that a change reported while the view is being filled
    // leaves the flag set and leads to another refill.
    editor.treeDirty = false;
    if (editor.view == nullptr || !isInterpreterRunning()) {
        return;
    }
    const ScriptTree& tree = scriptTree();
    // The same key the view uses, "script" or "script<TAB>file". set_tree puts "s<TAB>" in front
    // to get the item's id, and an empty string means no selection.
    std::string selected;
    if (!tree.selectedScript().empty()) {
        selected = toUtf8(tree.selectedScript());
        if (!tree.selectedFile().empty()) {
            selected += "\t" + toUtf8(tree.selectedFile());
        }
    }
    Lock lock;
    PyObject* entries = PyList_New(0);
    for (const ScriptTreeEntry& entry : tree.entries()) {
        PyObject* files = PyList_New(0);
        for (const ScriptTreeFile& file : entry.files) {
            const std::string name = toUtf8(file.name);
            // The "#" form takes an explicit length as Py_ssize_t, which PY_SSIZE_T_CLEAN at the
            // top of the file requires.
            PyObject* item = Py_BuildValue("(s#i)", name.data(), static_cast<Py_ssize_t>(name.size()),
                                           static_cast<int>(file.image));
            if (item != nullptr && files != nullptr) {
                // PyList_Append takes its own reference, so the item is released right after,
                // whether or not it was added.
                PyList_Append(files, item);
            }
            Py_XDECREF(item);
        }
        const std::string name = toUtf8(entry.name);
        // "O" adds a reference to the list of files, so the local one is still released below. A
        // failed list of files makes its script drop out of the tree, not the whole refill.
        PyObject* item = files != nullptr ? Py_BuildValue("(s#iiO)", name.data(), static_cast<Py_ssize_t>(name.size()),
                                                          static_cast<int>(entry.image), entry.expanded ? 1 : 0, files)
                                          : nullptr;
        if (item != nullptr && entries != nullptr) {
            PyList_Append(entries, item);
        }
        Py_XDECREF(item);
        Py_XDECREF(files);
    }
    // set_tree remembers the selection it makes in program_selection, so the selection event that
    // follows is not sent back as a "select" from the user.
    PyObject* answer = entries != nullptr ? PyObject_CallMethod(editor.view, "set_tree", "(Osi)", entries,
                                                                selected.c_str(), static_cast<int>(tree.treeWidth()))
                                          : nullptr;
    if (answer == nullptr) {
        PyErr_Print();
    }
    Py_XDECREF(answer);
    Py_XDECREF(entries);
}

// Declared here because the tree's openInEditor hook needs it before its definition. The default
// for the last argument belongs to this declaration.
bool openFile(ScriptRecord* record, const std::u16string& path, int32_t lineIndex, int32_t columnIndex,
              const std::u16string& message, bool indentationError = false);

// The part after the last slash, so "scripts/demo/run.py" gives "run.py". A path without a slash
// is returned whole, and one that ends in a slash gives an empty name.
std::u16string fileNameOf(const std::u16string& path) {
    const size_t slash = path.find_last_of(u'/');
    return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

// The tree follows the store once the editor exists.
void installScriptTree() {
    // The hooks are the tree's way to reach the documents and the view. They are all set before
    // createScriptTree, which comes last, so whatever the tree reports while it is built finds
    // them in place. ensureEditor calls this once, after the view exists.
    ScriptTree& tree = scriptTree();
    tree.hooks.closeDocuments = [](uint32_t scriptId, const std::u16string& path) {
        EditorState& editor = state();
        if (editor.documents == nullptr) {
            return;
        }
        // Kept just to be compared afterwards. The document may be closed by the next call, so
        // this pointer must not be followed from there on.
        EditorDocument* shown = editor.documents->currentEditorDocument();
        editor.documents->closeScriptDocuments(scriptId, path);
        if (editor.documents->currentEditorDocument() != shown && editor.view != nullptr) {
            // Closing documents in the background leaves the view alone. When the current one
            // changed, the text is replaced from the queue and not inside the tree's operation.
            editor.pending.push_back({"shown", {}});
        }
    };
    tree.hooks.moveDocuments = [](const std::u16string& oldPath, const std::u16string& newPath) {
        if (state().documents != nullptr) {
            state().documents->renameOpenDocumentPath(oldPath, newPath);
        }
    };
    tree.hooks.openInEditor = [](ScriptRecord* record, const std::u16string& path) {
        (void)openFile(record, path, -1, -1, {});
    };
    tree.hooks.recoverBackup = [](uint32_t scriptId, const std::u16string& backupPath) {
        EditorState& editor = state();
        if (editor.documents == nullptr || !editor.documents->recoverBackupFile(scriptId, backupPath)) {
            return false;
        }
        // The recovered text is in the model now; the queue brings it and its styles into the
        // view.
        editor.pending.push_back({"shown", {}});
        return true;
    };
    tree.hooks.openFolder = [](const std::u16string& folder) { (void)showInExplorer(folder.c_str()); };
    // This hook may be called many times during one operation, so it does no more than note that
    // the view's tree is out of date.
    tree.hooks.changed = [] { state().treeDirty = true; };
    tree.hooks.refreshTitle = [] { refreshTitle(); };
    tree.createScriptTree();
}

// Makes the model, the documents and the view once.
bool ensureEditor() {
    // Works in two stages. Model, documents and callbacks need no Python and are made on the first
    // call, whatever comes after. The view needs a running interpreter and a display; when either
    // is missing the result is false, and the next call tries that stage again.
    EditorState& editor = state();
    if (editor.documents == nullptr) {
        editor.documents = std::make_unique<EditorDocuments>(editor.model);
        editor.documents->refreshTitle = refreshTitle;
        editor.documents->scriptInfo = scriptInfoOf;
        // The documents ask for this when the files of the store may have changed.
        editor.documents->reloadScriptStore = [] { loadScriptStore(false, nullptr, nullptr); };
        // The model reports when the text comes back to its saved state or leaves it, by typing as
        // well as by undo, and the document's modified flag follows.
        editor.model.onSavePointReached = [] { state().documents->setCurrentDocumentModified(false); };
        editor.model.onSavePointLeft = [] {
            EditorDocuments& documents = *state().documents;
            documents.setCurrentDocumentModified(true);
            // A changed file is no longer the one that failed.
            const EditorDocument* current = documents.currentEditorDocument();
            ScriptRecord* record =
                current != nullptr ? findScriptById(static_cast<int32_t>(current->scriptId)) : nullptr;
            // The tree's icons exist along with the view, and a document without a script has no
            // entry to change.
            if (record != nullptr && state().view != nullptr) {
                scriptTree().setTreeFileIcon(record, current->path, false);
            }
        };
        // The documents ask their questions through this, so that they need not know how a dialog
        // is shown. Anything but a yes counts as no.
        editor.documents->ask = [](const std::u16string& question) {
            return askYesNo(question.c_str(), 0, true) == kYes;
        };
        editor.documents->duplicateScript = [](uint32_t scriptId) {
            (void)duplicateScript(findScriptById(static_cast<int32_t>(scriptId)));
        };
        // Called for each change of the model, whether it came from the view or from an aid. The
        // aids note the insertion, which convertInsertedIndentation gets to see after a paste, and
        // the argument template moves its positions along with the text.
        editor.model.onModified = [](const TextModification& modification) {
            EditorState& shown = state();
            recordInsertion(shown.aids, modification);
            recordRegionModification(shown.model, shown.region, modification);
        };
        editor.aids.beep = [] { callView("beep", nullptr); };
    }
    // Past the first success the function is cheap and can be called before each use of the
    // window.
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
    // The view's source runs in a dictionary of its own, so its names and imports do not mix with
    // those of the scripts in the same interpreter.
    PyObject* globals = PyDict_New();
    PyObject* builtins = PyEval_GetBuiltins();
    // PyEval_GetBuiltins lends its reference, so builtins is not released here.
    if (globals == nullptr || PyDict_SetItemString(globals, "__builtins__", builtins) != 0) {
        Py_XDECREF(globals);
        PyErr_Clear();
        return false;
    }
    PyObject* ran = PyRun_String(kEditorViewSource, Py_file_input, globals, globals);
    // PyDict_GetItemString lends its reference too. The class stays alive through the dictionary,
    // which is why globals must not be released before the view has been made.
    PyObject* viewClass = ran != nullptr ? PyDict_GetItemString(globals, "EditorView") : nullptr;
    PyObject* tkinter = PyImport_ImportModule("tkinter");
    // The hidden root window that tkinter keeps as its default. The editor is a Toplevel of it,
    // and without a root there is no view.
    PyObject* root = tkinter != nullptr ? PyObject_GetAttrString(tkinter, "_default_root") : nullptr;
    PyObject* call = PyCFunction_New(&kEditorCallDef, nullptr);
    if (viewClass != nullptr && root != nullptr && root != Py_None && call != nullptr) {
        // This new reference is the one the editor keeps; the other objects made here are released
        // below.
        editor.view = PyObject_CallFunctionObjArgs(viewClass, root, call, nullptr);
    }
    if (editor.view == nullptr) {
        PyErr_Print();
    }
    Py_XDECREF(call);
    Py_XDECREF(root);
    Py_XDECREF(tkinter);
    Py_XDECREF(ran);
    // The view's functions hold the dictionary as their globals, so it outlives this release for
    // as long as the view does.
    Py_DECREF(globals);
    if (editor.view != nullptr) {
        // The view has to exist first, since the tree's hooks and callView look at editor.view. As
        // the view is made once, the tree is too.
        installScriptTree();
        callView("set_show_descriptions", "(i)", gStatusValues.scriptEditorFlag != 0 ? 1 : 0);
        // The size the editor had when it was last closed (0: our default).
        const uint32_t* stored = gStatusValues.scriptEditorValues;
        // Both numbers must lie between 1 and 19999, or neither is used and the window keeps the
        // 900 x 600 of the Python code. A stored pair of 0 and 700, for example, is ignored as a
        // whole.
        if (stored[0] > 0 && stored[1] > 0 && stored[0] < 20000 && stored[1] < 20000) {
            callView("set_size", "(ii)", static_cast<int>(stored[0]), static_cast<int>(stored[1]));
        }
    }
    return editor.view != nullptr;
}

// The view's text into the shown document when it differs.
void takeViewText() {
    EditorState& editor = state();
    if (!editor.viewTextFresh) {
        return;
    }
    // Cleared before the model is changed. The edits below run the model's callbacks, and a nested
    // call from there finds nothing left to take.
    editor.viewTextFresh = false;
    // A read-only model keeps its text whatever the widget holds. When both texts agree, no undo
    // step and no notice arise.
    if (editor.viewText != editor.model.text() && !editor.model.readOnly()) {
        // Only the changed middle is replaced: notices, indicators and undo
        // see the edit as the user made it.
        const std::string& old = editor.model.text();
        const std::string& now = editor.viewText;
        // The length of the common beginning, in bytes.
        size_t prefix = 0;
        while (prefix < old.size() && prefix < now.size() && old[prefix] == now[prefix]) {
            ++prefix;
        }
        size_t suffix = 0;
        // The length of the common end, kept clear of the beginning already matched. From "aa" to
        // "aaa" the prefix takes both old characters, so the suffix must stay 0; otherwise the
        // same bytes would count twice and the removed length would become negative.
        while (suffix < old.size() - prefix && suffix < now.size() - prefix &&
               old[old.size() - 1 - suffix] == now[now.size() - 1 - suffix]) {
            ++suffix;
        }
        // From "x = 1" to "x = 12", each with a line feed after it, the prefix is 5 and the suffix
        // 1: nothing is removed and "2" is inserted at 5. Both values are worked out before the
        // first edit, because old refers to the model's own text and changes with it.
        const int64_t removed = static_cast<int64_t>(old.size() - prefix - suffix);
        const std::string inserted = now.substr(prefix, now.size() - prefix - suffix);
        // Replacing a selection is a deletion and an insertion for the model. The group makes one
        // undo step of them.
        editor.model.beginUndoAction();
        // The deletion goes first, so that both edits can use the same position.
        if (removed > 0) {
            (void)editor.model.deleteRange(static_cast<int64_t>(prefix), removed);
        }
        if (!inserted.empty()) {
            (void)editor.model.insertText(static_cast<int64_t>(prefix), inserted);
        }
        editor.model.endUndoAction();
    }
}

// Fills the view anew from the model, for another document or a reloaded one. The widget's undo
// history, caret and scroll position start over. Callers follow it with showModelStyles, since the
// new text has no colours yet, and with set_selection where the old caret matters. The view must
// exist.
void showModelText() {
    EditorState& editor = state();
    const std::string& text = editor.model.text();
    Lock lock;
    // Bytes that are not valid UTF-8 become replacement characters instead of making the whole
    // text fail.
    PyObject* value = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
    PyObject* answer = value != nullptr ? PyObject_CallMethod(editor.view, "set_text", "(O)", value) : nullptr;
    if (answer == nullptr) {
        PyErr_Print();
    }
    Py_XDECREF(answer);
    Py_XDECREF(value);
    // View and model agree again. The "activated" request relies on this when it compares the two
    // to see whether a reload changed the text.
    editor.viewText = text;
    // The old text took its tags with it. An empty styledText tells showModelStyles to treat the
    // whole text as untagged.
    editor.styledText.clear();
    editor.styledStyles.clear();
    editor.region = ArgumentRegion{};   // a template ends with its document
    // Keeps the view's own flag in step with the document. The flag makes the view offer a choice
    // on typing, Return or paste instead of changing the text.
    callView("set_readonly", "(i)", editor.model.readOnly() ? 1 : 0);
    // Annotations and the error box belong to the document, so those of the previous one are
    // replaced, by nothing if need be.
    showErrorMarks();
}

// "line.column" of a byte position of the text as Tk counts: lines from 1
// (line feeds only), characters in the line (one beyond the basic plane
// counts two).
std::string tkIndexIn(std::string_view text, int64_t position) {
    // Positions outside the text are moved to its nearest end, so the loop below cannot read past
    // it.
    position = std::clamp<int64_t>(position, 0, static_cast<int64_t>(text.size()));
    int64_t line = 1;
    int64_t column = 0;
    for (int64_t i = 0; i < position; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[static_cast<size_t>(i)]);
        if (c == '\n') {
            ++line;
            column = 0;
        } else if ((c & 0xC0) != 0x80) {
            column += c >= 0xF0 ? 2 : 1;
        }
    }
    return std::to_string(line) + "." + std::to_string(column);
}

// The same from the model's lines: only the position's own line is counted.
std::string tkIndex(const ScriptTextModel& model, int64_t position) {
    // For positions in the model's current text. Positions in an earlier text, such as the one the
    // view still shows during showModelChange, must go through tkIndexIn, because the model's line
    // table no longer fits them.
    position = std::clamp<int64_t>(position, 0, model.length());
    const int64_t line = model.lineFromPosition(position);
    const int64_t start = model.positionFromLine(line);
    const std::string& text = model.text();
    int64_t column = 0;
    for (int64_t i = start; i < position; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[static_cast<size_t>(i)]);
        if ((c & 0xC0) != 0x80) {
            column += c >= 0xF0 ? 2 : 1;
        }
    }
    // The model counts lines from 0 and Tk from 1, while columns start at 0 in both: the fourth
    // character of the first line is "1.3".
    return std::to_string(line + 1) + "." + std::to_string(column);
}

// The byte position of a Tk index in the text; -1 when it is not one.
int64_t positionOfTkIndex(std::string_view text, const std::string& index) {
    const size_t dot = index.find('.');
    if (dot == std::string::npos) {
        // An empty answer from a failed view call ends here as well, so callers have one test for
        // both cases.
        return -1;
    }
    int64_t line = std::strtoll(index.c_str(), nullptr, 10);
    // Tk's columns count characters, so this number cannot simply be added to a byte position.
    int64_t characters = std::strtoll(index.c_str() + dot + 1, nullptr, 10);
    size_t position = 0;
    while (--line > 0) {
        const size_t end = text.find('\n', position);
        if (end == std::string_view::npos) {
            // A line beyond the last one means the end of the text.
            return static_cast<int64_t>(text.size());
        }
        position = end + 1;
    }
    // The walk stops at the line feed, so a column beyond the end of the line gives the line's end
    // and does not run into the next line.
    while (characters > 0 && position < text.size() && text[position] != '\n') {
        const unsigned char c = static_cast<unsigned char>(text[position]);
        // The same counting as in tkIndexIn, read backwards. In the text "a", line feed, "éb", the
        // index "2.1" skips to byte 2, passes the two bytes of "é" and gives 4.
        characters -= c >= 0xF0 ? 2 : 1;
        ++position;
        // Moves past the rest of the character, so that the result lies on the first byte of the
        // next one.
        while (position < text.size() && (static_cast<unsigned char>(text[position]) & 0xC0) == 0x80) {
            ++position;
        }
    }
    return static_cast<int64_t>(position);
}

// The model's Python styles onto the view's text as tags (the default and
// identifier styles keep the text's own colour). Only the range that changed
// since the last call is tagged again; tags elsewhere moved with the text.
void showModelStyles() {
    EditorState& editor = state();
    if (editor.view == nullptr || !isInterpreterRunning()) {
        return;
    }
    const std::vector<uint8_t>& styles = editor.model.styles();
    const std::string& text = editor.model.text();
    // The comparison must come before the copies below are renewed, or there would be no
    // difference to find.
    const auto [from, to] = restyledRange(editor.styledText, editor.styledStyles, text, styles);
    // Also decided before styledText is overwritten. An empty copy means nothing has been tagged
    // yet, which is the state showModelText leaves.
    const bool whole = editor.styledText.empty();
    editor.styledText = text;
    editor.styledStyles = styles;
    // With nothing tagged so far the call goes on even for an empty range, so that "1.0" to "end"
    // is cleared of tags in the view.
    if (from >= to && !whole) {
        return;
    }
    Lock lock;
    PyObject* runs = PyList_New(0);
    // Neighbouring bytes of one style are sent as a single run. The styles 5 5 5 2 become (5,
    // bytes 0 to 3) and (2, bytes 3 to 4), which the view tags "s5" and "s2".
    for (int64_t start = from; start < to && runs != nullptr;) {
        int64_t end = start + 1;
        while (end < to && styles[static_cast<size_t>(end)] == styles[static_cast<size_t>(start)]) {
            ++end;
        }
        const uint8_t style = styles[static_cast<size_t>(start)];
        if (style != kPyDefault && style != kPyIdentifier) {
            const std::string runFrom = tkIndex(editor.model, start);
            const std::string runTo = tkIndex(editor.model, end);
            PyObject* run = Py_BuildValue("(iss)", static_cast<int>(style), runFrom.c_str(), runTo.c_str());
            if (run != nullptr) {
                PyList_Append(runs, run);
                Py_DECREF(run);
            }
        }
        start = end;
    }
    // The view first takes its style tags off this whole range and then adds the runs. Text that
    // has become default or identifier gets its plain colour back that way, though no run is sent
    // for it.
    const std::string first = whole ? std::string("1.0") : tkIndex(editor.model, from);
    const std::string last = whole ? std::string("end") : tkIndex(editor.model, to);
    PyObject* answer = runs != nullptr ? PyObject_CallMethod(editor.view, "apply_styles", "(Oss)", runs, first.c_str(),
                                                             last.c_str())
                                       : nullptr;
    if (answer == nullptr) {
        PyErr_Print();
    }
    Py_XDECREF(answer);
    Py_XDECREF(runs);
}

// A string answer of view.name(); empty on failure.
std::string askView(const char* name) {
    EditorState& editor = state();
    std::string result;
    if (editor.view == nullptr || !isInterpreterRunning()) {
        return result;
    }
    Lock lock;
    PyObject* answer = PyObject_CallMethod(editor.view, name, nullptr);
    // An answer that is not a string counts as no answer. The buffer belongs to the answer and is
    // copied before the release below.
    const char* text = answer != nullptr && PyUnicode_Check(answer) ? PyUnicode_AsUTF8(answer) : nullptr;
    if (text != nullptr) {
        result = text;
    }
    // Errors are swallowed here, not printed as in callView; the caller sees an empty string.
    PyErr_Clear();
    Py_XDECREF(answer);
    return result;
}

// The caret of the view as the model's line and byte column.
bool viewCaret(int64_t& line, int64_t& byteColumn) {
    EditorState& editor = state();
    // The index is looked up in the model's text, so the model must already hold what the view
    // shows. The request loop sees to that with takeViewText before it runs an action.
    const int64_t position = positionOfTkIndex(editor.model.text(), askView("caret"));
    if (position < 0) {
        return false;
    }
    line = editor.model.lineFromPosition(position);
    // In bytes, although Tk's column counts characters: after an "é" the column is 2, not 1.
    byteColumn = position - editor.model.positionFromLine(line);
    return true;
}

// The view's caret and selection into the model.
void takeViewSelection() {
    // Call takeViewText first. The view's indices are turned into positions of the model's text,
    // and with an older text they would point to the wrong place.
    EditorState& editor = state();
    if (editor.view == nullptr) {
        return;
    }
    std::string caret;
    std::string first;
    std::string last;
    {
        // The lock covers just the Python part; the conversion below works on copies.
        Lock lock;
        PyObject* answer = PyObject_CallMethod(editor.view, "selection_indices", nullptr);
        const char* a = nullptr;
        const char* b = nullptr;
        const char* c = nullptr;
        // The three pointers lead into strings owned by the answer, so they are copied before it
        // is released.
        if (answer != nullptr && PyArg_ParseTuple(answer, "sss", &a, &b, &c)) {
            caret = a;
            first = b;
            last = c;
        }
        PyErr_Clear();
        Py_XDECREF(answer);
    }
    const std::string& text = editor.model.text();
    const int64_t caretPosition = positionOfTkIndex(text, caret);
    if (caretPosition < 0) {
        return;
    }
    // Without a selection the anchor is the caret, which the model takes as an empty selection.
    int64_t anchor = caretPosition;
    if (!first.empty()) {
        const int64_t from = positionOfTkIndex(text, first);
        const int64_t to = positionOfTkIndex(text, last);
        // Tk gives the selection in text order, while the model wants to know where it began. With
        // the caret at the front the anchor is the back end; otherwise it is the front, so
        // extending the selection goes on in the same direction.
        anchor = caretPosition == from ? to : from;
    }
    editor.model.setSelection(anchor, caretPosition);
}

void showModelStyles();

// Puts the model's text change (from the text the view holds) into the view,
// then the model's selection.
void showModelChange(const std::string& before) {
    // The reverse of takeViewText: an aid has changed the model, and the view gets just the
    // differing middle, which keeps its scroll position and the tags elsewhere. The argument must
    // be the text the widget holds at this moment, since its indices are computed from it.
    EditorState& editor = state();
    const std::string& now = editor.model.text();
    if (now != before) {
        size_t prefix = 0;
        while (prefix < before.size() && prefix < now.size() && before[prefix] == now[prefix]) {
            ++prefix;
        }
        size_t suffix = 0;
        // Bounded by the prefix as in takeViewText, so that repeated characters are not counted
        // from both sides.
        while (suffix < before.size() - prefix && suffix < now.size() - prefix &&
               before[before.size() - 1 - suffix] == now[now.size() - 1 - suffix]) {
            ++suffix;
        }
        // The range to replace is described in the old text, because that is what the view still
        // shows. The model already has the new lines, so tkIndexIn counts them from the old
        // string.
        const std::string from = tkIndexIn(before, static_cast<int64_t>(prefix));
        const std::string to = tkIndexIn(before, static_cast<int64_t>(before.size() - suffix));
        const std::string middle = now.substr(prefix, now.size() - prefix - suffix);
        Lock lock;
        PyObject* value = PyUnicode_DecodeUTF8(middle.data(), static_cast<Py_ssize_t>(middle.size()), "replace");
        PyObject* answer = value != nullptr ? PyObject_CallMethod(editor.view, "replace_range", "(ssO)", from.c_str(),
                                                                  to.c_str(), value)
                                            : nullptr;
        if (answer == nullptr) {
            PyErr_Print();
        }
        Py_XDECREF(answer);
        Py_XDECREF(value);
        // The view now has this text, and the copies must agree before the styles are compared and
        // before the next request looks at them.
        editor.viewText = now;
        // The inserted part comes without style tags, and an edit can change the colour of text
        // after it, such as when a quote opens a string.
        showModelStyles();
    }
    // Sent even when the text did not change, because a find moves nothing but the selection. It
    // comes after the replacement, as the indices belong to the new text.
    const std::string anchor = tkIndex(editor.model, editor.model.anchor());
    const std::string caret = tkIndex(editor.model, editor.model.caret());
    callView("set_selection", "(ss)", anchor.c_str(), caret.c_str());
}

// One tag of the view over ranges of the text.
void showMarks(const char* tag, const std::vector<std::pair<int64_t, int64_t>>& ranges) {
    // The view removes the tag everywhere before it adds the ranges, so an empty list clears it.
    // Ranges are byte positions in the model's text, end exclusive, and the view must show that
    // same text. The view has to exist; showErrorMarks tests for it on behalf of its callers.
    EditorState& editor = state();
    Lock lock;
    PyObject* list = PyList_New(0);
    for (const auto& [start, end] : ranges) {
        const std::string from = tkIndex(editor.model, start);
        const std::string to = tkIndex(editor.model, end);
        PyObject* item = Py_BuildValue("(ss)", from.c_str(), to.c_str());
        if (item != nullptr && list != nullptr) {
            PyList_Append(list, item);
        }
        Py_XDECREF(item);
    }
    PyObject* answer = list != nullptr ? PyObject_CallMethod(editor.view, "set_marks", "(sO)", tag, list) : nullptr;
    if (answer == nullptr) {
        PyErr_Print();
    }
    Py_XDECREF(answer);
    Py_XDECREF(list);
}

// Brings the model's runs of one indicator into the form showMarks takes.
std::vector<std::pair<int64_t, int64_t>> indicatorRanges(int32_t indicator) {
    std::vector<std::pair<int64_t, int64_t>> ranges;
    for (const IndicatorRun& run : state().model.indicatorRuns(indicator)) {
        ranges.emplace_back(run.start, run.end);
    }
    return ranges;
}

// Brace highlight, occurrences of the word at the caret and the find's matches.
void showEditingAids() {
    EditorState& editor = state();
    // Both calls work on the model at its current caret and must come before the marks are read
    // below: the brace positions are taken from the aids, the other ranges from the model's
    // indicators.
    highlightBraces(editor.model, editor.aids);
    findInEditor(editor.model, editor.aids, false, 0, false);
    std::vector<std::pair<int64_t, int64_t>> light;
    std::vector<std::pair<int64_t, int64_t>> bad;
    for (const int64_t position : {editor.aids.braceFirst, editor.aids.braceSecond}) {
        // A negative position means there is no such brace. A brace is one byte, so position 12
        // gives the range 12 to 13; braceBad decides for both which of the two tags they get.
        if (position >= 0) {
            (editor.aids.braceBad ? bad : light).emplace_back(position, position + 1);
        }
    }
    // Both lists are sent each time. The empty one takes its tag off, so a brace that has found
    // its partner does not keep the look of a bad one.
    showMarks("bracelight", light);
    showMarks("bracebad", bad);
    showMarks("occurrence", indicatorRanges(kOccurrenceIndicator));
    showMarks("found", indicatorRanges(kFindIndicator));
    showMarks("required", indicatorRanges(kRequiredParameterIndicator));
    showMarks("optional", indicatorRanges(kOptionalParameterIndicator));
    showMarks("missing", indicatorRanges(kMissingValueIndicator));
}

// The shown document's annotations (lines under their text lines) and its
// error indicator.
void showErrorMarks() {
    EditorState& editor = state();
    // This is also reached when a script is run while no window can be drawn, so the test stands
    // here and not in the callers.
    if (editor.view == nullptr || !isInterpreterRunning()) {
        return;
    }
    {
        Lock lock;
        PyObject* list = PyList_New(0);
        for (const auto& [line, text] : editor.model.annotations()) {
            PyObject* message = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
            // Lines go out counted from 0 as in the model; the view adds 1 for Tk. "O" takes its
            // own reference to the message, so the local one is released below.
            PyObject* item = message != nullptr ? Py_BuildValue("(iO)", static_cast<int>(line), message) : nullptr;
            if (item != nullptr && list != nullptr) {
                PyList_Append(list, item);
            }
            Py_XDECREF(item);
            Py_XDECREF(message);
        }
        PyObject* answer = list != nullptr ? PyObject_CallMethod(editor.view, "set_annotations", "(O)", list) : nullptr;
        if (answer == nullptr) {
            PyErr_Print();
        }
        Py_XDECREF(answer);
        Py_XDECREF(list);
    }
    showMarks("error", indicatorRanges(kErrorIndicator));
}

// Every annotation and the error indicator of the shown document go.
void clearErrorMarks() {
    EditorState& editor = state();
    // Runs after each change of the text, and mostly there is nothing to clear. The test saves the
    // two view calls in that case.
    if (editor.model.annotations().empty() && editor.model.indicatorRuns(kErrorIndicator).empty()) {
        return;
    }
    editor.model.annotationClearAll();
    // The model clears the indicator that was made current, so this line has to stand before the
    // clearing.
    editor.model.setIndicatorCurrent(kErrorIndicator);
    editor.model.indicatorClearRange(0, editor.model.length());
    showErrorMarks();
}

// The editing aids asked for by a key, run at once inside the view's call:
// -1 not an aid, 1 when the key was used up, else 0.
int32_t runEditingAid(const std::string& action, const std::string& argument) {
    EditorState& editor = state();
    // The complete set of actions done at once. For any other name the -1 makes editorCall put the
    // request into the queue, so a new aid must be added here as well as below.
    if (action != "newline" && action != "pasted" && action != "find" && action != "caret" && action != "completed" &&
        action != "tab" && action != "escape") {
        return -1;
    }
    if (editor.documents == nullptr || editor.view == nullptr) {
        // An aid without an editor is dropped, not queued: 0 says the name was known but the key
        // was not used.
        return 0;
    }
    // Text first, selection second: the selection's indices are converted with the model's text.
    takeViewText();
    takeViewSelection();
    // At this point model and view agree. The copy is what showModelChange compares with to find
    // out what the aid changed.
    const std::string before = editor.model.text();
    int32_t used = 0;
    if (action == "completed") {
        const size_t tab = argument.find('\t');
        // The argument is "start<TAB>name". The view has already put the name into the text, so
        // start is a valid index in the text just taken.
        const int64_t position = positionOfTkIndex(editor.model.text(), argument.substr(0, tab));
        if (tab != std::string::npos && position >= 0) {
            applyCompletion(editor.model, editor.region, position, argument.substr(tab + 1));
        }
        showModelChange(before);
    } else if (action == "tab") {
        // "-1" goes to the previous field, anything else to the next. The result matters: 0 tells
        // runEditorKey that there was no field to move to.
        used = moveToTemplateField(editor.model, editor.region, argument == "-1" ? -1 : 1) ? 1 : 0;
        if (used != 0) {
            showModelChange(before);
        }
    } else if (action == "escape") {
        endArgumentTemplate(editor.model, editor.region);
        showModelChange(before);
    } else if (action == "caret") {
        trackArgumentRegion(editor.model, editor.region);
        // A mere caret movement should not touch the widget. The change is sent back when
        // following the region altered the text, and otherwise the user's selection stays as it
        // is.
        if (editor.model.text() != before) {
            showModelChange(before);
        }
    } else if (action == "newline") {
        // The view has inserted the line feed itself before it sent this action, so the model has
        // it already and just the indentation is added.
        autoIndentNewLine(editor.model, '\n');
        showModelChange(before);
    } else if (action == "pasted") {
        convertInsertedIndentation(editor.model, editor.aids);
        showModelChange(before);
    } else if (action == "find") {
        // "1" starts a search from the text at the caret; "3" and "-3" repeat the last one
        // forwards and backwards.
        const bool again = argument != "1";
        findInEditor(editor.model, editor.aids, true, argument == "-3" ? -1 : 1, again);
        showModelChange(before);
    }
    // The caret or the text may have moved in each of these cases, so braces, occurrences and
    // template marks are brought up to date whatever the action was.
    showEditingAids();
    return used;
}

void showLastLeftDocument();
void clearErrorMarks();

// A key of the text, the tree or the frame by the editor's keyboard rules:
// "keysym<TAB>state<TAB>press<TAB>repeat<TAB>focus<TAB>description shown<TAB>
// list open" with focus "t" for the text. Runs the editor's share of the
// actions; the answer holds the actions with kKeyHandledBit when the key goes
// no further. The view scrolls its description and cancels the hover.
constexpr int32_t kKeyHandledBit = 0x10000;

int32_t runEditorKey(const std::string& argument) {
    std::vector<std::string> fields;
    // Splits at each tab and keeps empty fields, so the meaning of a field depends on its position
    // alone. The last piece has no tab after it and ends the loop.
    for (size_t start = 0;;) {
        const size_t tab = argument.find('\t', start);
        fields.push_back(argument.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) break;
        start = tab + 1;
    }
    // route_key sends seven fields. A shorter line is answered with 0, which lets the key go on to
    // the widget.
    if (fields.size() < 7) {
        return 0;
    }
    EditorState& editor = state();
    EditorKeyContext context;
    context.focus = fields[4] == "t" ? EditorFocus::kText : EditorFocus::kTreeOrFrame;
    context.descriptionVisible = fields[5] == "1";
    context.listOpen = fields[6] == "1";
    // Read from the editor's state, since the view does not know about templates; the description
    // window and the list, which belong to the view, come with the key.
    context.templateActive = editor.region.active();
    EditorDocument* current = editor.documents != nullptr ? editor.documents->currentEditorDocument() : nullptr;
    if (ScriptRecord* record =
            current != nullptr && current->scriptId != 0 ? findScriptById(static_cast<int32_t>(current->scriptId))
                                                          : nullptr) {
        context.scriptShown = true;
        context.scriptLocked = (record->flags & kScriptFlagLocked) != 0;
    }
    // The event's keysym is a string_view into fields[0], so fields must stay alive and unchanged
    // until the routing is done.
    const EditorKeyEvent key{fields[0], static_cast<uint32_t>(std::strtoul(fields[1].c_str(), nullptr, 10)),
                             fields[2] == "1", fields[3] == "1"};
    const EditorKeyResult routed = routeEditorKey(key, context);
    // The highest action is 0x2000, so the handled bit at 0x10000 cannot collide with one. The
    // view tests the same value.
    int32_t answer = static_cast<int32_t>(routed.actions) | (routed.handled ? kKeyHandledBit : 0);
    const uint32_t a = routed.actions;
    // Scrolling the description and cancelling the hover are done by the view and need no text.
    // Keys with no other action skip the copy of the whole text, which would otherwise be made for
    // each press and each release.
    if ((a & ~(kKeyCancelHover | kKeyScrollDescriptionDown | kKeyScrollDescriptionUp)) != 0) {
        fetchViewText();
    }
    if ((a & kKeyClearErrorMarks) != 0) {
        clearErrorMarks();
    }
    if ((a & kKeyClearFindHighlights) != 0) {
        // As in clearErrorMarks, the indicator has to be made current before the range is cleared.
        editor.model.setIndicatorCurrent(kFindIndicator);
        editor.model.indicatorClearRange(0, editor.model.length());
        showMarks("found", {});
    }
    if ((a & (kKeyNextField | kKeyPreviousField)) != 0) {
        // A field move that fails lets the key act as usual.
        if (runEditingAid("tab", (a & kKeyPreviousField) != 0 ? "-1" : "1") == 0) {
            // At the last field, for example, the Tab is no longer held back and the text widget
            // inserts it.
            answer &= ~kKeyHandledBit;
        }
    }
    if ((a & kKeyEndTemplate) != 0) {
        (void)runEditingAid("escape", "");
    }
    if ((a & kKeyFind) != 0) {
        (void)runEditingAid("find", "1");
    }
    if ((a & (kKeyFindNext | kKeyFindPrevious)) != 0) {
        (void)runEditingAid("find", (a & kKeyFindPrevious) != 0 ? "-3" : "3");
    }
    if ((a & kKeyRunOrStop) != 0) {
        // Starting or stopping a script must not happen inside the view's call with the
        // interpreter lock held. Saving and changing the document, which can ask questions or
        // refill the widget, wait in the queue for the same reason.
        editor.pending.push_back({"run", {}});
    }
    if ((a & kKeySave) != 0) {
        editor.pending.push_back({"save", {}});
    }
    if ((a & kKeyShowLastLeft) != 0) {
        editor.pending.push_back({"lastleft", {}});
    }
    return answer;
}

// "ZelScript Reference.csv" from the resources, read on first use; a table
// that could not be read is tried again next time.
const std::vector<ReferenceEntry>& referenceTable() {
    static std::vector<ReferenceEntry> table;
    // An empty table stands for "not read yet", which gives the retry after a failure without a
    // separate flag.
    if (table.empty()) {
        char16_t path[kMaxPath];
        if (resourcePath(path, u"ZelScript Reference.csv")) {
            // The global function that opens a file, not the openFile of this namespace, which
            // opens a script in the editor.
            FILE* file = ::openFile(path, kOpenRead, false, 0);
            if (file != nullptr) {
                std::string bytes;
                char block[65536];
                for (;;) {
                    // The answer is the number of bytes that could not be read, and a block that
                    // is not full is the last. A file of 70000 bytes gives 65536 with 0 missing,
                    // then 4464 with 61072 missing. A file of exactly 65536 needs a second read
                    // that adds nothing.
                    const uint64_t missing = readBytes(file, block, sizeof block);
                    bytes.append(block, sizeof block - missing);
                    if (missing != 0) {
                        break;
                    }
                }
                (void)closeFile(file);
                table = parseReferenceTable(bytes);
            }
        }
    }
    return table;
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
    // The engine wants lines counted from 1 and the column in bytes from 0, which is why viewCaret
    // does not hand on Tk's character column. It is asked before the interpreter lock is taken
    // here.
    if (!requestAutocompletions(editor.model.text().c_str(), static_cast<uint32_t>(line + 1),
                                static_cast<uint32_t>(column), &answer)) {
        return;
    }
    Lock lock;
    PyObject* names = PyList_New(0);
    // The names stand in one string with the byte 1 between them and a zero at the end. Empty
    // pieces are skipped.
    for (const char* item = answer.completions; names != nullptr && *item != 0;) {
        const char* end = item;
        while (*end != 0 && *end != '\x01') {
            ++end;
        }
        if (end > item) {
            PyObject* name = PyUnicode_DecodeUTF8(item, end - item, "replace");
            if (name != nullptr) {
                PyList_Append(names, name);
                Py_DECREF(name);
            }
        }
        // Steps over a separator but stays on the final zero, so the loop's test can see it.
        item = *end != 0 ? end + 1 : end;
    }
    // Descriptions: each ended by a zero, the last one empty. A "vantrel."
    // key is described by the reference table, under its display name.
    PyObject* descriptions = PyList_New(0);
    for (const char* item = answer.descriptions; item != nullptr && descriptions != nullptr && *item != 0;
         item += std::strlen(item) + 1) {
        std::string text = item;
        bool fromTable = false;
        // rfind with position 0 tests for the prefix and does not search the rest of the text.
        if (text.rfind("vantrel.", 0) == 0) {
            const ReferenceEntry* entry = lookupReferenceKey(referenceTable(), text);
            // A key that is not in the table gives an empty text, not a missing entry. The view
            // finds descriptions by the index of the chosen name, so dropping one would shift
            // those after it.
            text = entry != nullptr ? entry->displayName + "\n" + entry->remarks : std::string();
            fromTable = entry != nullptr;
        }
        PyObject* pair = Py_BuildValue("(s#i)", text.data(), static_cast<Py_ssize_t>(text.size()), fromTable ? 1 : 0);
        if (pair != nullptr) {
            PyList_Append(descriptions, pair);
            Py_DECREF(pair);
        } else {
            PyErr_Clear();
        }
    }
    PyObject* shown = names != nullptr && descriptions != nullptr
                          ? PyObject_CallMethod(editor.view, "show_completions", "(OiO)", names,
                                                static_cast<int>(answer.typedLength), descriptions)
                          : nullptr;
    if (shown == nullptr) {
        PyErr_Print();
    }
    Py_XDECREF(shown);
    Py_XDECREF(descriptions);
    Py_XDECREF(names);
}

// The last step of opening. The view must exist and should have its text by now, since this makes
// the window visible and gives it the focus.
void showEditor() {
    EditorState& editor = state();
    callView("show", nullptr);
    editor.shown = true;
    showScriptTree();
    refreshTitle();
}

// The script's files lose their error images.
void clearTreeErrorIcons(ScriptRecord* record) {
    EditorState& editor = state();
    if (editor.documents == nullptr || record == nullptr) {
        return;
    }
    // Goes through the open documents of the script, which include the failing file, as openFile
    // loads a file before it sets the error icon.
    for (const auto& document : editor.documents->documents()) {
        if (document->scriptId == record->id) {
            scriptTree().setTreeFileIcon(record, document->path, false);
        }
    }
}

// Opens the file of the script at the line (lineIndex < 0: none) with the message.
bool openFile(ScriptRecord* record, const std::u16string& path, int32_t lineIndex, int32_t columnIndex,
              const std::u16string& message, bool indentationError) {
    // Loads the file into the model, shows it, marks the error if there is one, and raises the
    // window. With a null record or an empty path just the window is opened, with what it showed
    // before. False means there is no window or the file could not be loaded.
    if (!ensureEditor()) {
        return false;
    }
    EditorState& editor = state();
    // Typing not yet taken over belongs to the document still shown. After the load below the
    // model holds another document, and the text would end up there.
    takeViewText();
    if (record != nullptr && !path.empty()) {
        // An indentation error shows the indentation's tabs and blanks.
        callView("show_indentation", "(i)", indentationError ? 1 : 0);
        // Remembered to tell below whether another document has come into view.
        EditorDocument* shown = editor.documents->currentEditorDocument();
        bool wasOpen = false;
        // Asked before the load, which makes the document an open one. A file that was already
        // open keeps the user's text, so its backup is not offered again.
        for (const auto& open : editor.documents->documents()) {
            wasOpen |= open->scriptId != 0 && sameEditorPath(open->path, path);
        }
        EditorDocument* document = editor.documents->loadEditorDocument(record->id, path);
        if (document == nullptr) {
            return false;
        }
        // A backup newer than the file holds typing a crash left unsaved:
        // its recovery is offered when the file is opened.
        const std::u16string backup = path + u".backup";
        // The order matters: recoverBackupFile acts, so it comes last. Before it, backup copies
        // themselves are ruled out, as is a file time of 0, against which any backup would look
        // newer.
        if (!wasOpen && (document->flags & kEditorDocumentBackupCopy) == 0 && document->fileTime != 0 &&
            fileWriteTime(backup.c_str()) > document->fileTime &&
            editor.documents->recoverBackupFile(record->id, backup)) {
            // After a recovery the current document is asked for again, since the one loaded above
            // may no longer be it.
            document = editor.documents->currentEditorDocument();
        }
        // For the document already in view the widget is left as it is, with its undo history and
        // scroll position.
        if (document != shown) {
            showModelText();
            showModelStyles();
        }
        (void)scriptTree().selectScriptFileInTree(record, fileNameOf(document->path));
        if (lineIndex >= 0) {
            const std::string text = toUtf8(message);
            // The line for the view is the one markScriptError returns and not lineIndex, so caret
            // and annotation stay together if the mark was put elsewhere.
            const int64_t line = markScriptError(editor.model, lineIndex, columnIndex, text);
            callView("mark_error", "(is)", static_cast<int>(line), text.c_str());
            scriptTree().setTreeFileIcon(record, path, true);
        }
        // Drawn after the marking, from the model's annotations and indicator. It also runs
        // without an error, so marks left from an earlier report are shown with their file.
        showErrorMarks();
    }
    showEditor();
    return true;
}

std::u16string mainFileOf(const ScriptRecord* record) {
    char16_t folder[kMaxPath];
    // Without a folder the path is empty, and openFile then just shows the window.
    if (!zelScriptsPath(folder, record->name)) {
        return {};
    }
    return std::u16string(folder) + u"/run.py";
}

// Ctrl+Tab: the document shown before the current one, as it was left.
void showLastLeftDocument() {
    EditorState& editor = state();
    if (editor.documents == nullptr || editor.view == nullptr) {
        return;
    }
    // Text and selection go into the model before the documents change places, so the document
    // being left can later come back with its caret and selection.
    takeViewText();
    takeViewSelection();
    EditorDocument* last = editor.documents->lastLeftDocument();
    // There may be no earlier document, or it may be the one in view; the widget is then left
    // untouched.
    if (last == nullptr || last == editor.documents->currentEditorDocument()) {
        return;
    }
    editor.documents->showEditorDocument(last);
    showModelText();
    showModelStyles();
    // showModelText put the widget's caret at the start of the text. The model still has the
    // anchor and caret of this document, and they are sent once the new text is in place.
    const std::string anchor = tkIndex(editor.model, editor.model.anchor());
    const std::string caret = tkIndex(editor.model, editor.model.caret());
    callView("set_selection", "(ss)", anchor.c_str(), caret.c_str());
    if (ScriptRecord* record = findScriptById(static_cast<int32_t>(last->scriptId))) {
        (void)scriptTree().selectScriptFileInTree(record, fileNameOf(last->path));
    }
    showEditingAids();
}

// A null record, which an unknown script name leads to, opens the window without loading a file.
void openRecord(ScriptRecord* record) {
    (void)openFile(record, record != nullptr ? mainFileOf(record) : std::u16string(), -1, -1, {});
}

// Called by the script manager when a script fails. True means the editor takes over the report;
// false leaves it to the caller.
bool openAtError(int32_t id, const char16_t* path, int32_t lineIndex, int32_t columnIndex, const char16_t* message,
                 bool indentationError) {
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
    // The strings are copied because the pointers belong to the caller, while the "error" request
    // that reads them runs later.
    editor.errorId = id;
    editor.errorLine = lineIndex;
    editor.errorColumn = columnIndex;
    editor.errorPath = path;
    editor.errorMessage = message != nullptr ? message : u"";
    editor.errorIndentation = indentationError;
    editor.pending.push_back({"error", {}});
    return true;
}

// The window's size and the tree's width into the status file's values.
void rememberEditorSize() {
    if (state().view == nullptr) {
        return;
    }
    // Empty when the window is minimised, maximised or hidden. The "x" is then missing, and the
    // last normal size is kept.
    const std::string size = askView("size");
    const size_t times = size.find('x');
    if (times != std::string::npos) {
        // strtoul stops at the "x": "900x600" gives 900 here and, read from behind the "x", 600
        // below.
        gStatusValues.scriptEditorValues[0] = static_cast<uint32_t>(std::strtoul(size.c_str(), nullptr, 10));
        gStatusValues.scriptEditorValues[1] = static_cast<uint32_t>(std::strtoul(size.c_str() + times + 1, nullptr, 10));
    }
    // The tree's width comes from the tree and not from the window, so it is stored in either
    // case.
    gStatusValues.scriptEditorValues[2] = static_cast<uint32_t>(scriptTree().treeWidth());
}

// The word between the two Tk indices ("start<tab>end"): the completion
// engine is asked at its last character, and the item named like the word
// gives the description shown below it.
void describeHoveredWord(const std::string& range) {
    EditorState& editor = state();
    const size_t tab = range.find('\t');
    // The description setting is tested here too, because it may have been switched off while the
    // request was waiting.
    if (editor.documents == nullptr || editor.view == nullptr || tab == std::string::npos ||
        gStatusValues.scriptEditorFlag == 0) {
        return;
    }
    takeViewText();
    const std::string& text = editor.model.text();
    const int64_t start = positionOfTkIndex(text, range.substr(0, tab));
    const int64_t end = positionOfTkIndex(text, range.substr(tab + 1));
    // Rejects indices that could not be converted, words of one byte and places that are not code.
    // It also keeps end - 1 below from falling before the word.
    if (start < 0 || end - start < 2 || !isCodePosition(editor.model, start)) {
        return;
    }
    const std::string word = text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
    // The engine completes what is typed before the caret, so it gets the text without the word's
    // last character. For "print" it sees "prin" and can offer "print" among its items.
    const std::string before = text.substr(0, static_cast<size_t>(end - 1));
    const int64_t line = editor.model.lineFromPosition(end - 1);
    AutocompletionAnswer answer{};
    if (!requestAutocompletions(before.c_str(), static_cast<uint32_t>(line + 1),
                                static_cast<uint32_t>(end - 1 - editor.model.positionFromLine(line)), &answer)) {
        return;
    }
    // The items and descriptions in step; an item's identifier part names it.
    const char* description = answer.descriptions;
    std::string shown;
    bool fromTable = false;
    // The walk ends with the shorter of the two lists. An empty description ends it as well,
    // because that is how the list of descriptions is closed.
    for (const char* item = answer.completions; *item != 0 && description != nullptr && *description != 0;) {
        const char* itemEnd = item;
        while (*itemEnd != 0 && *itemEnd != '\x01') {
            ++itemEnd;
        }
        // An item can carry more than its name. Letters, digits and underscores from its start are
        // compared, so "print(" matches the word "print".
        const char* nameEnd = item;
        while (nameEnd < itemEnd && (std::isalnum(static_cast<unsigned char>(*nameEnd)) != 0 || *nameEnd == '_')) {
            ++nameEnd;
        }
        if (std::string_view(item, static_cast<size_t>(nameEnd - item)) == word) {
            shown = description;
            if (shown.rfind("vantrel.", 0) == 0) {
                const ReferenceEntry* entry = lookupReferenceKey(referenceTable(), shown);
                // A key without a table entry leaves the text empty, and show_hover opens no
                // window for a text of fewer than two characters.
                shown = entry != nullptr ? entry->displayName + "\n" + entry->remarks : std::string();
                fromTable = entry != nullptr;
            }
            break;
        }
        // Both pointers advance for each item that does not match. Moving one alone would pair
        // names with the descriptions of others.
        description += std::strlen(description) + 1;
        item = *itemEnd != 0 ? itemEnd + 1 : itemEnd;
    }
    const std::string from = tkIndex(editor.model, start);
    const std::string to = tkIndex(editor.model, end);
    Lock lock;
    PyObject* answerText = PyUnicode_DecodeUTF8(shown.data(), static_cast<Py_ssize_t>(shown.size()), "replace");
    // Called even with nothing found. The view compares the start index with the word now under
    // the pointer, so an answer that comes after the pointer has moved on is ignored.
    PyObject* result = answerText != nullptr ? PyObject_CallMethod(editor.view, "show_hover", "(ssOi)", from.c_str(),
                                                                   to.c_str(), answerText, fromTable ? 1 : 0)
                                             : nullptr;
    if (result == nullptr) {
        PyErr_Print();
    }
    Py_XDECREF(result);
    Py_XDECREF(answerText);
}

// "%s '%s'" with a text cut to nothing when longer than 20 characters.
std::string withShortText(const std::string& label, const std::string& fallback, const std::string& text) {
    // Counts characters and not bytes by leaving out UTF-8 continuation bytes: twenty "é" take 40
    // bytes and still fit.
    const auto characters = std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    });
    // "Find" with the text "count" gives "Find 'count'". An empty or longer text gives the
    // fallback, which keeps the menu narrow.
    if (text.empty() || characters > 20) {
        return fallback;
    }
    return label + " '" + text + "'";
}

// The text's context menu at the pointer ("x<lf>y").
void showEditMenu(const std::string& place) {
    EditorState& editor = state();
    if (editor.documents == nullptr || editor.view == nullptr) {
        return;
    }
    takeViewText();
    takeViewSelection();
    // atoi stops at the line feed, so "120<LF>340" gives 120 here and 340 from behind the line
    // feed.
    const int x = std::atoi(place.c_str());
    const size_t line = place.find('\n');
    const int y = line == std::string::npos ? 0 : std::atoi(place.c_str() + line + 1);
    EditorDocument* current = editor.documents->currentEditorDocument();
    ScriptRecord* record = current != nullptr ? findScriptById(static_cast<int32_t>(current->scriptId)) : nullptr;
    std::string run = "Run ZelScript";
    if (record != nullptr) {
        run = std::string(record->state == kScriptRunning ? "Stop" : "Run") + " '" + toUtf8(record->name) + "'";
    }
    int64_t start = editor.model.selectionStart();
    int64_t end = editor.model.selectionEnd();
    // Without a selection the word at the caret is used, so the Find item can name it. The model's
    // selection is not changed, and "selected" below still says whether the user has one.
    if (start == end) {
        extendToWord(editor.model, start, end);
    }
    const std::string word = editor.model.textRange(start, end);
    const std::string& found = editor.aids.findText;
    const bool hasFind = editor.aids.hasFindText;
    const bool selected = editor.model.selectionStart() != editor.model.selectionEnd();
    // An id of 0 is a separator. The view does 1 to 5 and 7 itself with Tk's own events; the
    // others return as "editcommand" and end in runEditCommand. An id must therefore mean the same
    // in this list, in show_edit_menu and there.
    struct Item {
        std::string text;
        int id;
        bool enabled;
        bool checked;
    };
    // A tab parts the label from the key shown at the right of the item. That key is display text;
    // the bindings in the view and the keyboard rules do the work.
    const std::vector<Item> items = {
        {run + "\tCtrl+R", 10, record != nullptr, false},
        {{}, 0, false, false},
        {withShortText("Find", "Find Text Under Cursor", word) + "\tCtrl+F", 11, !word.empty(), false},
        {withShortText("Find Next", "Find Next", hasFind ? found : std::string()) + "\tF3", 12, hasFind, false},
        {withShortText("Find Previous", "Find Previous", hasFind ? found : std::string()) + "\tShift+F3", 13, hasFind,
         false},
        {{}, 0, false, false},
        {"Undo\tCtrl+Z", 1, true, false},
        {"Redo\tCtrl+Y", 2, true, false},
        {{}, 0, false, false},
        {"Cut\tCtrl+X", 3, selected, false},
        {"Copy\tCtrl+C", 4, selected, false},
        {"Paste\tCtrl+V", 5, !editor.model.readOnly(), false},
        {"Select All\tCtrl+A", 7, true, false},
        {{}, 0, false, false},
        {"Show Object Descriptions", 8, true, gStatusValues.scriptEditorFlag != 0},
        {"How To Create ZelScripts", 9, true, false},
    };
    // Taken after the items are complete, so the lock covers just the Python objects and the call.
    Lock lock;
    PyObject* list = PyList_New(0);
    for (const Item& item : items) {
        PyObject* entry = Py_BuildValue("(s#iii)", item.text.data(), static_cast<Py_ssize_t>(item.text.size()), item.id,
                                        item.enabled ? 1 : 0, item.checked ? 1 : 0);
        if (entry != nullptr && list != nullptr) {
            PyList_Append(list, entry);
        }
        Py_XDECREF(entry);
    }
    PyObject* answer = list != nullptr ? PyObject_CallMethod(editor.view, "show_edit_menu", "(Oii)", list, x, y)
                                       : nullptr;
    if (answer == nullptr) {
        PyErr_Print();
    }
    Py_XDECREF(answer);
    Py_XDECREF(list);
}

void runEditCommand(int32_t command) {
    EditorState& editor = state();
    if (editor.documents == nullptr) {
        return;
    }
    if (command == 8) {
        // The setting lives in the status values and so outlasts the session's window. The view
        // has its own copy for the hover and the completion list, which is set on the next line.
        gStatusValues.scriptEditorFlag = gStatusValues.scriptEditorFlag != 0 ? 0 : 1;
        callView("set_show_descriptions", "(i)", static_cast<int>(gStatusValues.scriptEditorFlag));
    } else if (command == 9) {
        char16_t path[kMaxPath];
        if (resourcePath(path, u"ZelScript Object Tree.pdf")) {
            script_hooks::openWithDesktop(path);
        }
    } else if (command == 10) {
        // Goes through the queue so that running from the menu takes the same path as Ctrl+R. The
        // loop that is executing this command picks it up in the same pass.
        editor.pending.push_back({"run", {}});
    } else if (command >= 11 && command <= 13) {
        // The menu was open in the meantime, so text and selection are taken again before the
        // search.
        takeViewText();
        takeViewSelection();
        const std::string before = editor.model.text();
        // 11 searches for the text at the caret, 12 and 13 repeat the last search, and 13 alone
        // goes backwards.
        findInEditor(editor.model, editor.aids, true, command == 13 ? -1 : 1, command != 11);
        showModelChange(before);
        showEditingAids();
    }
}

// The tree's notices and commands: script and file names apart by a tab.
bool runTreeRequest(const PendingAction& request) {
    // The last stop of the request loop. Each action reads the argument in its own way, and the
    // result tells whether the action was known.
    const std::string& argument = request.argument;
    const size_t tab = argument.find('\t');
    // Without a tab substr(0, npos) takes the whole argument, so a script entry gives its name in
    // first and an empty file name in second.
    const std::u16string first = fromUtf8(argument.substr(0, tab));
    const std::u16string second = tab == std::string::npos ? std::u16string() : fromUtf8(argument.substr(tab + 1));
    ScriptTree& tree = scriptTree();
    if (request.action == "select") {
        tree.selectionChanged(first, second);
    } else if (request.action == "expanded") {
        // Here the first part is "1" or "0" for opened or closed, and the script's name is the
        // second.
        tree.itemExpanded(second, first == u"1");
    } else if (request.action == "openitem") {
        (void)tree.openTreeItem(first, second);
    } else if (request.action == "treedelete") {
        (void)tree.deleteTreeItem(first, second);
    } else if (request.action == "treemenu") {
        // "script[<tab>file]<lf>x<lf>y" with the pointer's screen position.
        const size_t line = argument.find('\n');
        const std::string key = argument.substr(0, line);
        const size_t keyTab = key.find('\t');
        const std::string place = line == std::string::npos ? std::string() : argument.substr(line + 1);
        const int x = std::atoi(place.c_str());
        const size_t second_line = place.find('\n');
        const int y = second_line == std::string::npos ? 0 : std::atoi(place.c_str() + second_line + 1);
        const std::vector<ScriptTreeMenuItem> items = tree.showTreeContextMenu(
            fromUtf8(key.substr(0, keyTab)), keyTab == std::string::npos ? std::u16string() : fromUtf8(key.substr(keyTab + 1)));
        // No menu for this entry, but the request itself was known.
        if (items.empty()) {
            return true;
        }
        Lock lock;
        PyObject* list = PyList_New(0);
        for (const ScriptTreeMenuItem& item : items) {
            const std::string text = toUtf8(item.text);
            // The chosen id comes back as "treecommand" and is handed to runTreeCommand. The
            // item's text may hold a tab before its key, as in the text's menu.
            PyObject* entry = Py_BuildValue("(si)", text.c_str(), static_cast<int>(item.id));
            if (entry != nullptr && list != nullptr) {
                PyList_Append(list, entry);
            }
            Py_XDECREF(entry);
        }
        PyObject* answer = list != nullptr && state().view != nullptr
                               ? PyObject_CallMethod(state().view, "show_tree_menu", "(Oii)", list, x, y)
                               : nullptr;
        if (answer == nullptr) {
            PyErr_Print();
        }
        Py_XDECREF(answer);
        Py_XDECREF(list);
    } else if (request.action == "treecommand") {
        tree.runTreeCommand(std::atoi(argument.c_str()));
    } else if (request.action == "hover") {
        describeHoveredWord(argument);
    } else if (request.action == "editmenu") {
        showEditMenu(argument);
    } else if (request.action == "editcommand") {
        runEditCommand(std::atoi(argument.c_str()));
    } else {
        return false;
    }
    return true;
}

}  // namespace

// Waiting requests count as well as an open window. An error report is queued before the window
// has ever been made, and the editor has work to do from that moment.
bool scriptEditorShown() { return state().shown || !state().pending.empty(); }

// Empties the queue outside the view's calls, on the main thread and without holding the
// interpreter lock. Each turn brings the model up to the view, looks up the current document and
// its script, runs one action and renews the title. The script tree is redrawn once at the end.
void runScriptEditorRequests() {
    EditorState& editor = state();
    while (!editor.pending.empty()) {
        // Copied and removed before it runs. The handlers may add requests, which can move the
        // vector's elements, and a reference into it would not survive that.
        const PendingAction request = editor.pending.front();
        editor.pending.erase(editor.pending.begin());
        // Done for each request and not once for the loop, because a dialog in an earlier request
        // can have let the user type on.
        takeViewText();
        // Looked up again each turn, since the previous action may have closed the document or
        // shown another.
        EditorDocument* current = editor.documents != nullptr ? editor.documents->currentEditorDocument() : nullptr;
        ScriptRecord* record =
            current != nullptr ? findScriptById(static_cast<int32_t>(current->scriptId)) : nullptr;
        if (request.action == "save") {
            if (current != nullptr && current->scriptId != 0) {
                (void)editor.documents->saveScriptFiles(current->scriptId, true);
            }
        } else if (request.action == "run") {
            if (record != nullptr) {
                // The marks of the last run go before the new one starts, so an error shown
                // afterwards is from this run. The view is redrawn by showErrorMarks, as the
                // documents change just the model's side.
                editor.documents->clearScriptErrorMarks(record->id);
                clearTreeErrorIcons(record);
                showErrorMarks();
                // One request serves both directions: an idle script is started, any other state
                // is asked to stop.
                if (record->state == kScriptIdle) {
                    runScript(record);
                } else {
                    (void)stopScript(record, false);
                }
            }
        } else if (request.action == "close") {
            // False, as after a save that did not go through, keeps the window open so nothing
            // typed is lost from sight.
            if (editor.documents != nullptr && editor.documents->saveModifiedDocuments(true)) {
                // Must come before hiding: a withdrawn window has no normal size to report.
                rememberEditorSize();
                callView("hide", nullptr);
                editor.shown = false;
            }
        } else if (request.action == "backup") {
            // The view asks for this every 30 seconds through its timer, which starts when the
            // window is made and goes on while it is hidden.
            if (editor.documents != nullptr) {
                editor.documents->writeBackups();
            }
            // Shutdown comes after the interpreter stopped: the size is kept now.
            if (editor.shown) {
                rememberEditorSize();
            }
        } else if (request.action == "complete") {
            showCompletions();
        } else if (request.action == "modified") {
            // The marks describe the text that failed. Once it is edited they no longer fit, and
            // they go before the new styles are shown.
            clearErrorMarks();
            showModelStyles();
        } else if (request.action == "lastleft") {
            showLastLeftDocument();
        } else if (request.action == "open") {
            openRecord(findScriptByName(fromUtf8(request.argument).c_str()));
        } else if (request.action == "activated") {
            // Files changed by other programs are offered for reloading.
            if (editor.documents != nullptr) {
                editor.documents->checkOutsideChanges();
                // viewText is what the widget held when it reported the activation. If the model
                // differs now, the check has reloaded the document; if not, the widget keeps its
                // caret and undo history.
                if (editor.model.text() != editor.viewText) {
                    showModelText();
                    showModelStyles();
                }
            }
        } else if (request.action == "deactivated") {
            if (editor.documents != nullptr) {
                (void)editor.documents->saveModifiedDocuments(true);
            }
        } else if (request.action == "shown") {
            showModelText();
            showModelStyles();
        } else if (request.action == "readonly") {
            if (editor.documents != nullptr) {
                // The answer to the question may bring up another document. The text is filled
                // again just in that case, and the pointers serve for the comparison alone.
                EditorDocument* before = editor.documents->currentEditorDocument();
                editor.documents->modifyAttemptReadOnly();
                if (editor.documents->currentEditorDocument() != before) {
                    showModelText();
                    showModelStyles();
                }
            }
        } else if (request.action == "error") {
            (void)openFile(findScriptById(editor.errorId), editor.errorPath, editor.errorLine, editor.errorColumn,
                           editor.errorMessage, editor.errorIndentation);
        } else {
            (void)runTreeRequest(request);
        }
        // Actions can change the file shown, its modified flag or the script's state, and the
        // title reflects all three.
        refreshTitle();
    }
    // After the loop, so a batch of requests that each change the tree leads to one refill.
    if (editor.treeDirty) {
        showScriptTree();
    }
}

void installScriptEditorWindow(ScriptManagerHooks& manager) {
    // Connects the rest of the program with the editor. The hooks that ask for the window do not
    // make it on the spot; they queue a request or do nothing while it is missing.
    manager.openScriptInEditor = openAtError;
    gScriptEditorHooks.openScriptInEditor = [](ScriptRecord* record) {
        // The name is queued and not the record's address, since the script could be deleted
        // before the request runs. It is then simply not found.
        state().pending.push_back({"open", record != nullptr ? toUtf8(record->name) : std::string()});
    };
    gScriptEditorHooks.scriptEditorVisible = [] { return state().shown; };
    gScriptEditorHooks.refreshEditorTitle = refreshTitle;
    gScriptEditorHooks.saveScriptFiles = [](ScriptRecord* record) {
        EditorState& editor = state();
        // The file on disk should hold what the user sees, so the newest text reported by the view
        // is taken first. Without documents or a record there is nothing to save, which counts as
        // success.
        takeViewText();
        return editor.documents == nullptr || record == nullptr || editor.documents->saveScriptFiles(record->id, true);
    };
    // The tree exists with the window; until then the listings pass it by.
    gScriptEditorHooks.addScriptTreeEntry = [](ScriptRecord* record) {
        if (state().view != nullptr) scriptTree().addScriptToTree(record);
    };
    gScriptEditorHooks.refreshScriptTreeEntry = [](ScriptRecord* record) {
        if (state().view != nullptr) (void)scriptTree().refreshScriptTreeItem(record);
    };
    gScriptEditorHooks.dropScriptTreeEntry = [](ScriptRecord* record) {
        if (state().view != nullptr) scriptTree().removeScriptFromTree(record);
    };
    gScriptEditorHooks.clearScriptErrorMarks = [](ScriptRecord* record) {
        EditorState& editor = state();
        if (editor.documents != nullptr && record != nullptr) {
            // Clears the marks kept with the documents first, then the icons in the tree.
            editor.documents->clearScriptErrorMarks(record->id);
            clearTreeErrorIcons(record);
        }
    };
}

void closeScriptEditor() {
    EditorState& editor = state();
    // Typing already reported by the view goes into its document before the files are written.
    takeViewText();
    if (editor.documents != nullptr) {
        (void)editor.documents->saveModifiedDocuments(true);
    }
    // A hidden window has had its size stored when it was closed. If the interpreter has stopped
    // by now, the size cannot be asked for and the one stored with the last backup request stays.
    if (editor.shown) {
        rememberEditorSize();
    }
    callView("hide", nullptr);
    editor.shown = false;
}

// Lets Ctrl+R work while the program's main window has the focus. True means the key was used and
// goes no further there.
bool handleScriptEditorMainWindowKey(uint32_t key, uint32_t modifiers) {
    constexpr uint32_t kControlOnly = 2;
    EditorState& editor = state();
    // The modifiers are compared as a whole, so Ctrl+Shift+R or Ctrl+Alt+R is left to the main
    // window, as is any key while the editor is closed.
    if (!editor.shown || modifiers != kControlOnly || (key != 'R' && key != 'r')) {
        return false;
    }
    // The same request the editor's own key makes, so it runs or stops the script of the document
    // currently shown.
    editor.pending.push_back({"run", {}});
    return true;
}
