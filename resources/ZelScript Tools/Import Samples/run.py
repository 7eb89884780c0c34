"""
Description: Adds every WAV file of a folder as one sound of "#My Samples#"
Version: 1.0
Category: Tools
"""
import os
from tkinter import filedialog

SINGLE_NOTES = 0xFF06   # one instrument per file: its notes, not separated
MAX_FILES = 400         # files zelled at a time


def wave_files(folder):
    return sorted(f for f in os.listdir(folder)
                  if f.lower().endswith(".wav") and os.path.isfile(os.path.join(folder, f)))


class Import:
    """Collects the zelled files; the last one adds them all as one sound."""

    def __init__(self, name, files):
        self.name = name
        self.files = files
        self.zels = {}

    def handler(self, file):
        def zelled(zel):
            self.zels[file] = zel
            if len(self.zels) == len(self.files):
                self.finish()
        return zelled

    def finish(self):
        zels = [self.zels[f] for f in self.files if self.zels[f] is not None]
        if not zels:
            zelt.pop_up("None of the files could be zelled")
            return
        zelt.add_samples(zels, self.name)
        zelt.pop_up('"%s" (%d samples) is now a sound of #My Samples#' % (self.name, len(zels)))


def zelscript():
    folder = filedialog.askdirectory(parent=zelt.tk, title="Import Samples", mustexist=True)
    if not folder:
        return
    files = wave_files(folder)[:MAX_FILES]
    if not files:
        zelt.pop_up("There are no WAV files in that folder")
        return
    job = Import(os.path.basename(os.path.normpath(folder)), files)
    for f in files:
        zelt.zel_file(os.path.join(folder, f), zel_handler=job.handler(f), zeller_setting=SINGLE_NOTES)
