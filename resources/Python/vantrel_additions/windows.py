"""The Tk side of scripts: the tool window class Window, the pop-up message
and the focus test the program asks for.

A Window registers itself with the program (vantrel._add_window) once it
exists, tells it when it closes (vantrel._close_handler) and passes the
keys typed in it to the program (vantrel._key_handler and
vantrel._release_key_handler), which decides what the program does with
them.
"""

import tkinter
from tkinter import ttk

# Margin around a pop-up's message, in pixels.
_POP_UP_PADDING = 12


def _vantrel():
    import vantrel
    return vantrel


class Window(tkinter.Toplevel):
    """A script's tool window.

    placement: the sides of the editor it docks to, any of "N", "S", "E",
    "W" and "T" (a toolbar); none centres it. content: a widget class made
    with the window as its master; the program hands that widget to the
    script instead of the window."""

    def __init__(self, title="", placement="", resizable=False, content=None,
                 vantrel_tk=None, vantrel_script_name="", **options):
        master = vantrel_tk if vantrel_tk is not None else tkinter._get_default_root("create a Window")
        super().__init__(master, **options)
        self.script_name = vantrel_script_name
        self.title(title)
        self.resizable(bool(resizable), bool(resizable))
        self.protocol("WM_DELETE_WINDOW", self.destroy)
        vantrel = _vantrel()
        # Bindings on the window reach every widget in it.
        self.bind("<Destroy>", vantrel._close_handler, add="+")
        self.bind("<KeyPress>", vantrel._key_handler, add="+")
        self.bind("<KeyRelease>", vantrel._release_key_handler, add="+")
        self.content = content(self) if callable(content) else content
        self.update_idletasks()
        vantrel._add_window(format(self.winfo_id(), "x"), placement, bool(resizable), self)


def _pop_up(application, duration, message):
    """Shows the message in a small borderless window for duration seconds."""
    root = tkinter._get_default_root("show a pop-up")
    pop_up = tkinter.Toplevel(root)
    pop_up.overrideredirect(True)
    ttk.Label(pop_up, text=str(message), padding=_POP_UP_PADDING).pack()
    pop_up.update_idletasks()
    x = (pop_up.winfo_screenwidth() - pop_up.winfo_reqwidth()) // 2
    y = (pop_up.winfo_screenheight() - pop_up.winfo_reqheight()) // 3
    pop_up.geometry("+%d+%d" % (x, y))
    pop_up.after(max(0, int(float(duration) * 1000)), pop_up.destroy)


def _window_has_focus(window):
    """Whether the keyboard focus is in the window or one of its widgets."""
    try:
        focus = window.focus_get()
    except (KeyError, tkinter.TclError):
        return False
    if focus is None:
        return False
    return str(focus) == str(window) or str(focus).startswith(str(window) + ".")


def _ttk_style_init():
    """The look of script windows' themed widgets."""
    style = ttk.Style()
    if "clam" in style.theme_names():
        style.theme_use("clam")
