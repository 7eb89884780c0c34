// Drawing the handles of the current effect: shapes, counted and queued
// texts, and the queued texts drawn after the sprites. Display thread, with
// the track data held; nothing here writes a document.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "analysis/layer_types.h"
#include "document/audio_groups.h"
#include "document/layers.h"
#include "document/note_body.h"
#include "document/note_groups.h"
#include "document/time_base.h"
#include "document/track_locks.h"
#include "document/track_store.h"
#include "document/zel_list.h"
#include "editing/effect_application.h"
#include "editing/effect_catalogue.h"
#include "editing/effect_types.h"
#include "platform/platform.h"
#include "render/frame.h"
#include "view/effect_handles_internal.h"
#include "view/note_drawing.h"
#include "view/note_drawing_internal.h"
#include "view/view.h"

// Two roles: pass 3 raises it to count texts, pass 4 starts again from 0 and uses it as the next
// free slot in sLabels.
uint32_t gEffectLabelCount = 0;
// Taken from pass 3's count at the start of pass 4; queueEffectLabel refuses texts beyond it, so
// the index stays inside sLabels.
uint32_t gEffectLabelCapacity = 0;

namespace {

// Vertices that must still be free in the batch before a shape or an envelope column is started.
constexpr uint32_t kVertexRoom = 32;

// Grows when a frame needs more and isn't shrunk; the entries below gEffectLabelCount are the ones
// in use.
std::vector<EffectLabel> sLabels;
// Pixel x that a box must start beyond before its name may be queued, which keeps neighbouring
// names from running into each other.
int32_t sLabelRight = 0;
// Handles listed in gEffectHandles, held back during the walk so that they are drawn over the
// others.
std::vector<HandleDrawRecord> sDeferred;
HandleDrawRecord sHotRecord{};
bool sHotRecordSet = false;
// Rebuilt in pass 1, when boxes are lifted, and handed to readers by publishFrame in pass 4.
std::vector<HandleOffset> sOffsets;
int32_t sParamListBox[4] = {0, 0, 0, 0};
int32_t sStretchLabelBox[4] = {0, 0, 0, 0};

// Guards sPublished alone; the working statics above are filled without it and copied across in
// publishFrame.
std::mutex sFrameMutex;
EffectHandleFrame sPublished{};

// A copied record points at its own copies of the instance.
void copyRecord(HandleDrawRecord* to, const HandleDrawRecord& from) {
    *to = from;
    // Plain assignment leaves the pointer aimed into the source record. The source is a local of
    // the candidate lambda, so without this step the stored record would point at a dead object.
    if (from.effect == &from.timedCopy) {
        to->effect = &to->timedCopy;
    } else if (from.effect == &from.memberCopy) {
        to->effect = &to->memberCopy;
    }
}

// A null count gives false, so every drawing path that asks here first may dereference count
// afterwards.
bool roomFor(const uint32_t* count) { return count != nullptr && *count + kVertexRoom < kMaxBatchVertices; }

// Turns a 0x00BBGGRR colour into 0xAARRGGBB by swapping the red and blue bytes. Pure red,
// 0x0000FF, with alpha 0x80 becomes 0x80FF0000.
uint32_t argb(uint32_t colorref, uint32_t alpha) {
    return alpha << 24 | (colorref & 0xFF) << 16 | (colorref & 0xFF00) | (colorref >> 16 & 0xFF);
}

// Without a registered mutex there is nothing to hold, so the check passes.
bool frameHoldsTrackData() { return gTrackDataMutex == nullptr || holdsTrackData(); }

// Zel, note, group and effect index must all agree. The record carries no zel id, so the handle is
// checked against the current one; a handle left from another zel matches nothing.
bool sameOwner(const EffectHandle& h, const HandleDrawRecord& r) {
    return h.zelId == currentZelId() && h.noteIndex == r.noteIndex && h.groupId == r.groupId &&
           static_cast<int32_t>(h.effectIndex) == r.effectIndex;
}

// Copies all results under one lock, so a reader sees strips, offsets and boxes of the same frame.
void publishFrame(const HandleFrameGeometry& g) {
    std::lock_guard<std::mutex> lock(sFrameMutex);
    sPublished.strips.assign(gEffectStrips, gEffectStrips + gEffectStripCount);
    sPublished.offsets = sOffsets;
    std::memcpy(sPublished.paramListBox, sParamListBox, sizeof sParamListBox);
    std::memcpy(sPublished.stretchLabelBox, sStretchLabelBox, sizeof sStretchLabelBox);
    sPublished.labelLeft = g.labelLeft;
    sPublished.labelRight = g.labelRight;
}

// Pixels with y growing downward, so top is the smaller number, except for offset, which is in
// pitch units.
struct BoxGeometry {
    float top;      // T
    float bottom;   // B
    float x0;
    float x1;
    float offset;   // display pitch offset
};

// Maps the handle's two pitches to y and its times to x. With bottomY 700, axisHeight 600 and a
// view of pitch 40 to 100, pitch 50 lands at 700 - 10 * 600 / 60 = 600. With lift set, the box is
// also moved up clear of the effect strips.
BoxGeometry boxOf(const HandleDrawRecord& r, const HandleFrameGeometry& g, bool lift) {
    const EffectInstance& e = *recordEffect(r);
    const float a = g.bottomY;
    const float h = g.axisHeight;
    const float s = gViewHighPitch - gViewLowPitch;
    BoxGeometry b{};
    b.top = a - (storedToViewPitch(e.handlePosition2) - gViewLowPitch) * h / s;
    b.bottom = a - (storedToViewPitch(e.handlePosition1) - gViewLowPitch) * h / s;
    // The right edge stops at the view and 16 pixels before the window's edge; the left edge stops
    // at the label area. A box outside the view can thus end up with x1 below x0.
    b.x1 = std::min({g.pixelsPerSecond * e.end + r.originX, static_cast<float>(g.viewRect.right),
                     static_cast<float>(g.windowRight - 16)});
    b.x0 = std::max(g.pixelsPerSecond * e.start + r.originX, static_cast<float>(g.labelLeft));
    if (!lift) {
        return b;
    }
    const float m = selectionHoldsNotes() ? 6.0f : 12.0f;
    // Lowest allowed edge before strips are considered; 12 more pixels are kept free above it
    // below.
    auto limit = static_cast<float>(static_cast<int32_t>(a + 6.0f));
    for (int32_t j = 0; j < gEffectStripCount; ++j) {
        const EffectStrip& strip = gEffectStrips[j];
        // A strip counts when it overlaps the box widened by the margin m on both sides; the
        // highest of those strips sets the limit.
        if (static_cast<float>(strip.startX) < m + b.x1 &&
            static_cast<float>(strip.endX) > std::trunc(b.x0 - m)) {
            limit = std::min(limit, static_cast<float>(strip.upperY));
        }
    }
    if (b.bottom > limit - 12.0f) {
        // With a at 700 and no strip in the way, the limit is 706, so a bottom at 700 moves up by
        // 700 - 694 = 6 pixels. Over a pitch range of 60 and a height of 600 that gives an offset
        // of 0.6.
        const float shift = std::trunc(b.bottom - (limit - 12.0f));
        b.bottom -= shift;
        // The top stops 12 pixels below the axis top while the bottom moves the full distance, so
        // a tall box gets shorter instead of leaving the view.
        b.top = std::max(a - h + 12.0f, b.top - shift);
        b.offset = s * shift / h;
    }
    return b;
}

// Keeps one entry per owner: a second call for the same note, group and effect index overwrites
// the first.
void setOffset(const HandleDrawRecord& r, float offset) {
    for (HandleOffset& o : sOffsets) {
        if (o.noteIndex == r.noteIndex && o.groupId == r.groupId && o.effectIndex == r.effectIndex) {
            o.pitchOffset = offset;
            return;
        }
    }
    sOffsets.push_back(HandleOffset{r.noteIndex, r.groupId, r.effectIndex, offset});
}

// The hot handle's box in pixels, for the overlap tests of the texts.
bool hotBoxOverlaps(const BoxGeometry& b, const HandleFrameGeometry& g) {
    // With no hot handle the box fields hold nothing to test against.
    if (gHotHandle.zelId == kNoHotHandle) {
        return false;
    }
    const float s = gViewHighPitch - gViewLowPitch;
    const float hx0 = g.pixelsPerSecond * gHotHandle.boxStart + g.originX;
    const float hx1 = g.pixelsPerSecond * gHotHandle.boxEnd + g.originX;
    const float hyTop = g.bottomY - (gHotHandle.boxUpper - gViewLowPitch) * g.axisHeight / s;
    const float hyBottom = g.bottomY - (gHotHandle.boxLower - gViewLowPitch) * g.axisHeight / s;
    // Strict comparisons: boxes that merely touch along an edge don't count as overlapping.
    return b.x0 < hx1 && b.x1 > hx0 && b.top < hyBottom && b.bottom > hyTop;
}

// Both edges must lie strictly inside, so a text that would be cut off at the side is left out
// whole.
bool insideLabelArea(const RenderRect& rect, const HandleFrameGeometry& g) {
    return rect.left > g.labelLeft && rect.right < g.labelRight;
}

// Draws one handle's shapes in pass 1 and deals with its texts otherwise. False means that the
// vertex batch is full and the caller should stop; a handle that is merely skipped returns true,
// so the walk goes on.
bool drawEffectHandle(uint32_t* count, int32_t pass, const HandleFrameGeometry& g, const HandleDrawRecord& r) {
    if (recordEffect(r) == nullptr) {
        return true;
    }
    const EffectInstance& e = *recordEffect(r);
    const BoxGeometry b = boxOf(r, g, true);
    if (pass == 1) {
        // Stored before the visibility tests, so a handle scrolled out of view still has its lift
        // on record.
        setOffset(r, b.offset);
    }
    const CatalogueEntry* entry = findCatalogueEntry(e.key);
    // An unknown key or a parameter index beyond the type's count has no scale to draw against.
    if (r.parameter >= effectParameterCount(e.key.type) || entry == nullptr) {
        return true;
    }
    if (!(b.x1 > static_cast<float>(g.viewRect.left) && b.x0 < static_cast<float>(g.viewRect.right) &&
          b.x0 < static_cast<float>(g.labelRight))) {
        return true;
    }
    const bool hot = isHotHandleRecord(r);
    const bool listed = isListedHandleRecord(r);
    // When several handles are listed, those that aren't hot get a slim 4 pixel border.
    const bool narrow = listed && !hot && gEffectHandleCount > 1;
    const float m = selectionHoldsNotes() ? 6.0f : 12.0f;
    const float outer = narrow ? 4.0f : m;
    const float left = std::max({r.originX, b.x0 - outer, static_cast<float>(g.labelLeft)});
    const float right = b.x1 + outer;
    // The parameter index is checked against this instance's own array, which may be shorter than
    // the count for its type.
    const ParameterEnvelope* envelope =
        r.parameter < e.parameterCount && e.parameters != nullptr ? e.parameters[r.parameter].envelope : nullptr;
    const float boxHeight = b.bottom - b.top;
    // Spacing of the grid lines as a fraction of the height, finer for taller boxes: 600 pixels
    // give 0.1 and nine lines, 300 give 0.25 and three, 100 give a single line in the middle.
    const float step = boxHeight > 500.0f ? 0.1f : boxHeight > 200.0f ? 0.25f : 0.5f;

    if (pass == 1) {
        if (!roomFor(count)) {
            return false;
        }
        // The highlight goes in before the box itself, so the box covers its middle and the border
        // shows around it.
        if (hot || listed) {
            const float top = b.top - (narrow ? 4.0f : 12.0f);
            (void)fillRoundedRectAt(count, left, top, right - left, b.bottom + 12.0f - top, argb(r.colour, 0x80), 2,
                                    0xF);
            if (hot) {
                (void)frameRoundedRectAt(count, left, b.top - 12.0f, right - left, b.bottom - b.top + 24.0f,
                                         argb(r.colour, 0x40), 2, 0xF);
            }
        }
        // Opaque black under the translucent fill hides what lies behind; a listed box skips it
        // and lets its highlight show through.
        if (!listed) {
            (void)fillRect(count, b.x0, b.top, b.x1 - b.x0, boxHeight, 0xFF000000u);
        }
        (void)fillRoundedRectTwoColourAt(count, b.x0, b.top, b.x1 - b.x0, boxHeight, argb(r.colour, 0xC0),
                                         argb(r.colour, 0xC0), 1, 0xF);
        // The bound just under 1 keeps rounding in the repeated addition from putting a line on
        // the top edge.
        for (float f = step; f < 0.9999f; f += step) {
            const float y = b.bottom - f * boxHeight;
            drawLine(count, b.x0, y, b.x1, y, 0xA0FFFFFFu, 0x50FFFFFFu);
        }
        if (envelope == nullptr || envelope->pointCount == 0) {
            // With no envelope points the value is constant: one flat white bar over a slightly
            // thicker dark one.
            const float v = std::clamp(effectParamToSlider(&e, *entry, r.parameter, false, nullptr), 0.0f, 1.0f);
            const float y = b.bottom - v * boxHeight;
            (void)fillRect(count, b.x0, y - 3.0f, b.x1 - b.x0, 6.0f, 0x7F000000u);
            (void)fillRect(count, b.x0, y - 2.0f, b.x1 - b.x0, 4.0f, 0x7FFFFFFFu);
        } else {
            // Ratio of the effect's length to the envelope's span: a 4 second effect with a span
            // of 2 gives 2. A span of zero or the -1 default means no stretching, so the ratio is
            // 1.
            const float k = r.envelopeTimeSpan > 0.0f ? effectDuration(e) / r.envelopeTimeSpan : 1.0f;
            // Negative means that there is no previous column yet.
            float previous = -1.0f;
            // The columns go forward in time: a cursor carries the envelope
            // position from one to the next.
            EffectEnvelopeCursor cursor(e, -1, k);
            for (float x = std::floor(b.x0); x < b.x1; x += 1.0f) {
                // Each pixel column adds lines, so a wide box could fill the batch midway; the
                // room is checked again per column.
                if (!roomFor(count)) {
                    return false;
                }
                const float time = (x - r.originX) / g.pixelsPerSecond;
                float values[kMaxEffectParameters] = {};
                // Parameters 0 and 1 are read through the cursor, which relies on x rising; the
                // others are evaluated separately at each column's time.
                if (r.parameter < 2) {
                    cursor.valuesAt(time, values);
                } else {
                    (void)evaluateEffectEnvelope(time, e, values, kAllEffectParameters, true, k, -1);
                }
                const float v =
                    std::clamp(effectParamToSlider(&e, *entry, r.parameter, false, values), 0.0f, 1.0f);
                const float y = b.bottom - v * boxHeight;
                // The line also receives the previous column's height so that steep curves stay
                // joined; the first column passes its own height and so joins to nothing.
                const float before = previous < 0.0f ? y : previous;
                drawLineHiDpi(count, x, y - 3.0f, x, y + 3.0f, before - 3.0f, before + 3.0f, 0xFF000000u, 0xFF000000u);
                drawLineHiDpi(count, x, y - 2.0f, x, y + 2.0f, before - 2.0f, before + 2.0f, 0xFFFFFFFFu, 0xFFFFFFFFu);
                previous = y;
            }
        }
        return true;
    }

    // Texts: pass 3 counts what pass 4 may queue.
    if (!hot && hotBoxOverlaps(b, g)) {
        // The text would collide with the hot handle's box. Passes 3 and 4 take the same exit, so
        // the count still covers what gets queued.
        return true;
    }
    const bool hotExists = gHotHandle.zelId != kNoHotHandle;
    RenderFont* nameFont = fontByKind(1);
    // While a hot handle exists, just it and the listed ones show their names; without one, all
    // visible handles may.
    if (hot || listed || !hotExists) {
        if (pass == 3) {
            // Counted before the tests on position and width, so the count is an upper limit and
            // pass 4 may queue fewer.
            ++gEffectLabelCount;
        } else if (b.x0 > static_cast<float>(sLabelRight) && entry->name[0] != 0) {
            int32_t w = 0;
            int32_t h = 0;
            measureText(nameFont, entry->name, &w, &h, 0, false);
            RenderRect rect{};
            rect.left = std::max(static_cast<int32_t>(b.x0) + 2, g.labelLeft + 2);
            rect.top = static_cast<int32_t>(b.bottom) - 1;
            rect.right = rect.left + w + 8;
            rect.bottom = rect.top + h;
            if (rect.left > g.labelLeft && static_cast<float>(rect.left) < b.x1 - 16.0f && rect.right < g.labelRight) {
                queueEffectLabel(nameFont, entry->name, rect, static_cast<int32_t>(DT_VCENTER | DT_WORDBREAK),
                                 0xFFFFFFFFu);
            }
            // Moves on even if the name didn't fit. A box starting at 100 with a 50 pixel name has
            // a rectangle from 102 to 160, so the next named box must start beyond 288.
            sLabelRight = std::max(sLabelRight, rect.right + 128);
        }
    }
    if (hot) {
        // The lift is added because the box is drawn shifted; the anchor is then compared with
        // what is on screen.
        const float lower = storedToViewPitch(e.handlePosition1) + b.offset;
        const float upper = storedToViewPitch(e.handlePosition2) + b.offset;
        const float pitch = gHotHandle.anchorPitch;
        const float time = gHotHandle.anchorTime;
        // The value text needs the anchor inside the box in both pitch and time. Requiring upper
        // above lower also rules out a division by zero below.
        if (pitch >= lower && pitch < std::min(upper, gViewHighPitch.load()) && time >= e.start && time < e.end &&
            upper > lower) {
            if (pass == 3) {
                ++gEffectLabelCount;
            } else {
                // Height of the anchor within the box: pitch 45 between 40 and 60 gives 0.25.
                const float f = std::clamp((pitch - lower) / (upper - lower), 0.0f, 1.0f);
                const auto xc = static_cast<int32_t>(
                    std::max(g.pixelsPerSecond * time + r.originX, static_cast<float>(g.viewRect.left)));
                RenderRect rect{xc - 30, static_cast<int32_t>(b.top) - 13, xc + 30, static_cast<int32_t>(b.top)};
                char16_t text[kEffectValueTextLength];
                // Passed by address to formatEffectValue, so the font is chosen from it after that
                // call.
                int32_t kind = 5;
                if (std::max(g.labelLeft, 0) < xc - 30 && xc + 30 < g.labelRight &&
                    formatEffectValue(e.key.type, r.parameter, f, text, &kind, true)) {
                    queueEffectLabel(fontByKind(kind), text, rect, static_cast<int32_t>(DT_CENTER | DT_VCENTER),
                                     0xFFFFFFFFu);
                }
            }
        }
    }
    // The layers the envelope follows, then the stretch label.
    const int32_t listLeft = std::max(static_cast<int32_t>(b.x0), g.labelLeft) + 4;
    int32_t y = static_cast<int32_t>(b.top) + 2;
    // Starts as an empty box at the list's corner and grows with each name, so an envelope without
    // layers leaves a box of no size.
    if (pass == 4) {
        sParamListBox[0] = listLeft;
        sParamListBox[1] = y;
        sParamListBox[2] = listLeft;
        sParamListBox[3] = y;
    }
    // An item count of 0xFFFF is treated like an empty list, not as a length to loop over.
    if (envelope != nullptr && envelope->itemCount != 0 && envelope->itemCount != 0xFFFF && envelope->items != nullptr) {
        RenderFont* font = fontByKind(hot || listed ? 1 : 0);
        for (uint16_t i = 0; i < envelope->itemCount; ++i) {
            const char16_t* name = layerName(envelope->items[i], -1);
            if (name == nullptr || name[0] == 0) {
                continue;
            }
            if (pass == 3) {
                ++gEffectLabelCount;
                continue;
            }
            int32_t w = 0;
            int32_t h = 0;
            measureText(font, name, &w, &h, 0, false);
            RenderRect rect{listLeft, y, listLeft + w + 4, y + h};
            // The box grows even for a name that is too wide to queue, and the row below still
            // moves down.
            sParamListBox[2] = std::max(sParamListBox[2], rect.right);
            sParamListBox[3] = std::max(sParamListBox[3], rect.bottom);
            if (insideLabelArea(rect, g)) {
                const auto colour = static_cast<uint32_t>(defaultLayerTypeColour(envelope->items[i]));
                queueEffectLabel(font, name, rect, static_cast<int32_t>(DT_VCENTER | DT_WORDBREAK), argb(colour, 0xFF));
            }
            y += h;
        }
    }
    const int32_t state = gNoteDrawingHooks.interactionState != nullptr ? gNoteDrawingHooks.interactionState() : 0;
    if (pass == 4) {
        // Each handle that gets this far resets the box, so the last one of the pass decides what
        // is published.
        std::memset(sStretchLabelBox, 0, sizeof sStretchLabelBox);
    }
    // The -1 default from initHandleDrawRecord suppresses the label. A span of 0 shows it as off,
    // a positive one as on.
    if (r.envelopeTimeSpan >= 0.0f && state == 0 && envelope != nullptr && envelope->pointCount > 0) {
        if (pass == 3) {
            ++gEffectLabelCount;
        } else {
            const char16_t* text = r.envelopeTimeSpan > 0.0f ? u"Stretch On" : u"Stretch Off";
            RenderFont* font = fontByKind(hot && gHotHandle.part == kHandleStretchLabel ? 5 : 2);
            int32_t w = 0;
            int32_t h = 0;
            measureText(font, text, &w, &h, 0, false);
            const float limit = right > static_cast<float>(g.labelRight) ? static_cast<float>(g.labelRight - 2)
                                                                         : std::trunc(b.x1 + 2.0f);
            RenderRect rect{};
            // Right-aligned inside the box: with x1 at 500, room to spare and a 60 pixel text, the
            // label runs from 432 to 496.
            rect.right = static_cast<int32_t>(std::min(b.x1, limit)) - 4;
            rect.left = rect.right - w - 4;
            rect.top = static_cast<int32_t>(b.top) + 2;
            rect.bottom = rect.top + h;
            sStretchLabelBox[0] = rect.left;
            sStretchLabelBox[1] = rect.top;
            sStretchLabelBox[2] = rect.right;
            sStretchLabelBox[3] = rect.bottom;
            if (insideLabelArea(rect, g)) {
                queueEffectLabel(font, text, rect, static_cast<int32_t>(DT_RIGHT | DT_VCENTER), 0xFFFFFFFFu);
            }
        }
    }
    return true;
}

HandleFrameGeometry frameGeometry(uint32_t* count) {
    const NotesFrame frame = currentNotesFrame(count);
    HandleFrameGeometry g{};
    g.bottomY = static_cast<float>(frame.axisTop + frame.axisHeight);
    g.pixelsPerSecond = frame.pixelsPerSecond;
    // At least 1, because boxOf divides by the height when it turns a lift into pitch.
    g.axisHeight = static_cast<float>(std::max(frame.axisHeight, 1));
    g.viewRect = frame.area;
    // With no client rectangle yet, 16 is added so that the 16 subtracted in boxOf leaves exactly
    // the area's right edge.
    g.windowRight = gMainClientRect.right > 0 ? gMainClientRect.right : frame.area.right + 16;
    g.labelLeft = frame.area.left;
    g.labelRight = frame.area.right;
    g.originX = frame.originX;
    return g;
}

}  // namespace

// Looks up the last published frame under the lock, so it may lag behind the one being drawn. An
// owner with no entry gets 0, meaning not lifted; the effect pointer isn't used.
float handlePitchOffset(const EffectInstance*, int32_t noteIndex, int32_t groupId, int32_t effectIndex) {
    std::lock_guard<std::mutex> lock(sFrameMutex);
    for (const HandleOffset& o : sPublished.offsets) {
        if (o.noteIndex == noteIndex && o.groupId == groupId && o.effectIndex == effectIndex) {
            return o.pitchOffset;
        }
    }
    return 0.0f;
}

void readEffectHandleFrame(EffectHandleFrame* out) {
    {
        // Covers the copy of sPublished; the two global boxes are then filled from the caller's
        // copy after the lock is released.
        std::lock_guard<std::mutex> lock(sFrameMutex);
        *out = sPublished;
    }
    std::memcpy(gParamListBox, out->paramListBox, sizeof gParamListBox);
    std::memcpy(gStretchLabelBox, out->stretchLabelBox, sizeof gStretchLabelBox);
}

// Copies the text, since callers pass buffers on their own stack that are gone by the time the
// labels are drawn. A null text or a full queue drops the label silently.
void queueEffectLabel(RenderFont* font, const char16_t* text, const RenderRect& rect, int32_t format, uint32_t colour) {
    if (gEffectLabelCount >= gEffectLabelCapacity || text == nullptr) {
        return;
    }
    EffectLabel& l = sLabels[gEffectLabelCount++];
    size_t n = 0;
    // Cuts at 47 characters to leave room for the terminating zero.
    while (n < 47 && text[n] != 0) {
        l.text[n] = text[n];
        ++n;
    }
    l.text[n] = 0;
    l.rect = rect;
    l.font = font;
    l.format = format;
    l.colour = colour;
}

// Resets the count alone; the entries stay allocated for the next frame.
void clearEffectLabels() { gEffectLabelCount = 0; }

// Fills every field but timedCopy, which the caller sets if it needs it. The source field becomes
// 0 for the given instance or 2 for a member copy; the caller marks its timed copy with 1.
void initHandleDrawRecord(HandleDrawRecord* record, const EffectInstance* effect, const CurrentEffectRef* ref,
                          int32_t noteIndex, int32_t groupId, int32_t effectIndex, float originX, uint32_t colour,
                          uint8_t unpitched) {
    record->envelopeTimeSpan = -1.0f;
    record->effect = effect;
    record->source = 0;
    std::memset(&record->memberCopy, 0, sizeof record->memberCopy);
    // A member type of 0xFFFD means that no member is chosen. Otherwise the handle shows a copy
    // made for that member, drawn in white in place of the passed colour. If the copy can't be
    // made, effect is null and the caller must skip the record.
    if (ref != nullptr && ref->member.type != 0xFFFD) {
        record->effect = makeMemberEffect(effect, ref, false, &record->memberCopy, 1);
        record->source = record->effect != nullptr ? 2 : 0;
        record->envelopeTimeSpan = ref->envelopeTimeSpan;
        colour = 0xFFFFFF;
    }
    record->parameter = ref != nullptr ? ref->parameter : 0;
    record->noteIndex = noteIndex;
    record->groupId = groupId;
    record->effectIndex = effectIndex;
    record->originX = originX;
    record->colour = colour;
    record->unpitched = unpitched;
}

bool isHotHandleRecord(const HandleDrawRecord& record) { return sameOwner(gHotHandle, record); }

bool isListedHandleRecord(const HandleDrawRecord& record) {
    for (uint32_t i = 0; i < gEffectHandleCount; ++i) {
        if (sameOwner(gEffectHandles[i], record)) {
            return true;
        }
    }
    return false;
}

// Runs one pass over the handles of the selection. Pass 3 must come before pass 4 in a frame, as
// its count sets how many texts pass 4 may queue. Ordinary handles are drawn during the walk, then
// the listed ones, then the hot one on top.
void drawEffectHandlesPass(uint32_t* count, int32_t pass, const HandleFrameGeometry& g) {
    if (!roomFor(count) || !frameHoldsTrackData() || gMidiLearnActive != 0) {
        return;
    }
    const int32_t t = resolveTrack(-1);
    if (t < 0) {
        return;
    }
    if (pass == 3) {
        gEffectLabelCount = 0;
    } else if (pass == 4 && gEffectLabelCount != 0) {
        if (sLabels.size() < gEffectLabelCount) {
            sLabels.resize(gEffectLabelCount);
        }
        // The order matters: the count becomes the capacity first and is then reset to serve as
        // the write index.
        gEffectLabelCapacity = gEffectLabelCount;
        gEffectLabelCount = 0;
    } else if (pass == 4) {
        // Nothing was counted, so a capacity of 0 makes queueEffectLabel refuse every text.
        gEffectLabelCapacity = 0;
    }
    HandleFrameGeometry strips = g;
    drawEffectStrips(count, pass, strips);
    // Neither a hovered nor a current effect: there are no handles to draw, but pass 4 still
    // publishes an empty offset list so that old lifts aren't read any more.
    if (gHoveredEffect.effect.type == 0xFFFD && gCurrentEffect.effect.type == 0xFFFD) {
        if (pass == 4) {
            sOffsets.clear();
            publishFrame(g);
        }
        return;
    }
    sDeferred.clear();
    sDeferred.reserve(gEffectHandleCount);
    sHotRecordSet = false;
    if (pass == 1) {
        sOffsets.clear();
    }
    if (pass == 1) {
        resetEffectParameterPool(1);
    }
    sLabelRight = 0;
    TrackRecord& track = gTracks[t];
    // Builds the record for one effect and either draws it now or stores it for later. Listed is
    // tested before hot, so a handle that is both goes to sDeferred and sHotRecord stays unset.
    auto candidate = [&](const EffectInstance* effect, const CurrentEffectRef* ref, int32_t note, int32_t group,
                         int32_t index, uint32_t colour, uint8_t unpitched) {
        HandleDrawRecord record{};
        initHandleDrawRecord(&record, effect, ref, note, group, index, g.originX, colour, unpitched);
        if (record.effect == nullptr) {
            return true;
        }
        // True when no member copy was made; the pointer then still refers to the document's own
        // instance, which must not be changed, hence the copy.
        if (record.effect == effect && note >= 0) {
            // A note's effect is drawn through a copy with the note's own times.
            record.timedCopy = *effect;
            const NoteRecord& n = track.noteLists[0].notes[note];
            record.timedCopy.start = n.start;
            record.timedCopy.end = n.end;
            record.effect = &record.timedCopy;
            record.source = 1;
        }
        if (isListedHandleRecord(record)) {
            sDeferred.emplace_back();
            copyRecord(&sDeferred.back(), record);
            return true;
        }
        if (isHotHandleRecord(record)) {
            copyRecord(&sHotRecord, record);
            sHotRecordSet = true;
            return true;
        }
        return drawEffectHandle(count, pass, g, record);
    };
    bool going = true;
    // With no notes selected, the handles come from effect regions, and a region must match the
    // selection exactly: same start, same end and a matching layer list. A region without a list
    // is compared as an empty one.
    if (!selectionHoldsNotes()) {
        float start = 0.0f;
        float end = 0.0f;
        selectionRangeForEffects(nullptr, &start, &end);
        for (int32_t i = 0; going && i < track.effectRegionCount; ++i) {
            const EffectInstance& region = track.effectRegions[i];
            const CurrentEffectRef* ref = effectRefForKey(region.key);
            const LayerIdList* layers = regionLayerList(t, i);
            const bool matches = layers == nullptr ? layerListMatchesSelection(nullptr, 0)
                                                   : layerListMatchesSelection(layers->ids, layers->count);
            if (ref != nullptr && region.start == start && region.end == end && matches) {
                // Note -1 and group 0 mark a region, note -1 with a group id an audio group, and a
                // note index with group 0 a note. sameOwner depends on this scheme to tell them
                // apart.
                going = candidate(&region, ref, -1, 0, i, averageColourOf(layers), 0);
            }
        }
    } else {
        for (AudioGroup* group = track.audioGroups; going && group != nullptr; group = group->next) {
            if ((group->flags & kAudioGroupFlagSelected) == 0) {
                continue;
            }
            for (int32_t i = 0; going && i < group->effectCount; ++i) {
                const CurrentEffectRef* ref = effectRefForKey(group->effects[i].key);
                if (ref != nullptr) {
                    going = candidate(&group->effects[i], ref, -1, group->id, i, group->colour, 0);
                }
            }
        }
        // The audio groups have moved the limit to the right; the notes start their own run of
        // names.
        sLabelRight = 0;
        // A sorted copy, so notes are visited in index order and the selection's own list isn't
        // touched.
        std::vector<uint32_t> notes(gCurrentSelection->noteIndices,
                                    gCurrentSelection->noteIndices + gCurrentSelection->noteCount);
        std::sort(notes.begin(), notes.end());
        for (size_t k = 0; going && k < notes.size(); ++k) {
            const uint32_t n = notes[k];
            // The selection may hold an index past the end of the current note list; it is skipped
            // before the array is read.
            if (n >= track.noteLists[0].count) {
                continue;
            }
            const NoteRecord& note = track.noteLists[0].notes[n];
            const NoteBody* body = note.body;
            if (body == nullptr || body->effectCount == 0) {
                continue;
            }
            const uint16_t layer = drawnLayerOf(body, t);
            if (isLayerExcludedBySelection(layer, t)) {
                continue;
            }
            const float x0 = g.pixelsPerSecond * note.start + g.originX;
            const float x1 = g.pixelsPerSecond * note.end + g.originX;
            // Notes wholly outside the view are dropped before a record is built, so they get no
            // offset entry either.
            if (x1 < static_cast<float>(g.viewRect.left) || x0 > static_cast<float>(g.viewRect.right)) {
                continue;
            }
            for (int32_t i = 0; going && i < body->effectCount; ++i) {
                const CurrentEffectRef* ref = effectRefForKey(body->effects[i].key);
                if (ref != nullptr) {
                    going = candidate(&body->effects[i], ref, static_cast<int32_t>(n), 0, i,
                                      static_cast<uint32_t>(layerColour(layer)),
                                      (body->flagsNow() & kBodyFlagUnpitchedMark) != 0 ? 1 : 0);
                }
            }
        }
    }
    for (size_t i = 0; going && i < sDeferred.size(); ++i) {
        // Reset for each listed handle, so its name isn't held back by the names queued before it.
        sLabelRight = 0;
        going = drawEffectHandle(count, pass, g, sDeferred[i]);
    }
    if (going && sHotRecordSet) {
        sLabelRight = 0;
        (void)drawEffectHandle(count, pass, g, sHotRecord);
    }
    // By now the offsets from pass 1 and the boxes from this pass are both complete. This runs
    // even if the walk stopped early.
    if (pass == 4) {
        publishFrame(g);
    }
}

// Works on the entries left by pass 4, so it has to run before the count is cleared.
void drawQueuedEffectLabels() {
    for (uint32_t i = 0; i < gEffectLabelCount && i < sLabels.size(); ++i) {
        EffectLabel& l = sLabels[i];
        drawOutlinedText(l.font, l.text, &l.rect, static_cast<uint32_t>(l.format), l.colour, 0x60000000u);
    }
}

// The kind is the pass number, handed on unchanged.
void drawEffectHandles(uint32_t* count, int32_t kind) {
    const HandleFrameGeometry g = frameGeometry(count);
    drawEffectHandlesPass(count, kind, g);
}

// Clearing after drawing keeps a later call without a new pass 4 from showing the same texts
// again.
void drawEffectHandleTexts() {
    drawQueuedEffectLabels();
    clearEffectLabels();
}
