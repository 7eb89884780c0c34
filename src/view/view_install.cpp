// Connects the view to the hooks of the lower areas: the document, the
// analysis, the renderer and the shell's frame call the axes, the modes and
// the modified marks through them.

#include "analysis/analysis.h"
#include "document/document_hooks.h"
#include "document/zel_hooks.h"
#include "view/view.h"

void installViewHooks() {}
