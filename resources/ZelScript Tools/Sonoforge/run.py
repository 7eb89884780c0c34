"""
Description: Sonoforge: the toolbar of the audio-editing mode
Version: 1.0
Category: Tools
"""
from tkinter import ttk


def zelscript():
    # A toolbar ("T"): it sits in the band at the top of the view and shows
    # while the Sonoforge mode is on.
    window = Window(title="Sonoforge", placement="T")
    bar = ttk.Frame(window, padding=2)
    bar.pack()
    ttk.Label(bar, text="Sonoforge").pack(side="left", padx=4)
    for name in ("Select", "Erase", "Heal"):
        ttk.Button(bar, text=name, width=7).pack(side="left")
