// The guitar-chord overlay of the editor: chord blocks per part of the
// visible bars, the hovered block's diagram, the labels and the capo.
#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "document/layers.h"
#include "document/status_file.h"
#include "document/time_base.h"
#include "document/track_store.h"
#include "document/zel_hooks.h"
#include "editing/edit_frames.h"
#include "editing/guitar_chords.h"
#include "editing/scales.h"
#include "render/frame.h"
#include "render/render.h"
#include "render/symbol_font.h"
#include "view/editor_input.h"
#include "view/editor_input_internal.h"
#include "view/guitar_chord_overlay.h"
#include "view/note_drawing.h"
#include "view/view.h"

// Finds the best-scoring chord for each part of the visible bars of a selected guitar layer, keeps
// the results as pixel rectangles, and draws them in two steps. The block pass recomputes the list
// or shifts it with the scroll, then draws the hovered diagram; the text pass reuses that list and
// the area saved with it, so it has to follow the block pass. Hit testing turns a pointer position
// into an index into the same list, and both passes and the click handler read that index.
// Everything is reached through hooks that the install function sets.
std::atomic<int32_t> gHoveredChordBlock{-1};

namespace {

constexpr int32_t kDiagramWidth = 80;
constexpr int32_t kLabelHeight = 20;
constexpr int32_t kDiagramBottom = 176;
constexpr int32_t kFretSpacing = 20;
constexpr int32_t kRecomputePause = 20;   // centiseconds between recomputations
constexpr float kViewMoveLimit = 0.1f;    // seconds the view may move before a recomputation
// The block pass is skipped unless more than this many vertices are still free. The check is made
// once, before the diagram's lines and rectangles are added.
constexpr uint32_t kVertexRoom = 256;

std::vector<ChordBlock> gBlocks;
float gBlocksStart = -1.0f;
float gBlocksEnd = -1.0f;
// Scroll position that the stored x coordinates belong to. The difference from gScrollX is how far
// the blocks must be shifted before drawing.
float gBlocksScroll = 0.0f;
int32_t gBlocksClock = 0;
// While false, the next block pass recomputes at once, whatever the pause or the view says.
bool gBlocksValid = false;
int64_t gBlocksLayer = -1;   // document and layer the blocks were computed for
std::atomic<bool> gWakeScheduled{false};
// What the wake-up calls, chosen on the main thread: the timer's thread never
// reads the hook records the main thread writes.
std::atomic<void (*)()> gWakeRedraw{nullptr};
// One score per chord of the table, kept between calls so its memory is reused; each computation
// sizes it again to gGuitarChordCount.
std::vector<float> gScores;
// The view the texts pass draws in (the blocks pass's).
int32_t gLabelTop = 0;
int32_t gAreaLeft = 0;
int32_t gAreaRight = 0;

// Substring search that ignores ASCII case in the text only, so the word must be passed in lower
// case. "E-Gitarre" contains "gitar", for example. An empty text matches nothing.
bool containsAscii(const char16_t* text, const char* word) {
    const size_t n = std::strlen(word);
    for (const char16_t* p = text; *p != 0; ++p) {
        size_t k = 0;
        // Stopping at the terminator keeps the comparison from reading past the end of the text
        // when the word is longer than what is left.
        while (k < n && p[k] != 0) {
            char16_t c = p[k];
            if (c >= u'A' && c <= u'Z') {
                c = static_cast<char16_t>(c - u'A' + u'a');
            }
            if (c != static_cast<char16_t>(word[k])) {
                break;
            }
            ++k;
        }
        if (k == n) {
            return true;
        }
    }
    return false;
}

// The one selected layer when it is a guitar, else nullptr.
const LayerEntry* guitarLayer(int32_t t) {
    // More than one selected layer counts as no guitar, since the blocks take their colour and
    // identity from a single layer.
    if (t < 0 || selectedLayerCount(t) != 1) {
        return nullptr;
    }
    const int32_t index = firstSelectedLayerIndex(t);
    if (index < 0 || index >= gTracks[t].layerCount) {
        return nullptr;
    }
    const LayerEntry& layer = gTracks[t].layers[index];
    const char16_t* name = layerName(layer.id, t);
    if (name == nullptr) {
        name = layer.name;
    }
    // Tested before the ids and the guitar words, so a layer named "Bass Guitar" is refused even
    // with id 4, 5 or 6.
    if (containsAscii(name, "bass")) {
        return nullptr;
    }
    const bool guitar = layer.id == 4 || layer.id == 5 || layer.id == 6 || containsAscii(name, "guitar") ||
                        containsAscii(name, "gitar") || containsAscii(name, "gtr");
    // The pointer leads into the track's own layer array and is not a copy, so callers fetch it
    // again for each use instead of keeping it.
    return guitar ? &layer : nullptr;
}

// 0x00BBGGRR lightened half-way to white, as opaque ARGB.
uint32_t lightened(int32_t colour) {
    const auto c = static_cast<uint32_t>(colour);
    const uint32_t r = c & 0xFF;
    const uint32_t g = (c >> 8) & 0xFF;
    const uint32_t b = (c >> 16) & 0xFF;
    auto half = [](uint32_t v) { return v + (255 - v) / 2; };
    // Red moves from the low byte to the high one here. 0x00204080 has red 128, green 64 and blue
    // 32, which become 191, 159 and 143, giving 0xFFBF9F8F.
    return 0xFF000000u | (half(r) << 16) | (half(g) << 8) | half(b);
}

// Picks the highest score, and the first one among equals. The index is -1 only for an empty
// table; if all scores are 0 it returns chord 0 with a score of 0, which is why the block builder
// also tests the score.
int32_t bestChord(const float* scores, uint32_t count, float* best) {
    int32_t index = -1;
    *best = 0.0f;
    for (uint32_t c = 0; c < count; ++c) {
        if (index < 0 || scores[c] > *best) {
            index = static_cast<int32_t>(c);
            *best = scores[c];
        }
    }
    return index;
}

void wakeLater(int32_t centiseconds) {
    // The exchange lets one timer be pending at a time. Frames drawn while it waits return here
    // instead of adding more timers.
    if (gWakeScheduled.exchange(true)) {
        return;
    }
    if (SDL_WasInit(SDL_INIT_TIMER) == 0) {
        // Without the timer subsystem nothing would ever clear the flag, so it is taken back and a
        // later frame can try again.
        gWakeScheduled = false;
        return;
    }
    const auto ms = static_cast<uint32_t>(std::max(centiseconds, 1) * 10);
    // Stored before the timer is added, because the callback may run on its own thread as soon as
    // SDL_AddTimer has been called.
    gWakeRedraw = gViewHooks.redrawMainWindow != nullptr ? gViewHooks.redrawMainWindow : gZelAppHooks.refreshWindow;
    if (SDL_AddTimer(ms, [](uint32_t, void*) -> uint32_t {
            // Cleared before the redraw, so that the frame it causes can schedule another wake-up
            // if it is needed.
            gWakeScheduled = false;
            if (void (*redraw)() = gWakeRedraw.load(); redraw != nullptr) {
                redraw();
            }
            // Returning 0 makes the SDL timer fire once only.
            return 0;
        }, nullptr) == 0) {
        // SDL_AddTimer returns 0 on failure; the callback will not run then, so the flag is
        // released here.
        gWakeScheduled = false;
    }
}

// The row of a pitch on the editor's pitch axis.
float rowOfPitch(float pitch) { return editor_input::yOfPitch(pitch); }

// Draws the grid, the finger dots, the barres and the note outlines of one block. Letters and
// digits are left to the text pass, which repeats the same geometry.
void drawDiagram(uint32_t* count, const ChordBlock& block, uint32_t colour) {
    const GuitarChord& chord = gGuitarChords[block.chord];
    const auto left = static_cast<float>(block.diagramLeft);
    const auto top = static_cast<float>(block.diagramTop + kLabelHeight);
    // Works out to 12.8 pixels between strings, so the grid is 64 pixels wide inside the 80-pixel
    // diagram box. The rest leaves room for the base fret label on the right.
    const float spacing = static_cast<float>(kDiagramWidth) / 5.0f * 0.8f;
    const float height = 5.0f * kFretSpacing;
    for (int32_t s = 0; s < kGuitarStrings; ++s) {
        const float x = left + static_cast<float>(s) * spacing;
        drawLine(count, x, top, x, top + height, colour, colour);
    }
    const float right = left + 5.0f * spacing;
    for (int32_t f = 0; f < 6; ++f) {
        const float y = top + static_cast<float>(f * kFretSpacing);
        drawLine(count, left, y, right, y, colour, colour);
    }
    drawLine(count, left, top + 1.0f, right, top + 1.0f, colour, colour);   // the nut doubled
    for (int32_t s = 0; s < kGuitarStrings; ++s) {
        const int32_t fret = chord.strings[s].fret;
        // Open and muted strings get no dot, only a mark from the text pass, and the grid has just
        // five rows. A dot sits in the middle of its row: fret 3 is centred 2.5 * 20 = 50 pixels
        // below the top.
        if (fret > 0 && fret <= 5) {
            const float x = left + static_cast<float>(s) * spacing;
            const float y = top + (static_cast<float>(fret) - 0.5f) * kFretSpacing;
            (void)fillRect(count, x - 6.0f, y - 6.0f, 12.0f, 12.0f, colour);
        }
    }
    for (const uint8_t barre : {chord.firstBarre, chord.secondBarre}) {
        if (barre == 0 || barre > 5) {
            continue;
        }
        // The bar reaches from the first to the last string held at the barre's fret, even if
        // strings between them are held elsewhere. If no string has that fret, nothing is drawn.
        int32_t first = -1;
        int32_t last = -1;
        for (int32_t s = 0; s < kGuitarStrings; ++s) {
            if (chord.strings[s].fret == barre) {
                first = first < 0 ? s : first;
                last = s;
            }
        }
        if (first >= 0) {
            const float y = top + (static_cast<float>(barre) - 0.5f) * kFretSpacing;
            (void)fillRect(count, left + static_cast<float>(first) * spacing - 6.0f, y - 4.0f,
                           static_cast<float>(last - first) * spacing + 12.0f, 8.0f, colour);
        }
    }
    // The sounding notes on the pitch axis over the block's width.
    for (const GuitarChordString& s : chord.strings) {
        if (s.fret < 0) {
            continue;
        }
        // An open string (fret 0) sounds and is outlined too; only negative frets are left out.
        // The capo raises each note by its number of semitones.
        const float note = static_cast<float>(s.midiNote + gGuitarCapo);
        // Half a semitone to either side makes the outline one pitch row high, centred on the
        // note.
        const float y0 = rowOfPitch(note + 0.5f);
        const float y1 = rowOfPitch(note - 0.5f);
        const auto x0 = static_cast<float>(block.startX);
        const auto x1 = static_cast<float>(block.endX);
        // Keeps the colour but replaces the opaque alpha with 0xA0, so the outlines are fainter
        // than the diagram.
        const uint32_t outline = (colour & 0x00FFFFFFu) | 0xA0000000u;
        drawLine(count, x0 + 4.0f, y0, x1 - 4.0f, y0, outline, outline);
        drawLine(count, x0 + 4.0f, y1, x1 - 4.0f, y1, outline, outline);
        drawLine(count, x0, y0 + 4.0f, x0, y1 - 4.0f, outline, outline);
        drawLine(count, x1, y0 + 4.0f, x1, y1 - 4.0f, outline, outline);
    }
}

// A note measured from its cached drawing, every second frame (the caller
// holds gRenderCacheMutex).
bool measureDrawnNote(const NoteRecord& note, float start, float end, double* amplitude, double* weighted) {
    // Returns false when there is no complete cached drawing, and true once there is one, even if
    // none of its frames fall between start and end. The sums are added to, not cleared, so the
    // caller sets their starting values.
    const NoteRender* render = findNoteRender(note, 1);
    if (render == nullptr || render->level == nullptr || render->frequency == nullptr ||
        render->frameDuration == nullptr) {
        return false;
    }
    double t = note.effectiveStart;
    for (int32_t k = 0; k < render->frameCount; k += 2) {
        if (t >= end) {
            break;
        }
        if (t >= start) {
            *amplitude += render->level[k];
            *weighted += static_cast<double>(render->level[k]) * render->frequency[k];
        }
        // Two frames are stepped over at once, and the duration of the first stands for both.
        t += 2.0 * render->frameDuration[k];
    }
    return true;
}

// A progress line that hides the view hides the chords too.
bool progressHidesView() {
    ProgressSnapshot progress{};
    // Without the hook, or with a negative progress value, the view counts as visible.
    return gRenderFrameHooks.readProgressLine != nullptr && gRenderFrameHooks.readProgressLine(&progress) &&
           progress.value >= 0 && !progress.seeThrough;
}

// The drawings stand for the notes: straight notes off, zoomed in far enough.
bool drawingsShowNotes() { return gStatusValues.straightNotes == 0 && gTimeZoom >= 1.7391305f; }

}  // namespace

// The common gate of drawing, text and hit testing, so labels that are not shown cannot be hovered
// either. An empty chord table and active MIDI learning also close it.
bool guitarChordOverlayShown() {
    if (gStatusValues.guitarChords == 0 || gGuitarChordCount == 0) {
        return false;
    }
    if (gNoteDrawingHooks.midiLearnActive != nullptr && gNoteDrawingHooks.midiLearnActive()) {
        return false;
    }
    return guitarLayer(resolveTrack(-1)) != nullptr;
}

// Root B with a negative accidental and the suffix "m7b5" becomes B, flat sign, m7, flat sign, 5.
// Each lower-case b in the suffix is taken as a flat.
std::u16string guitarChordName(const GuitarChord& chord) {
    std::u16string name(1, static_cast<char16_t>(static_cast<uint8_t>(chord.rootLetter)));
    if (chord.accidental < 0) {
        name += u'\u266D';
    } else if (chord.accidental > 0) {
        name += u'\u266F';
    }
    // The length bound matters because a suffix that fills its array has no terminator.
    for (size_t i = 0; i < kChordSuffixLength && chord.suffix[i] != 0; ++i) {
        const char c = chord.suffix[i];
        name += c == 'b' ? u'\u266D' : c == '#' ? u'\u266F' : static_cast<char16_t>(static_cast<uint8_t>(c));
    }
    return name;
}

void computeGuitarChordBlocks(float viewStart, float viewEnd, float pixelsPerSecond, float originX,
                              int32_t labelTop, int32_t areaLeft, int32_t areaRight) {
    gBlocks.clear();
    // The hover is an index into the list just cleared, so it would point at another chord or past
    // the end. It stays off until the next hit test.
    gHoveredChordBlock = -1;
    const int32_t t = resolveTrack(-1);
    if (t < 0 || gGuitarChordCount == 0 || gTracks[t].barCount <= 0 || pixelsPerSecond <= 0.0f) {
        return;
    }
    const TrackRecord& track = gTracks[t];
    const int32_t numerator = std::max<int32_t>(track.timeSigNumerator, 1);
    // Compound metres count in groups of three: 6 gives 2 beats, 9 gives 3 and 12 gives 4, while 3
    // and 4 stay as they are.
    const int32_t beats = numerator >= 6 && numerator % 3 == 0 ? numerator / 3 : numerator;
    const int32_t most = std::min(beats, 16);
    const auto key = static_cast<int8_t>(trackOpeningKeySignature(t));
    gScores.assign(gGuitarChordCount, 0.0f);
    const int32_t lastNote = static_cast<int32_t>(track.noteLists[0].count) - 1;
    // Note cursor that the matcher moves on from bar to bar. Bars before the view do not move it,
    // so the first visible bar starts from the beginning of the note list.
    int32_t barNote = 0;
    for (int32_t bar = 0; bar < track.barCount; ++bar) {
        const float f = bar == 0 ? track.firstBarStart : track.barEnds[bar - 1];
        const float g = track.barEnds[bar];
        if (g <= viewStart) {
            continue;
        }
        if (f > viewEnd) {
            break;
        }
        // How many diagram widths fit into the bar. A bar of 2 seconds at 100 pixels per second is
        // 200 pixels wide and has room for 2.
        const auto fit = static_cast<int32_t>((g - f) * pixelsPerSecond / static_cast<float>(kDiagramWidth));
        if (fit > 0) {
            int32_t h = most;
            // Halves the number of parts until they fit: 4 beats with room for 2 allow divisions 1
            // and 2. It stops at 1.
            while (h > fit && h > 1) {
                h /= 2;
            }
            // Below zero, so that the undivided bar is accepted even with a total of 0 and the
            // winner has its slots filled.
            double bestTotal = -1.0;
            std::vector<std::pair<int32_t, float>> winner;
            int32_t winningDivision = 1;
            int32_t afterBar = barNote;
            for (int32_t division = 1; division <= h; division *= 2) {
                std::vector<std::pair<int32_t, float>> slots;
                double total = 0.0;
                // Each division matches the same notes again, so each one starts from the bar's
                // own cursor.
                int32_t next = barNote;
                for (int32_t k = 0; k < division; ++k) {
                    // Start and end use the same formula, so one slot ends exactly where the next
                    // begins.
                    const float s0 = f + (g - f) * static_cast<float>(k) / static_cast<float>(division);
                    const float s1 = f + (g - f) * static_cast<float>(k + 1) / static_cast<float>(division);
                    float score = 0.0f;
                    int32_t chord = -1;
                    if (matchGuitarChords(s0, s1, &next, lastNote, t, key, gScores.data())) {
                        chord = bestChord(gScores.data(), gGuitarChordCount, &score);
                    }
                    slots.emplace_back(chord, score);
                    total += score;
                }
                if (division == 1) {
                    // The cursor for the next bar comes from the undivided match, whichever
                    // division wins later.
                    afterBar = next;
                }
                // The totals are sums over the slots, so two halves scoring 3 each beat a whole
                // bar scoring 5. The strict comparison leaves a tie with the coarser division.
                if (total > bestTotal) {
                    bestTotal = total;
                    winner = slots;
                    winningDivision = division;
                }
            }
            barNote = afterBar;
            for (int32_t k = 0; k < winningDivision; ++k) {
                const auto& [chord, score] = winner[static_cast<size_t>(k)];
                // A slot without a chord leaves a gap, which also keeps equal chords on either
                // side of it from being joined when it is wider than a pixel.
                if (chord < 0 || score <= 0.0f) {
                    continue;
                }
                const float s0 = f + (g - f) * static_cast<float>(k) / static_cast<float>(winningDivision);
                const float s1 = f + (g - f) * static_cast<float>(k + 1) / static_cast<float>(winningDivision);
                const auto x0 = static_cast<int32_t>(s0 * pixelsPerSecond + originX);
                const auto x1 = static_cast<int32_t>(s1 * pixelsPerSecond + originX);
                // Repeated chords are joined into one block, across bar lines too; the one-pixel
                // tolerance absorbs rounding. A block from 100 to 150 followed by 150 to 200
                // becomes 100 to 200, with its label ending at 180.
                if (!gBlocks.empty() && gBlocks.back().chord == chord && gBlocks.back().endX >= x0 - 1) {
                    ChordBlock& previous = gBlocks.back();
                    previous.endX = x1;
                    previous.labelRight = std::min(x1, previous.startX + kDiagramWidth);
                    continue;
                }
                ChordBlock block{};
                block.chord = static_cast<uint16_t>(chord);
                block.startX = x0;
                block.endX = x1;
                block.labelLeft = x0;
                block.labelTop = labelTop;
                block.labelRight = std::min(x1, x0 + kDiagramWidth);
                block.labelBottom = labelTop + kLabelHeight;
                block.diagramLeft = x0 + 10;
                block.diagramTop = labelTop + kLabelHeight;
                block.diagramRight = x0 + 90;
                block.diagramBottom = labelTop + kDiagramBottom;
                gBlocks.push_back(block);
            }
        } else {
            // A bar too narrow for a diagram still moves the notes on.
            int32_t next = barNote;
            (void)matchGuitarChords(f, g, &next, lastNote, t, key, gScores.data());
            barNote = next;
        }
    }
    // Blocks whose label lies outside the note area are not kept.
    gBlocks.erase(std::remove_if(gBlocks.begin(), gBlocks.end(),
                                 [&](const ChordBlock& b) { return b.labelRight <= areaLeft || b.labelLeft >= areaRight; }),
                  gBlocks.end());
}

void drawGuitarChords(uint32_t* count, int32_t pass) {
    // Only pass 1 draws here; the texts have their own function.
    if (pass != 1 || count == nullptr || *count + kVertexRoom >= gVertexCapacity) {
        return;
    }
    if (progressHidesView()) {
        return;
    }
    if (!guitarChordOverlayShown()) {
        // Shown again later (another layer, another document), it starts afresh.
        gBlocksValid = false;
        return;
    }
    const int32_t t = resolveTrack(-1);
    const LayerEntry* shownLayer = guitarLayer(t);
    // Track number above the low 16 bits and layer id in them, so a change of either one gives a
    // new key and an immediate recomputation.
    const int64_t layerKey = (static_cast<int64_t>(t) << 16) | (shownLayer != nullptr ? shownLayer->id : 0xFFFF);
    const NotesFrame frame = currentNotesFrame(count);
    // Saved for the text pass, which gets no frame of its own.
    gLabelTop = frame.axisTop;
    gAreaLeft = frame.area.left;
    gAreaRight = frame.area.right;
    const int32_t now = noteDrawingClock();
    const bool stale = gNotesRestyled.load() || gChordOverlayStale.load();
    const bool moved = !gBlocksValid || layerKey != gBlocksLayer || std::fabs(frame.viewStart - gBlocksStart) > kViewMoveLimit ||
                       std::fabs(frame.viewEnd - gBlocksEnd) > kViewMoveLimit;
    // Changed notes wait for the pause, so constant editing does not recompute on each frame. A
    // changed layer or a view moved by more than the limit does not wait, as the old blocks would
    // no longer match the picture.
    if ((stale && now - gBlocksClock > kRecomputePause) || moved) {
        // Both flags are cleared before the computation, so a change reported while it runs sets
        // them again and is picked up later.
        gNotesRestyled = false;
        gChordOverlayStale = false;
        gBlocksClock = now;
        gBlocksStart = frame.viewStart;
        gBlocksEnd = frame.viewEnd;
        gBlocksScroll = gScrollX;
        gBlocksValid = true;
        gBlocksLayer = layerKey;
        computeGuitarChordBlocks(frame.viewStart, frame.viewEnd, frame.pixelsPerSecond, frame.originX, frame.axisTop,
                                 frame.area.left, frame.area.right);
    } else {
        if (stale) {
            // Put off by the pause: a frame once it has passed, also on an idle display.
            wakeLater(kRecomputePause + 1 - (now - gBlocksClock));
        }
        if (gScrollX != gBlocksScroll) {
            // Scrolling from 100 to 130 gives a shift of -30, moving the blocks left. All
            // horizontal fields move together, which keeps hit testing in step with the drawing.
            const auto shift = static_cast<int32_t>(std::lround(gBlocksScroll - gScrollX));
            for (ChordBlock& b : gBlocks) {
                b.startX += shift;
                b.endX += shift;
                b.labelLeft += shift;
                b.labelRight += shift;
                b.diagramLeft += shift;
                b.diagramRight += shift;
            }
            gBlocksScroll = gScrollX;
        }
    }
    // Read once, because another thread may change the hover between the range check and the use.
    const int32_t hoveredBlock = gHoveredChordBlock.load();
    if (hoveredBlock >= 0 && hoveredBlock < static_cast<int32_t>(gBlocks.size())) {
        const ChordBlock& block = gBlocks[static_cast<size_t>(hoveredBlock)];
        // A diagram that would stick out of the note area on either side is left out whole, not
        // clipped.
        if (block.diagramRight > block.diagramLeft && block.diagramLeft >= frame.area.left &&
            block.diagramRight <= frame.area.right && block.chord < gGuitarChordCount) {
            const LayerEntry* layer = guitarLayer(t);
            drawDiagram(count, block, lightened(layer != nullptr ? layer->colour : 0xFFFFFF));
        }
    }
}

void drawGuitarChordTexts() {
    if (!guitarChordOverlayShown() || gBlocks.empty() || progressHidesView()) {
        return;
    }
    const LayerEntry* layer = guitarLayer(resolveTrack(-1));
    const uint32_t colour = lightened(layer != nullptr ? layer->colour : 0xFFFFFF);
    constexpr uint32_t kOutline = 0xFF000000u;
    RenderFont* regular = musicSignFont(false);
    RenderFont* bold = musicSignFont(true);
    if (regular == nullptr) {
        regular = gMenuFont;
    }
    if (bold == nullptr) {
        bold = gMenuBoldFont;
    }
    // Left limit for chord names. With a capo it moves past the capo text, so the two do not
    // overlap.
    int32_t after = gAreaLeft;
    if (gGuitarCapo > 0) {
        char16_t text[16];
        formatWide(text, 16, u"capo %d", gGuitarCapo);
        RenderRect rect{gAreaLeft + 4, gLabelTop, gAreaLeft + 80, gLabelTop + kLabelHeight};
        drawOutlinedText(regular, text, &rect, DT_LEFT | DT_VCENTER | DT_SINGLELINE, colour, kOutline);
        // DT_CALCRECT only measures. A capo text 40 pixels wide puts the limit at 4 + 40 + 6 = 50
        // pixels from the area's left edge.
        RenderRect measure{0, 0, 0, 0};
        drawTextScaled(regular, text, &measure, DT_CALCRECT | DT_SINGLELINE, colour);
        after = gAreaLeft + 4 + (measure.right - measure.left) + 6;
    }
    for (size_t i = 0; i < gBlocks.size(); ++i) {
        const ChordBlock& block = gBlocks[i];
        if (block.chord >= gGuitarChordCount) {
            continue;
        }
        const bool hovered = static_cast<int32_t>(i) == gHoveredChordBlock;
        const std::u16string name = guitarChordName(gGuitarChords[block.chord]);
        // The name may run on to the end of the block, beyond the 80 pixels that react to the
        // pointer.
        RenderRect rect{std::max(block.labelLeft + 2, after), block.labelTop, std::min(block.endX, gAreaRight),
                        block.labelBottom};
        if (rect.right <= rect.left) {
            continue;
        }
        drawOutlinedText(hovered ? bold : regular, name.c_str(), &rect, DT_LEFT | DT_VCENTER | DT_SINGLELINE, colour,
                         kOutline);
        // The same side limits as in the block pass, so the marks do not appear without their
        // grid.
        if (!hovered || block.diagramLeft < gAreaLeft || block.diagramRight > gAreaRight) {
            continue;
        }
        const GuitarChord& chord = gGuitarChords[block.chord];
        // Has to stay equal to the spacing in drawDiagram, or the marks drift away from the
        // strings.
        const float spacing = static_cast<float>(kDiagramWidth) / 5.0f * 0.8f;
        const int32_t top = block.diagramTop + kLabelHeight;
        for (int32_t s = 0; s < kGuitarStrings; ++s) {
            const auto x = static_cast<int32_t>(static_cast<float>(block.diagramLeft) + static_cast<float>(s) * spacing);
            const int32_t fret = chord.strings[s].fret;
            // Above the grid, a muted string (negative fret) gets an x and an open one an o.
            // Fretted strings get their finger number below the grid instead, if it is above 0.
            if (fret <= 0) {
                RenderRect mark{x - 6, top - 18, x + 6, top - 2};
                drawOutlinedText(regular, fret < 0 ? u"x" : u"o", &mark, DT_CENTER | DT_SINGLELINE, colour, kOutline);
            } else if (chord.strings[s].finger > 0) {
                char16_t finger[8];
                formatWide(finger, 8, u"%d", chord.strings[s].finger);
                RenderRect mark{x - 6, top + 5 * kFretSpacing + 2, x + 6, top + 5 * kFretSpacing + 18};
                drawOutlinedText(regular, finger, &mark, DT_CENTER | DT_SINGLELINE, colour, kOutline);
            }
        }
        // Names the fret at which the grid begins, beside its top row; a grid starting at the
        // first fret needs no label.
        if (chord.baseFret > 1) {
            char16_t base[8];
            formatWide(base, 8, u"%dfr", chord.baseFret);
            const int32_t right = block.diagramLeft + static_cast<int32_t>(5.0f * spacing);
            RenderRect mark{right + 4, top - 2, right + 40, top + 16};
            drawOutlinedText(regular, base, &mark, DT_LEFT | DT_SINGLELINE, colour, kOutline);
        }
    }
}

bool hitTestGuitarChords(int32_t x, int32_t y) {
    // Cleared first, so that leaving a label, or the overlay being hidden, also ends the hover.
    gHoveredChordBlock = -1;
    if (!guitarChordOverlayShown()) {
        return false;
    }
    for (size_t i = 0; i < gBlocks.size(); ++i) {
        const ChordBlock& b = gBlocks[i];
        // Right and bottom edges are excluded, so of two touching labels only one claims the
        // shared pixel.
        if (x >= b.labelLeft && x < b.labelRight && y >= b.labelTop && y < b.labelBottom) {
            gHoveredChordBlock = static_cast<int32_t>(i);
            return true;
        }
    }
    return false;
}

void clearGuitarChordHover() { gHoveredChordBlock = -1; }

bool clickGuitarChords(bool doubleClick, bool rightPress, bool dragStart) {
    if (gHoveredChordBlock < 0) {
        return false;
    }
    // The capo steps 0, 1, up to 5 and then back to 0. Other clicks on a label change nothing but
    // are still claimed by returning true.
    if (rightPress && !doubleClick && !dragStart) {
        gGuitarCapo = gGuitarCapo >= 5 ? 0 : gGuitarCapo + 1;
        // Asks for new blocks through the same flag as changed notes, so the pause applies here as
        // well.
        gNotesRestyled = true;
    }
    return true;
}

// Refers to the live list: the next computation or reset replaces its contents, and scrolling
// shifts them.
const std::vector<ChordBlock>& guitarChordBlocks() { return gBlocks; }

bool guitarChordWakeScheduled() { return gWakeScheduled.load(); }

// Also takes the capo off. Marking the blocks invalid makes the next shown frame compute without
// waiting for the pause.
void resetGuitarChordOverlay() {
    gBlocks.clear();
    gBlocksValid = false;
    gBlocksClock = 0;
    gHoveredChordBlock = -1;
    gGuitarCapo = 0;
}

void installGuitarChordOverlay() {
    gGuitarChordHooks.measureDrawnNote = measureDrawnNote;
    gGuitarChordHooks.drawingsShowNotes = drawingsShowNotes;
    gNoteDrawingHooks.drawGuitarChords = drawGuitarChords;
    gRenderFrameHooks.drawGuitarChords = drawGuitarChordTexts;
    // The hit test gets the row plus one, and the two float arguments are not used. Asking whether
    // the overlay claims the pointer also updates the hover.
    gEditorInputHooks.overlayClaimsPointer = [](float, float, int32_t x, int32_t row) {
        return hitTestGuitarChords(x, row + 1);
    };
}
