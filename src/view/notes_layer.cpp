// The notes layer: which notes of the current document are visible, their
// painting order (copies, pitched before unpitched, the first layer on top),
// the flags each note is drawn with, the level norms that make the loudest
// visible note of each kind opaque, the audio-group boxes, the keyboard's
// key colours, the play-cursor line and the level strip. Display-refresh
// thread inside a frame; per-frame marks go into the document only while
// this thread holds the track-data lock, else they stay in gFrameNoteMarks.
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "document/note_edit_sessions.h"
#include "editing/note_effects.h"
#include "platform/platform.h"
#include "view/editor_input_internal.h"
#include "view/note_drawing.h"
#include "view/note_drawing_internal.h"
#include "view/view.h"

// In the order pitched, unpitched, band. computeNoteLevelNorms replaces them, and where it returns
// early the values not written stay as they were.
float gNoteLevelNorms[3] = {32767.0f, 32767.0f, 32767.0f};
// One summed level per pixel column of the note area, zeroed by pass 0. The play-cursor line and
// the level strip read it after the notes.
std::vector<float> gColumnLevels;
// Batch slots the notes must leave free for what is drawn after them; noteBatchFull counts them as
// used.
uint32_t gNoteVertexReserve = 0;
// The side panels' share of that reserve. The level strip, drawn last, respects only this share.
uint32_t gPanelVertexReserve = 0;
std::atomic<int32_t> gPanelModelCount{0};
// Indexed like the note list and rebuilt on each walk. The selection is read from here while
// drawing, so it is right even when the document's own flags could not be written.
std::vector<uint8_t> gFrameNoteMarks;
int32_t gUnpitchedNotesDrawn = 0;

namespace {

// Batch slots each side panel draws with.
constexpr uint32_t kPanelVertices = 400;
// Slots per view column for what comes after the notes (handles, labels).
constexpr uint32_t kColumnVertices = 8;
// Norm floors: a note below them is not lifted to full opacity.
constexpr float kNormFloor = 1023.96875f;
// 32767 / 32 is 1023.96875, the same as kNormFloor. With the unpitched tool the floor is about
// 128, so bands eight times fainter can still reach full opacity.
constexpr float kBandFloor = 32767.0f / 32.0f;
constexpr float kBandFloorUnpitchedTool = 32767.0f / 256.0f;
// Level of a column at which the play line starts to fade, and the strip's threshold.
constexpr float kCursorFadeLevel = 4096.0f;
// 3.5 times 32767.
constexpr float kClipLevel = 114684.5f;
// Layer ids the peak tables are indexed by.
constexpr int32_t kMaxLayerIds = 1024;

// Offsets by body id, valid for one walk: drawNotesLayer empties the map before it draws.
std::unordered_map<int32_t, int32_t> gUnpitchedOffsets;

bool marksWritable() { return gTrackDataMutex == nullptr || holdsTrackData(); }

int32_t interaction() {
    return gNoteDrawingHooks.interactionState != nullptr ? gNoteDrawingHooks.interactionState() : 0;
}

bool hookTrue(bool (*hook)()) { return hook != nullptr && hook(); }

// The flags are read atomically: playback clears a body's edited mark meanwhile.
bool isUnpitchedBody(const NoteBody* body) { return body != nullptr && body->isSingleValue(); }

// Layer of a layer id as drawing sees it: missing ids are layer 0.
const LayerEntry* layerOfId(uint16_t id, int32_t track) {
    // The result can still be null when the track has no layer 0, so callers test it.
    const LayerEntry* layer = findLayerEntry(id == 0xFFFF ? 0 : id, track);
    return layer != nullptr ? layer : findLayerEntry(0, track);
}

// A trapezoid over the range: it rises over the first third, stays at 1 and falls over the last.
// For a = 0 and b = 300, frame 50 gives 0.5, 150 gives 1 and 275 gives 0.25. An empty or reversed
// range gives 1 for every frame.
inline float visibilityWeight(int32_t frame, int32_t a, int32_t b) {
    const float third = static_cast<float>(b - a) / 3.0f;
    if (third <= 0.0f) {
        return 1.0f;
    }
    const float pos = static_cast<float>(frame - a);
    if (pos < 0.0f || frame > b) {
        return 0.0f;
    }
    if (pos < third) {
        return pos / third;
    }
    if (pos > 2.0f * third) {
        return std::max(0.0f, (static_cast<float>(b - a) - pos) / third);
    }
    return 1.0f;
}

// A render's peak for computeNoteLevelNorms: the largest level x
// visibility x quiet factor over its frames in range.
void workOutNormPeak(NoteRender* r) {
    // The range and quiet factor were stored by computeNoteLevelNorms beforehand. Only r is
    // written, so different renders can be worked on at the same time.
    const int32_t firstFrame = r->normFirstFrame;
    const int32_t endFrame = r->normEndFrame;
    const float quiet = r->normQuiet;
    float own = 0.0f;
    // Turns view frames into render frames: for a render of 50 frames starting at 80 and a range
    // of 100 to 200, j runs from 20 to 49.
    const int32_t from = std::max(firstFrame - r->firstFrame, 0);
    const int32_t to = std::min(endFrame - r->firstFrame, r->frameCount);
    for (int32_t j = from; j < to; ++j) {
        own = std::max(own, r->level[j] * visibilityWeight(r->firstFrame + j, firstFrame, endFrame) * quiet);
    }
    r->normPeak = own;
    r->normPeakKnown = true;
}

// Unpitched contributions of drum-like layers count 30 dB lower.
float quietenedContribution(uint16_t layerType, float frequency) {
    // With the unpitched tool nothing is quietened, since the unpitched notes are then what is
    // being looked at.
    if (gToolMode.load() == 64) {
        return 1.0f;
    }
    if (layerType == 31 || ((layerType == 32 || layerType == 33) && frequency < 50.0f)) {
        return dbStepToFactor(-30);
    }
    return 1.0f;
}

void paintGroupBoxes(const NotesFrame& frame) {
    for (AudioGroup* g = gTracks[frame.track].audioGroups; g != nullptr; g = g->next) {
        if (noteBatchFull(frame.count)) {
            return;
        }
        if ((g->flags & kAudioGroupFlagBoxed) == 0 || g->highPitch <= g->lowPitch ||
            g->effectiveEnd < frame.viewStart || g->effectiveStart > frame.viewEnd ||
            groupHasLockedNote(frame.track, g)) {
            continue;
        }
        // The lower bound avoids dividing by zero when the view's pitch range is empty.
        const float span = std::max(gViewHighPitch - gViewLowPitch, 0.001f);
        const auto bottom = static_cast<float>(frame.axisTop + frame.axisHeight);
        // Screen rows grow downwards, so the higher pitch has the smaller y. With a view of 40 to
        // 80 on an axis 400 high whose bottom is 500, pitch 60 lies at 500 - 20 * 400 / 40 = 300.
        const float yHigh = bottom - (g->highPitch - gViewLowPitch) * static_cast<float>(frame.axisHeight) / span;
        const float yLow = bottom - (g->lowPitch - gViewLowPitch) * static_cast<float>(frame.axisHeight) / span;
        const float x0 = std::round(g->effectiveStart * frame.pixelsPerSecond) + frame.originX;
        const float x1 = std::round(g->effectiveEnd * frame.pixelsPerSecond) + frame.originX;
        const uint32_t alpha = (g->flags & kAudioGroupFlagHover) != 0 ? 0x50 : 0x30;
        (void)fillRoundedRectAt(frame.count, x0, yHigh, x1 - x0, yLow - yHigh, argbOf(g->colour, alpha), 2, 15);
    }
}

// A note colours its key from its start up to, but not including, its end, so of two notes that
// meet exactly only the later one counts. While looping, only notes in play add colour.
void addKeyColour(const NotesFrame& frame, const NoteRecord& note, bool inPlay) {
    if (frame.keys == nullptr || !frame.currentPlays || (frame.loops && !inPlay) || note.body == nullptr ||
        isUnpitchedBody(note.body) || note.effectiveStart > frame.playTime || note.effectiveEnd <= frame.playTime) {
        return;
    }
    const int32_t key = notePitchAfterEffects(note, frame.track);
    const int32_t colour = layerColour(drawnLayerOf(note.body, frame.track));
    if (key < 0 || key >= kKeyCount || colour == 0) {
        return;
    }
    KeyColourSum& sum = frame.keys[key];
    // The lowest byte is red: 0x102030 adds 0x30 to red, 0x20 to green and 0x10 to blue. Sums and
    // a count are kept so that several notes on one key can share it.
    sum.red += colour & 0xFF;
    sum.green += colour >> 8 & 0xFF;
    sum.blue += colour >> 16 & 0xFF;
    ++sum.count;
}

void drawPlayCursorLine(const NotesFrame& frame) {
    if (!frame.currentPlays || frame.loops || gColumnLevels.empty()) {
        return;
    }
    const float x = frame.playTime * frame.pixelsPerSecond + frame.originX;
    if (x < static_cast<float>(frame.area.left) || x >= static_cast<float>(frame.area.right)) {
        return;
    }
    const auto w = static_cast<int32_t>(std::lround(gDisplayScaleX * 16.0f));
    const int32_t centre = static_cast<int32_t>(x) - frame.area.left;
    double sum = 0.0;
    int32_t n = 0;
    // The window reaches twice as far ahead of the cursor as behind it: at scale 1, 8 columns to
    // the left and 16 to the right. Columns outside the view are left out of the average instead
    // of counting as silence.
    for (int32_t i = centre - w / 2; i <= centre + w; ++i) {
        if (i >= 0 && static_cast<size_t>(i) < gColumnLevels.size()) {
            sum += gColumnLevels[static_cast<size_t>(i)];
            ++n;
        }
    }
    const double average = n > 0 ? sum / n : 0.0;
    if (average < kCursorFadeLevel) {
        // Opacity falls in a straight line with the level around the cursor: 192 in silence, 96 at
        // 2048, and no line from 4096 up. Loud notes are thus not covered by it.
        const auto alpha = static_cast<uint32_t>(192 - std::lround(average * 192.0 / kCursorFadeLevel));
        drawLine(frame.count, x, static_cast<float>(frame.axisTop), x,
                 static_cast<float>(frame.axisTop + frame.axisHeight), alpha << 24 | 0xFFFFFF, alpha << 24 | 0xFFFFFF);
    }
}

void drawLevelStrip(const NotesFrame& frame) {
    // Only the panels' slots are respected here, because the rest of the reserve was set aside for
    // drawing that comes after the notes, like this strip.
    if (*frame.count + gPanelVertexReserve >= gVertexCapacity) {
        return;
    }
    const RenderRect& bar = gFrameLayout.horizontalTrack;
    const float top = static_cast<float>(bar.top) - 9.0f;
    (void)fillRect(frame.count, static_cast<float>(frame.area.left), top,
                   static_cast<float>(frame.area.right - frame.area.left), 9.0f, 0xFF06141E);
    // Clipping: a column summed above the full-scale level of four layers.
    const float span = kClipLevel * 3.1622777f - kClipLevel;
    for (size_t i = 0; i < gColumnLevels.size(); ++i) {
        const float level = gColumnLevels[i];
        if (level <= kClipLevel) {
            continue;
        }
        const float f = std::min((level - kClipLevel) / span, 1.0f);
        // The faintest tenth is not drawn, so a column only just above the threshold leaves no
        // mark.
        if (f > 0.1f) {
            const float x = static_cast<float>(frame.area.left) + static_cast<float>(i) + 0.5f;
            const uint32_t red = 0xFF000000u + static_cast<uint32_t>(std::lround(255.0f * f)) * 0x10000u;
            drawLine(frame.count, x, static_cast<float>(bar.top) - 9.0f, x, static_cast<float>(bar.top) - 3.0f, red, red);
        }
    }
}

// Layer ids of the unshifted renders in the cache, sorted (the unpitched
// sweep's vertical attachment looks for neighbours among them).
std::vector<uint32_t> gLayersWithRenders;

// Duplicates may stay in the list, as the binary search needs only the order. The list describes
// the cache at this moment and is collected again for each unpitched sweep.
void collectLayersWithRenders() {
    gLayersWithRenders.clear();
    for (int32_t i = 0; i < gNoteRenderCount; ++i) {
        if ((gNoteRenders[i]->flags & kRenderShifted) == 0) {
            gLayersWithRenders.push_back(gNoteRenders[i]->layerId);
        }
    }
    std::sort(gLayersWithRenders.begin(), gLayersWithRenders.end());
}

bool anyRenderOfLayer(uint32_t layer) {
    return std::binary_search(gLayersWithRenders.begin(), gLayersWithRenders.end(), layer);
}

// The frequency-row tables hold rows of one axis: a changed axis, tool or
// document range makes them anew (the view's edits need not know them).
void dropRowTablesOfOldAxis() {
    // The settings the present tables were made for. Tool mode and document low end belong to them
    // because rowOf uses both besides the axis.
    static AxisParams lastAxis{};
    static int32_t lastTool = -1;
    static float lastDocLow = -1.0f;
    const AxisParams axis = currentAxisParams();
    const bool same = axis.height == lastAxis.height && axis.low == lastAxis.low && axis.high == lastAxis.high &&
                      axis.scale == lastAxis.scale && axis.stepLow == lastAxis.stepLow &&
                      axis.stepHigh == lastAxis.stepHigh && gToolMode.load() == lastTool && gDocLowFreq == lastDocLow;
    if (!same) {
        clearFrequencyRowTables();
        lastAxis = axis;
        lastTool = gToolMode.load();
        lastDocLow = gDocLowFreq;
    }
}

// Whether a layer's notes are hidden: the layer is off, or another is soloed.
bool layerHidden(const LayerEntry* layer, bool solo) {
    // A missing layer counts as having no flags, so it is visible until some layer is soloed.
    const int32_t flags = layer != nullptr ? layer->flags : 0;
    return (flags & kLayerFlagOff) != 0 || (solo && (flags & kLayerFlagSolo) == 0);
}

// The visible pitched notes without a render (or whose effects changed), as
// many as the cache has room for. Notes of hidden layers and those the move
// tool hides are left out: the walk builds no render for them.
void prebuildMissingRenders(NoteList& list, const std::vector<uint32_t>& visible, int32_t track) {
    static std::vector<uint32_t> missing;
    missing.clear();
    // Free cache slots, counted down as notes without a render are listed.
    int32_t room = kMaxNoteRenders - gNoteRenderCount;
    const bool solo = trackHasSoloLayer(track);
    const bool moveTool = gToolMode.load() == kToolMove;
    for (size_t k = 0; k < visible.size(); ++k) {
        prefetchNotesAhead(list, visible, k);
        const uint32_t i = visible[k];
        const NoteRecord& note = list.notes[i];
        const NoteBody* body = note.body;
        if (body == nullptr || body->harmonicCount == 0 || isUnpitchedBody(body) ||
            layerHidden(layerOfId(drawnLayerOf(body, track), track), solo) ||
            (moveTool && (note.flags & kNoteFlagHidden) != 0)) {
            continue;
        }
        const bool changed = (note.flags & kNoteFlagEffectsChanged) != 0;
        // A cached render whose effects changed is listed too, but takes no room, since its slot
        // already exists.
        const bool cached = findNoteRender(note, 0) != nullptr;
        if (cached && !changed) {
            continue;
        }
        // Goes on instead of stopping: with room for one, uncached notes A and B and a changed
        // cached C, the list becomes A and C.
        if (!cached && room <= 0) {
            continue;
        }
        room -= cached ? 0 : 1;
        missing.push_back(i);
    }
    prebuildNoteRenders(missing, track);
}

}  // namespace

// Returns -1 for a body that has no offset in this walk.
int32_t unpitchedOffsetOf(int32_t bodyId) {
    const auto it = gUnpitchedOffsets.find(bodyId);
    return it != gUnpitchedOffsets.end() ? it->second : -1;
}

void setUnpitchedOffset(int32_t bodyId, int32_t offset) { gUnpitchedOffsets[bodyId] = offset; }

void clearUnpitchedOffsets() { gUnpitchedOffsets.clear(); }

// Gives an id that is usable on this track: a null body, the 0xFFFF marker and ids the track does
// not know all become 0.
uint16_t drawnLayerOf(const NoteBody* body, int32_t track) {
    const uint16_t id = body != nullptr ? body->layerTypeSlots[0].type : 0;
    if (id == 0xFFFF || findLayerEntry(id, track) == nullptr) {
        return 0;
    }
    return id;
}

// Adds the layer's own level and the track's master level. An unresolved track gives 0.
int32_t layerLevelSum(const NoteBody* body, int32_t track) {
    const int32_t t = resolveTrack(track);
    if (t < 0) {
        return 0;
    }
    const LayerEntry* layer = layerOfId(body != nullptr ? body->layerTypeSlots[0].type : 0, t);
    return (layer != nullptr ? layer->level : 0) + gTracks[t].masterLevel;
}

// The sum is made in 64 bits so that it cannot wrap. With a capacity of 10000 and a reserve of
// 1500 the batch is full from 8500 slots on; a reserve as large as the capacity lets no note
// through.
bool noteBatchFull(const uint32_t* count) {
    const uint64_t reserve = std::min<uint64_t>(gNoteVertexReserve, gVertexCapacity);
    return static_cast<uint64_t>(*count) + reserve >= gVertexCapacity;
}

float dbStepToFactor(int32_t db) {
    static const float kSteps[13] = {1.0f,        0.31622776f, 0.1f,         0.031622775f, 0.01f,
                                     0.0031622776f, 0.001f,    0.00031622776f, 0.0001f,    3.1622778e-5f,
                                     1e-5f,       3.1622776e-6f, 1e-6f};
    // Whole steps of 10 dB between 0 and -120 come from the table: -30 reads entry 3, about
    // 0.0316. Other values are computed, so -25 gives about 0.0562.
    if (db <= 0 && db >= -120 && db % 10 == 0) {
        return kSteps[-db / 10];
    }
    return std::pow(10.0f, static_cast<float>(db) / 20.0f);
}

// Gathers the loudest visible contribution per layer, applies each layer's loudness once, then
// takes the largest per kind and raises it to its floors. When renders are in use it counts only
// those marked kRenderDrawn, so it depends on the notes having been drawn.
void computeNoteLevelNorms(int32_t firstFrame, int32_t endFrame) {
    const bool unpitchedTool = gToolMode.load() == 64;
    const float contrast = gNoteDrawingHooks.viewContrast != nullptr ? gNoteDrawingHooks.viewContrast() : 0.0f;
    if (unpitchedTool && contrast > 0.0f) {
        // A contrast set by hand replaces the measured band norm: 4 gives 8191.75, and values
        // below 1 act as 1. The other two norms keep their last values.
        gNoteLevelNorms[2] = 32767.0f / std::max(contrast, 1.0f);
        return;
    }
    const int32_t track = resolveTrack(-1);
    if (track < 0) {
        return;
    }
    // Unpitched, pitched and band peaks per layer id; kept between frames.
    static std::vector<float> peaks;
    // Three tables of 1024 entries end to end: unpitched, pitched, band. Ids of 1023 and above
    // share the last entry, so no id can index past its table.
    peaks.assign(3 * kMaxLayerIds, 0.0f);
    auto peak = [](int32_t table, uint32_t layer) -> float& {
        return peaks[static_cast<size_t>(table) * kMaxLayerIds + std::min<uint32_t>(layer, kMaxLayerIds - 1)];
    };
    const double period = gTracks[track].framePeriod;
    NoteList& list = gTracks[track].noteLists[0];
    // Straight notes are judged by the level and times of the note record, without looking at
    // renders.
    if (notesDrawnStraight()) {
        for (uint32_t i = 0; i < list.count; ++i) {
            const NoteRecord& note = list.notes[i];
            if (note.body == nullptr || note.pitch < gViewLowPitch || note.pitch > gViewHighPitch || period <= 0.0) {
                continue;
            }
            const auto a = static_cast<int32_t>(note.effectiveStart / period);
            const auto b = static_cast<int32_t>(note.effectiveEnd / period);
            if (b < firstFrame || a > endFrame) {
                continue;
            }
            // Straight notes are weighted once, at their middle frame, not frame by frame as the
            // renders are.
            const float w = visibilityWeight((a + b) / 2, firstFrame, endFrame);
            const bool unpitched = (note.body->flagsNow() & (kBodyFlagSingleValue | kBodyFlagExpanded)) != 0;
            const uint16_t layer = drawnLayerOf(note.body, track);
            float v = static_cast<float>(note.level) * w;
            if (unpitched) {
                v *= quietenedContribution(layer, note.frequency);
            }
            float& p = peak(unpitched ? 0 : 1, layer);
            p = std::max(p, v);
        }
    } else {
        // A render's levels never change: its peak over the same frames is
        // kept, and the missing peaks are worked out on the render builders.
        // (Levels are finite, so the peak of peaks is the peak of all.)
        static std::vector<NoteRender*> counted;
        static std::vector<NoteRender*> missing;
        counted.clear();
        missing.clear();
        for (int32_t i = 0; i < gNoteRenderCount; ++i) {
            NoteRender* r = gNoteRenders[i];
            if ((r->flags & kRenderDrawn) == 0 || r->endFrame < firstFrame || r->firstFrame > endFrame ||
                r->startFrequency < gViewLowFreq || r->startFrequency > gViewHighFreq) {
                continue;
            }
            counted.push_back(r);
            const bool unpitched = (r->flags & (kRenderUnpitched | kRenderExpanded)) != 0;
            const float quiet = unpitched ? quietenedContribution(static_cast<uint16_t>(r->layerId), r->startFrequency) : 1.0f;
            // The kept peak depends on the frame range and the quiet factor, so a change in any of
            // them makes it stale. Scrolling therefore recomputes the peaks, while a still view
            // reuses them.
            if (!r->normPeakKnown || r->normFirstFrame != firstFrame || r->normEndFrame != endFrame ||
                r->normQuiet != quiet) {
                r->normPeakKnown = false;
                r->normFirstFrame = firstFrame;
                r->normEndFrame = endFrame;
                r->normQuiet = quiet;
                missing.push_back(r);
            }
        }
        // The loop below reads each normPeak, so this call must not return before all of them are
        // worked out.
        runOnRenderBuilders(missing.size(), [](size_t k) { workOutNormPeak(missing[k]); });
        for (const NoteRender* r : counted) {
            const bool unpitched = (r->flags & (kRenderUnpitched | kRenderExpanded)) != 0;
            float& p = peak(unpitched ? 0 : 1, r->layerId);
            p = std::max(p, r->normPeak);
        }
    }
    // Bands of the audible unpitched notes.
    const bool solo = trackHasSoloLayer(track);
    // Distance between two bands in frequency, taken from the first usable unpitched body and then
    // used for all of them.
    float spacing = 0.0f;
    const float pps = gTimeZoom * 32.0f;
    // Body frames per pixel column, at least 1: at zoom 1 there are 32 pixels a second, so a
    // period of 0.01 s gives 3.125, rounded to 3. Sampling at this step reads about one frame per
    // column.
    const int32_t step = period > 0.0 && pps > 0.0f
                             ? std::max(1, static_cast<int32_t>(std::lround(1.0 / (pps * period))))
                             : 1;
    for (uint32_t i = 0; i < list.count && period > 0.0; ++i) {
        const NoteRecord& note = list.notes[i];
        const NoteBody* body = note.body;
        if (!isUnpitchedBody(body) || body->harmonicCount == 0 || body->frameCount() <= 0) {
            continue;
        }
        const LayerEntry* layer = layerOfId(body->layerTypeSlots[0].type, track);
        if (layer != nullptr && layerHidden(layer, solo)) {
            continue;
        }
        const auto a = static_cast<int32_t>(note.effectiveStart / period);
        const auto middle = a + body->frameCount() / 2;
        if (middle < firstFrame || middle > endFrame) {
            continue;
        }
        const float low = harmonicFrequency(body, 0, 0, 0);
        if (spacing <= 0.0f) {
            spacing = body->harmonicCount > 1 ? harmonicFrequency(body, 1, 0, 0) - low : 0.0f;
            // The negated test catches NaN as well as zero and negative distances; the track's bin
            // width then stands in.
            if (!(spacing > 0.0f)) {
                spacing = trackBinWidth(track);
            }
        }
        // A body is taken to reach 48 spacings above its lowest band; it is skipped when that
        // whole stretch lies outside the view.
        if (low + 48.0f * spacing < gViewLowFreq || low > gViewHighFreq) {
            continue;
        }
        float w = visibilityWeight(middle, firstFrame, endFrame);
        if (gToolMode.load() == 64 && gViewHighFreq > gViewLowFreq) {
            // The same trapezoid as in time, now over the height of the view: a centre at 0.1 or
            // 0.9 weighs 0.3, and the middle third weighs 1.
            const float centre = (low + 24.0f * spacing - gViewLowFreq) / (gViewHighFreq - gViewLowFreq);
            w *= centre < 1.0f / 3.0f ? std::max(centre * 3.0f, 0.0f)
                 : centre > 2.0f / 3.0f ? std::max((1.0f - centre) * 3.0f, 0.0f)
                                        : 1.0f;
        }
        const uint16_t id = drawnLayerOf(body, track);
        const float quiet = quietenedContribution(id, low);
        float& p = peak(2, id);
        // Outside the unpitched tool every fourth band is enough for the estimate and costs a
        // quarter of the reads.
        const int32_t every = gToolMode.load() == 64 ? 1 : 4;
        for (int32_t h = 0; h < body->harmonicCount; h += every) {
            for (int32_t k = 0; k < body->frameCount(); k += step) {
                p = std::max(p, harmonicAmplitude(body, h, k, 0) * w * quiet);
            }
        }
    }
    float norms[3] = {0.0f, 0.0f, 0.0f};   // pitched, unpitched, band
    for (int32_t id = 0; id < kMaxLayerIds; ++id) {
        const float u = peak(0, static_cast<uint32_t>(id));
        const float p = peak(1, static_cast<uint32_t>(id));
        const float b = peak(2, static_cast<uint32_t>(id));
        // Skips the layer look-up for ids nothing was counted under; a zero peak could not raise a
        // norm anyway.
        if (u == 0.0f && p == 0.0f && b == 0.0f) {
            continue;
        }
        const LayerEntry* layer = layerOfId(static_cast<uint16_t>(id), track);
        const float g = layerLoudnessFactor((layer != nullptr ? layer->level : 0) + gTracks[track].masterLevel);
        // The table order differs from the norm order: table 1 is pitched and feeds norm 0, table
        // 0 is unpitched and feeds norm 1.
        norms[0] = std::max(norms[0], p * g);
        norms[1] = std::max(norms[1], u * g);
        norms[2] = std::max(norms[2], b * g * 0.0625f);
    }
    norms[2] = std::max(norms[2], unpitchedTool ? kBandFloorUnpitchedTool : kBandFloor);
    norms[0] = std::max(norms[0], kNormFloor);
    norms[1] = std::max(norms[1], kNormFloor);
    if (!unpitchedTool) {
        // Keeps quiet unpitched notes from being lifted next to loud pitched ones: with 8000
        // pitched and 2000 unpitched, the unpitched norm becomes 8000 and the band norm at least
        // 800. It runs after the floors, so it works from a pitched norm already raised to its
        // minimum.
        norms[1] = std::max(norms[1], norms[0]);
        norms[2] = std::max(norms[2], norms[0] * 0.1f);
    }
    std::copy(norms, norms + 3, gNoteLevelNorms);
}

// Collects and marks the visible notes, builds missing renders ahead, sorts the notes into
// painting order and draws them in sweeps. Pass 0 also resets the column levels and cells, marks
// the selection and draws what lies over the notes. Other passes use a single sweep and end after
// the kept copies are flushed.
void drawNotesLayer(const NotesFrame& frame, int32_t pass, VisibleNoteRanges* ranges) {
    VisibleNoteRanges found{{-1, -1}, {-1, -1}};
    const int32_t track = resolveTrack(frame.track);
    if (track < 0) {
        found = VisibleNoteRanges{{0, 0}, {-1, -1}};
        if (ranges != nullptr) {
            *ranges = found;
        }
        return;
    }
    const bool unpitchedTool = gToolMode.load() == 64;
    const int32_t tool = gToolMode.load();
    const bool writable = marksWritable();
    const bool backward = hookTrue(gNoteDrawingHooks.transferBackwardPending);
    float transferStart = -1.0f;
    float transferEnd = -1.0f;
    if (backward && gCurrentSelection != nullptr) {
        transferStart = gCurrentSelection->startTime;
        transferEnd = gCurrentSelection->endTime;
    }
    if (unpitchedTool && pass == 0) {
        resetUnpitchedCells(frame.area.bottom - frame.area.top, frame.area.right - frame.area.left);
    }
    // Reads and clears the request in one step, so one that arrives during the drop is kept for
    // the next frame. It comes before any look-up of this walk.
    if (gDropNoteRendersPending.exchange(false)) {
        dropAllNoteRenders(true);
    }
    // Must come before drawing, as rows read from a table of the old axis would put notes at the
    // wrong height.
    dropRowTablesOfOldAxis();
    if (pass == 0) {
        gColumnLevels.assign(static_cast<size_t>(std::max(frame.area.right - frame.area.left, 0)), 0.0f);
    }

    // The walk: visible notes, in list order.
    NoteList& list = gTracks[track].noteLists[0];
    // Has to precede the look-ups below, which store their answers by position in this list.
    answerNoteRendersOf(list);
    gUnpitchedNotesDrawn = 0;
    clearUnpitchedOffsets();
    gFrameNoteMarks.assign(list.count, 0);
    // A drag of many notes leaves the list unsorted until it ends, and an
    // analysis appends out of order: the walk then goes to the end.
    const int32_t drag = interaction();
    const bool unsorted = gAnalysisRunning.load() || (drag >= 1 && drag <= 3) || drag == 6;
    // Kept between frames so that a frame allocates nothing once warm.
    static std::vector<uint32_t> visible;
    visible.clear();
    for (uint32_t i = 0; i < list.count; ++i) {
        NoteRecord& note = list.notes[i];
        // Stopping early relies on the list being sorted by start time; while it may be unsorted,
        // each note is tested.
        if (note.effectiveStart > frame.viewEnd && !unsorted) {
            break;
        }
        if (note.effectiveEnd < frame.viewStart || note.effectiveStart > frame.viewEnd) {
            continue;
        }
        if (found.first[0] < 0) {
            found.first[0] = static_cast<int32_t>(i);
        }
        found.last[0] = static_cast<int32_t>(i);
        gFrameNoteMarks[i] |= kMarkVisible;
        visible.push_back(i);
        if (writable) {
            // These marks hold for one frame: they are cleared on each visible note here and set
            // again below where they still apply.
            note.flags &= ~(kNoteFlagHidden | kNoteFlagGroupedA | kNoteFlagSelected | kNoteFlagGroupedB);
        }
    }
    // With nothing visible this gives first 0 and last -1, so a loop from first to last does not
    // run.
    found.first[0] = std::max(found.first[0], 0);
    found.first[1] = std::max(found.first[1], 0);
    if (ranges != nullptr) {
        *ranges = found;
    }

    if (pass == 0) {
        const NoteGroupNode* s = gCurrentSelection;
        // The selection's indices mean something only in the list of its own track.
        if (s != nullptr && noteGroupTrack(s) == track) {
            for (uint32_t k = 0; k < s->noteCount; ++k) {
                const uint32_t i = s->noteIndices[k];
                if (i < list.count) {
                    gFrameNoteMarks[i] |= kMarkSelected;
                    if (writable) {
                        list.notes[i].flags |= kNoteFlagSelected;
                    }
                }
            }
        }
        if (tool == 4 || (tool & 256) != 0) {
            if (writable) {
                markCollapsedGroupNotes(track);
                markPlainGroupNotes(track);
                markHoveredAudioGroup();
            }
            // Painted before any note, so the boxes lie beneath the notes.
            paintGroupBoxes(frame);
        }
    }

    // The renders the sweeps below will build, built ahead on several threads.
    struct PrebuiltDrop {
        // Runs on each way out, including the early return of the other passes, so prebuilt
        // renders that were not used do not outlive the frame.
        ~PrebuiltDrop() { dropPrebuiltNoteRenders(); }
    } dropPrebuilt;
    prebuildMissingRenders(list, visible, track);

    gPanelVertexReserve = kPanelVertices * static_cast<uint32_t>(std::max(gPanelModelCount.load(), 0));
    uint64_t reserve = gPanelVertexReserve;
    const int64_t width = std::max(frame.area.right - frame.area.left, 0);
    if (unpitchedTool) {
        // The cells may take at most half the batch, so the notes are still drawn.
        const float bin = trackBinWidth(track);
        const double rows = bin > 0.0f ? std::min<double>(kFrequencyRowCeiling / bin + 1.0, kMaxFrequencyRows) : 0.0;
        const double cells = 4.0 * rows * static_cast<double>(width) / 2.0;
        // Example: 500 rows on a view 1000 pixels wide ask for 4 * 500 * 1000 / 2 = 1000000 slots,
        // cut to half the batch if that is less.
        reserve += static_cast<uint64_t>(std::min<double>(cells, gVertexCapacity / 2.0));
    }
    reserve += kColumnVertices * static_cast<uint64_t>(width);
    gNoteVertexReserve = static_cast<uint32_t>(std::min<uint64_t>(reserve, gVertexCapacity));

    // Order: layers from the last to the first so that the first ends on top.
    const TrackRecord& record = gTracks[track];
    const bool straight = notesDrawnStraight();
    const bool layered = pass == 0 && !straight && !unpitchedTool;
    const int32_t layerCount = layered ? record.layerCount : 0;
    static std::vector<std::vector<uint32_t>> byLayer;
    // The outer vector only grows, keeping the buckets' memory. Buckets left from a track with
    // more layers are emptied below and so draw nothing.
    byLayer.resize(std::max(byLayer.size(), static_cast<size_t>(layerCount + 1)));
    for (auto& bucket : byLayer) {
        bucket.clear();
    }
    for (size_t k = 0; k < visible.size(); ++k) {
        const uint32_t i = visible[k];
        size_t slot = 0;
        if (layered) {
            prefetchNotesAhead(list, visible, k);
            const NoteBody* body = list.notes[i].body;
            const uint16_t id = drawnLayerOf(body, track);
            const uint16_t position = layerIndexById(id, track);
            // With 3 layers, position 0 goes to bucket 3 and is painted last, on top, while
            // position 2 goes to bucket 1. Bucket 0, painted first, takes notes whose layer has no
            // position, or all notes when the drawing is not layered.
            slot = position < record.layerCount ? static_cast<size_t>(layerCount - position) : 0;
        }
        byLayer[slot].push_back(i);
    }

    const bool solo = trackHasSoloLayer(track);
    const bool alt = editor_input::altDown();
    const int32_t hoverNote = gHoverNote;
    const int32_t editedBody = editSessionBodyId();
    // Two sweeps draw all pitched notes before the unpitched ones; straight drawing and the other
    // passes take both kinds together.
    const int32_t sweeps = pass == 0 && !straight ? 2 : 1;
    // The flags the walk draws note i with in a sweep; false where the sweep
    // passes it over. *hidden: its layer is off or not soloed.
    auto flagsOf = [&](uint32_t i, bool fine, bool unpitchedSweep, bool layerHasRenders, NoteDrawFlags* flags,
                       bool* hidden) {
        const NoteRecord& note = list.notes[i];
        const NoteBody* body = note.body;
        const bool unpitched = isUnpitchedBody(body);
        // True when the note's kind does not belong to this sweep: an unpitched note in the first
        // or a pitched one in the second.
        if (sweeps == 2 && (!unpitchedSweep) == unpitched) {
            return false;
        }
        bool excluded = false;
        if (unpitchedTool) {
            if (!fine && unpitched) {
                return false;
            }
            // The fine round of the unpitched tool leaves out notes shorter than 0.9 pixels: at
            // 100 pixels a second, those under 9 ms.
            if (fine && (!unpitched || note.effectiveEnd - note.effectiveStart < 0.9f / frame.pixelsPerSecond)) {
                return false;
            }
            excluded = !fine;
        } else if (fine && !unpitched) {
            return false;
        }
        // Layer visibility; an id the track does not know is drawn as layer 0.
        const uint16_t id = drawnLayerOf(body, track);
        const LayerEntry* layer = layerOfId(id, track);
        *hidden = layerHidden(layer, solo);
        if (straight && tool == 4 && !frame.currentPlays && (note.flags & kNoteFlagHidden) != 0) {
            *hidden = true;
        }
        const bool selected = pass == 0 && (gFrameNoteMarks[i] & kMarkSelected) != 0;
        flags->selected = selected;
        flags->ghosted = selected && !hookTrue(gNoteDrawingHooks.timeSelectionOnly);
        // With a playing group set, only selected notes count as in play; without one, all do
        // while the document plays.
        flags->inPlay = frame.currentPlays && (frame.playingGroup == nullptr || selected);
        if (!unpitchedTool) {
            if (tool == 128) {
                flags->hovered = static_cast<int32_t>(i) == hoverNote || static_cast<int32_t>(i) == gSecondaryNote;
            } else {
                flags->hovered = static_cast<int32_t>(i) == hoverNote ||
                                 (!alt && hoverNote >= 0 && (note.flags & kNoteFlagGroupedA) != 0);
            }
        }
        flags->excluded = excluded || isLayerExcludedBySelection(id, track);
        flags->thickness = layer != nullptr ? layer->size : 0;
        flags->options = layer != nullptr ? layer->options : 0;
        // Reads the body without a test, so callers must have ruled out a null body before calling
        // flagsOf.
        flags->edited = editedBody >= 0 && editedBody == body->bodyId;
        flags->withColumnLevels = !fine;
        flags->finePass = fine;
        // The unpitched sweep asks the collected list. The pitched one passes on whether a pitched
        // note of this bucket has been drawn so far.
        flags->layerHasRenders = unpitchedSweep ? anyRenderOfLayer(id) : layerHasRenders;
        flags->transferStart = transferStart;
        flags->transferEnd = transferEnd;
        return true;
    };
    // The move tool leaves hidden notes out unless the play cursor is in them.
    auto hiddenFromMoveTool = [&](const NoteRecord& note, const NoteDrawFlags& flags) {
        return tool == kToolMove && (note.flags & kNoteFlagHidden) != 0 &&
               !(flags.inPlay && frame.playTime >= note.effectiveStart && frame.playTime <= note.effectiveEnd);
    };
    // The pitched notes' columns, drawn ahead on several threads.
    if (pass == 0 && !straight && !unpitchedTool) {
        static std::vector<PlannedNote> planned;
        planned.clear();
        for (const auto& bucket : byLayer) {
            for (size_t k = 0; k < bucket.size(); ++k) {
                prefetchNotesAhead(list, bucket, k);
                const uint32_t i = bucket[k];
                const NoteBody* body = list.notes[i].body;
                NoteDrawFlags flags{};
                bool hidden = false;
                // Follows the skips of the walk below, so columns are not drawn ahead for notes
                // the walk leaves out. The body is tested first because flagsOf reads it.
                if (body == nullptr || body->harmonicCount == 0 || isUnpitchedBody(body) ||
                    !flagsOf(i, false, false, false, &flags, &hidden) || hidden ||
                    hiddenFromMoveTool(list.notes[i], flags)) {
                    continue;
                }
                planned.push_back(PlannedNote{i, flags});
            }
        }
        predrawNoteColumns(list, planned, frame);
    }
    const int32_t passesE = unpitchedTool ? (pass == 0 ? 2 : 1) : (pass == 0 ? 2 : 1);
    for (int32_t e = 0; e < passesE; ++e) {
        // The unpitched tool draws its fine round second. Otherwise the fine round comes first,
        // and only in pass 0; the test below drops it unless a backward transfer is pending and
        // notes are not drawn straight.
        const bool fine = unpitchedTool ? e == 1 : (pass == 0 && e == 0);
        if (!unpitchedTool && fine && !(backward && !straight)) {
            continue;
        }
        for (int32_t sweep = 0; sweep < sweeps; ++sweep) {
            // The unpitched sweep asks, per layer, whether a render of it exists.
            const bool unpitchedSweep = sweeps == 2 && sweep == 1;
            if (unpitchedSweep) {
                // Collected only now, so that renders added to the cache by the pitched sweep are
                // counted.
                collectLayersWithRenders();
            }
            for (auto& bucket : byLayer) {
                bool layerHasRenders = false;
                for (size_t k = 0; k < bucket.size(); ++k) {
                    // Ends this bucket only, but the later ones stop at their first note, as the
                    // count does not fall in between.
                    if (noteBatchFull(frame.count)) {
                        break;
                    }
                    prefetchNotesAhead(list, bucket, k);
                    const uint32_t i = bucket[k];
                    NoteRecord& note = list.notes[i];
                    const NoteBody* body = note.body;
                    if (body == nullptr || body->harmonicCount == 0) {
                        continue;
                    }
                    const bool unpitched = isUnpitchedBody(body);
                    NoteDrawFlags flags{};
                    bool hidden = false;
                    if (!flagsOf(i, fine, unpitchedSweep, layerHasRenders, &flags, &hidden)) {
                        continue;
                    }
                    if (hidden) {
                        // A hidden note is still drawn if it is pitched and has a render, so that
                        // it can fade out. Unpitched notes and those without a render vanish at
                        // once.
                        NoteRender* r = unpitched ? nullptr : findNoteRender(note, 0);
                        if (r == nullptr) {
                            continue;
                        }
                        bool fading = false;
                        for (int32_t a = 0; a < r->animations.count; ++a) {
                            // Animation kind 1 is taken as a fade already under way, which keeps a
                            // new one from being queued on each frame.
                            fading = fading || r->animations.items[a]->kind == 1;
                        }
                        if (!fading) {
                            // The fade starts at this frame's time.
                            (void)queueItemFlash(static_cast<int32_t>(i), 0, frame.now - clockCentiseconds(), false);
                        }
                    }
                    if (hiddenFromMoveTool(note, flags)) {
                        continue;
                    }
                    if (drawNote(note, static_cast<int32_t>(i), frame, pass, flags, nullptr) && !unpitched) {
                        layerHasRenders = true;
                    }
                    // The fine round holds unpitched notes, which colour no key, so it is left out
                    // here.
                    if (pass == 0 && !fine) {
                        addKeyColour(frame, note, flags.inPlay);
                    }
                }
            }
        }
    }

    // Before the return below, so that each pass hands on the copies it kept.
    flushKeptDrawingCopies();
    if (pass != 0) {
        return;
    }
    if (unpitchedTool) {
        drawUnpitchedCells(frame);
    }
    if (gNoteDrawingHooks.drawEffectHandles != nullptr) {
        for (const int32_t kind : {1, 3, 4}) {
            gNoteDrawingHooks.drawEffectHandles(frame.count, kind);
        }
    }
    if (gNoteDrawingHooks.drawGuitarChords != nullptr) {
        gNoteDrawingHooks.drawGuitarChords(frame.count, 1);
    }
    // The line and the strip come last because they read gColumnLevels, which must hold the levels
    // of all notes by then.
    drawPlayCursorLine(frame);
    drawLevelStrip(frame);
}
