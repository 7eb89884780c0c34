// Installs the notation into the hooks of the document and of the analysis
// (the bars are rebuilt at the end of an analysis run). Linked by the
// program apart from the notation library, which links no analysis.
#include "analysis/analysis.h"
#include "notation/notation.h"

void installNotationHooks() {
    installNotationDocumentHooks();
    gAnalysisHooks.rebuildNotationBars = [] { (void)gDocumentNotationHooks.rebuildBars(); };
}
