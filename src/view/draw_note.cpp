// Drawing one note: the common set-up, a pitched note as a band along its
// pitch curve from its render (split at its panning, with its voices, the
// play-cursor glow, its animations, the selection pulse and the spotlight),
// and a pitched note drawn straight as a bar. A render keeps the lines its
// band drew while nothing that changes with the clock acts on it, and the
// next frames with the same inputs copy them into the batch; a frame draws
// the kept lines of many notes ahead on several threads. Unpitched notes
// go on in unpitched_notes.cpp. Display-refresh thread, gRenderCacheMutex held.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <iterator>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include "document/note_edit_sessions.h"
#include "editing/note_effects.h"
#include "editing/pointer_drags.h"
#include "platform/platform.h"
#include "render/batch_lines.h"
#include "view/editor_input.h"
#include "view/note_drawing.h"
#include "view/note_drawing_internal.h"
#include "view/view.h"

namespace {

// The smallest layer gain an opacity is computed with.
constexpr float kMinGain = 0.0625f;
// Opacity floor of a drawn note (none while it is being edited).
constexpr float kOpacityFloor = 0.3f;
// Alpha floor of a painted column, and what a note not hovered loses.
constexpr int32_t kAlphaFloor = 32;
constexpr int32_t kNotHoveredLoss = 32;
// Panning moves the split within 95 % of the half thickness.
constexpr float kPanSpan = 0.95f;
// Cache of frequency-to-pitch conversions of straight bars.
constexpr int32_t kPitchCacheSize = 64;
// The selection portion is widened by a millisecond on both sides.
constexpr float kSpanSlack = 0.001f;
// Lower line of a selected portion: each component at 7/8.
constexpr float kLowerShade = 0.875f;

std::atomic<bool> gLineWidening{true};   // setNoteLineWidening

struct PitchCacheEntry {
    float hz;
    float pitch;
};
PitchCacheEntry gPitchCache[kPitchCacheSize];
int32_t gPitchCacheCount = 0;
int32_t gPitchCacheNext = 0;

float pitchOfFrequency(float hz) {
    for (int32_t i = 0; i < gPitchCacheCount; ++i) {
        if (gPitchCache[i].hz == hz) {
            return gPitchCache[i].pitch;
        }
    }
    const float pitch = hz > 0.0f ? 12.0f * std::log2(hz * 32.0f / 440.0f) + 9.0f : 0.0f;
    int32_t slot = gPitchCacheCount;
    if (slot < kPitchCacheSize) {
        ++gPitchCacheCount;
    } else {
        slot = gPitchCacheNext;
        gPitchCacheNext = (gPitchCacheNext + 1) % kPitchCacheSize;
    }
    gPitchCache[slot] = PitchCacheEntry{hz, pitch};
    return pitch;
}

struct Rgb {
    float r;
    float g;
    float b;
};

Rgb rgbOf(int32_t colorref) {
    return Rgb{static_cast<float>(colorref & 0xFF), static_cast<float>(colorref >> 8 & 0xFF),
               static_cast<float>(colorref >> 16 & 0xFF)};
}

// Moves each component towards 255 by amount x its weight.
void towardsWhite(Rgb* c, float amount, float wr, float wg, float wb) {
    c->r += (255.0f - c->r) * std::min(amount * wr, 1.0f);
    c->g += (255.0f - c->g) * std::min(amount * wg, 1.0f);
    c->b += (255.0f - c->b) * std::min(amount * wb, 1.0f);
}

float triangle(float p) { return p < 0.5f ? 2.0f * p : 2.0f * (1.0f - p); }

// A selected colour at pulse q (0..1): half of it up to one and a quarter.
Rgb pulsedColour(const Rgb& c, float q) {
    return Rgb{std::min(c.r / 2 + c.r * 0.75f * q, 255.0f), std::min(c.g / 2 + c.g * 0.75f * q, 255.0f),
               std::min(c.b / 2 + c.b * 0.75f * q, 255.0f)};
}

// Whether t lies in the span of a group for a note ending at noteEnd
// (the whole note when the group has no end).
bool inGroupSpan(const NoteGroupNode* g, float t, float noteEnd) {
    if (g == nullptr) {
        return false;
    }
    if (g->endTime < 0.0f) {
        return true;
    }
    if (t < g->startTime - kSpanSlack) {
        return false;
    }
    return g->endTime + kSpanSlack >= noteEnd || t <= g->endTime + kSpanSlack;
}

bool forwardTransfer() {
    return gNoteDrawingHooks.transferForwardPending != nullptr && gNoteDrawingHooks.transferForwardPending();
}

// What the common set-up gives every branch.
struct NoteSetup {
    const NoteBody* body;
    float gain;        // G
    float weight;      // W
    float framesPerPixel;
    float half;        // H
    bool glowing;
    float x0;          // x of the note's start
    float x1;          // x of the note's end
};

float framePeriodOf(const NoteBody* body, int32_t track) {
    if (body != nullptr && body->framePeriod > 0.0f) {
        return body->framePeriod;
    }
    return track >= 0 ? static_cast<float>(gTracks[track].framePeriod) : 0.0f;
}

float noteX(const NotesFrame& frame, float t) { return std::round(t * frame.pixelsPerSecond) + frame.originX; }

// Effects of a render's animations on one column.
struct AnimationResult {
    float alphaFactor = 1.0f;
    float halfGrowth = 0.0f;
    bool coloured = false;
};

void applyAnimations(NoteRender* r, const NotesFrame& frame, bool glowing, float t, float noteStart, float noteEnd,
                     float x, float xStart, float xEnd, int32_t frameIndex, Rgb* c, AnimationResult* out,
                     const NoteDrawFlags& flags) {
    for (int32_t i = 0; i < r->animations.count; ++i) {
        const NoteAnimation& a = *r->animations.items[i];
        if (frame.now < a.startTime) {
            continue;
        }
        const float duration = static_cast<float>(std::max(a.duration, 1));
        const float p = std::min(static_cast<float>(frame.now - a.startTime), duration) / duration;
        const float q = triangle(p);
        const bool follows = (a.flags & 0x4) != 0;
        const bool beforeCursor = glowing && t < frame.playTime;
        const float local = t - noteStart;
        float w = 0.0f;
        if (a.kind >= 5 && a.kind <= 13) {
            const float d = local < a.value1 ? a.value1 - local : local > a.value2 ? local - a.value2 : 0.0f;
            w = d == 0.0f ? q : q * std::max(0.0f, 0.2f - d / 0.2f);
        }
        switch (a.kind) {
        case 0:
            out->alphaFactor *= p;
            break;
        case 1:
            out->alphaFactor *= 1.0f - p;
            break;
        case 3:
            if (std::fabs(x - (xStart + std::round((xEnd - xStart) * p))) < 0.5f) {
                out->alphaFactor *= 4.0f;
            }
            break;
        case 4:
            towardsWhite(c, q, 1.0f, 0.8f, 0.2f);
            break;
        case 5:
        case 6:
        case 7:
        case 8:
        case 9:
        case 10:
        case 11:
        case 12:
        case 13: {
            static const uint8_t kMasks[9] = {0, 5, 4, 7, 6, 2, 6, 1, 7};   // bits: 1 red, 2 green, 4 blue
            const uint8_t mask = kMasks[a.kind - 5];
            const float wr = mask & 1 ? 1.0f : 0.0f;
            const float wg = mask & 2 ? 1.0f : 0.0f;
            const float wb = mask & 4 ? 1.0f : 0.0f;
            if (follows) {
                if (beforeCursor && w > 0.0f) {
                    out->halfGrowth += 10.0f * w + 0.5f;
                    towardsWhite(c, w, wr, wg, wb);
                    out->coloured = true;
                }
                break;
            }
            bool paint = false;
            if (a.kind >= 6 && a.kind <= 9) {
                const int32_t quarter = a.kind - 6;
                const int32_t n = std::max(r->frameCount - r->tailFrames, 1);
                paint = frameIndex * 4 / n == quarter;
            } else if (a.kind >= 10) {
                paint = w > 0.0f;
            }
            if (paint) {
                *c = Rgb{wr * 255.0f, wg * 255.0f, wb * 255.0f};
                if ((flags.options & 1) != 0) {
                    towardsWhite(c, 1.0f - p, wr, wg, wb);
                }
                out->coloured = true;
            }
            break;
        }
        case 14:
        case 15:
        case 16:
        case 17: {
            static const float kWeights[4][2] = {{0.3f, 0.0f}, {0.0f, 1.0f}, {0.7f, 0.0f}, {0.0f, 0.0f}};
            const float wg = kWeights[a.kind - 14][0];
            const float wb = kWeights[a.kind - 14][1];
            if (follows) {
                if (beforeCursor) {
                    towardsWhite(c, q, 1.0f, wg, wb);
                    out->halfGrowth += 5.0f * q + 0.5f;
                    out->coloured = true;
                }
            } else {
                *c = Rgb{255.0f, wg * 255.0f, wb * 255.0f};
                out->coloured = true;
            }
            if (glowing) {
                out->halfGrowth += 0.2f * a.value1;
            }
            break;
        }
        default:
            break;
        }
    }
    (void)noteEnd;
}

// Finished animations: repeating ones restart, a finished fade-out removes
// the render (true), others go.
bool expireAnimations(NoteRender* r, int32_t now) {
    int32_t out = 0;
    bool removeRender = false;
    for (int32_t i = 0; i < r->animations.count; ++i) {
        NoteAnimation* a = r->animations.items[i];
        if (now - a->startTime < a->duration) {
            r->animations.items[out++] = a;
            continue;
        }
        if ((a->flags & 0x1) != 0) {
            a->startTime = now;
            r->animations.items[out++] = a;
            continue;
        }
        if (a->kind == 1) {
            removeRender = true;
        }
        delete a;
    }
    r->animations.count = static_cast<uint8_t>(out);
    return removeRender;
}

// Factor s of a column at t in a spotlight over from..to: the distance to
// the nearer edge over that edge's ramp, at most 1, times the strength; 0
// outside.
float spotlightFactor(float t, float from, float to, float rampIn, float rampOut, float strength) {
    if (!(t >= from && t <= to)) {
        return 0.0f;
    }
    const float toStart = t - from;
    const float toEnd = to - t;
    const float d = toStart < toEnd ? toStart / std::max(rampIn, 0.001f) : toEnd / std::max(rampOut, 0.001f);
    return std::min(d, 1.0f) * strength;
}

uint32_t shadedColour(const Rgb& c, float alpha, float shade) {
    return argbFromRgb(c.r * shade, c.g * shade, c.b * shade, alpha);
}

bool drawStraightBar(NoteRecord& note, const NotesFrame& frame, int32_t pass, const NoteDrawFlags& flags,
                     const NoteSetup& setup) {
    if (pass == 1) {
        return true;
    }
    float gain = setup.gain;
    float weight = setup.weight;
    if (gTimeZoom >= 0.5f) {
        const float factor = dbToFactor(static_cast<float>(noteLevelOffsetFromEffects(setup.body, note, frame.track)));
        gain *= factor;
        weight *= factor;
    }
    const int32_t bottom = frame.axisTop + frame.axisHeight;
    const float pitch = pitchOfFrequency(note.frequency);
    float y = static_cast<float>(bottom) -
              (pitch - gViewLowPitch) * static_cast<float>(frame.axisHeight) / std::max(gViewHighPitch - gViewLowPitch, 0.001f);
    if (gToolMode.load() == 64 && gViewHighFreq > gViewLowFreq) {
        const float linear = static_cast<float>(bottom) - (note.frequency - gViewLowFreq) *
                                                              static_cast<float>(frame.axisHeight) /
                                                              (gViewHighFreq - gViewLowFreq);
        y = (y + linear) * 0.5f;
    }
    const int32_t colour = setup.body != nullptr ? layerColour(drawnLayerOf(setup.body, frame.track)) : 0xC0C0C0;
    const Rgb rgb = rgbOf(colour);
    const uint16_t bodyFlags = setup.body != nullptr ? setup.body->flagsNow() : 0;
    const float norm = gNoteLevelNorms[(bodyFlags & kBodyFlagExpanded) != 0 ? 1 : 0];
    const float level = static_cast<float>(note.level);
    const float r = 3.0f * std::max(gain, kMinGain) * level / std::max(norm, 1.0f);
    const float a = std::clamp(r, flags.edited ? 0.0f : kOpacityFloor, 1.0f);
    float half = setup.half * (flags.ghosted ? 1.5f : 1.0f);
    int32_t alpha = std::clamp(static_cast<int32_t>(std::lround(255.0f * a)), flags.edited ? 0 : kAlphaFloor, 255);
    if (!flags.hovered) {
        alpha = std::max(alpha - kNotHoveredLoss, 0);
    }
    const int32_t divisor = flags.copy ? 4 : 1;
    const float xa = std::max(setup.x0, static_cast<float>(frame.area.left));
    const float xb = std::min(setup.x1, static_cast<float>(frame.area.right));
    if (xb <= xa) {
        return true;
    }
    if (flags.withColumnLevels) {
        for (int32_t col = static_cast<int32_t>(xa); col < static_cast<int32_t>(xb); ++col) {
            const size_t i = static_cast<size_t>(col - frame.area.left);
            if (i < gColumnLevels.size()) {
                gColumnLevels[i] += level * 0.5f * weight;
            }
        }
    }
    const bool dim = flags.excluded || (!flags.hovered && gain <= 0.001f);
    if (dim) {
        int32_t dimAlpha = alpha;
        if (gain <= 0.01f) {
            dimAlpha = static_cast<int32_t>(std::lround(255.0f * std::clamp(r, 0.0f, 1.0f)));
        }
        const uint32_t c = argbFromRgb(rgb.r, rgb.g, rgb.b, static_cast<float>(dimAlpha / (6 * divisor)));
        if (xb - xa >= 8.0f) {
            (void)fillRoundedRectAt(frame.count, xa, y - half, xb - xa, 2.0f * half, c, 4, 15);
        } else {
            (void)fillRect(frame.count, xa, y - half, xb - xa, 2.0f * half, c);
        }
        return true;
    }
    // Up to three pieces: before, within and after the selection's span.
    const NoteGroupNode* s = gCurrentSelection;
    float sa = xb;
    float sb = xb;
    if (flags.ghosted && s != nullptr && s->endTime > s->startTime) {
        sa = std::clamp(noteX(frame, s->startTime), xa, xb);
        sb = std::clamp(noteX(frame, s->endTime), xa, xb);
    } else if (flags.ghosted) {
        sa = xa;
    }
    const uint32_t plain = argbFromRgb(rgb.r, rgb.g, rgb.b, static_cast<float>(std::max(alpha, kAlphaFloor) / divisor));
    if (sa > xa) {
        (void)fillRect(frame.count, xa, y - half, sa - xa, 2.0f * half, plain);
    }
    if (sb > sa) {
        int32_t d = divisor * (gain <= 0.001f ? 2 : 1);
        Rgb pulsed = rgb;
        if (!flags.copy) {
            pulsed = pulsedColour(rgb, selectionPulse(0, frame.now));
        }
        const float within = static_cast<float>(std::min(std::max(alpha, kAlphaFloor) * 3, 255) / d);
        const uint32_t top = shadedColour(pulsed, within, 1.0f);
        const uint32_t low = shadedColour(pulsed, within, kLowerShade);
        if (sb - sa >= 8.0f) {
            (void)fillRoundedRectAt(frame.count, sa, y - half, sb - sa, half, top, 4, kCornerTopLeft | kCornerTopRight);
            (void)fillRoundedRectAt(frame.count, sa, y, sb - sa, half, low, 4, kCornerBottomLeft | kCornerBottomRight);
        } else {
            (void)fillRect(frame.count, sa, y - half, sb - sa, half, top);
            (void)fillRect(frame.count, sa, y, sb - sa, half, low);
        }
    }
    if (xb > sb) {
        (void)fillRect(frame.count, sb, y - half, xb - sb, 2.0f * half, plain);
    }
    return true;
}

// Everything a pitched note's columns are drawn from besides its render,
// when nothing in them changes with the clock (no glow, animation, pulse or
// spotlight): equal inputs draw equal vertices. Compared bit for bit.
struct ColumnInputs {
    float originX;
    float pixelsPerSecond;
    int32_t areaLeft;
    int32_t areaRight;
    float logOffset;
    float logScale;
    int32_t bottom;
    float baseHalf;
    float norm;
    float minGain;
    float weight;
    float period;
    float noteStart;
    float noteEnd;
    float scaleX;
    float scaleY;
    int32_t toolMode;
    int32_t flagBits;
};
static_assert(sizeof(ColumnInputs) == 18 * 4, "no padding: compared with memcmp");

// One vertical line of the batch as kept: its quad is (left, top), (right,
// top), (left, bottom), (right, bottom) in one colour, physical pixels; the
// batch takes it as it is where lines may stand in it.
using KeptLine = BatchLine;

// The batch's quads from first to end as lines; false when one is not a
// vertical line of one colour (then nothing is kept).
bool keepLines(const BatchVertex* first, const BatchVertex* end, std::vector<KeptLine>* lines) {
    lines->clear();
    lines->reserve(static_cast<size_t>(end - first) / 4);
    for (const BatchVertex* v = first; v + 3 < end; v += 4) {
        const uint32_t colour = v[0].colour;
        const bool line = v[1].y == v[0].y && v[3].y == v[2].y && v[2].x == v[0].x && v[3].x == v[1].x &&
                          v[1].colour == colour && v[2].colour == colour && v[3].colour == colour;
        const bool plain = v[0].z == 0.0f && v[1].z == 0.0f && v[2].z == 0.0f && v[3].z == 0.0f &&
                           v[0].rhw == 1.0f && v[1].rhw == 1.0f && v[2].rhw == 1.0f && v[3].rhw == 1.0f;
        if (!line || !plain) {
            lines->clear();
            return false;
        }
        lines->push_back(KeptLine{v[0].x, v[1].x, v[0].y, v[2].y, colour});
    }
    return true;
}

// One addition to gColumnLevels, in the order the columns made them.
struct ColumnLevelAdd {
    uint32_t column;
    float value;
};

// A band's colour before the selection's pulse, which changes with the
// clock: a drawing kept across frames applies the pulse as it is placed.
struct ColumnPaint {
    float red;        // 0..255, before the pulse
    float green;
    float blue;
    float alpha;      // 0..255
    float shade;      // 1, or kLowerShade for the lower line of a selected portion
    uint32_t pulsed;  // 1: the selection's pulse applies
};
static_assert(sizeof(ColumnPaint) == 6 * 4, "no padding: compared with memcmp");

// A selected note's columns while an edge drag stretches it, drawn once in
// the note's own columns and mapped to each new stretch. A stretch changes
// only the length of the note's frames, so the column at a time of the
// note shows what the column nearest that time showed when drawn.
struct StretchColumns {
    ColumnInputs key;     // the inputs drawn with; the note's times, place and period zeroed
    double phase;         // column k samples k + 1 + phase columns past the note's start
    double period;        // the body's frame period drawn with, seconds
    int32_t columns;      // the note's columns when drawn, >= 1
    std::vector<KeptLine> lines;      // left, right: columns of the note (0 its first); colour: index into paints
    std::vector<ColumnPaint> paints;
    std::vector<float> levels;        // the level each column adds; empty when levels are not drawn
};

}  // namespace

// A render's last drawing: its inputs, and once the same inputs came twice
// in a row, the vertices and column levels they gave.
struct NoteRenderDrawing {
    ColumnInputs inputs;
    std::vector<KeptLine> lines;
    std::vector<ColumnLevelAdd> levels;
    bool kept = false;   // vertices and levels hold the drawing of inputs
    bool copyPending = false;   // its place in the batch is taken, its vertices not yet written
    // Nonzero: drawn ahead for the walk of this number only (a selected
    // note's pulse changes with the clock), never kept for a later frame.
    uint32_t walkOnly = 0;
    // The columns an edge drag maps to each stretch of the note, nullptr none.
    std::unique_ptr<StretchColumns> stretch;
};

namespace {

// Kept drawings whose vertices (or lines standing for them) go into the
// batch at the end of the walk.
struct DeferredCopy {
    const NoteRenderDrawing* drawing;
    uint32_t at;
    BatchLine* lines;  // the room for its lines in the batch, nullptr: its vertices are written
};
std::vector<DeferredCopy> gDeferredCopies;
// The number of the current walk; a walk ends with its copies' flush.
uint32_t gWalkNumber = 1;

// The quad of a kept line, in the order keepLines reads it.
void writeLineQuad(const KeptLine& l, BatchVertex* quad) {
    quad[0] = BatchVertex{l.left, l.top, 0.0f, 1.0f, l.colour};
    quad[1] = BatchVertex{l.right, l.top, 0.0f, 1.0f, l.colour};
    quad[2] = BatchVertex{l.left, l.bottom, 0.0f, 1.0f, l.colour};
    quad[3] = BatchVertex{l.right, l.bottom, 0.0f, 1.0f, l.colour};
}

// Writes a kept drawing's vertices into the batch from vertex at on. The
// batch is far larger than the caches and is next read by the renderer:
// where a quad's 80 bytes are 16-byte aligned they are streamed past the
// caches (the same bytes, without first reading the lines they land on).
void writeKeptLines(const NoteRenderDrawing& kept, uint32_t at) {
    BatchVertex* v = gVertexBatch + at;
#if defined(__SSE2__)
    if ((reinterpret_cast<uintptr_t>(v) & 15) == 0) {
        for (const KeptLine& l : kept.lines) {
            BatchVertex quad[4];
            writeLineQuad(l, quad);
            const auto* from = reinterpret_cast<const __m128i*>(quad);
            auto* to = reinterpret_cast<__m128i*>(v);
            for (int32_t k = 0; k < 5; ++k) {
                _mm_stream_si128(to + k, _mm_loadu_si128(from + k));
            }
            v += 4;
        }
        _mm_sfence();
        return;
    }
#endif
    for (const KeptLine& l : kept.lines) {
        writeLineQuad(l, v);
        v += 4;
    }
}

void writeDeferredCopy(size_t index) {
    const DeferredCopy& c = gDeferredCopies[index];
    if (c.lines != nullptr) {
        std::copy(c.drawing->lines.begin(), c.drawing->lines.end(), c.lines);
    } else {
        writeKeptLines(*c.drawing, c.at);
    }
}

}  // namespace

void flushKeptDrawingCopies() {
    for (DeferredCopy& c : gDeferredCopies) {
        c.lines = standInBatchLines(c.at, static_cast<uint32_t>(c.drawing->lines.size()));
    }
    runOnRenderBuilders(gDeferredCopies.size(), writeDeferredCopy);
    for (const DeferredCopy& c : gDeferredCopies) {
        const_cast<NoteRenderDrawing*>(c.drawing)->copyPending = false;
    }
    gDeferredCopies.clear();
    gWalkNumber = gWalkNumber == UINT32_MAX ? 1 : gWalkNumber + 1;
}

void setNoteLineWidening(bool widen) { gLineWidening = widen; }

void freeNoteRenderDrawing(NoteRenderDrawing* drawing) {
    if (drawing != nullptr && drawing->copyPending) {
        flushKeptDrawingCopies();
    }
    delete drawing;
}

size_t noteRenderDrawingBytes(const NoteRender* render) {
    const NoteRenderDrawing* d = render->drawing;
    if (d == nullptr) {
        return 0;
    }
    size_t bytes = sizeof(NoteRenderDrawing) + d->lines.capacity() * sizeof(KeptLine) +
                   d->levels.capacity() * sizeof(ColumnLevelAdd);
    if (const StretchColumns* s = d->stretch.get(); s != nullptr) {
        bytes += sizeof(StretchColumns) + s->lines.capacity() * sizeof(KeptLine) +
                 s->paints.capacity() * sizeof(ColumnPaint) + s->levels.capacity() * sizeof(float);
    }
    return bytes;
}

namespace {

// The kept drawing of r, made when missing; nullptr when memory is short.
NoteRenderDrawing* drawingOf(NoteRender* r) {
    if (r->drawing == nullptr) {
        r->drawing = new (std::nothrow) NoteRenderDrawing{};
    }
    return r->drawing;
}

// A kept drawing is used only where the batch takes all of it before the
// notes' limit and every column keeps its voices (voices are drawn while
// free / 131,072 covers them): then the columns would draw it unchanged.
bool drawingFits(uint32_t start, uint32_t vertices, uint32_t fullAt, int32_t voiceCount) {
    const uint64_t end = static_cast<uint64_t>(start) + vertices;
    if (end + 4 > std::min<uint64_t>(fullAt, kMaxBatchVertices - 4)) {
        return false;
    }
    return (static_cast<uint64_t>(gVertexCapacity) - end) / 131072u >= static_cast<uint64_t>(voiceCount);
}

// What a pitched note's columns are drawn with besides its render and the
// flags, worked out once per note.
struct ColumnPlan {
    float period;
    int32_t bottom;
    float norm;
    float minGain;
    float baseHalf;
    int32_t colStart;
    int32_t colEnd;
    int32_t bodyFrames;
    const NoteGroupNode* selection;
    const NoteGroupNode* playing;
    bool groupPlays;
    bool forward;
    bool pulses;
    float pulseQ;
    NoteSpotlight spot;     // the script's spotlight when it shines on the note
    bool spotPointer;       // around the pointer (a hovered note of a script's view)
    float pointerTime;
    bool spotPoint;         // at a point: over pointFrom..pointTo
    float pointFrom;
    float pointTo;
    bool animated;
    bool joinTool;
    bool unpitchedTool;
    uint32_t fullAt;   // the batch is full for the notes once the counter reaches this
};

ColumnPlan planColumns(const NoteRecord& note, const NoteRender* r, const NotesFrame& frame,
                       const NoteDrawFlags& flags, const NoteSetup& setup) {
    ColumnPlan plan{};
    plan.unpitchedTool = gToolMode.load() == 64;
    const float pitchRatio = std::min((gDocHighPitch - gDocLowPitch) / std::max(gViewHighPitch - gViewLowPitch, 0.001f), 2.0f);
    plan.baseHalf = setup.half * pitchRatio * (plan.unpitchedTool ? 0.5f : 1.0f);
    plan.period = framePeriodOf(setup.body, frame.track);
    plan.bottom = frame.axisTop + frame.axisHeight;
    plan.norm = std::max(gNoteLevelNorms[(r->flags & kRenderExpanded) != 0 ? 1 : 0], 1.0f);
    plan.minGain = std::max(setup.gain, kMinGain);
    const float tailEnd = note.effectiveEnd + static_cast<float>(r->tailFrames) * plan.period;
    plan.colStart = static_cast<int32_t>(std::max(setup.x0, static_cast<float>(frame.area.left)));
    plan.colEnd = static_cast<int32_t>(std::min(noteX(frame, tailEnd), static_cast<float>(frame.area.right)));
    plan.bodyFrames = r->frameCount - r->tailFrames;
    plan.selection = gCurrentSelection;
    plan.playing = frame.playingGroup;
    plan.groupPlays = plan.playing != nullptr && plan.playing->noteCount > 0 && !frame.highlightedSpan;
    plan.forward = forwardTransfer();
    const int32_t pulseTimer = flags.copy ? 1 : 0;
    plan.pulses = (!flags.copy) || plan.forward;
    plan.pulseQ = selectionPulse(pulseTimer, frame.now);
    NoteSpotlight spot;
    if (gNoteDrawingHooks.spotlight != nullptr && gNoteDrawingHooks.spotlight(&spot) && spot.strength > 0.0f &&
        spot.kind != 1) {
        plan.spot = spot;
        const float half = spot.width * 0.5f;
        if (spot.aroundPointer && flags.hovered) {
            plan.spotPointer = true;
            plan.pointerTime = gPointerTime;
        }
        if (spot.sourceBodyId != 0) {
            if (spot.sourceBodyId == static_cast<int32_t>(r->bodyId)) {
                plan.spotPoint = true;
                plan.pointFrom = spot.hasTime ? spot.time - half : note.effectiveStart;
                plan.pointTo = spot.hasTime ? spot.time + half : note.effectiveEnd;
            }
        } else if (spot.hasTime) {
            const float around = std::min(3.0f * plan.period, spot.width) * 0.5f;
            plan.pointFrom = spot.time - around;
            plan.pointTo = spot.time + around;
            plan.spotPoint = plan.pointTo >= note.effectiveStart && plan.pointFrom <= tailEnd;
        }
    }
    plan.animated = r->animations.count > 0;
    plan.joinTool = gToolMode.load() == kToolJoin;
    plan.fullAt = gVertexCapacity - std::min(gNoteVertexReserve, gVertexCapacity);
    return plan;
}

// Whether the columns are the same for the same inputs within one walk: all
// that changes with the clock besides the selection's pulse is off.
bool columnsOfTheWalk(const ColumnPlan& plan, const NoteSetup& setup, const NoteDrawFlags& flags) {
    return !setup.glowing && !plan.animated && !plan.spotPointer && !plan.spotPoint && !flags.copy &&
           flags.transferStart < 0.0f && !plan.unpitchedTool && gVertexBatch != nullptr;
}

// Whether the columns are the same for the same inputs (nothing in them
// changes with the clock), so that a drawing of them may be kept.
bool steadyColumns(const ColumnPlan& plan, const NoteSetup& setup, const NoteDrawFlags& flags) {
    return columnsOfTheWalk(plan, setup, flags) && !flags.ghosted;
}

ColumnInputs inputsOf(const ColumnPlan& plan, const NoteRecord& note, const NotesFrame& frame,
                      const NoteDrawFlags& flags, const NoteSetup& setup) {
    return ColumnInputs{frame.originX, frame.pixelsPerSecond, frame.area.left, frame.area.right,
                        frame.logOffset, frame.logScale, plan.bottom, plan.baseHalf, plan.norm, plan.minGain,
                        setup.weight, plan.period, note.effectiveStart, note.effectiveEnd, gDisplayScaleX,
                        gDisplayScaleY, gToolMode.load(),
                        (flags.hovered ? 1 : 0) | (flags.excluded ? 2 : 0) | (flags.edited ? 4 : 0) |
                            (flags.withColumnLevels ? 8 : 0) | (flags.inPlay ? 16 : 0)};
}

// The rows of a line as the rasteriser covers them (pixel centres within,
// edges rounded up); not known beyond any screen's size or for a coordinate
// that is not a number.
struct LineRows {
    int32_t top;      // first covered row
    int32_t bottom;   // row after the last
    bool known;
};

LineRows lineRowsOf(const KeptLine& l) {
    constexpr float kLimit = 1.0e6f;
    const float low = std::min(l.top, l.bottom);
    const float high = std::max(l.top, l.bottom);
    if (!(low > -kLimit && high < kLimit)) {
        return LineRows{0, 0, false};
    }
    // ceil without a call: truncation, up by one where it fell below.
    const auto up = [](float v) {
        const auto i = static_cast<int32_t>(v);
        return static_cast<float>(i) < v ? i + 1 : i;
    };
    return LineRows{up(low), up(high), true};
}

// A note's columns that continue a line of the column before (the same
// colour over the same rows) widen it instead of adding a line: the same
// pixels in far fewer quads. A split band draws two lines a column,
// which never overlap, so the later one is passed where it lies elsewhere.
struct LineWidening {
    LineRows last[2] = {};   // the rows of the note's last two lines, the last first
    int32_t lines = 0;       // lines the note has drawn
    bool on = gLineWidening.load(std::memory_order_relaxed);

    // Which of the last two lines l continues (1 the last), 0 none; lineAt(k)
    // gives the k-th line from the end.
    template <typename LineAt>
    int32_t continued(const KeptLine& l, const LineRows& rows, LineAt lineAt) const {
        for (int32_t back = 1; on && rows.known && back <= std::min(lines, 2); ++back) {
            const LineRows& was = last[back - 1];
            if (!was.known) {
                return 0;
            }
            const KeptLine earlier = lineAt(back);
            if (earlier.right == l.left && earlier.colour == l.colour && was.top == rows.top &&
                was.bottom == rows.bottom) {
                return back;
            }
            if (earlier.right > l.left && was.top < rows.bottom && rows.top < was.bottom) {
                return 0;
            }
        }
        return 0;
    }
    void pushed(const LineRows& rows) {
        last[1] = last[0];
        last[0] = rows;
        ++lines;
    }
};

// Columns drawn into the batch, recording their column levels when asked.
// The batch counter and the display scale are kept here, in the column
// loop's locals, so that the stores into the batch need not reload them.
struct BatchColumns {
    uint32_t count;
    float sx;
    float sy;
    uint32_t fullAt;
    NoteRenderDrawing* record;   // nullptr: nothing recorded
    LineWidening widening;
    bool full() const { return count >= fullAt; }
    void line(float x, float y1, float y2, uint32_t colour) {
        const KeptLine l{(x - 0.5f) * sx, (x + 0.5f) * sx, y1 * sy, y2 * sy, colour};
        const LineRows rows = lineRowsOf(l);
        const auto quadAt = [this](int32_t back) { return gVertexBatch + count - 4 * static_cast<uint32_t>(back); };
        const int32_t back = widening.continued(l, rows, [&quadAt](int32_t k) {
            const BatchVertex* v = quadAt(k);
            return KeptLine{v[0].x, v[1].x, v[0].y, v[2].y, v[0].colour};
        });
        if (back > 0) {
            BatchVertex* v = quadAt(back);
            v[1].x = l.right;
            v[3].x = l.right;
        } else if (appendVerticalLine(&count, x, y1, y2, colour, sx, sy)) {
            widening.pushed(rows);
        }
    }
    // Voices are drawn while plenty of the batch is left.
    int32_t voices(int32_t wanted) const {
        const uint32_t free = gVertexCapacity - std::min(count, gVertexCapacity);
        return std::min<int32_t>(wanted, static_cast<int32_t>(free / 131072u));
    }
    void level(int32_t column, float add);
    static constexpr bool kUnpulsedPaints = false;
};

// Columns drawn as kept lines, off the batch: the quads BatchColumns would
// write, for a drawing used where it fits (see drawingFits).
struct KeptColumns {
    float sx;
    float sy;
    NoteRenderDrawing* drawing;
    LineWidening widening;
    static bool full() { return false; }
    void line(float x, float y1, float y2, uint32_t colour);
    static int32_t voices(int32_t wanted) { return wanted; }
    void level(int32_t column, float add);
    static constexpr bool kUnpulsedPaints = false;
};

// Columns drawn into stretch columns: the note's own columns, colours
// before the pulse, a level for every column in or out of the view.
struct StretchColumnsMaker {
    StretchColumns* made;
    int32_t firstColumn;   // the note's first column in the view
    int32_t levelOffset;   // the view's left column minus firstColumn
    float sy;
    LineWidening widening;
    static constexpr bool kUnpulsedPaints = true;
    static bool full() { return false; }
    // Only notes without voices are drawn so (see stretchableColumns).
    static int32_t voices(int32_t) { return 0; }
    uint32_t paint(const ColumnPaint& p);
    void line(float x, float y1, float y2, uint32_t paint);
    void level(int32_t column, float add);
};

// Two vertical lines split at the panning: lower colour below, upper above.
// One colour makes one line: the split lies within the band, so the two
// lines cover exactly the pixels the whole band covers.
template <typename Out>
void paintSplitBand(Out& out, float x, float bottom, float m, float half, int32_t panning, uint32_t upper,
                    uint32_t lower) {
    if (upper == lower) {
        out.line(x, bottom - (m - half), bottom - (m + half), upper);
        return;
    }
    const float p = m + kPanSpan * half * static_cast<float>(panning) / 127.0f;
    out.line(x, bottom - (m - half), bottom - p, lower);
    out.line(x, bottom - p, bottom - (m + half), upper);
}

// The column loop of a pitched note.
template <typename Out>
void drawColumns(Out& out, NoteRender* r, const NoteRecord& note, const NotesFrame& frame,
                 const NoteDrawFlags& flags, const NoteSetup& setup, const ColumnPlan& plan) {
    const float period = plan.period;
    const int32_t bottom = plan.bottom;
    const float norm = plan.norm;
    const float minGain = plan.minGain;
    const bool unpitchedTool = plan.unpitchedTool;
    int32_t j = 0;
    double frameStartTime = 0.0;
    for (int32_t col = plan.colStart; col < plan.colEnd; ++col) {
        if (out.full()) {
            break;
        }
        const float t = (static_cast<float>(col) + 1.0f - frame.originX) / frame.pixelsPerSecond;
        const double elapsed = static_cast<double>(t) - note.effectiveStart;
        while (j < r->frameCount - 1 && frameStartTime + r->frameDuration[j] <= elapsed) {
            frameStartTime += r->frameDuration[j];
            ++j;
        }
        const float duration = r->frameDuration[j] > 0.0f ? r->frameDuration[j] : period;
        const float fraction =
            duration > 0.0f ? std::clamp(static_cast<float>((elapsed - frameStartTime) / duration), 0.0f, 1.0f) : 0.5f;
        if (flags.withColumnLevels) {
            out.level(col - frame.area.left, r->level[j] * setup.weight);
        }
        const bool selectedPortion = flags.ghosted && inGroupSpan(plan.selection, t, note.effectiveEnd);
        const bool playSpan = !plan.groupPlays || (flags.inPlay && inGroupSpan(plan.playing, t, note.effectiveEnd));
        if (flags.copy && plan.forward && !selectedPortion) {
            continue;
        }
        float l = r->logFrequency[j];
        if (l < 0.0f) {
            continue;   // a frame without frequency leaves a gap
        }
        Rgb c = rgbOf(r->colour[j]);
        float level = r->level[j];
        const bool hatch = ((r->flags & kRenderReverbHatch) != 0 && col % 4 == 0) ||
                           ((r->flags & kRenderDelayHatch) != 0 && col % 8 == 0);
        // Half-frame interpolation with the neighbour on the near side.
        int32_t other = -1;
        float wOwn = 1.0f;
        if (fraction < 0.5f && j > 0 && r->logFrequency[j - 1] > 0.0f) {
            other = j - 1;
            wOwn = fraction + 0.5f;
        } else if (fraction >= 0.5f && j + 1 < r->frameCount && r->logFrequency[j + 1] > 0.0f) {
            other = j + 1;
            wOwn = 1.5f - fraction;
        }
        if (other >= 0) {
            const float wOther = 1.0f - wOwn;
            if ((r->flags & kRenderQuantized) == 0) {
                l = l * wOwn + r->logFrequency[other] * wOther;
            }
            const Rgb o = rgbOf(r->colour[other]);
            c = Rgb{c.r * wOwn + o.r * wOther, c.g * wOwn + o.g * wOther, c.b * wOwn + o.b * wOther};
            level = level * wOwn + r->level[other] * wOther;
        }
        if (hatch) {
            c = Rgb{255.0f, 255.0f, 255.0f};
            level *= 1.5f;
        }
        float m = (l - frame.logOffset) * frame.logScale + 0.5f;
        if (unpitchedTool && gViewHighFreq > gViewLowFreq) {
            const float linear = (r->frequency[j] - gViewLowFreq) * static_cast<float>(frame.axisHeight) /
                                 (gViewHighFreq - gViewLowFreq);
            m = (m + linear) * 0.5f;
        }
        const float ratio = 3.0f * minGain * level / norm;
        float a = std::clamp(ratio, flags.edited ? 0.0f : kOpacityFloor, 1.0f);
        float half = plan.baseHalf;
        if (selectedPortion) {
            a = std::min(3.0f * a, 1.0f);
            half *= 1.5f;
        }
        const int32_t alphaBase = roundHalfAway(255.0f * a);
        float alphaFactor = 1.0f;
        const float capped = std::min(level, norm);
        if (setup.glowing && playSpan && level > 0.0f && (frame.loopStart < 0.0f || t >= frame.loopStart)) {
            const float g = (frame.loops ? 1.0f : 3.0f) * setup.gain;
            const float d = frame.playTime - t;
            if (d >= 0.0f) {
                half += std::min(half, 5.0f) * 10.0f * g * capped * capped / (norm * norm) / (4.0f * d + 1.0f);
                towardsWhite(&c, 1.0f / (12.0f * d + 1.0f), 1.0f, 0.8f, 0.2f);
                alphaFactor = g / (4.0f * d + 1.0f) + 1.0f;
                if ((flags.options & 1) != 0 && d < period + 0.001f && gNoteDrawingHooks.spawnSparkles != nullptr) {
                    gNoteDrawingHooks.spawnSparkles(static_cast<float>(col), static_cast<float>(bottom) - m, g * a,
                                                    argbFromRgb(c.r, c.g, c.b, 255.0f));
                }
            } else {
                const float e = -d;
                const float limit = frame.loopEnd > frame.playTime ? std::min(frame.playTime + 0.2f, frame.loopEnd)
                                                                   : frame.playTime + 0.2f;
                if (t < limit) {
                    half += std::min(half, 5.0f) * 10.0f * g * capped / norm / (1280.0f * e + 1.0f);
                    towardsWhite(&c, 1.0f / (64.0f * e + 1.0f), 1.0f, 0.8f, 0.2f);
                    alphaFactor = g / (1280.0f * e + 1.0f) + 1.0f;
                }
            }
        }
        AnimationResult anim;
        if (plan.animated) {
            applyAnimations(r, frame, setup.glowing, t, note.effectiveStart, note.effectiveEnd,
                            static_cast<float>(col), setup.x0, setup.x1, j, &c, &anim, flags);
        }
        alphaFactor *= anim.alphaFactor;
        half += anim.halfGrowth;
        const bool pulsedColumn = plan.pulses && selectedPortion && !anim.coloured;
        const Rgb unpulsed = c;
        if (pulsedColumn) {
            c = pulsedColour(c, plan.pulseQ);
        }
        if (plan.joinTool && j == 0) {
            c = Rgb{255.0f, 255.0f, 255.0f};
            half *= 2.0f;
        }
        int32_t alpha = std::clamp(roundHalfAway(static_cast<float>(alphaBase) * alphaFactor),
                                   flags.edited ? 0 : kAlphaFloor, 255);
        if (!flags.hovered) {
            alpha = std::max(alpha - kNotHoveredLoss, 0);
        }
        float spotFactor = 1.0f;
        if (plan.spotPointer && (!plan.spot.selectedOnly || selectedPortion)) {
            const float s = spotlightFactor(t, plan.pointerTime - plan.spot.width * 0.5f,
                                            plan.pointerTime + plan.spot.width * 0.5f, plan.spot.rampIn,
                                            plan.spot.rampOut, plan.spot.strength);
            if (s > 0.0f) {
                towardsWhite(&c, s, 1.0f, 1.0f, 1.0f);
                half *= std::min(1.0f + s + 0.2f, 1.5f);
                spotFactor *= 1.0f + s;
            }
        }
        if (plan.spotPoint) {
            const float s = spotlightFactor(t, plan.pointFrom, plan.pointTo, plan.spot.rampIn, plan.spot.rampOut,
                                            plan.spot.strength);
            if (s > 0.0f) {
                towardsWhite(&c, s, 1.0f, 1.0f, 1.0f);
                half = std::max(half * (1.0f - s), 2.0f);
                spotFactor *= 1.0f + s;
            }
        }
        int32_t divisor = (r->flags & kRenderShifted) != 0 && !(flags.copy && plan.forward) ? 4 : 1;
        if (flags.transferStart >= 0.0f && t >= flags.transferStart - kSpanSlack && t <= flags.transferEnd + kSpanSlack) {
            divisor *= 4;
        }
        const bool silent = r->level[j] <= 0.0f;
        if (selectedPortion && silent) {
            divisor *= 2;
        }
        if (flags.excluded || (silent && !flags.hovered)) {
            divisor *= 6;
        }
        if (j < plan.bodyFrames) {
            float paintAlpha = 0.0f;
            bool shade = false;
            if (!flags.excluded && (!silent || flags.hovered)) {
                paintAlpha = static_cast<float>(std::max(alpha, kAlphaFloor) / divisor) * spotFactor;
                shade = selectedPortion;
            } else {
                const int32_t a0 = silent && !flags.hovered ? (flags.edited ? 0 : kAlphaFloor) : alpha;
                paintAlpha = static_cast<float>(a0 / divisor) * spotFactor;
            }
            if constexpr (Out::kUnpulsedPaints) {
                const uint32_t upper = out.paint(ColumnPaint{unpulsed.r, unpulsed.g, unpulsed.b, paintAlpha, 1.0f,
                                                             pulsedColumn ? 1u : 0u});
                const uint32_t lower = shade ? out.paint(ColumnPaint{unpulsed.r, unpulsed.g, unpulsed.b, paintAlpha,
                                                                     kLowerShade, pulsedColumn ? 1u : 0u})
                                             : upper;
                paintSplitBand(out, static_cast<float>(col) + 0.5f, static_cast<float>(bottom), m, half,
                               r->panning[j], upper, lower);
            } else {
                const uint32_t upper = shadedColour(c, paintAlpha, 1.0f);
                const uint32_t lower = shade ? shadedColour(c, paintAlpha, kLowerShade) : upper;
                paintSplitBand(out, static_cast<float>(col) + 0.5f, static_cast<float>(bottom), m, half,
                               r->panning[j], upper, lower);
            }
        }
        if (!unpitchedTool && r->voiceCount > 0) {
            const int32_t voices = out.voices(r->voiceCount);
            for (int32_t v = 0; v < voices; ++v) {
                const float vl = r->voiceLevel[v][j];
                if (vl <= 0.0f || r->voiceLogFrequency[v][j] < 0.0f) {
                    continue;
                }
                const float vm = (r->voiceLogFrequency[v][j] - frame.logOffset) * frame.logScale + 0.5f;
                float va = std::clamp(3.0f * minGain * vl / norm, 0.0f, 1.0f);
                if (selectedPortion) {
                    va = std::min(va * 3.0f, 1.0f);
                }
                const uint32_t vc = argbFromRgb(c.r, c.g, c.b, 255.0f * va);
                paintSplitBand(out, static_cast<float>(col) + 0.5f, static_cast<float>(bottom), vm, half * 0.5f,
                               r->panning[j], vc, vc);
                if (flags.withColumnLevels) {
                    out.level(col - frame.area.left, vl * setup.weight);
                }
            }
        }
    }
}

// Puts a kept drawing into the batch at *count and adds its column levels.
// Working ahead, its place is taken now and its vertices are written with
// the others' at the end of the walk (flushKeptDrawingCopies).
void copyKeptDrawing(NoteRenderDrawing& kept, uint32_t* count) {
    if (workingAhead()) {
        kept.copyPending = true;
        gDeferredCopies.push_back(DeferredCopy{&kept, *count, nullptr});
    } else {
        writeKeptLines(kept, *count);
    }
    *count += static_cast<uint32_t>(kept.lines.size() * 4);
    for (const ColumnLevelAdd& add : kept.levels) {
        if (add.column < gColumnLevels.size()) {
            gColumnLevels[add.column] += add.value;
        }
    }
}

NoteRender* pitchedRenderOf(NoteRecord& note, const NoteDrawFlags& flags, const NoteSetup& setup) {
    return flags.copy ? findShiftedNoteRender(setup.body, setup.body->bodyId) : findNoteRender(note, 0);
}

bool drawPitchCurve(NoteRecord& note, const NotesFrame& frame, int32_t pass, const NoteDrawFlags& flags,
                    NoteSetup setup) {
    NoteRender* r = pitchedRenderOf(note, flags, setup);
    // Changed effects: the render is made again; the flag is the document's,
    // cleared only by the lock holder (until then the render is rebuilt).
    if (!flags.copy && (note.flags & kNoteFlagEffectsChanged) != 0 && r != nullptr) {
        removeNoteRender(r);
        r = nullptr;
        if (holdsTrackData()) {
            note.flags &= ~kNoteFlagEffectsChanged;
        }
    }
    if (r == nullptr) {
        r = buildRenderEntry(&note, setup.body, nullptr, flags.copy, -1, nullptr, frame.track);
    }
    if (r == nullptr) {
        return false;
    }
    r->flags |= kRenderDrawn;
    if (pass == 1) {
        return false;
    }
    const ColumnPlan plan = planColumns(note, r, frame, flags, setup);
    BatchColumns out{*frame.count, gDisplayScaleX, gDisplayScaleY, plan.fullAt, nullptr, {}};

    // Columns that do not change with the clock draw what they drew before.
    NoteRenderDrawing* kept = nullptr;
    bool record = false;
    if (steadyColumns(plan, setup, flags)) {
        const ColumnInputs inputs = inputsOf(plan, note, frame, flags, setup);
        kept = drawingOf(r);
        if (kept != nullptr) {
            const bool same = std::memcmp(&kept->inputs, &inputs, sizeof(inputs)) == 0;
            const auto size = static_cast<uint32_t>(kept->lines.size() * 4);
            if (same && kept->kept && kept->walkOnly == 0 && drawingFits(out.count, size, plan.fullAt, r->voiceCount)) {
                copyKeptDrawing(*kept, frame.count);
                return true;
            }
            if (kept->copyPending) {
                flushKeptDrawingCopies();   // the same render drawn again in one walk
            }
            // Inputs seen for the second time in a row are kept after this drawing.
            record = same && kept->walkOnly == 0;
            kept->inputs = inputs;
            kept->kept = false;
            kept->walkOnly = 0;
            kept->lines.clear();
            kept->levels.clear();
        }
    } else if (r->drawing != nullptr) {
        // Drawn ahead for this walk: the same columns, on the helpers.
        const NoteRenderDrawing& ahead = *r->drawing;
        if (ahead.walkOnly == gWalkNumber && ahead.kept && columnsOfTheWalk(plan, setup, flags)) {
            const ColumnInputs inputs = inputsOf(plan, note, frame, flags, setup);
            const auto size = static_cast<uint32_t>(ahead.lines.size() * 4);
            if (std::memcmp(&ahead.inputs, &inputs, sizeof(inputs)) == 0 &&
                drawingFits(out.count, size, plan.fullAt, r->voiceCount)) {
                copyKeptDrawing(*r->drawing, frame.count);
                return true;
            }
        }
        freeNoteRenderDrawing(r->drawing);
        r->drawing = nullptr;
    }
    const uint32_t firstVertex = out.count;
    out.record = record ? kept : nullptr;
    drawColumns(out, r, note, frame, flags, setup, plan);
    *frame.count = out.count;
    if (record && drawingFits(firstVertex, out.count - firstVertex, plan.fullAt, r->voiceCount)) {
        kept->kept = keepLines(gVertexBatch + firstVertex, gVertexBatch + out.count, &kept->lines);
    }
    if (kept != nullptr && !kept->kept) {
        kept->levels.clear();
    }
    if (expireAnimations(r, frame.now)) {
        removeNoteRender(r);
    }
    return true;
}

void BatchColumns::level(int32_t column, float add) {
    if (column < 0 || static_cast<size_t>(column) >= gColumnLevels.size()) {
        return;
    }
    gColumnLevels[static_cast<size_t>(column)] += add;
    if (record != nullptr) {
        record->levels.push_back(ColumnLevelAdd{static_cast<uint32_t>(column), add});
    }
}

// Appends l to lines, or widens the line it continues.
void appendWidened(std::vector<KeptLine>& lines, LineWidening& widening, const KeptLine& l) {
    const LineRows rows = lineRowsOf(l);
    const int32_t back =
        widening.continued(l, rows, [&lines](int32_t k) { return lines[lines.size() - static_cast<size_t>(k)]; });
    if (back > 0) {
        lines[lines.size() - static_cast<size_t>(back)].right = l.right;
        return;
    }
    lines.push_back(l);
    widening.pushed(rows);
}

void KeptColumns::line(float x, float y1, float y2, uint32_t colour) {
    appendWidened(drawing->lines, widening, KeptLine{(x - 0.5f) * sx, (x + 0.5f) * sx, y1 * sy, y2 * sy, colour});
}

uint32_t StretchColumnsMaker::paint(const ColumnPaint& p) {
    std::vector<ColumnPaint>& paints = made->paints;
    // A note's columns mostly repeat the paint before.
    for (size_t k = paints.size(); k-- > 0;) {
        if (std::memcmp(&paints[k], &p, sizeof(p)) == 0) {
            return static_cast<uint32_t>(k);
        }
    }
    paints.push_back(p);
    return static_cast<uint32_t>(paints.size() - 1);
}

void StretchColumnsMaker::line(float x, float y1, float y2, uint32_t paint) {
    const auto column = static_cast<float>(static_cast<int32_t>(std::floor(x)) - firstColumn);
    appendWidened(made->lines, widening, KeptLine{column, column + 1.0f, y1 * sy, y2 * sy, paint});
}

void StretchColumnsMaker::level(int32_t column, float add) {
    const int32_t k = column + levelOffset;
    if (k >= 0 && static_cast<size_t>(k) < made->levels.size()) {
        made->levels[static_cast<size_t>(k)] += add;
    }
}

void KeptColumns::level(int32_t column, float add) {
    if (column >= 0 && static_cast<size_t>(column) < gColumnLevels.size()) {
        drawing->levels.push_back(ColumnLevelAdd{static_cast<uint32_t>(column), add});
    }
}

}  // namespace

namespace {

// The common set-up of a note drawn from body.
NoteSetup noteSetupOf(const NoteRecord& note, const NotesFrame& frame, const NoteDrawFlags& flags,
                      const NoteBody* body) {
    NoteSetup setup{};
    setup.body = body;
    const int32_t levelSum = layerLevelSum(setup.body, frame.track);
    setup.gain = layerLoudnessFactor(levelSum);
    setup.weight = flags.withColumnLevels ? layerGainFactor(levelSum) : 0.0f;
    const float period = framePeriodOf(setup.body, frame.track);
    const float perPixel = frame.pixelsPerSecond * period;
    // A zero zoom or frame period draws one frame per pixel rather than dividing by zero.
    setup.framesPerPixel = perPixel > 0.0f ? std::clamp(1.0f / perPixel, 1.0f, 4.0f) : 1.0f;
    const float viewHeight = static_cast<float>(gViewRect.bottom - gViewRect.top);
    const float thickness = static_cast<float>(flags.thickness != 0 ? flags.thickness : 6);
    setup.half = std::max(std::max(viewHeight / 1400.0f, 1.0f) * thickness, 1.0f);
    setup.glowing = frame.currentPlays && !(frame.loops && !flags.inPlay);
    setup.x0 = noteX(frame, note.effectiveStart);
    setup.x1 = noteX(frame, note.effectiveEnd);
    return setup;
}

// A pitched note's columns drawn ahead into a drawing its render keeps.
struct PredrawTask {
    NoteRender* render;
    const NoteRecord* note;
    NoteDrawFlags flags;
    NoteSetup setup;
    ColumnPlan plan;
    NoteRenderDrawing* drawing;
    bool stretched;   // mapped from its stretch columns
};
std::vector<PredrawTask> gPredraw;

// Stretch columns are drawn anew past these stretches of the drawn ones:
// each column of a stretch shows the nearest drawn column, so beyond 1.5
// its time could be off by more than a column of the view; shrunk far, the
// drawn columns would be mostly passed over.
constexpr double kMaxStretchOfColumns = 1.5;
constexpr double kMinStretchOfColumns = 0.5;
// A note wider than this many columns is drawn column by column.
constexpr int32_t kMaxStretchColumns = 1 << 16;

bool edgeDragRuns() {
    const int32_t state = gNoteDrawingHooks.interactionState != nullptr ? gNoteDrawingHooks.interactionState() : 0;
    return state == kDragNoteStartEdge || state == kDragNoteEndEdge;
}

// Whether a note's columns may be mapped from stretch columns: a selected
// note whose columns depend on nothing but its render and the inputs
// (columnsOfTheWalk), without voices, echo tail or hatching (which follow
// the view's columns), drawn with frames of one length.
bool stretchableColumns(const NoteRecord& note, const NoteRender* r, const ColumnPlan& plan,
                        const NoteDrawFlags& flags) {
    return flags.ghosted && r->voiceCount == 0 && r->tailFrames == 0 &&
           (r->flags & (kRenderReverbHatch | kRenderDelayHatch)) == 0 && !plan.joinTool && plan.period > 0.0f &&
           note.body != nullptr && note.body->frameDurations == nullptr;
}

// The inputs stretch columns are drawn with, without what a stretch or a
// scroll changes.
ColumnInputs stretchKeyOf(ColumnInputs inputs) {
    inputs.originX = 0.0f;
    inputs.areaLeft = 0;
    inputs.areaRight = 0;
    inputs.noteStart = 0.0f;
    inputs.noteEnd = 0.0f;
    inputs.period = 0.0f;
    return inputs;
}

// Where a note's columns lie now, for mapping stretch columns.
struct StretchPlace {
    int32_t firstColumn;   // the note's first column, in or out of the view
    int32_t columns;       // the note's columns
    int32_t colStart;      // the columns drawn: the view's part of them
    int32_t colEnd;
    double phase;          // as StretchColumns::phase
    double period;         // the body's frame period, seconds
};

// The drawing of the note at place from s: column d of the note shows the
// column of s nearest the time of the note it samples, at pulse q.
void mapStretchColumns(const StretchColumns& s, const StretchPlace& place, float q, float sx, int32_t areaLeft,
                       NoteRenderDrawing* drawing) {
    const double ratio = place.period / s.period;
    // The first column of the note that shows column c of s or a later one.
    const auto firstShowing = [&](int32_t c) {
        if (c <= 0) {
            return 0;
        }
        if (c >= s.columns) {
            return place.columns;
        }
        const double d = std::ceil((static_cast<double>(c) + 0.5 + s.phase) * ratio - 1.0 - place.phase);
        return static_cast<int32_t>(std::clamp(d, 0.0, static_cast<double>(place.columns)));
    };
    thread_local std::vector<uint32_t> colours;
    colours.resize(s.paints.size());
    for (size_t k = 0; k < s.paints.size(); ++k) {
        const ColumnPaint& p = s.paints[k];
        Rgb c{p.red, p.green, p.blue};
        if (p.pulsed != 0) {
            c = pulsedColour(c, q);
        }
        colours[k] = shadedColour(c, p.alpha, p.shade);
    }
    drawing->lines.reserve(s.lines.size());
    for (const KeptLine& l : s.lines) {
        const int32_t from = std::max(place.firstColumn + firstShowing(static_cast<int32_t>(l.left)), place.colStart);
        const int32_t to = std::min(place.firstColumn + firstShowing(static_cast<int32_t>(l.right)), place.colEnd);
        if (to > from) {
            drawing->lines.push_back(KeptLine{static_cast<float>(from) * sx, static_cast<float>(to) * sx, l.top,
                                              l.bottom, colours[l.colour]});
        }
    }
    if (s.levels.empty()) {
        return;
    }
    drawing->levels.reserve(static_cast<size_t>(std::max(place.colEnd - place.colStart, 0)));
    int32_t from = firstShowing(0);
    for (int32_t c = 0; c < s.columns; ++c) {
        const int32_t to = firstShowing(c + 1);
        const int32_t end = std::min(place.firstColumn + to, place.colEnd);
        for (int32_t col = std::max(place.firstColumn + from, place.colStart); col < end; ++col) {
            drawing->levels.push_back(ColumnLevelAdd{static_cast<uint32_t>(col - areaLeft), s.levels[static_cast<size_t>(c)]});
        }
        from = to;
    }
}

// Maps the task's note from its stretch columns, drawn first when they are
// missing, of other inputs or too far stretched; false when the note's
// columns are not drawn so.
bool predrawStretched(PredrawTask& t, const NotesFrame& frame) {
    const auto first = static_cast<int32_t>(t.setup.x0);
    const auto end = static_cast<int32_t>(noteX(frame, t.note->effectiveEnd));
    const int32_t columns = end - first;
    if (columns <= 0 || columns > kMaxStretchColumns) {
        return false;
    }
    const StretchPlace place{first,
                             columns,
                             t.plan.colStart,
                             t.plan.colEnd,
                             static_cast<double>(first) - static_cast<double>(frame.originX) -
                                 static_cast<double>(t.note->effectiveStart) * static_cast<double>(frame.pixelsPerSecond),
                             static_cast<double>(t.plan.period)};
    const ColumnInputs key = stretchKeyOf(t.drawing->inputs);
    StretchColumns* s = t.drawing->stretch.get();
    bool usable = s != nullptr && std::memcmp(&s->key, &key, sizeof(key)) == 0;
    if (usable) {
        const double ratio = place.period / s->period;
        usable = ratio >= kMinStretchOfColumns && ratio <= kMaxStretchOfColumns;
    }
    if (!usable) {
        if (s == nullptr) {
            t.drawing->stretch = std::make_unique<StretchColumns>();
            s = t.drawing->stretch.get();
        }
        s->key = key;
        s->phase = place.phase;
        s->period = place.period;
        s->columns = columns;
        s->lines.clear();
        s->paints.clear();
        s->levels.assign(t.flags.withColumnLevels ? static_cast<size_t>(columns) : 0, 0.0f);
        ColumnPlan whole = t.plan;
        whole.colStart = first;
        whole.colEnd = end;
        StretchColumnsMaker maker{s, first, frame.area.left - first, t.drawing->inputs.scaleY, {}};
        drawColumns(maker, t.render, *t.note, frame, t.flags, t.setup, whole);
    }
    mapStretchColumns(*s, place, t.plan.pulseQ, t.drawing->inputs.scaleX, frame.area.left, t.drawing);
    return true;
}

void predrawOne(size_t index, const NotesFrame& frame) {
    PredrawTask& t = gPredraw[index];
    if (t.stretched && predrawStretched(t, frame)) {
        return;
    }
    KeptColumns out{t.drawing->inputs.scaleX, t.drawing->inputs.scaleY, t.drawing, {}};
    // Room for the note's own band, two lines and a level per column; the
    // voices, mostly silent, take what they use (a drawing is kept long).
    const auto columns = static_cast<size_t>(std::max(t.plan.colEnd - t.plan.colStart, 0));
    t.drawing->lines.reserve(2 * columns);
    if (t.flags.withColumnLevels) {
        t.drawing->levels.reserve(columns);
    }
    drawColumns(out, t.render, *t.note, frame, t.flags, t.setup, t.plan);
}

}  // namespace

void predrawNoteColumns(NoteList& list, const std::vector<PlannedNote>& notes, const NotesFrame& frame) {
    gPredraw.clear();
    if (notes.size() < kFewestSharedItems || gVertexBatch == nullptr || notesDrawnStraight() || !workingAhead()) {
        return;
    }
    // While the view and the norms stay, a render with a kept drawing is
    // taken to keep its inputs: the walk compares them and draws a changed
    // one itself, so this only decides what is drawn ahead.
    const float view[] = {frame.originX,
                          frame.pixelsPerSecond,
                          static_cast<float>(frame.area.left),
                          static_cast<float>(frame.area.right),
                          frame.logOffset,
                          frame.logScale,
                          static_cast<float>(frame.axisTop + frame.axisHeight),
                          gDisplayScaleX,
                          gDisplayScaleY,
                          static_cast<float>(gToolMode.load()),
                          gNoteLevelNorms[0],
                          gNoteLevelNorms[1],
                          gDocLowPitch,
                          gDocHighPitch,
                          gViewLowPitch,
                          gViewHighPitch,
                          static_cast<float>(gViewRect.bottom - gViewRect.top)};
    static float lastView[std::size(view)] = {};
    const int32_t track = resolveTrack(frame.track);
    const bool viewKept = std::memcmp(view, lastView, sizeof(view)) == 0;
    std::memcpy(lastView, view, sizeof(view));
    const bool stretching = edgeDragRuns();
    for (size_t k = 0; k < notes.size(); ++k) {
        if (k + kNotesReadAhead < notes.size()) {
            prefetchNoteReads(list.notes[notes[k + kNotesReadAhead].index]);
        }
        const PlannedNote& p = notes[k];
        const NoteRecord& note = list.notes[p.index];
        const NoteBody* body = note.body;
        if (p.flags.copy || body == nullptr || body->isSingleValue() ||
            (note.flags & kNoteFlagEffectsChanged) != 0) {
            continue;
        }
        // A render the walk will take from the builders is drawn ahead too:
        // after a drag step has dropped the renders, that is every note.
        NoteRender* r = findNoteRender(note, 0);
        if (r == nullptr) {
            r = prebuiltNoteRenderOf(&note, body, track);
        }
        const bool kept = r != nullptr && r->drawing != nullptr && r->drawing->kept && r->drawing->walkOnly == 0;
        if (r == nullptr || (viewKept && kept)) {
            continue;
        }
        const NoteSetup setup = noteSetupOf(note, frame, p.flags, body);
        const ColumnPlan plan = planColumns(note, r, frame, p.flags, setup);
        if (!columnsOfTheWalk(plan, setup, p.flags)) {
            continue;
        }
        const ColumnInputs inputs = inputsOf(plan, note, frame, p.flags, setup);
        if (!p.flags.ghosted && kept && std::memcmp(&r->drawing->inputs, &inputs, sizeof(inputs)) == 0) {
            continue;   // the walk copies what it keeps
        }
        auto* drawing = new (std::nothrow) NoteRenderDrawing{};
        if (drawing == nullptr) {
            continue;
        }
        drawing->inputs = inputs;
        // A selected note pulses: its columns serve this walk only.
        drawing->walkOnly = p.flags.ghosted ? gWalkNumber : 0;
        gPredraw.push_back(
            PredrawTask{r, &note, p.flags, setup, plan, drawing, stretching && stretchableColumns(note, r, plan, p.flags)});
    }
    if (gPredraw.size() >= kFewestSharedItems) {
        // A drawing replaced lends its room to the new one (a moved note is
        // drawn anew every frame).
        for (PredrawTask& t : gPredraw) {
            if (t.render->drawing != nullptr) {
                t.drawing->lines.swap(t.render->drawing->lines);
                t.drawing->levels.swap(t.render->drawing->levels);
                t.drawing->lines.clear();
                t.drawing->levels.clear();
                if (t.stretched) {
                    t.drawing->stretch = std::move(t.render->drawing->stretch);
                }
            }
        }
        runOnRenderBuilders(gPredraw.size(), [&frame](size_t k) { predrawOne(k, frame); });
        for (PredrawTask& t : gPredraw) {
            t.drawing->kept = true;
            freeNoteRenderDrawing(t.render->drawing);
            t.render->drawing = t.drawing;
        }
    } else {
        for (PredrawTask& t : gPredraw) {
            freeNoteRenderDrawing(t.drawing);
        }
    }
    gPredraw.clear();
}

bool drawNote(NoteRecord& note, int32_t noteIndex, const NotesFrame& frame, int32_t pass, const NoteDrawFlags& flags,
              const NoteBody* copyBody) {
    if (noteBatchFull(frame.count)) {
        return false;
    }
    const NoteBody* body = flags.copy ? copyBody : note.body;
    if (body == nullptr) {
        return false;
    }
    const bool unpitched = body->isSingleValue();
    if (flags.copy && unpitched && (forwardTransfer() || (gNoteDrawingHooks.transferBackwardPending != nullptr &&
                                                          gNoteDrawingHooks.transferBackwardPending()))) {
        return false;
    }
    const NoteSetup setup = noteSetupOf(note, frame, flags, body);
    if (!flags.copy && pass == 0) {
        (void)resolveNoteAudioGroup(frame.track, note);
    }
    if (unpitched) {
        return drawUnpitchedNote(note, noteIndex, frame, pass, flags, setup.body, setup.gain);
    }
    const bool playInside = flags.inPlay && frame.playTime >= note.effectiveStart && frame.playTime <= note.effectiveEnd;
    if (notesDrawnStraight() && !playInside) {
        return drawStraightBar(note, frame, pass, flags, setup);
    }
    return drawPitchCurve(note, frame, pass, flags, setup);
}
