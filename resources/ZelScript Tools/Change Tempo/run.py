"""
Description: Shows the current Zel's tempo
Version: 1.0
Category: Tools
"""
from tkinter import ttk


def zelscript():
    window = Window(title="Change Tempo", placement="NS")
    text = "Tempo: %.1f BPM" % zelt.tempo
    ttk.Label(window, text=text, padding=8).pack()
    ttk.Button(window, text="Close", command=window.destroy).pack(pady=4)
