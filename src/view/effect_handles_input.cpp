// Pointer input on the handles: the hover hit test, the press and the drag
// steps on a handle's body, bands and label boxes, and the drag's end.
// Main thread.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "document/audio_groups.h"
#include "document/note_body.h"
#include "document/note_groups.h"
#include "document/time_base.h"
#include "document/track_locks.h"
#include "document/track_store.h"
#include "document/zel_list.h"
#include "document/zel_view_state.h"
#include "editing/edit_frames.h"
#include "editing/effect_application.h"
#include "editing/effect_catalogue.h"
#include "editing/effect_retiming.h"
#include "editing/effect_types.h"
#include "editing/pointer_drags.h"
#include "view/editor_input.h"
#include "view/editor_input_internal.h"
#include "view/effect_handles_internal.h"
#include "view/note_drawing.h"
#include "view/view.h"

// Turns pointer moves, presses and drags into a hot handle and then into edits of the effect
// behind it. A hover pass stores the nearest matching handle and the part under the pointer in
// gHotHandle; the press and drag steps read that record instead of testing again. The press step
// records anchors in the globals here, and later steps work out new positions from those anchors,
// so a press has to come before its drag steps. Effects are reached by index and resolved again on
// each step, which is why handles are renumbered or cleared when an effect array is reordered or
// shrinks.
float gBandAnchorPitch = 0.0f;
float gDragAnchorBoundPitch = 0.0f;
float gDragAnchorTime = 0.0f;
float gDragAnchorEdgeTime = 0.0f;
float gLevelAnchorPitch = 0.0f;
float gLevelAnchorScale = 1.0f;
// Nonzero while the Shift scaling in bodyStep has a valid anchor. A step without Shift resets it,
// so pressing Shift again in mid-drag takes a new anchor.
uint8_t gLevelDragActive = 0;
// Zero from a press until its first edit has begun, then 1. The edit that finds it zero saves the
// undo point, so a press and its drag steps share one.
uint8_t gHandleEditOpen = 0;

namespace {

constexpr float kMinEnvelopeScale = 0.01f;
constexpr float kMaxEnvelopeScale = 32767.0f;

// Modifier state; tests replace it.
bool (*sCtrl)() = editor_input::ctrlDown;
bool (*sShift)() = editor_input::shiftDown;

// State of one hover pass. The margins are computed once, for the first candidate with the right
// effect key; best is the smallest distance so far, with a negative value meaning no candidate
// yet.
struct HitState {
    bool marginsMade;
    HandleMargins margins;
    float best;
    float time;
    float pitch;
    int32_t track;
};

// The Zel id is part of the match, so a handle with the same indices in another Zel is not taken
// for this one.
bool sameHandle(const EffectHandle& a, int32_t note, int32_t group, uint32_t index) {
    return a.zelId == currentZelId() && a.noteIndex == note && a.groupId == group && a.effectIndex == index;
}

int32_t listedIndexOf(int32_t note, int32_t group, uint32_t index) {
    for (uint32_t i = 0; i < gEffectHandleCount; ++i) {
        if (sameHandle(gEffectHandles[i], note, group, index)) {
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

bool wholeDocument(const EffectInstance& e) { return e.start == 0.0f && e.end == kWholeDocumentRegionEnd; }

// Converts the scroll position and the area's width in pixels to times. With a zoom of 2 there are
// 64 pixels per time unit, so a scroll of 640 and a width of 1280 give 10 to 30. A zoom of zero
// gives an empty range rather than a division by zero.
void visibleTimes(float* start, float* end) {
    const float pps = gTimeZoom * 32.0f;
    const RenderRect area = editor_input::editorNoteArea();
    *start = pps > 0.0f ? editor_input::scrollX() / pps : 0.0f;
    *end = pps > 0.0f ? *start + static_cast<float>(area.right - area.left) / pps : 0.0f;
}

// Tests one effect and, on a hit, overwrites gHotHandle. A true result ends the caller's search;
// false can still mean that this effect became the best candidate so far, which the caller learns
// from best.
bool hitTestEffectHandle(HitState* s, const EffectInstance& e, int32_t note, int32_t group, uint32_t index,
                         const EffectHandleFrame& frame) {
    if (!effectKeysEqual(e.key, gCurrentEffect.effect)) {
        return false;
    }
    // Has to be read before gHotHandle is overwritten below, or the comparison would match every
    // hit.
    const bool same = sameHandle(gHotHandle, note, group, index);
    const bool listed = listedIndexOf(note, group, index) >= 0;
    if (!s->marginsMade) {
        s->margins = computeHandleMargins((note < 0 && group == 0) || !selectionHoldsNotes());
        s->marginsMade = true;
    }
    const HandleMargins& m = s->margins;
    // The hot handle and a sole listed handle are hit on their margins too. Other handles answer
    // only within their own times and below their upper bound, though the lower margin counts for
    // them as well.
    const bool full = same || (listed && gEffectHandleCount == 1);
    const float startMargin = full ? m.start : 0.0f;
    const float endMargin = full ? m.end : 0.0f;
    const float upperMargin = full ? m.upper : 0.0f;
    float offset = 0.0f;
    for (const HandleOffset& o : frame.offsets) {
        if (o.noteIndex == note && o.groupId == group && o.effectIndex == static_cast<int32_t>(index)) {
            offset = o.pitchOffset;
        }
    }
    // The cap at the top of the view comes after the offset, so a shifted handle still has its
    // upper edge within the view.
    const float upper = std::min(storedToViewPitch(e.handlePosition2) + offset, gViewHighPitch.load());
    const float lower = storedToViewPitch(e.handlePosition1) + offset;
    // The start counts and the end does not: without margins, a pointer at 2.0 misses a region
    // from 1 to 2 and hits one from 2 to 3.
    if (!(e.start - startMargin <= s->time && s->time < e.end + endMargin && lower - m.lower <= s->pitch &&
          s->pitch < upper + upperMargin)) {
        return false;
    }
    // Distance to the middle of the region: for 1 to 3 and a pointer at 2.5 it is 0.5. Among
    // overlapping effects the one centred nearest the pointer wins.
    const float d = std::fabs(s->time - (e.start + e.end) / 2.0f);
    // An unlisted effect has to be strictly nearer, so on a tie the earlier one stays. A listed
    // effect skips this contest and wins at once.
    if (!listed && s->best >= 0.0f && !(d < s->best)) {
        return false;
    }
    const CurrentEffectRef* ref = effectRefForKey(e.key);
    if (ref == nullptr) {
        return false;
    }
    s->best = d;
    EffectHandle& h = gHotHandle;
    h.zelId = currentZelId();
    h.anchorTime = s->time;
    h.anchorPitch = s->pitch;
    h.distance = d;
    h.noteIndex = note;
    h.groupId = group;
    h.effectIndex = index;
    h.reference = ref;
    h.part = kHandleBody;
    // The stored box has the full margins even if the hit was tested without them.
    h.boxStart = e.start - m.start;
    h.boxEnd = e.end + m.end;
    h.boxLower = lower - m.lower;
    h.boxUpper = upper + m.upper;
    gHoveredStrip = -1;
    // A handle that is neither hot nor listed is hit as a body only. Once this pass has made it
    // hot, the next pointer move can find its bands and label boxes.
    if (same || listed) {
        float visibleStart = 0.0f;
        float visibleEnd = 0.0f;
        visibleTimes(&visibleStart, &visibleEnd);
        const float t = s->time;
        const float p = s->pitch;
        // Both label boxes are held inside the visible times, so they stay reachable when the
        // region's own edge is scrolled out of view.
        const float listStart = std::max(e.start, visibleStart);
        const float stretchEnd = std::min(e.end, visibleEnd - 0.08f);
        // The order settles overlaps: corners go to the top or bottom band, and the parameter list
        // wins over the stretch label where a narrow region makes them meet.
        if (p >= upper + m.upper - m.upperBand) {
            h.part = kHandleTopBand;
        } else if (p < lower - m.lower + m.lowerBand) {
            h.part = kHandleBottomBand;
        } else if (!wholeDocument(e) && (t == 0.0f || t < e.start - m.start + m.startBand)) {
            h.part = kHandleStartBand;
        } else if (!wholeDocument(e) && t >= e.end + m.end - m.endBand) {
            h.part = kHandleEndBand;
        } else if (t >= listStart && t < listStart + m.listWidth && p >= upper - m.listHeight && p < upper) {
            h.part = kHandleParamList;
        } else if (t >= stretchEnd - m.stretchWidth && t < stretchEnd && p >= upper - m.stretchHeight && p < upper) {
            h.part = kHandleStretchLabel;
        }
    }
    // Nothing can be nearer than a distance of zero, and a listed handle has priority, so both end
    // the search.
    return d == 0.0f || listed;
}

float envelopeScaleOf(const ParameterEnvelope* envelope) {
    // A scale read from a file may be anything: a drag divides by it.
    const float level = envelope->level;
    // NaN, infinity and levels below 0.01 all become 0.01, and 40000 becomes 32767, so the result
    // can be divided by.
    return std::isfinite(level) && level >= kMinEnvelopeScale ? std::min(level, kMaxEnvelopeScale) : kMinEnvelopeScale;
}

// The envelope of the handle's parameter is cleared (freed unless a member's).
void clearHandleEnvelope(EffectParameter* parameter, bool member) { clearEnvelope(parameter, !member); }

// Maps an offset from the region's start to the envelope's own time. With a span of 2 stretched
// over a duration of 4, offset 1 becomes 1 / (4 / 2) = 0.5. Without a positive span or duration
// the offset is used as it is.
float toEnvelopeTime(float offset, const EffectInstance& e, const CurrentEffectRef* ref) {
    if (ref != nullptr && ref->envelopeTimeSpan > 0.0f) {
        const float duration = effectDuration(e);
        if (duration > 0.0f) {
            return offset / (duration / ref->envelopeTimeSpan);
        }
    }
    return offset;
}

// A track without a positive frame period gets 0.01, so tolerances and minimum lengths built on it
// stay above zero.
float framePeriodOf(int32_t t) {
    const double period = gTracks[t].framePeriod;
    return period > 0.0 ? static_cast<float>(period) : 0.01f;
}

// One step of drawing on the handle's body. Shift scales the whole envelope, Ctrl deletes the
// point under the pointer, and otherwise a point is set or inserted. Drag steps without Shift then
// remove the points passed over since previousTime.
void bodyStep(bool dragging, float previousTime, EffectInstance* e, const CurrentEffectRef* ref, bool member,
              int32_t t) {
    const uint8_t p = ref->parameter;
    if (p >= e->parameterCount || e->parameters == nullptr) {
        return;
    }
    EffectParameter& param = e->parameters[p];
    const float time = gPointerTime;
    const float pitch = gPointerPitch;
    if (sShift()) {
        ParameterEnvelope* envelope = param.envelope;
        if (envelope == nullptr) {
            return;
        }
        // The first Shift step only takes the anchor and changes nothing, whether it is the press
        // or Shift going down in mid-drag. The scale therefore starts from its present level
        // without a jump.
        if (!dragging || gLevelDragActive == 0) {
            gLevelAnchorPitch = pitch;
            gLevelAnchorScale = envelopeScaleOf(envelope);
            gLevelDragActive = 1;
            return;
        }
        // One pitch unit changes the scale by 0.1: from an anchor scale of 1.0, moving up 5 units
        // gives 1.5.
        float scale = (pitch - gLevelAnchorPitch) * 0.1f + gLevelAnchorScale;
        scale = std::clamp(scale, kMinEnvelopeScale, kMaxEnvelopeScale);
        // The points already carry the previous scale, so they are multiplied by the ratio only.
        // Going from 1.0 to 1.5 and then 2.0 multiplies by 1.5 and then about 1.33, which is 2.0
        // in total.
        const float old = envelopeScaleOf(envelope);
        for (uint32_t i = 0; i < envelope->pointCount; ++i) {
            envelope->points[i].value *= scale / old;
        }
        envelope->level = scale;
        return;
    }
    gLevelDragActive = 0;
    float pointerTime = time;
    // Only the press snaps to the grid; drag steps follow the pointer freely, so a curve can be
    // drawn between grid lines.
    if (!dragging && gNoteDrawingHooks.snapTimeToGrid != nullptr) {
        pointerTime = gNoteDrawingHooks.snapTimeToGrid(pointerTime);
    }
    // A pointer left of the region's start writes at envelope time 0.
    const float m = toEnvelopeTime(std::max(0.0f, pointerTime - e->start), *e, ref);
    // Just under one frame: with a period of 0.01 the reach is 0.009, so a point a full frame away
    // is a separate point and not overwritten.
    const float near = framePeriodOf(t) - 0.001f;
    ParameterEnvelope* envelope = param.envelope;
    int32_t nearIndex = -1;
    // Index where a new point has to go to keep the points in time order: the first one later than
    // the pointer, or the count, which appends.
    uint32_t before = 0;
    if (envelope != nullptr) {
        before = envelope->pointCount;
        for (uint32_t i = 0; i < envelope->pointCount; ++i) {
            const float pt = envelope->points[i].time;
            if (std::fabs(pt - m) < near) {
                nearIndex = static_cast<int32_t>(i);
                break;
            }
            if (pt >= m + 0.001f && before == envelope->pointCount) {
                before = i;
            }
        }
    }
    if (sCtrl()) {
        if (envelope == nullptr) {
            return;
        }
        // If no point lies from 0 up to the effect's duration, a Ctrl step clears the whole
        // envelope, since there is no point within the region to pick.
        bool inside = false;
        const float duration = effectDuration(*e);
        for (uint32_t i = 0; i < envelope->pointCount; ++i) {
            inside = inside || (envelope->points[i].time >= 0.0f && envelope->points[i].time < duration);
        }
        if (!inside) {
            clearHandleEnvelope(&param, member);
        } else if (nearIndex >= 0) {
            // Closes the gap left by the deleted point. With 4 points and index 1, the 2 points
            // behind it move down; for the last point the size is 0.
            std::memmove(envelope->points + nearIndex, envelope->points + nearIndex + 1,
                         sizeof(EnvelopePoint) * (envelope->pointCount - static_cast<uint32_t>(nearIndex) - 1));
            --envelope->pointCount;
            // An envelope without points is removed rather than kept empty;
            // dropNeutralHandleEffect takes a remaining envelope as a reason to keep the effect.
            if (envelope->pointCount == 0) {
                clearHandleEnvelope(&param, member);
            }
        }
    } else {
        const float lower = storedToViewPitch(e->handlePosition1);
        const float upper = std::min(gViewHighPitch.load(), storedToViewPitch(e->handlePosition2));
        float offset = 0.0f;
        {
            EffectHandleFrame frame;
            readEffectHandleFrame(&frame);
            for (const HandleOffset& o : frame.offsets) {
                if (o.noteIndex == gHotHandle.noteIndex && o.groupId == gHotHandle.groupId &&
                    o.effectIndex == static_cast<int32_t>(gHotHandle.effectIndex)) {
                    offset = o.pitchOffset;
                }
            }
        }
        const float span = upper - lower;
        // Height within the handle as a fraction: between 10 and 20, pitch 15 gives 0.5. Pitches
        // outside are clamped, and a handle without height gives 0.
        const float f = span > 0.0f ? std::clamp((pitch - (lower + offset)) / span, 0.0f, 1.0f) : 0.0f;
        // Points hold the difference from the parameter's own value: if the pointer's height
        // stands for 6 and the value is 4, the point stores 2.
        const float v = sliderToEffectParam(e->key, p, f, true) - param.value;
        if (nearIndex >= 0) {
            envelope->points[nearIndex].value = v;
            // A press moves the point it hits to the pointer's time. A drag step changes only the
            // value, so points the stroke runs over keep their times.
            if (!dragging) {
                envelope->points[nearIndex].time = m;
            }
        } else if (reserveParameterEnvelope(&param, 1)) {
            // Reserving room can create the envelope, so the pointer is read again and the insert
            // index is limited to its count before the tail moves up.
            envelope = param.envelope;
            before = std::min(before, envelope->pointCount);
            std::memmove(envelope->points + before + 1, envelope->points + before,
                         sizeof(EnvelopePoint) * (envelope->pointCount - before));
            envelope->points[before] = EnvelopePoint{m, v};
            ++envelope->pointCount;
        }
    }
    // Read again because the branches above may have created or cleared the envelope.
    envelope = param.envelope;
    if (dragging && envelope != nullptr) {
        // The points a fast stroke passed over between two steps go.
        const float q = toEnvelopeTime(std::max(0.0f, previousTime - e->start), *e, ref);
        // The limits are sorted so strokes to the left work too, and drawn in by 0.001 so that the
        // points at both ends survive. From 1.0 to 1.3, points between 1.001 and 1.299 are
        // removed.
        const float lo = std::min(q, m) + 0.001f;
        const float hi = std::max(q, m) - 0.001f;
        // Packs the kept points to the front in place, which preserves their time order.
        uint32_t kept = 0;
        for (uint32_t i = 0; i < envelope->pointCount; ++i) {
            const float pt = envelope->points[i].time;
            if (!(pt > lo && pt < hi)) {
                envelope->points[kept++] = envelope->points[i];
            }
        }
        envelope->pointCount = kept;
        if (kept == 0) {
            clearHandleEnvelope(&param, member);
        }
    }
}

// One step on the top or bottom band. The press stores the pointer and the bound; each drag step
// adds the pointer's total travel to that bound, so rounding doesn't pile up and the band doesn't
// jump to the pointer.
void bandStep(bool dragging, int32_t part, EffectInstance* e) {
    const float pitch = gPointerPitch;
    // View pitch units per document pitch unit. It turns the minimum heights below, given in
    // document units, into view units.
    const float r = (gViewHighPitch - gViewLowPitch) / std::max(gDocHighPitch - gDocLowPitch, 0.001f);
    const float upperPitch = storedToViewPitch(e->handlePosition2);
    const float lowerPitch = storedToViewPitch(e->handlePosition1);
    if (!dragging) {
        gBandAnchorPitch = pitch;
        float offset = 0.0f;
        EffectHandleFrame frame;
        readEffectHandleFrame(&frame);
        for (const HandleOffset& o : frame.offsets) {
            if (o.noteIndex == gHotHandle.noteIndex && o.groupId == gHotHandle.groupId &&
                o.effectIndex == static_cast<int32_t>(gHotHandle.effectIndex)) {
                offset = o.pitchOffset;
            }
        }
        gDragAnchorBoundPitch = part == kHandleTopBand ? upperPitch + offset : lowerPitch;
        return;
    }
    float q = gDragAnchorBoundPitch + pitch - gBandAnchorPitch;
    const float height = upperPitch - lowerPitch;
    // Linear map from document to view pitch: with a document of 0 to 100 and a view of 0 to 50,
    // 40 becomes 20. The 0.001 floor avoids dividing by zero for an empty range.
    auto docToView = [](float docPitch) {
        return (docPitch - gDocLowPitch) * (gViewHighPitch - gViewLowPitch) /
                   std::max(gDocHighPitch - gDocLowPitch, 0.001f) +
               gViewLowPitch;
    };
    // The top band moves the whole handle and keeps its height, while the bottom band changes the
    // height.
    if (part == kHandleTopBand) {
        q = std::min(q, docToView(gDocHighPitch - 1.6f));
        // Applied after the upper limit, so it wins if both can't be met. With a height of 20 and
        // a view starting at 0, the top stays at 20 or above and the bottom doesn't drop below the
        // view.
        q = std::max(q, gViewLowPitch + std::max(height, 5.5f * r));
        e->handlePosition2 = viewPitchToStored(q);
        e->handlePosition1 = viewPitchToStored(storedToViewPitch(e->handlePosition2) - height);
    } else {
        e->handlePosition1 = viewPitchToStored(std::max(q, docToView(gDocLowPitch + 0.5f)));
        // Keeps the handle at least 5 document units high. This comes after the lower limit, so
        // the minimum height has the last word.
        if (storedToViewPitch(e->handlePosition1) > storedToViewPitch(e->handlePosition2) - 5.0f * r) {
            e->handlePosition1 = viewPitchToStored(storedToViewPitch(e->handlePosition2) - 5.0f * r);
        }
    }
    gNewEffectLowPitch = storedToViewPitch(e->handlePosition1);
    gNewEffectHighPitch = storedToViewPitch(e->handlePosition2);
}

// One step on the start or end band: moves the region's edge and the selection's edge together,
// adjusts the envelope of the handle's parameter and puts the regions back in order.
void edgeStep(bool dragging, int32_t part, EffectInstance* e, const CurrentEffectRef* ref, int32_t t) {
    // A region that covers the whole document has no edge to drag, and the steps below read and
    // write the selection.
    if (e->end == kWholeDocumentRegionEnd || gCurrentSelection == nullptr) {
        return;
    }
    if (!dragging) {
        gDragAnchorTime = gPointerTime;
        gDragAnchorEdgeTime = part == kHandleStartBand ? e->start : e->end;
        return;
    }
    // Moves the edge by the pointer's travel: an edge at 4.0 pressed at 4.2 and dragged to 5.2
    // goes to 5.0, before snapping.
    float time = gDragAnchorEdgeTime + gPointerTime - gDragAnchorTime;
    if (gNoteDrawingHooks.snapTimeToGrid != nullptr) {
        time = gNoteDrawingHooks.snapTimeToGrid(time);
    }
    // The old range has to be saved before the selection is overwritten, because the envelope's
    // scale and shift are measured against it.
    const float s0 = gCurrentSelection->startTime;
    const float e0 = gCurrentSelection->endTime;
    const float frame = framePeriodOf(t);
    ParameterEnvelope* envelope =
        ref->parameter < e->parameterCount && e->parameters != nullptr ? e->parameters[ref->parameter].envelope : nullptr;
    if (part == kHandleStartBand) {
        // The region keeps a length of at least one frame; the limit at 0 is applied last.
        e->start = std::max(0.0f, std::min(time, e->end - frame));
        gCurrentSelection->startTime = e->start;
        if (sShift()) {
            if (e0 - s0 > 0.0f) {
                // Stretches the points with the region: moving the start of 2 to 6 to 4 scales
                // their times by 2 / 4 = 0.5.
                scaleEnvelopePointTimes(envelope, (gCurrentSelection->endTime - e->start) / (e0 - s0));
            }
        } else if (!sCtrl()) {
            // Point times count from the region's start, so they shift the other way to stay in
            // place: moving the start from 2 to 3 turns a point at 3 into 2, still at time 5. With
            // Ctrl the points travel with the edge instead.
            shiftEnvelopeTimes(envelope, s0 - e->start);
        }
    } else {
        e->end = std::max(time, e->start + frame);
        gCurrentSelection->endTime = e->end;
        // Moving the end leaves the points alone unless a modifier is held: Ctrl carries them
        // along by the edge's movement, Shift stretches them. With both held Ctrl wins here, while
        // at the start band Shift does.
        if (sCtrl()) {
            shiftEnvelopeTimes(envelope, e->end - e0);
        } else if (sShift() && e0 - s0 > 0.0f) {
            scaleEnvelopePointTimes(envelope, (e->end - gCurrentSelection->startTime) / (e0 - s0));
        }
    }
    // The regions stay sorted by start; the handles follow theirs.
    TrackRecord& track = gTracks[t];
    auto* lists = static_cast<LayerIdList*>(track.effectRegionStore);
    bool swapped = true;
    while (swapped) {
        swapped = false;
        for (int32_t i = 0; i + 1 < track.effectRegionCount; ++i) {
            // Only a strictly later start is swapped, so regions with equal starts keep their
            // order and the passes come to an end.
            if (track.effectRegions[i].start > track.effectRegions[i + 1].start) {
                std::swap(track.effectRegions[i], track.effectRegions[i + 1]);
                if (lists != nullptr) {
                    // The layer lists are parallel to the regions by index, so each swap has to be
                    // made in both arrays.
                    std::swap(lists[i], lists[i + 1]);
                }
                auto follow = [i](EffectHandle& h) {
                    // Only region handles are renumbered; the effect index of a note or group
                    // handle counts in another array.
                    if (h.noteIndex < 0 && h.groupId == 0) {
                        if (h.effectIndex == static_cast<uint32_t>(i)) {
                            h.effectIndex = static_cast<uint32_t>(i + 1);
                        } else if (h.effectIndex == static_cast<uint32_t>(i + 1)) {
                            h.effectIndex = static_cast<uint32_t>(i);
                        }
                    }
                };
                follow(gHotHandle);
                for (uint32_t k = 0; k < gEffectHandleCount; ++k) {
                    follow(gEffectHandles[k]);
                }
                swapped = true;
            }
        }
    }
}

}  // namespace

// Null restores the real keyboard state for that key.
void setEffectHandleModifiers(bool (*ctrl)(), bool (*shift)()) {
    sCtrl = ctrl != nullptr ? ctrl : editor_input::ctrlDown;
    sShift = shift != nullptr ? shift : editor_input::shiftDown;
}

// Finds what is under the pointer and leaves it in gHotHandle or gHoveredStrip. Strips come first,
// then listed handles of combo members, then the effects that the selection allows. Returns false
// with no hot handle when nothing is hit.
bool hitTestEffectHandles(float time, float pitch, int32_t x, int32_t y) {
    // During a drag the handle stays fixed and only its anchor follows; a new hit test could pass
    // the drag to a neighbouring effect.
    if (gInteractionState == kDragEffectHandle) {
        gHotHandle.anchorTime = time;
        gHotHandle.anchorPitch = pitch;
        return true;
    }
    applyPendingEffectHoverClear();
    EffectHandleFrame frame;
    readEffectHandleFrame(&frame);
    const int32_t t = resolveTrack(-1);
    if (t >= 0 && hitTestEffectStrips(frame, x, y)) {
        return true;
    }
    gHoveredStrip = -1;
    // The hot handle changes under the track data: the display thread draws
    // it and its help text reads it.
    TrackDataLock lock;
    if (gHoveredEffect.effect.type == 0xFFFD && gCurrentEffect.effect.type == 0xFFFD) {
        gHotHandle.zelId = kNoHotHandle;
        (void)clearEffectHandles(false);
        return false;
    }
    if (t < 0) {
        gHotHandle.zelId = kNoHotHandle;
        return false;
    }
    HitState s{false, {}, -1.0f, time, pitch, t};
    for (uint32_t i = 0; i < gEffectHandleCount; ++i) {
        EffectHandle h = gEffectHandles[i];
        // This pass is for handles whose reference names a member; the walks below visit only the
        // effects held directly by regions, groups and notes.
        if (h.reference == nullptr || h.reference->member.type != 0xFFFD) {
            continue;
        }
        const EffectInstance* e = resolveHandleEffect(&h, 2);
        if (e != nullptr && hitTestEffectHandle(&s, *e, h.noteIndex, h.groupId, h.effectIndex, frame)) {
            return true;
        }
    }
    // The walks below start a contest of their own, without a distance left from the pass above.
    s.best = -1.0f;
    TrackRecord& track = gTracks[t];
    if (!selectionHoldsNotes()) {
        float start = 0.0f;
        float end = 0.0f;
        selectionRangeForEffects(nullptr, &start, &end);
        for (int32_t i = 0; i < track.effectRegionCount; ++i) {
            const EffectInstance& r = track.effectRegions[i];
            const LayerIdList* layers = regionLayerList(t, i);
            // A region without a layer list is matched as an empty list.
            const bool matches = layers == nullptr ? layerListMatchesSelection(nullptr, 0)
                                                   : layerListMatchesSelection(layers->ids, layers->count);
            // Without selected notes a region answers only if its times equal the selection's
            // range exactly and its layers match.
            if (r.start == start && r.end == end && matches &&
                hitTestEffectHandle(&s, r, -1, 0, static_cast<uint32_t>(i), frame)) {
                return true;
            }
        }
    } else {
        for (AudioGroup* g = track.audioGroups; g != nullptr; g = g->next) {
            if ((g->flags & kAudioGroupFlagSelected) == 0) {
                continue;
            }
            for (int32_t i = 0; i < g->effectCount; ++i) {
                if (hitTestEffectHandle(&s, g->effects[i], -1, g->id, static_cast<uint32_t>(i), frame)) {
                    return true;
                }
            }
        }
        const NoteGroupNode* selection = gCurrentSelection;
        for (uint32_t k = 0; k < selection->noteCount; ++k) {
            const uint32_t n = selection->noteIndices[k];
            // A selection can hold indices past the end of the note list; they are skipped instead
            // of read.
            if (n >= track.noteLists[0].count) {
                continue;
            }
            const NoteRecord& note = track.noteLists[0].notes[n];
            // Skips notes more than 1.0 away from the pointer before their effects are looked at.
            // The slack is there because a handle's margins reach beyond the note's own times.
            if (note.body == nullptr || note.end < time - 1.0f || note.start > time + 1.0f) {
                continue;
            }
            for (int32_t i = 0; i < note.body->effectCount; ++i) {
                // Tested through a copy with the note's own times: hover writes nothing.
                EffectInstance copy = note.body->effects[i];
                copy.start = note.start;
                copy.end = note.end;
                if (hitTestEffectHandle(&s, copy, static_cast<int32_t>(n), 0, static_cast<uint32_t>(i), frame)) {
                    return true;
                }
            }
        }
    }
    // No effect ended the search, but one was hit off its centre, and gHotHandle already describes
    // the nearest.
    if (s.best >= 0.0f) {
        return true;
    }
    gHotHandle.zelId = kNoHotHandle;
    return false;
}

bool effectOverlayHovered() { return gHotHandle.zelId != kNoHotHandle || gHoveredStrip >= 0; }

bool toggleEnvelopeStretch(EffectHandle* handle);
bool resetHandleEnvelope(EffectHandle* handle);

// Handles a press, with dragging false, and each drag step after it. True means the input was used
// here, even if nothing changed. Later steps rely on the hot handle, the anchors and
// gHandleEditOpen left by the earlier ones.
bool onEffectHandleMouse(bool dragging) {
    // The hot handle and the list change under the track data (the display
    // thread draws them); the edits take it again through their begin, whose
    // undo point writes the Zel list: its lock comes first.
    const ZelListLock list;
    TrackDataLock lock;
    applyPendingEffectHoverClear();
    if (!dragging) {
        gHandleEditOpen = 0;
    }
    if (clickEffectStrip(dragging)) {
        return true;
    }
    if (gHoveredEffect.effect.type == 0xFFFD && gCurrentEffect.effect.type == 0xFFFD) {
        gHotHandle.zelId = kNoHotHandle;
        (void)clearEffectHandles(false);
        return false;
    }
    if (gHotHandle.zelId == kNoHotHandle) {
        return false;
    }
    const int32_t t = resolveTrack(-1);
    if (t < 0) {
        return false;
    }
    int32_t listed = listedIndexOf(gHotHandle.noteIndex, gHotHandle.groupId, gHotHandle.effectIndex);
    // A Ctrl or Shift press on a listed handle marks it for removal. Dragging cancels the mark, so
    // only a click without movement removes it.
    if (dragging) {
        gHandleToRemove = -1;
    }
    // Has to be read before the next line replaces it; bodyStep needs both ends of the stroke. The
    // press stores its time too, so the first drag step has a starting point.
    const float previousTime = gHotHandle.previousTime;
    gHotHandle.previousTime = gPointerTime;
    const int32_t part = gHotHandle.part;
    // The label boxes act on the press alone; drag steps on them are swallowed so that they don't
    // repeat the action.
    if (part == kHandleParamList || part == kHandleStretchLabel) {
        if (dragging) {
            return true;
        }
        if (listed < 0) {
            if (!selectHandleOwner(&gHotHandle, nullptr, false) || addEffectHandle(gHotHandle, true, false) == nullptr) {
                return true;
            }
        }
        if (part == kHandleParamList) {
            (void)resetHandleEnvelope(&gHotHandle);
        } else {
            (void)toggleEnvelopeStretch(&gHotHandle);
        }
        return true;
    }
    // The first press on an unlisted handle selects its owner and lists it but edits nothing. Drag
    // steps then find it listed and go on to the edit below.
    if (listed < 0) {
        if (!selectHandleOwner(&gHotHandle, nullptr, false)) {
            return true;
        }
        EffectHandle h = gHotHandle;
        // The list entry is stored as a body, while the hot handle keeps the part that was pressed
        // for the drag.
        h.part = kHandleBody;
        (void)addEffectHandle(h, !(sCtrl() || sShift()), false);
        if (!dragging) {
            EffectHandle probe = gHotHandle;
            EffectInstance* e = resolveHandleEffect(&probe, 2);
            if (e != nullptr) {
                EffectInstance* target = probe.comboInstance != nullptr ? probe.comboInstance : e;
                // The anchors have to be taken on this press, because the drag steps that follow
                // only read them.
                if (part == kHandleTopBand || part == kHandleBottomBand) {
                    bandStep(false, part, target);
                } else if (part == kHandleStartBand || part == kHandleEndBand) {
                    edgeStep(false, part, target, probe.reference, t);
                }
            }
        }
        return true;
    }
    if (!dragging && (sCtrl() || sShift())) {
        gHandleToRemove = listed;
        return true;
    }
    gEffectHandles[listed].reference = gHotHandle.reference;
    // If the owner can't be selected, the press stops before an edit is begun.
    if (!dragging && !selectHandleOwner(&gHotHandle, nullptr, false)) {
        return true;
    }
    gCutAtRangeEdges = false;
    const bool noteHandle = gHotHandle.noteIndex >= 0;
    const bool saveUndo = gHandleEditOpen == 0;
    // Every begin that succeeds has to reach the matching end below, also when the effect can't be
    // resolved; a refused begin returns without one.
    const bool begun = noteHandle ? beginNoteEdit(0, false, false, saveUndo, nullptr) : beginRangeEdit(saveUndo, false);
    if (!begun) {
        return true;
    }
    gHandleEditOpen = 1;
    (void)addEffectHandle(gHotHandle, true, true);
    const bool member = gHotHandle.reference != nullptr && gHotHandle.reference->member.type != 0xFFFD;
    EffectInstance* e = resolveHandleEffect(&gHotHandle, 2);
    bool timeEffect = false;
    if (e == nullptr) {
        gHotHandle.zelId = kNoHotHandle;
    } else {
        timeEffect = effectIsTimeEffect(e->key, false);
        // The bands and edges belong to the combo as a whole, while bodyStep edits the member's
        // own parameter, so the two get different instances.
        EffectInstance* target = member && gHotHandle.comboInstance != nullptr ? gHotHandle.comboInstance : e;
        TrackRecord& track = gTracks[t];
        if (part == kHandleBody) {
            bodyStep(dragging, previousTime, e, gHotHandle.reference, member, t);
            if (gHotHandle.groupId != 0) {
                AudioGroup* group = findAudioGroup(track, gHotHandle.groupId);
                // A time effect changes the timing of notes, so what it governs is retimed after
                // the envelope edit: the group's notes, the notes in the selected range, or the
                // single note.
                if (group != nullptr) {
                    retimeGroupNotes(group, t, timeEffect);
                }
            } else if (!noteHandle) {
                if (timeEffect && gCurrentSelection != nullptr) {
                    retimeNotesInRange(gCurrentSelection->startTime, gCurrentSelection->endTime, t);
                }
            } else {
                NoteRecord& note = track.noteLists[0].notes[gHotHandle.noteIndex];
                if (timeEffect) {
                    retimeNote(&note, t, nullptr);
                }
                if (note.body != nullptr) {
                    markNoteEffectsChanged(note.body);
                }
            }
        } else if (part == kHandleTopBand || part == kHandleBottomBand) {
            bandStep(dragging, part, target);
        } else if (part == kHandleStartBand || part == kHandleEndBand) {
            edgeStep(dragging, part, target, gHotHandle.reference, t);
        }
        if (member && gHotHandle.comboInstance != nullptr && gEffectHandleUiHooks.refreshComboEffect != nullptr) {
            (void)gEffectHandleUiHooks.refreshComboEffect(gHotHandle.comboInstance->key);
        }
    }
    if (!noteHandle) {
        endRangeEdit(true);
        if (part == kHandleBody) {
            markNotesForRerender(t);
            invalidateNoteRenders(-1, true);
        }
    } else {
        // Retiming may have changed the notes' times, so the selection's range is worked out again
        // before the edit ends.
        if (timeEffect) {
            updateSelectionRange();
        }
        endNoteEdit(false, nullptr, false);
    }
    if (part == kHandleBody) {
        // Set for note and group handles and cleared for region handles.
        gPlayOnRelease = gHotHandle.noteIndex >= 0 || gHotHandle.groupId != 0 ? 1 : 0;
    }
    return true;
}

// Rebuilds the parameter's envelope from the layer level, as an edit with its own undo point.
// Returns whether the parameter was found, but also true if the edit couldn't begin.
bool resetHandleEnvelope(EffectHandle* handle) {
    const int32_t t = resolveTrack(-1);
    if (handle == nullptr || t < 0) {
        return false;
    }
    gCutAtRangeEdges = false;
    const bool noteHandle = handle->noteIndex >= 0;
    if (!(noteHandle ? beginNoteEdit(0, false, false, true, nullptr) : beginRangeEdit(true, false))) {
        return true;
    }
    EffectInstance* e = resolveHandleEffect(handle, 2);
    const uint8_t p = handle->reference != nullptr ? handle->reference->parameter : 0;
    const bool found = e != nullptr && p < e->parameterCount && e->parameters != nullptr;
    if (found) {
        const bool timeEffect = effectIsTimeEffect(e->key, false);
        if (e->parameters[p].envelope != nullptr) {
            // The old points are dropped first, so the envelope is emptied before the rebuild
            // while its object stays.
            e->parameters[p].envelope->pointCount = 0;
        }
        (void)buildEnvelopeFromLayerLevel(e, p);
        if (noteHandle) {
            NoteRecord& note = gTracks[t].noteLists[0].notes[handle->noteIndex];
            if (timeEffect) {
                retimeNote(&note, t, nullptr);
            }
            if (note.body != nullptr) {
                markNoteEffectsChanged(note.body);
            }
        } else if (timeEffect && gCurrentSelection != nullptr) {
            retimeNotesInRange(gCurrentSelection->startTime, gCurrentSelection->endTime, t);
        }
        if (handle->comboInstance != nullptr && gEffectHandleUiHooks.refreshComboEffect != nullptr) {
            (void)gEffectHandleUiHooks.refreshComboEffect(handle->comboInstance->key);
        }
    }
    // The edit is ended even if nothing was found, because it has already begun.
    if (noteHandle) {
        endNoteEdit(false, nullptr, false);
    } else {
        endRangeEdit(true);
        markNotesForRerender(t);
        invalidateNoteRenders(-1, true);
    }
    return found;
}

// Switches between an envelope that runs in its own time and one stretched over the region. The
// result is envelopeTimeSpan, which toEnvelopeTime reads: above zero means stretched.
bool toggleEnvelopeStretch(EffectHandle* handle) {
    const CurrentEffectRef* ref = handle->reference;
    if (ref == nullptr || ref->envelopeTimeSpan < 0.0f) {
        return false;
    }
    auto* writable = const_cast<CurrentEffectRef*>(ref);
    // For a reference without a member this works once: the span becomes -1, and the check above
    // then turns down later calls.
    if (ref->member.type == 0xFFFD) {
        writable->envelopeTimeSpan = -1.0f;
        return true;
    }
    CatalogueEntry* entry = nullptr;
    for (int32_t i = 0; i < gCatalogueCount; ++i) {
        if (effectKeysEqual(gCatalogue[i].key, ref->effect)) {
            entry = &gCatalogue[i];
        }
    }
    ComboMember* member = entry != nullptr ? findEffectInList(entry, ref->member) : nullptr;
    if (member == nullptr || ref->parameter >= member->descriptorCount || member->descriptors == nullptr) {
        return false;
    }
    ParamDescriptor& d = member->descriptors[ref->parameter];
    // For a combo member the switch lives in the catalogue's descriptor: with a duration of 3.0,
    // one click sets 3.0 and the next 0. The reference then gets the same value, so both agree.
    if (d.envelopeTimeSpan != 0.0f) {
        d.envelopeTimeSpan = 0.0f;
    } else {
        TrackDataLock lock;
        EffectHandle probe = *handle;
        const EffectInstance* e = resolveHandleEffect(&probe, 2);
        if (e == nullptr) {
            return false;
        }
        d.envelopeTimeSpan = effectDuration(*e);
    }
    writable->envelopeTimeSpan = d.envelopeTimeSpan;
    if (handle->comboInstance != nullptr && gEffectHandleUiHooks.refreshComboEffect != nullptr) {
        (void)gEffectHandleUiHooks.refreshComboEffect(handle->comboInstance->key);
    }
    return true;
}

// Removes the effect under a body handle if it does nothing: its parameter has no envelope and the
// instance isn't active. An abandoned gesture or a band drag leaves it in place.
void dropNeutralHandleEffect(bool abandoned) {
    if (abandoned || gHotHandle.part != kHandleBody || gHotHandle.zelId == kNoHotHandle) {
        return;
    }
    const int32_t t = resolveTrack(-1);
    if (t < 0) {
        return;
    }
    TrackDataLock lock;
    // A copy is resolved so that its indices and combo instance remain usable after gHotHandle is
    // reset below.
    EffectHandle probe = gHotHandle;
    EffectInstance* e = resolveHandleEffect(&probe, 2);
    if (e == nullptr || probe.reference == nullptr) {
        return;
    }
    const uint8_t p = probe.reference->parameter;
    if (p < e->parameterCount && e->parameters != nullptr && e->parameters[p].envelope != nullptr) {
        return;
    }
    if (effectInstanceIsActive(*e)) {
        return;
    }
    EffectInstance* owner = probe.comboInstance != nullptr ? probe.comboInstance : e;
    (void)owner;
    TrackRecord& track = gTracks[t];
    if (probe.noteIndex >= 0) {
        NoteBody* body = track.noteLists[0].notes[probe.noteIndex].body;
        removeEffectInstance(body->effects, nullptr, &body->effectCount, static_cast<int32_t>(probe.effectIndex));
        markNoteEffectsChanged(body);
    } else if (probe.groupId != 0) {
        AudioGroup* group = findAudioGroup(track, probe.groupId);
        if (group == nullptr) {
            return;
        }
        removeEffectInstance(group->effects, nullptr, &group->effectCount, static_cast<int32_t>(probe.effectIndex));
    } else {
        // The layer lists are passed along so that they lose the same entry and stay parallel to
        // the regions.
        removeEffectInstance(track.effectRegions, static_cast<LayerIdList*>(track.effectRegionStore),
                             &track.effectRegionCount, static_cast<int32_t>(probe.effectIndex));
    }
    if (gEffectHandleUiHooks.requestEffectPanelsRebuild != nullptr) {
        gEffectHandleUiHooks.requestEffectPanelsRebuild();
    }
    // Removal shifts the indices of the effects behind it, so handles that name effects by index
    // are dropped instead of left pointing at a neighbour.
    gHotHandle.zelId = kNoHotHandle;
    (void)clearEffectHandles(false);
    if (probe.comboInstance != nullptr && gEffectHandleUiHooks.refreshComboEffect != nullptr) {
        (void)gEffectHandleUiHooks.refreshComboEffect(probe.comboInstance->key);
    }
}

// Returns 0 without a hot handle, otherwise the part last hit.
int32_t effectHandleKind() {
    if (gHotHandle.zelId == kNoHotHandle) {
        return 0;
    }
    return gHotHandle.part;
}

// Carries out the removal marked by a Ctrl or Shift press. The mark is reset to -1, so a second
// call does nothing.
void removePendingEffectHandle() {
    if (gHandleToRemove >= 0) {
        removeEffectHandle(gHandleToRemove);
        gHandleToRemove = -1;
    }
}

// Writes the help key for what is under the pointer; false leaves the buffer untouched. The buffer
// needs room for 64 characters: up to 63 from the text and the closing zero.
bool effectHandleHelpKey(char16_t* buffer) {
    auto put = [buffer](const char* text) {
        size_t i = 0;
        for (; text[i] != 0 && i < 63; ++i) {
            buffer[i] = static_cast<char16_t>(text[i]);
        }
        buffer[i] = 0;
        return true;
    };
    if (gHoveredStrip >= 0) {
        return put("POSITIONMODE_OVERBLOCK");
    }
    if ((gHoveredEffect.effect.type == 0xFFFD && gCurrentEffect.effect.type == 0xFFFD) ||
        gHotHandle.zelId == kNoHotHandle) {
        return false;
    }
    // The drawing key applies only while a handle's body is being dragged; hovering and band drags
    // get the general one.
    return put(gInteractionState == kDragEffectHandle && gHotHandle.part == kHandleBody ? "TEMPORAL_EFFECT_DRAWING"
                                                                                         : "TEMPORAL_EFFECT");
}
