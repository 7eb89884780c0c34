"""
Description: Shows the current Zel's notes and follows every edit
Version: 1.0
Category: Tools
"""
import tkinter
from tkinter import ttk


class HarmonicEditor:
    """What the program calls after edits: refresh()."""

    def __init__(self, window):
        self.text = tkinter.StringVar(window)
        ttk.Label(window, textvariable=self.text, padding=8, width=28).pack()
        self.refresh()

    def refresh(self):
        zel = zelt.current_view.zel
        if zel is None:
            self.text.set("No Zel is open")
        else:
            self.text.set("%s: %d notes" % (zel.name, len(zel.notes)))


def zelscript():
    window = Window(title="Harmonic Editor", placement="E")
    zelt.harmonic_editor = HarmonicEditor(window)
