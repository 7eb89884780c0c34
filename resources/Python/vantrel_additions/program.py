"""Calls the program makes for the stem pre-separation and the VST host."""

# Set by _cancel_separation; a running pre-separation stops when it sees it.
separation_cancelled = False
# The callable the VST instrument host calls back, if a script set one.
vst_callback = None


def _cancel_separation():
    global separation_cancelled
    separation_cancelled = True


def _reset_vst_callback():
    global vst_callback
    vst_callback = None
