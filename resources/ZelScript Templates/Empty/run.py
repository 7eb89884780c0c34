"""
Description: An empty ZelScript: zelscript() runs when it starts
Version: 1.0
"""


def zelscript():
    pass
