// The Transfer Harmonics tool's panel over its source note: one strip per
// harmonic, a bar per frame for the harmonic's total and for each of its
// layers. Drawn on the frame-drawing thread, which holds gTrackDataMutex and
// gRenderCacheMutex; it reads the tool's state and writes nothing of it.
#include "view/transfer_panel.h"

#include <algorithm>
#include <vector>

#include "document/note_body.h"
#include "editing/harmonic_transfer.h"
#include "editing/transfer_tool.h"
#include "render/frame.h"
#include "render/render.h"
#include "view/editor_input_internal.h"
#include "view/loop_strip.h"
#include "view/note_drawing.h"
#include "view/view.h"

namespace {

// The total bar takes entry 0 and layer k takes entry k, so layer 0 shares the total's colour and
// differs by opacity alone. Layers past the seventh reuse the last entry.
constexpr uint32_t kLayerColours[7] = {0xFFFFFF, 0x00FFFF, 0xFF00FF, 0xFFFF00, 0x0000FF, 0x00FF00, 0xFF0000};

// The colour's top byte must be zero, because the alpha is ORed into it: alpha 96 over 0xFFFFFF
// gives 0x60FFFFFF.
uint32_t withAlpha(uint32_t rgb, int32_t alpha) { return (static_cast<uint32_t>(alpha & 0xFF) << 24) | rgb; }

// One bar per frame of a multiple's total or of one layer.
bool drawBars(uint32_t* count, const NoteBody* body, int32_t m, int32_t layer, uint32_t colour, int32_t right,
              const std::vector<int32_t>& xs) {
    const TransferToolState& s = gTransferTool;
    const int32_t n = body->frameCount();
    const float A = transferStripHeight();
    // Strips stack upwards from the panel's bottom. With a strip height of 20.5, multiple 3 starts
    // 62 pixels above it (61.5 rounded up).
    const int32_t baseline = s.panelBottom - static_cast<int32_t>(m * A + 0.5f);
    for (int32_t i = 0; i < n; ++i) {
        const int32_t x0 = xs[static_cast<size_t>(i)];
        // Stopping here relies on the edges in xs running from left to right.
        if (x0 >= right) {
            break;
        }
        const int32_t x1 = xs[static_cast<size_t>(i) + 1];
        float value = 0.0f;
        if (layer < 0) {
            // Amplitudes lie layer after layer, n frames each: with 100 frames, layer 2 at frame 5
            // is element 205.
            for (int32_t k = 0; k < body->layerCounts[m]; ++k) {
                value += body->harmonics[m]->amplitudes[static_cast<size_t>(k) * n + i];
            }
        } else {
            value = body->harmonics[m]->amplitudes[static_cast<size_t>(layer) * n + i];
        }
        const int32_t top = transferBarTop(m, value);
        // Zoomed far out, neighbouring frames share a pixel and have no width. y grows downwards,
        // so a top at or below the baseline has no height.
        if (x1 <= x0 || top >= baseline) {
            continue;
        }
        if (noteBatchFull(count) ||
            !fillRect(count, static_cast<float>(x0), static_cast<float>(top), static_cast<float>(x1 - x0),
                      static_cast<float>(baseline - top), colour)) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Paints the backdrop first, then for each harmonic the total and its layers over it. A failed
// rectangle ends the whole overlay.
void drawTransferOverlay(uint32_t* count) {
    const TransferToolState& s = gTransferTool;
    if (!transferModeActive() || s.sourceCopy == nullptr || s.sourceCopy->body == nullptr) {
        return;
    }
    const NoteBody* body = s.sourceCopy->body;
    int32_t left = 0;
    int32_t right = 0;
    transferPanelSides(&left, &right);
    const int32_t baseAlpha = s.choiceMode != 0 ? 224 : 96;
    // The backdrop reaches one pixel past the bars on both sides, hence left - 1 and the width
    // plus 2.
    if (noteBatchFull(count) ||
        !fillRect(count, static_cast<float>(left - 1), static_cast<float>(s.panelTop),
                  static_cast<float>(right - left + 2), static_cast<float>(s.panelBottom - s.panelTop),
                  withAlpha(0x000000, baseAlpha))) {
        return;
    }
    // The x of every frame edge, once a drawing.
    std::vector<int32_t> xs(static_cast<size_t>(body->frameCount()) + 1);
    // One edge more than there are frames, so that drawBars can read i + 1 for the last frame.
    for (size_t i = 0; i < xs.size(); ++i) {
        xs[i] = transferFrameX(body->firstFrame + static_cast<int32_t>(i));
    }
    const int32_t multiples = std::min<int32_t>(body->harmonicCount, kTransferMultiples);
    for (int32_t m = 0; m < multiples; ++m) {
        if (body->harmonics[m] == nullptr) {
            continue;
        }
        int32_t alpha = baseAlpha;
        // While choosing, a harmonic neither hovered nor chosen drops from 224 to 112.
        if (s.choiceMode != 0 && s.hoveredMultiple != m && s.multipleChosen[m] == 0) {
            alpha /= 2;
        }
        if (!drawBars(count, body, m, -1, withAlpha(kLayerColours[0], alpha), right, xs)) {
            return;
        }
        for (int32_t k = 0; k < body->layerCounts[m]; ++k) {
            // An enabled layer of a full-strength harmonic gets 112 while choosing, a disabled one
            // 56. The index test comes first because harmonicEnabled must not be read past its
            // end.
            const int32_t layerAlpha =
                s.choiceMode != 0 && (k >= kTransferLayerIndexes || s.harmonicEnabled[k] == 0) ? alpha / 4 : alpha / 2;
            if (!drawBars(count, body, m, k, withAlpha(kLayerColours[std::min(k, 6)], layerAlpha), right, xs)) {
                return;
            }
        }
    }
}

void installTransferPanel() {
    gRenderFrameHooks.drawTransferOverlay = drawTransferOverlay;
    gNoteDrawingHooks.drawTransferOverlay = drawTransferOverlay;
    gViewHooks.leaveTransferMode = leaveTransferMode;
    gNoteDrawingHooks.transferForwardPending = transferForwardPending;
    gNoteDrawingHooks.transferBackwardPending = transferBackwardPending;
    // Note -1 drops the renders of all notes, and false asks for it without deferral.
    gHarmonicTransferHooks.invalidateNoteRenders = [] { invalidateNoteRenders(-1, false); };
    gTransferToolHooks.panelEdges = [](int32_t* top, int32_t* bottom) {
        const RenderRect area = editor_input::editorNoteArea();
        *top = gFrameLayout.menuBarBottom + 16;
        // A loop strip that does not lie below the panel's top is ignored in favour of the note
        // area's bottom.
        const int32_t strip = gLoopStripRect.top > *top ? gLoopStripRect.top : area.bottom;
        *bottom = std::max(strip - 16, *top + 1);
    };
    gTransferToolHooks.timeToX = [](double seconds) { return timeToX(seconds); };
    gTransferToolHooks.drawnRight = [] { return editor_input::editorNoteArea().right; };
    gTransferToolHooks.invalidateNoteRenders = [] { invalidateNoteRenders(-1, false); };
}
