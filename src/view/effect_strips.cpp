// The strips of the document's effect regions along the bottom of the notes:
// built in the shape pass, drawn, hovered and pressed.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "document/note_groups.h"
#include "document/track_store.h"
#include "editing/effect_application.h"
#include "editing/effect_catalogue.h"
#include "editing/effect_types.h"
#include "view/editor_input.h"
#include "view/effect_handles_internal.h"

// Groups the track's effect regions that share a time span into strips, gives each strip one label
// per effect key, and draws, hit-tests and presses those labels. Pass 1 rebuilds gEffectStrips,
// and passes 3 and 4 of the frame read what it left, so it has to run first. Hit testing works on
// a copied frame instead and writes the gHovered* values, which the next drawing uses for
// highlighting and clickEffectStrip uses to find its region. A press then moves the time selection
// to the region, makes its effect current and lists a handle for it.
EffectStrip gEffectStrips[kMaxEffectStrips];
uint16_t gEffectStripCount = 0;

namespace {

// Besides capping a label's share of a strip, this is the span over which the parameter zones are
// laid out. The dividers, the value text and the hit test have to agree on it, or the pointer
// would pick another parameter than the one marked.
constexpr int32_t kMaxLabelWidth = 192;

// Swaps red and blue while adding alpha, because label colours are stored as 0x00BBGGRR:
// 0x00102030 with alpha 0xC0 becomes 0xC0302010.
uint32_t argb(uint32_t colorref, uint32_t alpha) {
    return alpha << 24 | (colorref & 0xFF) << 16 | (colorref & 0xFF00) | (colorref >> 16 & 0xFF);
}

// A null list counts as an empty one, and two empty lists are equal without touching their ids.
// Otherwise the ids must match in order as well as in content.
bool sameLayers(const LayerIdList* a, const LayerIdList* b) {
    const int32_t na = a != nullptr ? a->count : 0;
    const int32_t nb = b != nullptr ? b->count : 0;
    if (na != nb) {
        return false;
    }
    return na == 0 || std::memcmp(a->ids, b->ids, sizeof(uint16_t) * static_cast<size_t>(na)) == 0;
}

bool matchesSelection(const LayerIdList* list) {
    return list == nullptr ? layerListMatchesSelection(nullptr, 0) : layerListMatchesSelection(list->ids, list->count);
}

// Walks the regions in runs of equal start and end, so it merges only neighbours in the array.
// Positions are first worked out unclamped, then strips are sorted and stacked, and last they are
// cut to the visible area and divided among their labels.
void buildStrips(const HandleFrameGeometry& g, int32_t t) {
    gEffectStripCount = 0;
    const TrackRecord& track = gTracks[t];
    const int32_t n = track.effectRegionCount;
    int32_t r = 0;
    while (r < n && gEffectStripCount < kMaxEffectStrips) {
        const EffectInstance& region = track.effectRegions[r];
        const auto x1 = static_cast<int32_t>(g.pixelsPerSecond * region.end + g.originX + 0.5f);
        const auto x0 = static_cast<int32_t>(g.pixelsPerSecond * region.start + g.originX + 0.5f);
        int32_t next = r + 1;
        while (next < n && track.effectRegions[next].start == region.start &&
               track.effectRegions[next].end == region.end) {
            ++next;
        }
        // A strip must overlap the note area and also reach more than 32 pixels into the label
        // area from either side. A run that fails is skipped whole.
        if (!(x1 > g.viewRect.left && x0 < g.viewRect.right && x0 < g.labelRight - 32 &&
              x1 > g.labelLeft + 32)) {
            r = next;
            continue;
        }
        // The slot is claimed only at the end of the run, once it has a label. If no region
        // matches the selected layers, the next run reuses the same slot, which is why labelCount
        // is reset here.
        EffectStrip& strip = gEffectStrips[gEffectStripCount];
        strip.labelCount = 0;
        strip.startX = x0;
        strip.endX = x1;
        strip.lowerY = static_cast<int32_t>(g.bottomY) + 6;
        strip.upperY = static_cast<int32_t>(g.bottomY) - 14;
        for (int32_t k = r; k < next && strip.labelCount < kMaxStripLabels; ++k) {
            const LayerIdList* layers = regionLayerList(t, k);
            if (!matchesSelection(layers)) {
                continue;
            }
            const EffectKey key = track.effectRegions[k].key;
            EffectStripLabel* label = nullptr;
            for (int32_t q = 0; q < strip.labelCount; ++q) {
                if (effectKeysEqual(strip.labels[q].key, key)) {
                    label = &strip.labels[q];
                }
            }
            // Matters only while the key has no label: an earlier region with the same key and
            // layers has then already failed to produce one, so the catalogue is not searched
            // again.
            bool seen = false;
            for (int32_t j = r; j < k && !seen; ++j) {
                seen = effectKeysEqual(track.effectRegions[j].key, key) && sameLayers(regionLayerList(t, j), layers);
            }
            if (label == nullptr && !seen) {
                const CatalogueEntry* entry = findCatalogueEntry(key);
                if (entry != nullptr) {
                    label = &strip.labels[strip.labelCount++];
                    // Slots keep the data of earlier frames, so the colour sums and the sample
                    // count must be zeroed before anything is added.
                    std::memset(label, 0, sizeof *label);
                    std::memcpy(label->name, entry->name,
                                sizeof(char16_t) * std::min<size_t>(127, sizeof entry->name / sizeof(char16_t)));
                    label->name[127] = 0;
                    label->key = key;
                    // The label stands for the first matching region with this key; later ones add
                    // just their colour. Hover, value text and press all go through this index.
                    label->regionIndex = static_cast<uint16_t>(k);
                }
            }
            // The limit keeps the 8-bit count from wrapping and the 16-bit sums in range: 255
            // samples of 255 make 65025.
            if (label != nullptr && label->sampleCount < 255) {
                const uint32_t c = averageColourOf(layers);
                label->colourSums[0] = static_cast<uint16_t>(label->colourSums[0] + (c & 0xFF));
                label->colourSums[1] = static_cast<uint16_t>(label->colourSums[1] + (c >> 8 & 0xFF));
                label->colourSums[2] = static_cast<uint16_t>(label->colourSums[2] + (c >> 16 & 0xFF));
                ++label->sampleCount;
            }
        }
        if (strip.labelCount > 0) {
            ++gEffectStripCount;
        }
        r = next;
    }
    // By start, then the longer first; overlapping strips climb.
    std::stable_sort(gEffectStrips, gEffectStrips + gEffectStripCount, [](const EffectStrip& a, const EffectStrip& b) {
        // Stacking below relies on this order: an earlier strip starts no later than the current
        // one, so comparing its end with the current start is enough to detect overlap.
        return a.startX != b.startX ? a.startX < b.startX : a.endX > b.endX;
    });
    for (int32_t j = 0; j < gEffectStripCount; ++j) {
        for (int32_t i = 0; i < j; ++i) {
            // Strips that merely touch stay level. With bottomY 600 the first strip spans y 586 to
            // 606, one overlapping it moves to 566 to 586, and a third overlapping both ends at
            // 546 to 566.
            if (gEffectStrips[i].endX > gEffectStrips[j].startX) {
                gEffectStrips[j].lowerY = std::min(gEffectStrips[j].lowerY, gEffectStrips[i].upperY);
                gEffectStrips[j].upperY = gEffectStrips[j].lowerY - 20;
            }
        }
    }
    for (int32_t j = 0; j < gEffectStripCount; ++j) {
        EffectStrip& s = gEffectStrips[j];
        // Clamping comes after stacking, so overlap is judged on the regions' full extents and not
        // on the visible parts.
        s.startX = std::max(s.startX, g.labelLeft);
        s.endX = std::min({s.endX, g.viewRect.right, g.windowRight - 16});
        // Labels share the width equally up to the cap, and the last one takes the rest. A strip
        // from 100 to 700 with two labels gives 100 to 292 and 292 to 700; with four, each gets
        // 150 pixels.
        const int32_t width = s.labelCount > 0 ? std::min((s.endX - s.startX) / s.labelCount, kMaxLabelWidth) : 0;
        int32_t x = s.startX;
        for (int32_t k = 0; k < s.labelCount; ++k) {
            EffectStripLabel& l = s.labels[k];
            l.startX = x;
            l.endX = k + 1 == s.labelCount ? s.endX : x + width;
            x = l.endX;
            const uint32_t n2 = l.sampleCount > 0 ? l.sampleCount : 1;
            l.packedColour = (l.colourSums[0] / n2) | (l.colourSums[1] / n2) << 8 | (l.colourSums[2] / n2) << 16;
        }
    }
}

// Region handles are recognised by a negative note index and group 0, the same values
// clickEffectStrip passes when it makes one.
bool labelListed(const EffectStripLabel& l) {
    for (uint32_t i = 0; i < gEffectHandleCount; ++i) {
        const EffectHandle& h = gEffectHandles[i];
        if (h.noteIndex < 0 && h.groupId == 0 && h.effectIndex == l.regionIndex) {
            return true;
        }
    }
    return false;
}

}  // namespace

// Falls back to white without the hook. A null layer list is handed on as null with count 0,
// leaving its meaning to the hook.
uint32_t averageColourOf(const LayerIdList* list) {
    if (gEffectHandleUiHooks.averageLayerColour == nullptr) {
        return 0xFFFFFF;
    }
    return list != nullptr ? gEffectHandleUiHooks.averageLayerColour(list->ids, list->count)
                           : gEffectHandleUiHooks.averageLayerColour(nullptr, 0);
}

// Pass 1 builds and fills, pass 3 counts the texts to expect and pass 4 queues them. Without a
// track the strip count is zeroed, so no strips of an earlier track stay behind.
void drawEffectStrips(uint32_t* count, int32_t pass, const HandleFrameGeometry& g) {
    const int32_t t = resolveTrack(-1);
    if (t < 0) {
        gEffectStripCount = 0;
        return;
    }
    if (pass == 1) {
        buildStrips(g, t);
    }
    bool anyHovered = false;
    for (int32_t j = 0; j < gEffectStripCount; ++j) {
        anyHovered = anyHovered || j == gHoveredStrip;
    }
    for (int32_t j = 0; j < gEffectStripCount; ++j) {
        const EffectStrip& s = gEffectStrips[j];
        for (int32_t k = 0; k < s.labelCount; ++k) {
            const EffectStripLabel& l = s.labels[k];
            const bool hovered = j == gHoveredStrip && k == gHoveredStripLabel;
            const CatalogueEntry* entry = findCatalogueEntry(l.key);
            const int32_t params = effectParameterCount(l.key.type);
            if (pass == 1) {
                // The insets leave a pixel between neighbouring labels and at the strip's outer
                // edges. The height is negative, -19 for a 20 pixel strip, since it is measured
                // from lowerY towards upperY.
                const float x = static_cast<float>(k == 0 ? l.startX + 1 : l.startX);
                float w = static_cast<float>(l.endX - l.startX - 1);
                w -= k == 0 ? 1.0f : 0.0f;
                w -= k + 1 == s.labelCount ? 1.0f : 0.0f;
                const auto h = static_cast<float>(s.upperY - s.lowerY + 1);
                if (!fillRect(count, x, static_cast<float>(s.lowerY), w, h, argb(l.packedColour, 0xC0))) {
                    return;
                }
                if (hovered && params >= 2) {
                    for (int32_t i = 1; i < params; ++i) {
                        // Dividers fall where the hit test changes parameter: two parameters on a
                        // label 300 pixels wide split at 96, half of the capped 192.
                        const float dx = static_cast<float>(l.startX + i * std::min(l.endX - l.startX, kMaxLabelWidth) / params);
                        drawLine(count, dx, static_cast<float>(s.upperY + 2), dx, static_cast<float>(s.lowerY - 1),
                                 argb(l.packedColour, 0xFF), argb(l.packedColour, 0xFF));
                    }
                    (void)frameRoundedRectAt(count, x, static_cast<float>(s.upperY), w,
                                             static_cast<float>(s.lowerY - s.upperY), argb(l.packedColour, 0x60), 2,
                                             0xF);
                }
            } else if (pass == 3) {
                // An upper bound, as the hovered label may queue a value beside its name while
                // labels without a name or catalogue entry queue nothing.
                gEffectLabelCount += anyHovered ? 2 : 1;
            } else if (pass == 4) {
                if (l.name[0] == 0 || entry == nullptr) {
                    continue;
                }
                const bool listed = labelListed(l);
                RenderFont* font = fontByKind(hovered || listed ? 5 : 2);
                int32_t valueWidth = 0;
                const TrackRecord& track = gTracks[t];
                // The hovered parameter comes from an earlier hit test and the region index from
                // the shape pass, so both are checked against the present counts before use.
                if (hovered && l.regionIndex < track.effectRegionCount && params >= 2 && gHoveredStripParam < params) {
                    const EffectInstance& region = track.effectRegions[l.regionIndex];
                    const float x = effectParamToSlider(&region, *entry, gHoveredStripParam, false, nullptr);
                    char16_t text[kEffectValueTextLength];
                    int32_t kind = 5;
                    // Passing true for always makes a value at its neutral position show up as
                    // well.
                    if (formatEffectValue(l.key.type, gHoveredStripParam, x, text, &kind, true)) {
                        RenderFont* valueFont = fontByKind(kind);
                        int32_t h = 0;
                        measureText(valueFont, text, &valueWidth, &h, 0, false);
                        RenderRect rect{l.startX + 3, s.upperY + 3, std::min(l.startX + kMaxLabelWidth, l.endX - 4),
                                        s.lowerY + 1};
                        queueEffectLabel(valueFont, text, rect, static_cast<int32_t>(DT_RIGHT | DT_VCENTER), 0xFFFFFFFF);
                    }
                }
                // Fitting works on a copy, leaving the strip's own name whole. The room for it
                // shrinks by the value's width, so the two texts do not overlap.
                char16_t name[128];
                std::memcpy(name, l.name, sizeof name);
                (void)fitTextWithEllipsis(font, name, l.endX - l.startX - valueWidth - 4);
                int32_t nameWidth = 0;
                int32_t nameHeight = 0;
                measureText(font, name, &nameWidth, &nameHeight, 0, false);
                RenderRect rect{l.startX + 3, s.upperY + 1, std::min(l.startX + 3 + nameWidth + 4, l.endX - valueWidth - 4),
                                s.lowerY + 1};
                if (rect.left < s.endX - 16 && rect.right < g.labelRight) {
                    queueEffectLabel(font, name, rect, static_cast<int32_t>(DT_VCENTER), 0xFFFFFFFF);
                }
            }
        }
    }
}

// Tests the frame copy handed in, not gEffectStrips. Both ranges are half open, so a pixel on the
// border of two labels or two stacked strips belongs to one of them. A hit also clears the hot
// handle.
bool hitTestEffectStrips(const EffectHandleFrame& frame, int32_t x, int32_t y) {
    for (size_t j = 0; j < frame.strips.size(); ++j) {
        const EffectStrip& s = frame.strips[j];
        if (!(s.upperY <= y && y < s.lowerY)) {
            continue;
        }
        for (int32_t k = 0; k < s.labelCount; ++k) {
            const EffectStripLabel& l = s.labels[k];
            if (l.startX <= x && x < l.endX) {
                gHoveredStrip = static_cast<int32_t>(j);
                gHoveredStripLabel = k;
                gHoveredStripRegion = l.regionIndex;
                gHotHandle.zelId = kNoHotHandle;
                const int32_t span = std::max(1, std::min(l.endX - l.startX, kMaxLabelWidth));
                // The 0.999 limit keeps the result below the parameter count: three parameters
                // give at most 2.997, so index 2. Anything right of the capped span selects the
                // last parameter.
                const float f = std::clamp(static_cast<float>(x - l.startX) / static_cast<float>(span), 0.0f, 0.999f);
                gHoveredStripParam = static_cast<int32_t>(static_cast<float>(effectParameterCount(l.key.type)) * f);
                return true;
            }
        }
    }
    // Resetting the label index is enough to end the hover, since both the highlight and
    // clickEffectStrip require it.
    gHoveredStripLabel = -1;
    return false;
}

// Returns true when the press belongs to a strip, even if it changes nothing. While dragging it
// just claims the pointer.
bool clickEffectStrip(bool dragging) {
    const int32_t t = resolveTrack(-1);
    if (t < 0 || gHoveredStrip < 0 || gHoveredStripLabel < 0) {
        return false;
    }
    TrackRecord& track = gTracks[t];
    // The index was stored at hover time and regions may have been removed since, so an index out
    // of range drops the hover and leaves the press to others.
    if (gHoveredStripRegion < 0 || gHoveredStripRegion >= track.effectRegionCount) {
        gHoveredStrip = -1;
        gHoveredStripLabel = -1;
        return false;
    }
    if (dragging) {
        return true;
    }
    // The press is the strip's: no drag follows it.
    (void)cancelDragCapture();
    const EffectInstance& region = track.effectRegions[gHoveredStripRegion];
    float start = 0.0f;
    float end = 0.0f;
    selectionRangeForEffects(nullptr, &start, &end);
    // Pressing the parameter that is already current, over the same range, switches it off again.
    if (region.start == start && region.end == end && effectKeysEqual(region.key, gCurrentEffect.effect) &&
        gCurrentEffect.parameter == gHoveredStripParam) {
        if (gEffectHandleUiHooks.deselectCurrentEffect != nullptr) {
            (void)gEffectHandleUiHooks.deselectCurrentEffect(false);
        }
        if (gEffectHandleUiHooks.requestEffectPanelsRebuild != nullptr) {
            gEffectHandleUiHooks.requestEffectPanelsRebuild();
        }
        return true;
    }
    if (gCurrentSelection != nullptr) {
        // A region covering the whole document collapses the selection to its start instead of
        // stretching it to the region's end. Other regions become the selected range, and either
        // way the selection is left with no notes.
        const bool whole = region.start == 0.0f && region.end == kWholeDocumentRegionEnd;
        if (whole) {
            gCurrentSelection->endTime = gCurrentSelection->startTime;
        } else {
            gCurrentSelection->startTime = region.start;
            gCurrentSelection->endTime = region.end;
        }
        gCurrentSelection->noteCount = 0;
    }
    // The range and the effect key are written before the hook runs, because it is passed just the
    // regions and their layer lists. Without a hook the hovered region itself is taken.
    gCurrentEffect.effect = region.key;
    gCurrentEffect.member = EffectKey{0xFFFD, 0, 0};
    const int32_t found = gEffectHandleUiHooks.selectEffectForRange != nullptr
                              ? gEffectHandleUiHooks.selectEffectForRange(
                                    track.effectRegions, static_cast<const LayerIdList*>(track.effectRegionStore),
                                    track.effectRegionCount)
                              : gHoveredStripRegion;
    // A result outside the regions adds no handle, yet the panels are still rebuilt and the press
    // still counts as handled.
    if (found >= 0 && found < track.effectRegionCount) {
        gCurrentEffect.parameter = static_cast<uint8_t>(gHoveredStripParam);
        const EffectHandle h = makeEffectHandle(track.effectRegions[found], -1, 0, static_cast<uint32_t>(found),
                                                !selectionHoldsNotes());
        (void)addEffectHandle(h, true, false);
    }
    if (gEffectHandleUiHooks.requestEffectPanelsRebuild != nullptr) {
        gEffectHandleUiHooks.requestEffectPanelsRebuild();
    }
    return true;
}
