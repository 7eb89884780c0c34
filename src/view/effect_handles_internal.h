// Inside the handle overlay: strips, draw records, the text queue and the
// frame copy that the display thread leaves for the main thread's hover.
#pragma once

#include <cstdint>
#include <vector>

#include "render/render.h"
#include "view/effect_handles.h"

struct EffectStripLabel {
    int32_t startX;
    int32_t endX;
    char16_t name[128];
    uint16_t colourSums[3];   // red, green, blue
    uint8_t sampleCount;
    uint32_t packedColour;    // 0x00BBGGRR
    EffectKey key;
    uint16_t regionIndex;
};

constexpr int32_t kMaxEffectStrips = 128;
constexpr int32_t kMaxStripLabels = 128;

struct EffectStrip {
    int32_t startX;
    int32_t endX;
    int32_t lowerY;
    int32_t upperY;
    EffectStripLabel labels[kMaxStripLabels];
    uint16_t labelCount;
};

extern EffectStrip gEffectStrips[kMaxEffectStrips];
extern uint16_t gEffectStripCount;

struct HandleDrawRecord {
    const EffectInstance* effect;   // the instance's timed copy or the member copy
    EffectInstance memberCopy;
    EffectInstance timedCopy;       // a note's effect with the note's own times
    uint8_t source;                 // what effect points at: 0 the instance, 1 timedCopy, 2 memberCopy
    uint8_t parameter;
    int32_t noteIndex;
    int32_t groupId;
    int32_t effectIndex;
    float originX;
    uint32_t colour;                // 0x00BBGGRR
    float envelopeTimeSpan;         // -1 plain effects
    uint8_t unpitched;
};

// The record's effect, wherever the record was copied or moved to.
inline const EffectInstance* recordEffect(const HandleDrawRecord& r) {
    return r.source == 1 ? &r.timedCopy : r.source == 2 ? &r.memberCopy : r.effect;
}

struct EffectLabel {
    char16_t text[48];
    RenderRect rect;
    RenderFont* font;
    int32_t format;
    uint32_t colour;
};

// The drawing's geometry of one frame (logical pixels).
struct HandleFrameGeometry {
    float bottomY;          // y of gViewLowPitch
    float pixelsPerSecond;
    float axisHeight;
    RenderRect viewRect;    // note area
    int32_t windowRight;
    int32_t labelLeft;      // label area
    int32_t labelRight;
    float originX;
};

// A drawn handle's display pitch offset (the lift above the strips).
struct HandleOffset {
    int32_t noteIndex;
    int32_t groupId;
    int32_t effectIndex;
    float pitchOffset;
};

// What a frame leaves for hover: published whole under a mutex.
struct EffectHandleFrame {
    std::vector<EffectStrip> strips;
    std::vector<HandleOffset> offsets;
    int32_t paramListBox[4];
    int32_t stretchLabelBox[4];
    int32_t labelLeft;
    int32_t labelRight;
};

// The offset of the handle drawn last frame (0 when not drawn).
float handlePitchOffset(const EffectInstance* effect, int32_t noteIndex, int32_t groupId, int32_t effectIndex);
// Copies the last published frame for the main thread; refreshes gParamListBox
// and gStretchLabelBox from it.
void readEffectHandleFrame(EffectHandleFrame* out);

// Strips (effect_strips.cpp).
void drawEffectStrips(uint32_t* count, int32_t pass, const HandleFrameGeometry& g);
bool hitTestEffectStrips(const EffectHandleFrame& frame, int32_t x, int32_t y);
bool clickEffectStrip(bool dragging);
void queueEffectLabel(RenderFont* font, const char16_t* text, const RenderRect& rect, int32_t format, uint32_t colour);
// Labels counted this frame (pass 3) and the room of the queue.
extern uint32_t gEffectLabelCount;
extern uint32_t gEffectLabelCapacity;

// Draw records.
void initHandleDrawRecord(HandleDrawRecord* record, const EffectInstance* effect, const CurrentEffectRef* ref,
                          int32_t noteIndex, int32_t groupId, int32_t effectIndex, float originX, uint32_t colour,
                          uint8_t unpitched);
bool isHotHandleRecord(const HandleDrawRecord& record);
bool isListedHandleRecord(const HandleDrawRecord& record);
void clearEffectLabels();
void drawEffectHandlesPass(uint32_t* count, int32_t pass, const HandleFrameGeometry& g);
void drawQueuedEffectLabels();
uint32_t averageColourOf(const LayerIdList* list);
// The notes layer's passes 1, 3, 4 and the frame's pass 2 (then the queue empties).
void drawEffectHandles(uint32_t* count, int32_t kind);
void drawEffectHandleTexts();
