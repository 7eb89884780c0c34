// Rows a note part covers on the pitch axis between two times (hit tests and
// drawing). Owns nothing; reads the current track (callers hold the track
// lock) and, through a hook, the note's render-cache entry.

#include <algorithm>
#include <atomic>
#include <cmath>

#include "document/status_file.h"
#include "document/track_store.h"
#include "view/view.h"

namespace {

constexpr float kStraightZoomBelow = 1.7391305f;
constexpr int32_t kDefaultLineWidth = 6;
constexpr uint16_t kHighestLayerId = 1023;


// True below the zoom threshold or when the setting is on; notePartYExtent then uses one frequency
// for the whole note instead of scanning its frames.
bool notesDrawnStraight() { return gStatusValues.straightNotes != 0 || gTimeZoom < kStraightZoomBelow; }

// Requires at least one harmonic, so callers may index harmonics[0]; that entry can still be null,
// which firstHarmonicValue handles.
bool isUnpitched(const NoteBody* body) {
    return body != nullptr && (body->flagsNow() & kBodyFlagUnpitchedMark) != 0 && body->isSingleValue() &&
           body->harmonicCount > 0;
}

// The line width of a part's layer: 6 when missing, above 1023 or 0.
int32_t lineWidth(int32_t track, const NoteBody* body) {
    // A null body is looked up as layer 0 and so takes that layer's width, not directly the
    // default.
    const uint16_t id = body != nullptr ? body->layerTypeSlots[0].type : uint16_t{0};
    if (id > kHighestLayerId) {
        return kDefaultLineWidth;
    }
    const TrackRecord& t = gTracks[track];
    for (int32_t i = 0; i < t.layerCount; ++i) {
        if (t.layers[i].id == id) {
            return t.layers[i].size != 0 ? t.layers[i].size : kDefaultLineWidth;
        }
    }
    return kDefaultLineWidth;
}

// Grows as the view zooms in: a document span of 60 over a view span of 20 gives 3. An empty or
// inverted view gives 1, which avoids the division.
float pitchRangeRatio() {
    const float viewSpan = gViewHighPitch - gViewLowPitch;
    return viewSpan > 0.0f ? (gDocHighPitch - gDocLowPitch) / viewSpan : 1.0f;
}

// Band width of an unpitched body: the gap of its first two harmonics, else the bin width.
float bandWidth(const NoteBody* body) {
    if (body->harmonicCount >= 2 && body->harmonics[0] != nullptr && body->harmonics[1] != nullptr &&
        body->harmonics[0]->frequencies != nullptr && body->harmonics[1]->frequencies != nullptr) {
        const float first = body->harmonics[0]->frequencies[0];
        const float second = body->harmonics[1]->frequencies[0];
        if (first > 0.0f && second > 0.0f) {
            return second - first;
        }
    }
    const int32_t track = resolveTrack(-1);
    return track >= 0 ? trackBinWidth(track) : 0.0f;
}

// Returns 0 when the harmonic has no frequencies; unpitchedNoteYExtent skips such values for every
// harmonic after the first.
float firstHarmonicValue(const NoteBody* body, int32_t harmonic) {
    const HarmonicArrays* arrays = body->harmonics[harmonic];
    return arrays != nullptr && arrays->frequencies != nullptr ? arrays->frequencies[0] : 0.0f;
}

}  // namespace

// Writes *bottom and *top only when it returns true. Rows grow downwards, so widening adds to
// bottom and subtracts from top. Only part 0 of a note in the first note list is accepted.
bool notePartYExtent(int32_t note, int32_t part, float t0, float t1, int32_t* bottom, int32_t* top,
                     const PitchAxis& axis) {
    const int32_t track = resolveTrack(-1);
    if (track < 0 || note < 0 || part != 0 ||
        static_cast<uint32_t>(note) >= gTracks[track].noteLists[0].count) {
        return false;
    }
    const NoteRecord& record = gTracks[track].noteLists[0].notes[note];
    const NoteBody* body = record.body;
    // The upper bound is the larger of start and end because std::clamp needs ordered limits, even
    // if a note's end precedes its start.
    t0 = std::clamp(t0, record.effectiveStart, std::max(record.effectiveStart, record.effectiveEnd));
    t1 = std::clamp(t1, record.effectiveStart, std::max(record.effectiveStart, record.effectiveEnd));
    if (t1 < t0) {
        std::swap(t0, t1);
    }
    // With a view 2800 rows high, a pitch ratio of 3 and a line width of 6, this is 2 * 2 * 6 =
    // 24, so widen becomes 24.5.
    const float thickness = std::min(pitchRangeRatio(), 2.0f) *
                            std::max(static_cast<float>(gViewRect.bottom - gViewRect.top) / 1400.0f, 1.0f) *
                            static_cast<float>(lineWidth(track, body));
    const float widen = std::max(thickness + 0.5f, 1.0f);
    if (gToolMode.load() == kToolUnpitched) {
        if (!isUnpitched(body)) {
            return false;
        }
        // The band is stacked up from the first harmonic: 100 Hz with 4 harmonics 50 Hz apart
        // covers 100 to 300 Hz.
        const float base = firstHarmonicValue(body, 0);
        *bottom = frequencyToY(base, axis) - 1;
        *top = frequencyToY(base + body->harmonicCount * bandWidth(body), axis) - 1;
        return true;
    }
    // This path works out its own pitch axis, so the caller's axis is not used for it.
    if (isUnpitched(body)) {
        return unpitchedNoteYExtent(body, bottom, top);
    }
    const bool perFrame = body != nullptr && !body->isSingleValue() && body->pitchTrack != nullptr &&
                          body->frameCount() > 0;
    if (notesDrawnStraight() || !perFrame) {
        const float hz = body != nullptr && body->pitchTrack != nullptr && body->isSingleValue()
                             ? body->pitchTrack[0]
                             : record.frequency;
        const float y = static_cast<float>(frequencyToY(hz, axis) - 1);
        *bottom = static_cast<int32_t>(y + widen);
        *top = static_cast<int32_t>(y - widen);
        return true;
    }
    // The frames under t0 .. t1, measured from the effective start in body time.
    const double period = body->framePeriod > 0.0f ? body->framePeriod : record.framePeriod(track);
    const double bodySeconds = body->frameCount() * period;
    // Note seconds per body second: a 3 s note over a 2 s body gives 1.5, so 1.5 s into the note
    // reads the body at 1.0 s. Near-unity, zero and negative ratios become 1, which keeps
    // frameAt's division valid.
    double stretch = bodySeconds > 0.0 ? (record.effectiveEnd - record.effectiveStart) / bodySeconds : 1.0;
    if (std::fabs(stretch - 1.0) <= 0.0001 || !(stretch > 0.0)) {
        stretch = 1.0;
    }
    const int32_t frames = body->frameCount();
    auto frameAt = [&](float t) {
        const double relative = (t - record.effectiveStart) / stretch;
        // The half millisecond keeps rounding from picking the previous frame: 0.0299999 s at a
        // 0.01 s period gives frame 3, not 2. The clamp maps the note's very end to the last
        // frame.
        return std::clamp(static_cast<int32_t>((relative + 0.0005) / period), 0, frames - 1);
    };
    const int32_t first = frameAt(t0);
    const int32_t last = std::max(first, frameAt(t1));
    const bool scaleAxis = (gDisplayFlags & kDisplayScaleAxis) != 0;
    float low = 0.0f;
    float high = 0.0f;
    bool marked = false;
    // The hook is not asked on the scale axis; there, or when it returns false, the range comes
    // from the body's pitch track.
    const bool fromRender = !scaleAxis && gViewHooks.renderFrequencyRange != nullptr &&
                            gViewHooks.renderFrequencyRange(note, part, first, last, &low, &high, &marked);
    if (!fromRender) {
        for (int32_t i = first; i <= last; ++i) {
            const float hz = body->pitchTrack[i];
            // Frames at 0 Hz or below carry no pitch and are skipped; low at 0 means that no
            // pitched frame has been found yet.
            if (hz > 0.0f) {
                low = low > 0.0f ? std::min(low, hz) : hz;
                high = std::max(high, hz);
            }
        }
    }
    // Without any pitched frame in the range, the note's own frequency gives the row.
    if (!(low > 0.0f)) {
        low = record.frequency;
        high = record.frequency;
    }
    if (scaleAxis) {
        *bottom = scaleAxisY(low, axis.key, axis.height, axis.lowStep, axis.highStep, false) + 4;
        *top = scaleAxisY(high, axis.key, axis.height, axis.lowStep, axis.highStep, false) - 7;
        return true;
    }
    // A marked range is widened by half the thickness: 12.5 rows instead of 24.5 for a thickness
    // of 24.
    const float x = marked ? std::max(thickness * 0.5f + 0.5f, 1.0f) : widen;
    *bottom = static_cast<int32_t>(static_cast<float>(frequencyToY(low, axis) - 1) + x);
    *top = static_cast<int32_t>(static_cast<float>(frequencyToY(high, axis) - 1) - x);
    return true;
}

// Spans the lowest to the highest first-frame harmonic frequency, plus half a band at the top
// only: 100, 150 and 200 Hz give 100 to 225 Hz. Returns false, leaving the outputs untouched, for
// other bodies.
bool unpitchedNoteYExtent(const NoteBody* body, int32_t* bottom, int32_t* top) {
    if (!isUnpitched(body)) {
        return false;
    }
    PitchAxis axis{};
    computePitchAxis(&axis);
    const float band = bandWidth(body);
    float lowest = firstHarmonicValue(body, 0);
    float highest = lowest;
    for (int32_t h = 1; h < body->harmonicCount; ++h) {
        const float value = firstHarmonicValue(body, h);
        if (value > 0.0f) {
            lowest = lowest > 0.0f ? std::min(lowest, value) : value;
            highest = std::max(highest, value);
        }
    }
    *bottom = frequencyToY(lowest, axis);
    *top = frequencyToY(highest + band * 0.5f, axis);
    return true;
}
