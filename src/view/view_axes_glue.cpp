// The pitch axis of the current view in one record, for the note drawing's
// tables and bands: the view's axis functions with their parameters.
#include "view/note_drawing_internal.h"
#include "view/view.h"

namespace {

PitchAxis pitchAxisOf(const AxisParams& axis) {
    PitchAxis out{};
    out.height = axis.height;
    out.lowHz = axis.low;
    out.highHz = axis.high;
    out.pixelsPerLogUnit = axis.scale;
    out.logLowHz = axis.lnLow;
    out.lowStep = axis.stepLow;
    out.highStep = axis.stepHigh;
    out.key = 0;
    return out;
}

}  // namespace

AxisParams currentAxisParams() {
    PitchAxis axis{};
    (void)computePitchAxis(&axis);
    return AxisParams{axis.height, axis.lowHz, axis.highHz, axis.pixelsPerLogUnit, axis.logLowHz, axis.lowStep,
                      axis.highStep};
}

int32_t axisRowOfFrequency(float hz, const AxisParams& axis) { return frequencyToY(hz, pitchAxisOf(axis)); }

int32_t axisBottom() { return gAxisTop + currentAxisParams().height; }
