"""
Description: The Zels whose sounds are at hand
Version: 1.0
Category: Tools
"""
import tkinter
from tkinter import ttk


class SoundPalette:
    """What the program calls when Zels go: validate_selection()."""

    def __init__(self, window):
        self.text = tkinter.StringVar(window)
        ttk.Label(window, textvariable=self.text, padding=8, width=28).pack()
        self.validate_selection()

    def validate_selection(self):
        try:
            count = len(zelt.zellist)
        except TypeError:
            count = 0
        self.text.set("%d Zels in the list" % count)


def zelscript():
    window = Window(title="Sound Palette", placement="W")
    zelt.sound_palette = SoundPalette(window)
