// Unpitched notes: a stack of frequency bands per note, one per group of
// harmonics, as tall as the range it covers and as bright as its amplitude;
// in the unpitched tool the bands of all notes are summed into row cells
// per frequency step and painted once as merged runs. Display-refresh
// thread, gRenderCacheMutex held.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "editing/effect_types.h"
#include "editing/note_effects.h"
#include "platform/platform.h"
#include "view/note_drawing.h"
#include "view/note_drawing_internal.h"
#include "view/view.h"

namespace {

// Effects are applied to at most this many unpitched notes per frame.
constexpr int32_t kMaxEffectNotesPerFrame = 40000;
// Harmonics merged into one band at most.
constexpr int32_t kMaxMergedHarmonics = 12;
// Accumulated bands are drawn once this tall.
constexpr float kMinBandHeight = 4.0f;
// A band needs more amplitude than this to be drawn.
constexpr float kMinBandAmplitude = 0.5f;
// Outside the unpitched tool a faint band keeps this opacity.
constexpr float kBandOpacityFloor = 0.15f;
// The attachment looks this far before and after the note, seconds.
constexpr float kAttachWindow = 0.05f;
// Cell buffers per frame, and the cells one buffer may hold (16 bytes each):
// a finer step than the analysis gives is refused rather than allocated.
constexpr int32_t kMaxCellBuffers = 32;
// 4194304 cells, so one buffer takes 64 MiB at most.
constexpr uint64_t kMaxCellsPerBuffer = 4u << 20;

// Channels run from 0 to 255 and stay fractional until they are packed or summed.
struct Rgb3 {
    float r;
    float g;
    float b;
};

// Rows are stored one after another, so the cell at (row, column) starts at float (row *
// gCellColumns + column) * 4. Row r stands for the frequency r * step.
struct CellBuffer {
    float step;
    uint32_t rows;
    float* cells;   // rows x columns x 4: alpha-weighted red, green, blue, summed alpha
};

// The first gCellBufferCount entries own their cells; freeCellBuffers releases them.
CellBuffer gCellBuffers[kMaxCellBuffers];
int32_t gCellBufferCount = 0;
// Shared by all buffers as their row stride, so it may change only after they have been freed.
int32_t gCellColumns = 0;
int32_t gCellViewHeight = -1;
// False until the first resetUnpitchedCells. While it is false, bands go straight to fillRect and
// drawUnpitchedCells paints nothing.
bool gCellsValid = false;
EffectAmplitudeView gAmplitudeView;

void freeCellBuffers() {
    for (int32_t i = 0; i < gCellBufferCount; ++i) {
        std::free(gCellBuffers[i].cells);
        gCellBuffers[i] = CellBuffer{};
    }
    gCellBufferCount = 0;
}

// Finds the buffer of a step by exact comparison, or allocates a zeroed one. Two steps that differ
// in the last bit get separate buffers. Returns nullptr when the step is unusable, the table is
// full, the grid would be too large or memory runs out; the caller then drops the band.
CellBuffer* cellBufferFor(float step) {
    for (int32_t i = 0; i < gCellBufferCount; ++i) {
        if (gCellBuffers[i].step == step) {
            return &gCellBuffers[i];
        }
    }
    // Written as !(step > 0) so that NaN is refused as well. The column count is 0 before the
    // first reset.
    if (gCellBufferCount >= kMaxCellBuffers || !(step > 0.0f) || !std::isfinite(step) || gCellColumns <= 0) {
        return nullptr;
    }
    // Computed in double so that a tiny step gives a large number for the limits below to refuse,
    // not an integer overflow. A ceiling of 3.5 steps gives 4 rows.
    const double rows = std::trunc(static_cast<double>(kFrequencyRowCeiling) / step + 1.0);
    if (rows > kMaxFrequencyRows || rows * gCellColumns > static_cast<double>(kMaxCellsPerBuffer)) {
        return nullptr;
    }
    const auto r = static_cast<uint32_t>(rows);
    // Zeroed memory matters: a summed alpha of exactly 0 marks an empty cell.
    auto* cells = static_cast<float*>(std::calloc(static_cast<size_t>(r) * static_cast<size_t>(gCellColumns) * 4, sizeof(float)));
    if (cells == nullptr) {
        return nullptr;
    }
    gCellBuffers[gCellBufferCount] = CellBuffer{step, r, cells};
    return &gCellBuffers[gCellBufferCount++];
}

// Takes the distance between the first two harmonics in the body's first frame as the height of a
// band in hertz. When either frequency is missing or they do not rise, the track's bin width
// stands in.
float bandSpacing(const NoteBody* body, int32_t track) {
    const float a = harmonicFrequency(body, 0, body->firstFrame, 0);
    const float b = harmonicFrequency(body, 1, body->firstFrame, 0);
    if (a > 0.0f && b > 0.0f && b - a > 0.0f) {
        return b - a;
    }
    return trackBinWidth(track);
}

// Level of a pitched render summed over a window of seconds, fading towards
// the outside (outwards runs from the note towards the window's far end).
float windowLevel(const NoteRender* r, float period, float from, float to, bool fadeTowardsLater) {
    if (period <= 0.0f) {
        return 0.0f;
    }
    float sum = 0.0f;
    for (int32_t j = 0; j < r->frameCount; ++j) {
        const float t = static_cast<float>(r->firstFrame + j) * period;
        if (t < from || t > to) {
            continue;
        }
        // The weight is 1 at the note's edge and 0 at the far end. For a window from 1.00 to 1.05
        // s, a frame at 1.04 s weighs 0.2 when fading towards later and 0.8 otherwise.
        const float w = fadeTowardsLater ? (to - t) / (to - from) : (t - from) / (to - from);
        sum += r->level[j] * std::clamp(w, 0.0f, 1.0f);
    }
    return sum;
}

// Nested audio groups are followed this deep at most.
constexpr int32_t kMaxGroupDepth = 16;

// Gives the offset to the body of every member of a group, nested groups included.
void storeGroupOffset(int32_t track, int32_t groupId, int32_t offset, int32_t depth) {
    // The depth limit ends the recursion even if a group contains itself. Counting starts at 0, so
    // the outermost group and 16 levels below it are followed.
    const AudioGroup* group = depth <= kMaxGroupDepth ? findAudioGroup(gTracks[track], groupId) : nullptr;
    if (group == nullptr) {
        return;
    }
    const NoteList& list = gTracks[track].noteLists[0];
    for (uint32_t m = 0; m < group->memberCount; ++m) {
        const uint32_t entry = group->members[m];
        // An entry is either a nested group's id or an index into the track's first note list;
        // indices past the list and notes without a body are passed over.
        if (isNestedGroupEntry(entry)) {
            storeGroupOffset(track, nestedGroupId(entry), offset, depth + 1);
        } else if (entry < list.count && list.notes[entry].body != nullptr) {
            setUnpitchedOffset(list.notes[entry].body->bodyId, offset);
        }
    }
}

// Height of the loudest neighbouring pitched render of the same layer and
// audio group, as an offset above the band rows; 0 when there is none. The
// offset is kept for every member of the group, so the group sits at one height.
int32_t attachmentOffset(const NoteRecord& note, const NoteBody* body, float step, int32_t track) {
    // Zero is a valid stored answer and means no neighbour was found, so the search over all
    // renders is not repeated for it. Only a negative value means unknown.
    const int32_t known = unpitchedOffsetOf(body->bodyId);
    if (known >= 0) {
        return known;
    }
    const float period = static_cast<float>(gTracks[track].framePeriod);
    // With frames longer than 50 ms the margin grows to one frame, so the quick overlap test does
    // not reject a render that merely starts a frame away.
    const float widen = std::max(kAttachWindow, period);
    const uint32_t layer = drawnLayerOf(body, track);
    const NoteRender* best = nullptr;
    float bestSum = 0.0f;
    for (int32_t i = 0; i < gNoteRenderCount; ++i) {
        const NoteRender* r = gNoteRenders[i];
        if ((r->flags & (kRenderUnpitched | kRenderShifted)) != 0 || r->layerId != layer ||
            r->audioGroupId != note.audioGroupId || period <= 0.0f) {
            continue;
        }
        const float start = static_cast<float>(r->firstFrame) * period;
        const float end = static_cast<float>(r->endFrame) * period;
        if (end < note.effectiveStart - widen || start > note.effectiveEnd + widen) {
            continue;
        }
        // Adds the level just before the note, rising towards its start, to the level just after
        // it, falling away from its end. What the render plays during the note does not count.
        const float sum = windowLevel(r, period, note.effectiveStart - kAttachWindow, note.effectiveStart, false) +
                          windowLevel(r, period, note.effectiveEnd, note.effectiveEnd + kAttachWindow, true);
        // Starting from 0 with a strict comparison, a silent render is never picked, and of two
        // equal ones the earlier stays.
        if (sum > bestSum) {
            bestSum = sum;
            best = r;
        }
    }
    int32_t offset = 0;
    if (best != nullptr) {
        // The neighbour's frame at the note's middle, counted from its own first frame. It may lie
        // outside the neighbour: a note from 2 to 4 s with 0.5 s frames has its middle at frame 6,
        // which is -4 for a render starting at frame 10, and the clamp below then uses frame 0.
        const int32_t middle = static_cast<int32_t>((note.effectiveStart + note.effectiveEnd) * 0.5f / period) - best->firstFrame;
        const float f = best->frequency[std::clamp(middle, 0, std::max(best->frameCount - 1, 0))];
        const float rowOfPitch = static_cast<float>(axisRowOfFrequency(f, currentAxisParams()));
        // Distance from the 0 Hz row up to the neighbour's pitch. If 0 Hz lies at y 700 and the
        // pitch at 420, the note is raised by 280 pixels; a pitch below that row gives 0.
        offset = std::max(0, static_cast<int32_t>(frequencyRowY(step, 0.0f, nullptr) - rowOfPitch));
    }
    // Stored for this body as well as through the group, so the answer is remembered even when the
    // group cannot be found.
    setUnpitchedOffset(body->bodyId, offset);
    storeGroupOffset(track, note.audioGroupId, offset, 0);
    return offset;
}

// The first reverse effect that has parameters decides; its percentage becomes a share from 0 to
// 1, so 150 counts as 1.
float reverseAmount(const NoteBody* body) {
    for (int32_t i = 0; i < body->effectCount; ++i) {
        const EffectInstance& e = body->effects[i];
        if (e.key.type == kEffectTypeReverse && e.parameterCount > 0 && e.parameters != nullptr) {
            return std::clamp(e.parameters[0].value / 100.0f, 0.0f, 1.0f);
        }
    }
    return 0.0f;
}

// One millisecond of slack at both ends keeps rounding from dropping a column on the boundary. No
// group means outside.
bool inSpan(const NoteGroupNode* g, float t) {
    return g != nullptr && t >= g->startTime - 0.001f && t <= g->endTime + 0.001f;
}

// Unlike inSpan, no group means inside, and so does an upper limit of 0 or less, which stands for
// no frequency restriction.
bool inFrequencyRange(const NoteGroupNode* g, float hz) {
    return g == nullptr || g->highFrequency <= 0.0f || (hz >= g->lowFrequency && hz <= g->highFrequency);
}

}  // namespace

bool unpitchedCellsValid() { return gCellsValid; }
int32_t unpitchedCellBufferCount() { return gCellBufferCount; }

// Must run before the frame's notes are accumulated, or their cells would add to the previous
// frame's sums.
void resetUnpitchedCells(int32_t viewHeight, int32_t viewWidth) {
    // One column per two pixels of the view's width (the columns are x / 2).
    const int32_t columns = std::max(viewWidth, 0) / 2 + 1;
    // The buffers are freed while gCellColumns still describes them, then the new width is taken
    // over. A view 801 pixels wide has 401 columns.
    if (viewHeight != gCellViewHeight || columns != gCellColumns) {
        freeCellBuffers();
        gCellViewHeight = viewHeight;
        gCellColumns = columns;
    } else {
        // With an unchanged size the allocations are kept and cleared. Their steps stay registered
        // and count towards the buffer limit.
        for (int32_t i = 0; i < gCellBufferCount; ++i) {
            std::memset(gCellBuffers[i].cells, 0,
                        sizeof(float) * 4 * static_cast<size_t>(gCellBuffers[i].rows) * static_cast<size_t>(gCellColumns));
        }
    }
    gCellsValid = true;
}

// Adds one band to a column of its step's buffer. Colours are weighted by alpha so that drawing
// can divide them back to a mean: red 200 at alpha 100 and red 50 at alpha 50 sum to 22500 over
// 150, giving red 150.
void accumulateUnpitchedCell(int32_t x, int32_t firstRow, int32_t endRow, float step, float alpha, float red,
                             float green, float blue) {
    CellBuffer* buffer = cellBufferFor(step);
    // x counts from the note area's left edge. Division rounds -1 to column 0, so callers must
    // refuse a negative x themselves.
    const int32_t column = x / 2;
    if (buffer == nullptr || column < 0 || column >= gCellColumns) {
        return;   // a 33rd step is lost for the frame
    }
    // The two rows may come in either order; the range is half-open and cut to the buffer.
    const int32_t a = std::clamp(std::min(firstRow, endRow), 0, static_cast<int32_t>(buffer->rows));
    const int32_t b = std::clamp(std::max(firstRow, endRow), 0, static_cast<int32_t>(buffer->rows));
    for (int32_t row = a; row < b; ++row) {
        float* cell = buffer->cells + (static_cast<size_t>(row) * static_cast<size_t>(gCellColumns) + static_cast<size_t>(column)) * 4;
        cell[0] += alpha * red;
        cell[1] += alpha * green;
        cell[2] += alpha * blue;
        cell[3] += alpha;
    }
}

// Paints the sums gathered by drawUnpitchedNote, so it belongs after the last note of the frame.
// In each column, neighbouring cells of equal colour become one rectangle, which keeps the number
// of rectangles low.
void drawUnpitchedCells(const NotesFrame& frame) {
    if (!gCellsValid) {
        return;
    }
    const NoteGroupNode* s = gCurrentSelection;
    for (int32_t i = 0; i < gCellBufferCount; ++i) {
        const CellBuffer& buffer = gCellBuffers[i];
        int32_t tableIndex = -1;
        (void)frequencyRowY(buffer.step, 0.0f, &tableIndex);
        for (int32_t column = 0; column < gCellColumns; ++column) {
            const float x = static_cast<float>(frame.area.left + 2 * column);
            const float t = (x - frame.originX) / frame.pixelsPerSecond;
            const uint32_t rows = buffer.rows;
            uint32_t row = 0;
            // Stopping one row early keeps the upper edge of a run, end * step, at a row inside
            // the buffer.
            while (row + 1 < rows) {
                const float* cell = buffer.cells + (static_cast<size_t>(row) * static_cast<size_t>(gCellColumns) + static_cast<size_t>(column)) * 4;
                const float q = cell[3];
                // Skipping empty cells also keeps the divisions by q below from dividing by zero.
                if (q == 0.0f) {
                    ++row;
                    continue;
                }
                // Overlapping notes can sum to more than 255, so the opacity is capped; the mean
                // colour still uses the full sum.
                const auto alpha = static_cast<uint32_t>(std::min(q, 255.0f));
                const uint32_t colour = argbFromRgb(std::round(cell[0] / q), std::round(cell[1] / q), std::round(cell[2] / q),
                                                    static_cast<float>(alpha));
                uint32_t end = row + 1;
                // Cells are compared after rounding and packing, so alphas of 100.2 and 100.9 both
                // count as 100 and can join one run.
                while (end + 1 < rows) {
                    const float* next = buffer.cells + (static_cast<size_t>(end) * static_cast<size_t>(gCellColumns) + static_cast<size_t>(column)) * 4;
                    if (next[3] == 0.0f ||
                        argbFromRgb(std::round(next[0] / next[3]), std::round(next[1] / next[3]), std::round(next[2] / next[3]),
                                    static_cast<float>(static_cast<uint32_t>(std::min(next[3], 255.0f)))) != colour) {
                        break;
                    }
                    ++end;
                }
                float yFirst = frequencyRowY(buffer.step, static_cast<float>(row) * buffer.step, nullptr);
                float yAfter = frequencyRowY(buffer.step, static_cast<float>(end) * buffer.step, nullptr);
                // Glow around the play cursor.
                const bool glows = frame.currentPlays && (frame.loopStart < 0.0f || t >= frame.loopStart) &&
                                   !(frame.playingGroup != nullptr && s != nullptr && s->highFrequency > 0.0f &&
                                     !inFrequencyRange(s, static_cast<float>(row) * buffer.step));
                // The run grows at both ends by an amount taken from its first cell's summed alpha
                // q. Columns already played fade slowly, those ahead of the cursor almost at once.
                if (glows) {
                    const float d = frame.playTime - t;
                    float grow = 0.0f;
                    if (d >= 0.0f) {
                        // With q of 4 or more the growth is 3.2 pixels at the cursor and about
                        // 0.25 pixels one second behind it.
                        grow = std::min(q * q, 16.0f) / (12.0f * d + 1.0f) * 0.2f;
                    } else if (t < std::min(frame.playTime + 1.0f, frame.loopEnd > 0.0f ? frame.loopEnd : frame.playTime + 1.0f)) {
                        // Ahead of the cursor the factor 1024 leaves about an eleventh of q at 10
                        // ms. Nothing grows beyond one second ahead or past the loop's end.
                        grow = q / (1024.0f * -d + 1.0f);
                    }
                    if (frame.loops) {
                        grow *= 0.333f;
                    }
                    // y grows downwards: the lower edge moves down and the upper edge up.
                    yFirst += grow;
                    yAfter -= grow;
                }
                if (!fillRect(frame.count, x, std::min(yFirst, yAfter), 2.0f, std::fabs(yFirst - yAfter), colour)) {
                    return;
                }
                row = end;
            }
        }
    }
}

// Draws one note in columns two pixels wide, merging harmonics into bands from low to high. In the
// unpitched tool, bands without an offset go into the cells and become visible through
// drawUnpitchedCells; others are painted here. It returns true on every path, including a full
// batch.
bool drawUnpitchedNote(NoteRecord& note, int32_t noteIndex, const NotesFrame& frame, int32_t pass,
                       const NoteDrawFlags& flags, const NoteBody* body, float gain) {
    (void)noteIndex;
    if (pass == 1 || flags.copy) {
        return true;
    }
    const bool tool = gToolMode.load() == 64;
    if (gTimeZoom >= 0.5f && !tool) {
        gain *= dbToFactor(static_cast<float>(noteLevelOffsetFromEffects(body, note, frame.track)));
    }
    // Outside the tool the reference level is a quarter, which makes bands four times as strong: a
    // level of 40 divides by 10 there and by 40 in the tool. The floor of 1 keeps near-silent
    // documents from being blown up.
    const float norm = std::max(gNoteLevelNorms[2] * (tool ? 1.0f : 0.25f), 1.0f);
    const int32_t colour = layerColour(drawnLayerOf(body, frame.track));
    const float step = bandSpacing(body, frame.track);
    int32_t offset = 0;
    if ((note.flags & kNoteFlagGroupedB) != 0 && flags.layerHasRenders) {
        offset = attachmentOffset(note, body, step, frame.track);
    }
    const NoteBody* amplitudes = body;
    // The body's own frame period comes first, since it may differ from its track's.
    const float period = body->framePeriod > 0.0f ? body->framePeriod : static_cast<float>(gTracks[frame.track].framePeriod);
    const float perPixel = frame.pixelsPerSecond * period;
    // Roughly the frames that share one pixel, from 1 to 4: a frame 0.4 pixels wide gives 2.
    const int32_t k = perPixel > 0.0f ? std::clamp(static_cast<int32_t>(1.0f / perPixel), 1, 4) : 1;
    const int32_t drawn = gUnpitchedNotesDrawn++;
    float reverse = 0.0f;
    // Notes past the budget, or at a zoom below 0.5, are drawn from their plain amplitudes and
    // without reversal.
    if (drawn < kMaxEffectNotesPerFrame && gTimeZoom >= 0.5f) {
        const NoteBody* withEffects = noteAmplitudesWithEffects(note, k, frame.track, &gAmplitudeView);
        if (withEffects != nullptr) {
            amplitudes = withEffects;
        }
        reverse = reverseAmount(body);
    }
    // Counted on the amplitudes in use, whose length may differ from the body's once effects are
    // applied.
    const int32_t frames = amplitudes->frameCount();
    if (frames <= 0) {
        return true;
    }
    // Red sits in the low byte of the layer colour.
    const Rgb3 base{static_cast<float>(colour & 0xFF), static_cast<float>(colour >> 8 & 0xFF),
                    static_cast<float>(colour >> 16 & 0xFF)};
    const NoteGroupNode* s = gCurrentSelection;
    const int32_t axisTop = frame.axisTop;
    const int32_t axisBottom = frame.axisTop + frame.axisHeight;
    const float x0 = std::round(note.effectiveStart * frame.pixelsPerSecond) + frame.originX;
    const float x1 = std::round(note.effectiveEnd * frame.pixelsPerSecond) + frame.originX;
    const int32_t colStart = static_cast<int32_t>(std::max(x0, static_cast<float>(frame.area.left)));
    const int32_t colEnd = static_cast<int32_t>(std::min(x1, static_cast<float>(frame.area.right)));
    const bool glowing = frame.currentPlays && !(frame.loops && !flags.inPlay);
    const float pulse = selectionPulse(0, frame.now);
    const int32_t harmonics = amplitudes->harmonicCount;
    for (int32_t col = colStart; col < colEnd; col += 2) {
        if (noteBatchFull(frame.count)) {
            return true;
        }
        // Samples the middle of the two-pixel column, hence the added 1.
        const float t = (static_cast<float>(col) + 1.0f - frame.originX) / frame.pixelsPerSecond;
        // Counts from the note's effective start and holds the last frame for columns beyond the
        // amplitudes.
        const int32_t frameIndex = period > 0.0f ? std::clamp(static_cast<int32_t>((t - note.effectiveStart) / period), 0, frames - 1) : 0;
        const int32_t absolute = amplitudes->firstFrame + frameIndex;
        // The same distance from the other end: of 10 frames, frame 3 pairs with frame 6.
        const int32_t mirrored = amplitudes->firstFrame + frames - 1 - frameIndex;
        // In the tool the selection's time range marks this column; elsewhere the whole note's
        // ghosted flag does.
        const bool ghostSpan = tool ? inSpan(s, t) : flags.ghosted;
        float sum = 0.0f;
        int32_t merged = 0;
        float yLow = 0.0f;
        bool open = false;
        // h advances inside the body, ahead of the continue statements, so a skipped band cannot
        // stall the loop.
        for (int32_t h = 0; h < harmonics;) {
            int32_t width = 1;
            const int32_t remaining = harmonics - h;
            if (!flags.finePass) {
                // Without the fine pass, 30 harmonics split into groups of 12, 12, 5 and 1.
                width = remaining > kMaxMergedHarmonics ? kMaxMergedHarmonics : remaining >= 3 ? remaining - 1 : 1;
            }
            const float firstHz = harmonicFrequency(amplitudes, h, absolute, 0);
            const float bandHz = firstHz + step * 0.5f;
            float amplitude = 0.0f;
            for (int32_t m = h; m < h + width; ++m) {
                float a = harmonicAmplitude(amplitudes, m, absolute, -1);
                if (reverse > 0.0f) {
                    // Blends each amplitude with its mirrored frame: a reversal of 0.25 keeps
                    // three quarters of the frame's own value.
                    a = (1.0f - reverse) * a + reverse * harmonicAmplitude(amplitudes, m, mirrored, -1);
                }
                amplitude += a;
            }
            const bool selectedBand = ghostSpan && inFrequencyRange(s, bandHz);
            const float lift = selectedBand && !tool ? 2.0f : 0.0f;
            const float yBottom = frequencyRowY(step, firstHz, nullptr) - static_cast<float>(offset) - lift;
            // A band ends where the next group starts, so neighbours meet without a gap. The
            // topmost group has no successor and extends by one step per harmonic.
            const float nextHz = h + width < harmonics ? harmonicFrequency(amplitudes, h + width, absolute, 0)
                                                       : firstHz + step * static_cast<float>(width);
            const float yTop = frequencyRowY(step, nextHz, nullptr) - static_cast<float>(offset) - lift;
            h += width;
            // y grows downwards, so this drops groups wholly above or wholly below the axis.
            if (yBottom < static_cast<float>(axisTop) || yTop > static_cast<float>(axisBottom)) {
                continue;
            }
            if (!open) {
                yLow = yBottom;
                open = true;
            }
            // The gain floor of 1/16 keeps a strongly lowered note from vanishing.
            sum += amplitude * std::max(gain, 0.0625f);
            ++merged;
            // Groups thinner than 4 pixels are gathered until they reach that height; the last
            // harmonic closes the band whatever its height.
            if (yLow - yTop < kMinBandHeight && h < harmonics) {
                continue;
            }
            // The mean over the gathered groups, raised in proportion above 3000 Hz: a band at
            // 6000 Hz counts double.
            const float a = sum / static_cast<float>(merged) * std::max(firstHz / 3000.0f, 1.0f);
            const float top = yTop;
            const float bottom = yLow;
            // Cleared before the threshold test so that a rejected band leaves nothing in the next
            // one.
            sum = 0.0f;
            merged = 0;
            open = false;
            if (a <= kMinBandAmplitude) {
                continue;
            }
            float o = a / norm;
            if (!tool) {
                // With a mean of 2 and a norm of 10, 0.2 becomes 0.6 and an alpha of 153.
                o = std::max(3.0f * o, kBandOpacityFloor);
            }
            float alpha = std::min(255.0f * o, 255.0f);
            // Frames past the body's own end, which exist when effects lengthen the note, show at
            // a quarter of the opacity.
            if (frameIndex + body->firstFrame >= body->endFrame) {
                alpha *= 0.25f;
            }
            Rgb3 c = base;
            float alphaFactor = 1.0f;
            float yb = bottom;
            float yt = top;
            if (glowing && (frame.loopStart < 0.0f || t >= frame.loopStart)) {
                const float r = 3.0f * a / norm;
                // The glow stretches a band away from the foot of the axis, raised by the offset,
                // so higher bands move further. At the cursor without a loop, an r of 2 gives a
                // move of 1.2, and an edge 100 pixels above the anchor goes to 220.
                const float anchor = static_cast<float>(axisBottom - offset);
                const float spread = frame.loops ? 0.1f : 0.3f;
                const float d = frame.playTime - t;
                float move = 0.0f;
                float towards = 0.0f;
                if (d >= 0.0f) {
                    towards = 1.0f / (12.0f * d + 1.0f);
                    move = std::min(r * r, 32.0f) / (12.0f * d + 1.0f) * spread;
                    alphaFactor = (frame.loops ? 1.0f : 3.0f) * gain / (4.0f * d + 1.0f) + 1.0f;
                } else if (t < std::min(frame.playTime + 0.2f, frame.loopEnd > 0.0f ? frame.loopEnd : frame.playTime + 0.2f)) {
                    const float e = -d;
                    towards = 1.0f / (1024.0f * e + 1.0f);
                    move = r / (1024.0f * e + 1.0f) * spread;
                    alphaFactor = (frame.loops ? 1.0f : 3.0f) * gain / (1280.0f * e + 1.0f) + 1.0f;
                }
                // The colour shifts towards a warm tone, with green and blue following less than
                // red: black at full strength turns into 255, 204, 51.
                c.r += (255.0f - c.r) * towards;
                c.g += (255.0f - c.g) * towards * 0.8f;
                c.b += (255.0f - c.b) * towards * 0.2f;
                yb = anchor + (yb - anchor) * (1.0f + move);
                yt = anchor + (yt - anchor) * (1.0f + move);
            }
            if (selectedBand) {
                // The pulse swings the brightness around the layer colour: 0 halves it, 1 gives
                // 1.25 times the value, capped at 255.
                c = Rgb3{std::min(c.r / 2 + c.r * 0.75f * pulse, 255.0f), std::min(c.g / 2 + c.g * 0.75f * pulse, 255.0f),
                         std::min(c.b / 2 + c.b * 0.75f * pulse, 255.0f)};
            }
            if (offset != 0) {
                // Notes raised onto a pitched neighbour are blended 60 percent towards white: a
                // channel of 100 becomes 193.
                c = Rgb3{c.r + (255.0f - c.r) * 0.6f, c.g + (255.0f - c.g) * 0.6f, c.b + (255.0f - c.b) * 0.6f};
            }
            alpha = std::min(alpha * alphaFactor, 255.0f);
            if (!flags.hovered) {
                // Taken off after the cap, so an unhovered band reaches 223 at most and a hovered
                // one stands out even at full strength.
                alpha = std::max(alpha - 32.0f, 0.0f);
            }
            if (flags.excluded) {
                const bool inTransfer = flags.transferStart >= 0.0f && t >= flags.transferStart - 0.001f &&
                                        t <= flags.transferEnd + 0.001f;
                // An excluded note at alpha 200 falls to 66 within the transfer's range and to 33
                // elsewhere.
                alpha = std::floor(alpha / (inTransfer ? 3.0f : 6.0f));
            }
            int32_t rowA = -1;
            int32_t rowB = -1;
            (void)frequencyRowY(step, firstHz, &rowA);
            (void)frequencyRowY(step, nextHz, &rowB);
            // Cells know frequency rows but no pixel offset, so raised notes are painted directly,
            // as are bands whose row lookup left -1. The stretched edges yt and yb are not passed
            // on, since drawUnpitchedCells adds its own growth.
            if (tool && gCellsValid && offset == 0 && rowA >= 0 && rowB >= 0 && col - frame.area.left >= 0) {
                // At least one row is filled, even when both frequencies fall into the same row.
                accumulateUnpitchedCell(col - frame.area.left, rowA, std::max(rowB, rowA + 1), step, alpha, c.r, c.g, c.b);
            } else {
                (void)fillRect(frame.count, static_cast<float>(col), std::min(yt, yb), 2.0f, std::fabs(yb - yt),
                               argbFromRgb(c.r, c.g, c.b, alpha));
            }
        }
    }
    return true;
}
