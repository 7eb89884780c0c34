"""
Description: A tool window docked at the note area's top right that hears the key a
Version: 1.0
"""
from tkinter import ttk


def on_key(event):
    label.configure(text="You typed " + event.keysym)
    return "break"


def zelscript():
    global label
    window = Window(title="Tool Window", placement="NE")
    label = ttk.Label(window, text="Type a here", padding=12)
    label.pack()
    zelt.current_view.bind("<KeyPress-a>", on_key)
