"""
Description: A first ZelScript: it shows how many notes the current Zel holds
Version: 1.0
"""
import vantrel


def zelscript():
    zel = zelt.current_view.zel
    if zel is None:
        vantrel._pop_up(zelt, 3, "Open a Zel first")
    else:
        vantrel._pop_up(zelt, 3, "%s holds %d notes" % (zel.name, len(zel.notes)))
