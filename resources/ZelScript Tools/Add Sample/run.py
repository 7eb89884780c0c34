"""
Description: Adds a WAV file to your own sounds in "#My Samples#"
Version: 1.0
Category: Tools
"""
import os
from tkinter import filedialog

SINGLE_NOTES = 0xFF06   # one instrument: the file's notes, not separated


def sample_name(path):
    return os.path.splitext(os.path.basename(path))[0]


def add_when_zelled(name):
    def handler(zel):
        if zel is None:
            zelt.pop_up('"%s" could not be zelled' % name)
            return
        zelt.add_samples(zel, name)
        zelt.pop_up('"%s" is now a sound of #My Samples#' % name)
    return handler


def zelscript():
    path = filedialog.askopenfilename(parent=zelt.tk, title="Add Sample",
                                      filetypes=[("WAV files", "*.wav *.WAV"), ("All files", "*")])
    if not path:
        return
    zelt.zel_file(path, zel_handler=add_when_zelled(sample_name(path)), zeller_setting=SINGLE_NOTES)
