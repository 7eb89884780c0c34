// analysis internals shared by the area's files, one header per stage: the
// records the stages share (analysis_records.h), the running analysis with
// its pool, cache, context and seam (analysis_pool.h), spectra, peaks and
// frame groups (analysis_spectra.h), and harmonic lines, refinement and
// unpitched segments (analysis_lines.h). A file that needs one stage
// includes that stage's header.
#pragma once

#include "analysis/analysis_lines.h"
#include "analysis/analysis_pool.h"
#include "analysis/analysis_records.h"
#include "analysis/analysis_spectra.h"
