"""
Description: Turns a VST 3 instrument into a sound of a palette named after it
Version: 1.0
Category: Tools
"""
import os
import tkinter
from tkinter import filedialog, ttk

import vantrel_additions.program as program

# The separation settings a render can be zelled with (name, code).
SETTINGS = (
    ("Single Notes", 65286),
    ("Piano", 65283),
    ("Guitar", 65281),
    ("Bass", 65282),
    ("Other", 65285),
    ("Voice / SFX", 65280),
    ("Unpitched / Percussion", 0),
)


class ImportVstInstrument:
    """The instrument's settings beside its editor; closed when the host ends."""

    def __init__(self, window, bundle):
        self.window = window
        self.closed = False
        name = os.path.splitext(os.path.basename(bundle.rstrip("/")))[0]
        self.name = tkinter.StringVar(window, value=name)
        self.first = tkinter.IntVar(window, value=36)
        self.last = tkinter.IntVar(window, value=84)
        self.step = tkinter.IntVar(window, value=3)
        self.setting = tkinter.StringVar(window, value=SETTINGS[0][0])
        frame = ttk.Frame(window, padding=8)
        frame.pack(fill="both")
        rows = (
            ("Instrument name", ttk.Entry(frame, textvariable=self.name, width=24)),
            ("Lowest key", ttk.Spinbox(frame, from_=24, to=97, textvariable=self.first, width=6)),
            ("Highest key", ttk.Spinbox(frame, from_=24, to=97, textvariable=self.last, width=6)),
            ("Key step", ttk.Spinbox(frame, from_=1, to=12, textvariable=self.step, width=6)),
            ("Separation", ttk.Combobox(frame, textvariable=self.setting, state="readonly",
                                        values=[s[0] for s in SETTINGS], width=22)),
        )
        for row, (label, field) in enumerate(rows):
            ttk.Label(frame, text=label).grid(row=row, column=0, sticky="w", pady=2)
            field.grid(row=row, column=1, sticky="we", pady=2)
        buttons = ttk.Frame(frame)
        buttons.grid(row=len(rows), column=0, columnspan=2, pady=(8, 0))
        ttk.Button(buttons, text="Import", command=self.run_import).pack(side="left", padx=4)
        ttk.Button(buttons, text="Close", command=self.close).pack(side="left", padx=4)
        self.status = tkinter.StringVar(window, value="Set the sound in the instrument's window.")
        ttk.Label(frame, textvariable=self.status, wraplength=260).grid(
            row=len(rows) + 1, column=0, columnspan=2, pady=(8, 0))

    def run_import(self):
        code = dict(SETTINGS).get(self.setting.get(), SETTINGS[0][1])
        try:
            first, last, step = self.first.get(), self.last.get(), self.step.get()
        except tkinter.TclError:
            self.status.set("The keys and the step must be whole numbers.")
            return
        try:
            done = zelt.import_vst_instrument(self.name.get(), first, last, step, code)
        except TypeError as error:
            self.status.set(str(error))
            return
        self.status.set("The instrument is being zelled into its palette." if done
                        else "The instrument could not be rendered.")

    def host_ended(self):
        """The instrument host ended (its window closed or a reset)."""
        if not self.closed:
            self.closed = True
            self.window.destroy()

    def close(self):
        program.vst_callback = None
        zelt.reset_vst_instrument()
        self.host_ended()


def zelscript():
    bundle = filedialog.askdirectory(title="Choose a VST 3 instrument (.vst3)", mustexist=True)
    if not bundle:
        return
    if not bundle.rstrip("/").lower().endswith(".vst3"):
        return
    if not zelt.init_vst_instrument(bundle):
        return
    window = Window(title="Import VST Instrument", placement="W")
    dialog = ImportVstInstrument(window, bundle)
    program.vst_callback = dialog.host_ended
