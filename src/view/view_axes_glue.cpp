// The pitch axis of the current view in one record, for the note drawing's
// tables and bands: the view's axis functions called with their parameters.
#include "view/note_drawing_internal.h"
#include "view/view.h"

AxisParams currentAxisParams() {
    AxisParams axis{};
    (void)computePitchAxis(&axis.height, &axis.low, &axis.high, &axis.scale, &axis.lnLow, &axis.stepLow,
                           &axis.stepHigh);
    return axis;
}

int32_t axisRowOfFrequency(float hz, const AxisParams& axis) {
    return frequencyToY(hz, 0, axis.height, axis.low, axis.high, axis.scale, axis.lnLow, axis.stepLow, axis.stepHigh);
}

int32_t axisBottom() { return gAxisTop + currentAxisParams().height; }

void markRowTableStale() { gRowFrequenciesStale = true; }
