// The rows of the nine catalogue panels and the selection's values on their
// sliders: the mean position of each parameter over the selected notes (or
// the effect regions of the selected range) in the mean colour of their layers.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <vector>

#include "audio/midi_input.h"
#include "document/audio_groups.h"
#include "document/layers.h"
#include "document/note_body.h"
#include "document/note_groups.h"
#include "document/track_locks.h"
#include "document/track_store.h"
#include "document/zel_list.h"
#include "editing/effect_application.h"
#include "editing/effect_types.h"
#include "editing/editing_hooks.h"
#include "render/frame.h"
#include "ui/catalogue_panel.h"
#include "utils/utils.h"
#include "view/view.h"
#include "view/current_effect.h"

namespace {

constexpr int16_t kRowHeight = 23;
constexpr uint16_t kComboGlyph = 0xE49F;
constexpr uint32_t kComboButtonColour = 0xF4B3BF;
constexpr uint32_t kWhite = 0xFFFFFF;
constexpr uint16_t kPanelFlagRebuilt = 0x0020;
constexpr uint32_t kIdComboButton = 36;
constexpr uint32_t kIdPaletteButton = 37;
constexpr uint32_t kIdPaletteText = 34;

// Pairs an effect type with the help text key of its panel entry.
struct HelpKeyRow {
    uint16_t type;
    const char16_t* key;
};
// catalogueHelpKey walks this table from the top and takes the first match, so the types may have
// gaps and need no order. Type 12 gives PANEL_TIME_DELAY; a type with no row here ends up with
// PANEL_EFFECTS_GENERIC.
constexpr HelpKeyRow kHelpKeys[] = {
    {0, u"PANEL_PITCH_HARMONY"}, {1, u"PANEL_PITCH_VIBRATO"}, {2, u"PANEL_PITCH_QUANTIZEPITCH"},
    {3, u"PANEL_PITCH_PITCHTOSCALE"}, {4, u"PANEL_PITCH_FLATTENPITCH"}, {5, u"PANEL_PITCH_SLIDEPITCH"},
    {6, u"PANEL_LEVEL_LEVEL"}, {7, u"PANEL_LEVEL_STEREOPANNING"}, {8, u"PANEL_TIME_REVERB"},
    {9, u"PANEL_PITCH_SHIFTFORMANT"}, {10, u"PANEL_LEVEL_LOWPASS"}, {11, u"PANEL_LEVEL_HIGHPASS"},
    {12, u"PANEL_TIME_DELAY"}, {13, u"PANEL_TIME_REVERSE"}, {15, u"PANEL_PITCH_SHIFTPITCH"},
    {16, u"PANEL_LEVEL_FILTERNOTES"}, {17, u"PANEL_TIME_QUANTIZETIME"}, {18, u"PANEL_TIME_WARPTIME"},
    {19, u"PANEL_PITCH_CHORD"}, {21, u"PANEL_PITCH_EXPANDPITCH"}, {22, u"PANEL_PITCH_INVERTPITCH"},
    {23, u"PANEL_TIME_CLIPSTART"}, {25, u"PANEL_TIME_SHIFTTIME"}, {27, u"PANEL_LEVEL_GATE"},
    {28, u"PANEL_LEVEL_COMPRESSION"}, {32, u"PANEL_TIME_FITTOBARS"}, {33, u"PANEL_LEVEL_STEREOPASS"},
    {34, u"PANEL_LEVEL_PHASE"}, {48, u"PANEL_REPAIR_FILTERBACKGROUND"}, {49, u"PANEL_REPAIR_LIMITFOREGROUND"},
    {51, u"PANEL_REPAIR_TONESANDHUM"}, {52, u"PANEL_REPAIR_OVERTONELEVEL"}, {53, u"PANEL_REPAIR_FUNDAMENTALLEVEL"},
    {54, u"PANEL_REPAIR_PURIFY"}, {kEffectTypeSound, u"PANEL_EFFECTS_SAMPLE"}, {kEffectTypeCombo, u"PANEL_EFFECTS_PRESET"},
};

// Counts every nonzero learn state. The code below tests state 2 on its own where it matters that
// a key has already been learned.
bool assignmentMode() { return editingMidiLearnState() != 0; }

// A note without a body, or whose first slot holds no layer type, is treated as belonging to layer
// 0, so callers need no separate case for it.
uint16_t bodyLayerId(const NoteRecord& note) {
    if (note.body == nullptr) {
        return 0;
    }
    const uint16_t id = note.body->layerTypeSlots[0].type;
    return id == kNoLayerType ? 0 : id;
}

// Cuts the text at count - 1 characters and then writes the terminator, so count must be at least
// 1. A null text gives an empty string.
void copyText(char16_t* out, int32_t count, const char16_t* text) {
    int32_t n = 0;
    for (; text != nullptr && n < count - 1 && text[n] != 0; ++n) {
        out[n] = text[n];
    }
    out[n] = 0;
}

bool layerTargeting() { return effectTargetsLayers(false); }

// A row's hover state, kept across a rebuild of the same row.
struct HoverState {
    uint64_t key = kNoRowKey;
    uint16_t rowFlags = 0;
    // Only the first eight controls of a row are remembered; a ninth would lose its hover when the
    // row is rebuilt.
    uint16_t controlFlags[8] = {};
    int32_t parts[8] = {};
};

// Must run before the row's key, flags and controls are overwritten, because it copies the key
// that restoreHover later compares.
HoverState saveHover(const PanelRow& row) {
    HoverState state;
    state.key = row.key;
    state.rowFlags = row.flags & kRowHovered;
    for (uint32_t c = 0; c < row.controlCount && c < 8; ++c) {
        state.controlFlags[c] = row.controls[c].flags & kControlHovered;
        state.parts[c] = row.controls[c].sliderPart;
    }
    return state;
}

// Panel rows are reused by position, so after a rebuild the same PanelRow may show another effect.
// The key test keeps the hover from passing to that other effect. Call it once the new key, flags
// and controls are in place, since the builders assign the flags afresh.
void restoreHover(PanelRow* row, const HoverState& state) {
    if (state.key != row->key) {
        return;
    }
    row->flags |= state.rowFlags;
    for (uint32_t c = 0; c < row->controlCount && c < 8; ++c) {
        row->controls[c].flags |= state.controlFlags[c];
        row->controls[c].sliderPart = state.parts[c];
    }
}

// Tells whether a slider is the one the current effect points at. For a member row, rowKey is the
// key of the combo and memberKey that of the member; for other rows memberKey is not looked at.
bool isCurrentSlider(EffectKey rowKey, EffectKey memberKey, bool member, int32_t parameter, bool combo) {
    if (!hasCurrentEffect() || assignmentMode() || layerTargeting()) {
        return false;
    }
    const CurrentEffectRef& c = gCurrentEffect;
    if (member) {
        return sameEffectKey(c.effect, rowKey) && sameEffectKey(c.member, memberKey) && c.parameter == parameter;
    }
    // While the current effect names a member inside a combo, the combo's own slider stays
    // unmarked and only the member's slider matches.
    if (c.member.type != kEffectTypeNone) {
        return false;
    }
    // A combo row matches whatever parameter number is current.
    return sameEffectKey(c.effect, rowKey) && (combo || c.parameter == parameter);
}

// Fills one slider per parameter, starting at control index first, from either a catalogue entry
// or a combo member. The caller must already have sized the control list to first +
// descriptorCount and set the row's key and parent, as both are read here. A failure returns at
// once and leaves the earlier sliders filled.
template <typename Record>
bool addSliders(PanelRow* row, uint32_t first, const Record& record, bool member, bool comboWithMembers,
                bool alwaysShown, EffectKey comboKey) {
    for (int32_t p = 0; p < record.descriptorCount; ++p) {
        const ParamDescriptor& d = record.descriptors[p];
        PanelControl* control = &row->controls[first + p];
        SliderSettings s{};
        // The id carries the parameter index. finishRow and setSliderValueText subtract
        // kIdCatalogueSlider to get it back, so parameter 2 has the id kIdCatalogueSlider + 2.
        s.id = kIdCatalogueSlider + p;
        s.width = kStretchWidth;
        // The first slider stands for the effect as a whole and shows its name; the later ones
        // show the names of their own parameters.
        s.name = p == 0 ? record.name : d.name;
        s.nameColour = kWhite;
        if (p == 0) {
            // A combo with members already has its glyph on the button in front of the slider, so
            // its first slider gets neither picture nor glyph. A member that is itself a combo
            // gets the combo glyph in place of a picture.
            s.imageId = (comboWithMembers || (member && record.key.type == kEffectTypeCombo))
                            ? 0 : static_cast<int32_t>(record.picture);
            s.glyph = member && record.key.type == kEffectTypeCombo ? kComboGlyph
                      : comboWithMembers                             ? 0
                                                                     : record.glyph;
        } else {
            s.imageId = d.pictureKind;
        }
        // resetRow later returns the slider to this value.
        s.defaultValue = d.neutralPosition;
        s.value = d.position;
        // Left empty because the text is formatted from the finished payload, by
        // setSliderValueText below.
        s.valueText = u"";
        s.barColour = d.colour;
        s.alwaysShown = alwaysShown;
        // The first slider names the controllers bound to the row's sliders.
        char16_t assignments[kPanelTextLength] = {};
        if (p == 0 && assignmentMode()) {
            // Bindings are looked up by parent key and own key for a row inside another one, and
            // by own key and -1 otherwise. For a sound under a palette row the parent key is the
            // palette id.
            const bool sub = row->parent != nullptr;
            const auto rowKey = static_cast<int64_t>(sub ? row->parent->key : row->key);
            const int64_t subKey = sub ? static_cast<int64_t>(row->key) : -1;
            const char16_t* bound = describeInputAssignments(0, static_cast<int32_t>(row->ownerPanelId), rowKey,
                                                             subKey, 0, record.descriptorCount);
            (void)wideCopy(assignments, std::size(assignments), bound);
        }
        // Empty outside assignment mode and on the sliders after the first. The buffer is declared
        // in the loop body, not in the if, so that it still exists when setSliderControl is
        // called.
        s.assignmentLabel = assignments;
        if (!setSliderControl(control, s, row)) {
            return false;
        }
        auto* payload = static_cast<PanelSliderPayload*>(control->payload);
        payload->spare1 = member ? 112 : 128;
        payload->spare2 = 48;
        setSliderValueText(control);
        // The current effect is stored as a combo plus its member, so a member's slider has to be
        // compared through the key of its combo.
        const EffectKey rowKey = member ? comboKey : record.key;
        if (isCurrentSlider(rowKey, record.key, member, p, record.key.type == kEffectTypeCombo)) {
            control->flags |= kControlActiveSlider;
        }
        // In assignment mode the sliders can be moved only while input is being recorded or once a
        // key has been learned (state 2).
        if (assignmentMode() && !editingInputRecording() && editingMidiLearnState() != 2) {
            control->flags |= kControlReadOnly;
        }
        setControlHelpKey(control, assignmentMode() ? u"PANEL_EFFECTS_SLIDER_ASSIGNPITCH"
                                   : member       ? u"PANEL_COMBOENTRY_SLIDER"
                                                  : catalogueHelpKey(record.key.type));
    }
    return true;
}

// The palette's Zel name without the marker character at each end; false
// when the palette's Zel is not in the list.
bool paletteName(uint32_t paletteId, char16_t* out) {
    // Stays -1 when findZelById finds nothing, which is how a missing palette is recognised below.
    int32_t row = -1;
    int32_t cut = -1;
    findZelById(static_cast<int32_t>(paletteId), &row, &cut);
    if (row < 0 || gZelList == nullptr) {
        return false;
    }
    const char16_t* name = gZelList[row].name;
    int32_t length = 0;
    // The bound stops the count even if the name fills its array without a terminator.
    while (length < kNameLength - 1 && name[length] != 0) {
        ++length;
    }
    int32_t n = 0;
    // Starts at 1 and stops before the last character. A name of five characters, "*Kit*", copies
    // indices 1 to 3 and gives "Kit"; a name of two characters or fewer gives an empty string, and
    // the function still returns true.
    for (int32_t i = 1; i + 1 < length && n < kPanelTextLength - 1; ++i) {
        out[n++] = name[i];
    }
    out[n] = 0;
    return true;
}

// Builds the header row of one palette and a sub row for each catalogue entry from first up to,
// but not including, end. The entries must be adjacent and share a palette, because the header
// takes its collapsed and loop state from the first of them alone.
bool buildPaletteRow(SidePanel* panel, PanelRow* row, int32_t first, int32_t end, const char16_t* name,
                     uint64_t* revealKey) {
    CatalogueEntry& head = gCatalogue[first];
    const HoverState hover = saveHover(*row);
    row->ownerPanelId = static_cast<uint32_t>(panel->id);
    row->parent = nullptr;
    row->kind = kRowCatalogueGroup;
    // The bare palette id, not a key made by catalogueRowKey. It must not be decoded as an effect,
    // which is why forEachCatalogueRow visits the sub rows of such a row and not the row itself.
    row->key = head.paletteId;
    row->background = 0;
    row->flags = (head.flags & kCatalogueFlagCollapsed) != 0 ? kRowCollapsed : 0;
    if (!resizeControlList(row, 2)) {
        return false;
    }
    const bool loop = (head.flags & kCatalogueFlagLoopSound) != 0;
    if (!setButtonControl(&row->controls[0], kIdPaletteButton, row, loop ? 0xF8A5 : 0xF53F, 0, kRowHeight, 0) ||
        !setTextControl(&row->controls[1], kIdPaletteText, name, kStretchWidth, row, 2, kWhite, 0)) {
        return false;
    }
    static_cast<PanelTextPayload*>(row->controls[0].payload)->colour = loop ? 0x7982E2 : 0xB5C2EA;
    const bool learned = assignmentMode() && editingMidiLearnState() == 2;
    setControlHelpKey(&row->controls[1], learned ? u"PANEL_SOUNDS_PALETTE_ASSIGNPITCH" : u"PANEL_SOUNDS_PALETTE");
    if (!assignmentMode()) {
        row->controls[1].flags |= kControlActsOnFirstButton;
    }
    restoreHover(row, hover);
    // The sub rows are sized before the loop takes their addresses, since growing the array during
    // the loop could move them.
    if (!growSubRows(row, static_cast<uint32_t>(end - first))) {
        return false;
    }
    for (int32_t i = first; i < end; ++i) {
        if (!buildCatalogueRow(panel, &row->subRows[i - first], row, gCatalogue[i], revealKey)) {
            return false;
        }
    }
    return true;
}

// Running totals for one parameter. Positions and colours have separate counts because the overall
// total collects colours without positions.
struct ParamSums {
    double position;
    int32_t count;
    double red, green, blue;
    int32_t colours;
};

// Red is in the lowest byte: 0x7982E2 adds 226 to red, 130 to green and 121 to blue.
void addColour(ParamSums& s, uint32_t colour) {
    s.red += colour & 0xFF;
    s.green += (colour >> 8) & 0xFF;
    s.blue += (colour >> 16) & 0xFF;
    ++s.colours;
}

// Averages effect settings over many objects. Create it, add instances, call finish to store the
// means in gCatalogue, then read overallColour. The totals are one flat array with
// kMaxCatalogueParameters places per entry, so parameter p of entry e is at e *
// kMaxCatalogueParameters + p. The catalogue must not be reordered or resized between creation and
// finish.
class Gatherer {
public:
    // The elements start at zero, and std::max keeps a negative entry count from turning into a
    // huge size.
    Gatherer() : mSums(static_cast<size_t>(std::max(gCatalogueCount, 0)) * kMaxCatalogueParameters) {}

    void addInstance(const EffectInstance& instance, bool unpitched, uint32_t colour) {
        // Effects that do not apply to unpitched notes are left out, so settings without effect on
        // a note do not shift the mean.
        if (unpitched && !effectAppliesToUnpitched(instance.key)) {
            return;
        }
        // An instance with no catalogue entry has no slider to show it and is dropped.
        const int32_t index = catalogueIndexOf(instance.key);
        if (index < 0) {
            return;
        }
        const CatalogueEntry& entry = gCatalogue[index];
        for (int32_t p = 0; p < entry.descriptorCount && p < kMaxCatalogueParameters; ++p) {
            ParamSums& s = mSums[static_cast<size_t>(index) * kMaxCatalogueParameters + p];
            // Converted to a slider position before summing, so the mean is taken on the slider's
            // scale and not in the units of the effect.
            s.position += effectParamToSlider(&instance, entry, p, false, nullptr);
            ++s.count;
            addColour(s, colour);
        }
    }
    void addList(const EffectInstance* list, int32_t count, bool unpitched, uint32_t colour) {
        for (int32_t i = 0; i < count && list != nullptr; ++i) {
            addInstance(list[i], unpitched, colour);
        }
    }
    // Counts an object towards the fallback colour even if it carries no effects.
    void addOverall(uint32_t colour, int32_t times) {
        for (int32_t i = 0; i < times; ++i) {
            addColour(mOverall, colour);
        }
        mOverall.count += times;
    }
    // The means into the catalogue's descriptors.
    void finish() {
        // Rewrites every parameter the totals cover, including those nothing was added to, so that
        // values of an earlier selection do not linger.
        for (int32_t e = 0; e < gCatalogueCount; ++e) {
            CatalogueEntry& entry = gCatalogue[e];
            for (int32_t p = 0; p < entry.descriptorCount && p < kMaxCatalogueParameters; ++p) {
                const ParamSums& s = mSums[static_cast<size_t>(e) * kMaxCatalogueParameters + p];
                ParamDescriptor& d = entry.descriptors[p];
                // Two notes at 0.2 and 0.6 give 0.4. With nothing gathered the slider rests at its
                // neutral position.
                d.position = s.count > 0 ? static_cast<float>(s.position / s.count) : d.neutralPosition;
                // Zero marks a parameter that no gathered object uses; finishRow then takes the
                // overall colour instead.
                d.colour = 0;
                if (s.colours > 0) {
                    // Fractions are cut off: red values 255 and 0 average to 127. The lambda reads
                    // s of the current pass, so it has to be created inside the loop.
                    const auto channel = [&](double sum) { return static_cast<uint32_t>(sum / s.colours) & 0xFF; };
                    d.colour = channel(s.red) | channel(s.green) << 8 | channel(s.blue) << 16;
                }
            }
            // Nothing is gathered for the members of a combo, so their bars get plain white
            // instead of a mean colour.
            for (int32_t m = 0; m < entry.memberCount && entry.members != nullptr; ++m) {
                ComboMember& member = entry.members[m];
                for (int32_t p = 0; p < member.descriptorCount; ++p) {
                    member.descriptors[p].colour = kWhite;
                }
            }
        }
    }
    // The bar colour a slider without its own colour shows.
    uint32_t overallColour() const {
        // Only gatherDocument and gatherAudioGroups feed this total. For layer effects and learned
        // keys it is empty and the result is 0.
        if (mOverall.count <= 0) {
            return 0;
        }
        const auto channel = [&](double sum) { return static_cast<uint32_t>(sum / mOverall.count) & 0xFF; };
        return channel(mOverall.red) | channel(mOverall.green) << 8 | channel(mOverall.blue) << 16;
    }

private:
    std::vector<ParamSums> mSums;
    ParamSums mOverall{};
};

// Compares with a tolerance of one millisecond: a selection of 1.0 to 2.0 s matches a region of
// 1.0005 to 2.0 s but not one starting at 1.002 s. Without a range, meaning no selection or a
// negative time, only a region of exactly 0 to 999999 matches.
bool regionMatchesRange(const EffectInstance& region, const NoteGroupNode* selection) {
    if (selection != nullptr && selection->endTime >= 0.0f && selection->startTime >= 0.0f) {
        return std::fabs(region.start - selection->startTime) <= 0.001f &&
               std::fabs(region.end - selection->endTime) <= 0.001f;
    }
    return region.start == 0.0f && region.end == 999999.0f;
}

// The seconds the note area shows.
void visibleTimeRange(float* start, float* end) {
    const RenderRect area = noteAreaRect();
    const float pixelsPerSecond = gTimeZoom * 32.0f;
    // The x position of time zero. With left 100, scroll 320 and zoom 1 it is -220 at 32 pixels
    // per second, so the left edge shows (100 + 220) / 32 = 10 s. A zoom of zero leaves the range
    // at 0 to 0.
    const float origin = static_cast<float>(area.left) - std::round(gScrollX);
    *start = 0.0f;
    *end = 0.0f;
    if (pixelsPerSecond > 0.0f) {
        *start = (static_cast<float>(area.left) - origin) / pixelsPerSecond;
        *end = (static_cast<float>(area.right) - origin) / pixelsPerSecond;
    }
}

// The selected audio groups, and with no notes selected every group more
// than 0.01 s in view that holds no locked note, each in its own colour.
void gatherAudioGroups(Gatherer& gather, int32_t t, bool inView) {
    float viewStart = 0.0f;
    float viewEnd = 0.0f;
    if (inView) {
        visibleTimeRange(&viewStart, &viewEnd);
    }
    for (AudioGroup* group = gTracks[t].audioGroups; group != nullptr; group = group->next) {
        bool counts = (group->flags & kAudioGroupFlagSelected) != 0;
        // A selected group counts wherever it lies; the bounds and lock tests are needed only for
        // the others.
        if (!counts && inView) {
            // The bounds are a cache of the members' times.
            recomputeAudioGroupBounds(gTracks[t], group, false);
            // Negative when the group lies wholly outside the view. A group from 3 to 12 s in a
            // view from 10 to 30 s overlaps by 2 s and counts.
            const float overlap = std::min(group->end, viewEnd) - std::max(group->start, viewStart);
            counts = overlap > 0.01f && !groupHasLockedNote(t, group);
        }
        if (counts) {
            gather.addList(group->effects, group->effectCount, false, group->colour & 0xFFFFFF);
            gather.addOverall(group->colour & 0xFFFFFF, 1);
        }
    }
}

// The effects one group of an input device places for the learned key.
void accumulateInputAssignment(Gatherer& gather, InputDevice* device, uint16_t group, uint8_t key, uint32_t colour) {
    const AssignmentGroup* found = device != nullptr ? findOrAddAssignmentGroup(device, group, false) : nullptr;
    // The key indexes arrays by key number, so the bound has to come before the access; it also
    // shuts out 255, the value used for no learned key.
    if (found != nullptr && key < 128) {
        gather.addList(found->keyLists[key], found->keyCounts[key], false, colour);
    }
}

// The learned key's assignments: those of the selected layers in the inputs
// bound to them, else the master group of the input learned from or of every
// active input. Under gInputDevicesMutex and the document lock.
void gatherKeyAssignments(Gatherer& gather, uint8_t key) {
    const uint32_t colour = currentLayersColour();
    const int32_t t = resolveTrack(-1);
    // Once a layer is selected, only layers bound to an input contribute. If none is bound,
    // nothing is gathered and the master groups are not consulted, because of the return below.
    if (t >= 0 && selectedLayerCount(t) > 0) {
        const TrackRecord& record = gTracks[t];
        for (uint16_t i = 0; i < record.layerCount; ++i) {
            const LayerEntry& layer = record.layers[i];
            if ((layer.flags & kLayerFlagSelected) != 0 && layer.input != 0) {
                accumulateInputAssignment(gather, findInputDeviceById(layer.input), layer.id, key, colour);
            }
        }
        return;
    }
    // If the device learned from can no longer be found, control falls through to the loop over
    // the active devices.
    if (gLearningDeviceSet) {
        if (InputDevice* device = findInputDevice(&gLearningDeviceKey)) {
            accumulateInputAssignment(gather, device, 0, key, colour);
            return;
        }
    }
    for (int32_t d = 0; d < gInputDeviceCount; ++d) {
        if ((gInputDevices[d].flags & kInputDeviceActive) != 0) {
            accumulateInputAssignment(gather, &gInputDevices[d], 0, key, colour);
        }
    }
}

// Notes (or regions) of the current document into the gatherer. Under the document lock.
void gatherDocument(Gatherer& gather, int32_t t) {
    // Expects a valid track index. There are two cases: with no notes selected it reads the effect
    // regions of the range and the audio groups in view; otherwise the selected notes and the
    // selected audio groups.
    const TrackRecord& record = gTracks[t];
    const NoteGroupNode* selection = gCurrentSelection;
    const NoteList& list = record.noteLists[0];
    if (selection == nullptr || selection->noteCount == 0) {
        // Runs parallel to effectRegions: element r lists the layers that region r belongs to.
        const auto* layers = static_cast<const LayerIdList*>(record.effectRegionStore);
        for (int32_t r = 0; r < record.effectRegionCount && record.effectRegions != nullptr; ++r) {
            const EffectInstance& region = record.effectRegions[r];
            const uint16_t* ids = layers != nullptr ? layers[r].ids : nullptr;
            const int32_t idCount = layers != nullptr ? layers[r].count : 0;
            if (!regionMatchesRange(region, selection) || !layerListMatchesSelection(ids, idCount)) {
                continue;
            }
            gather.addInstance(region, false, averageLayerColour(ids, idCount));
        }
        // Added even if no region matched, so that unused sliders still get the colour of the
        // selected layers.
        gather.addOverall(static_cast<uint32_t>(selectedLayersColour(t)), 1);
        gatherAudioGroups(gather, t, true);
        return;
    }
    // Bounds the work for very large selections; the means then cover only the first
    // kReflectedNoteLimit notes.
    const uint32_t limit = std::min(selection->noteCount, kReflectedNoteLimit);
    for (uint32_t k = 0; k < limit; ++k) {
        const uint32_t index = selection->noteIndices[k];
        // Skips an index that lies beyond the note list, which would otherwise be read out of
        // bounds.
        if (index >= list.count) {
            continue;
        }
        const NoteRecord& note = list.notes[index];
        uint16_t layer = bodyLayerId(note);
        // A note of a layer that is gone counts as layer 0; the note keeps its id.
        if (isLayerMissing(layer, t)) {
            layer = 0;
        }
        // Notes of silenced layers, or of layers the layer selection leaves out, affect neither
        // the means nor the overall colour.
        if (isLayerSilenced(layer, t) || isLayerExcludedBySelection(layer, t)) {
            continue;
        }
        const uint32_t colour = static_cast<uint32_t>(layerColour(layer)) & 0xFFFFFF;
        if (note.body != nullptr) {
            gather.addList(note.body->effects, note.body->effectCount, note.body->isSingleValue(), colour);
        }
        gather.addOverall(colour, 1);
    }
    gatherAudioGroups(gather, t, false);
}

// Copies the means that Gatherer::finish left in the catalogue onto the sliders of one row. It
// changes existing controls in place, so no rebuild is needed when only the selection changes.
void finishRow(PanelRow* row, uint32_t overall) {
    const CatalogueEntry* entry = findCatalogueEntry(catalogueKeyOfRow(row->key));
    if (entry == nullptr) {
        return;
    }
    const bool used = entryHasColour(*entry) != 0.0f;
    for (uint32_t c = 0; c < row->controlCount; ++c) {
        PanelControl& control = row->controls[c];
        // Skips the buttons and blank controls in front of the sliders. The id test also keeps the
        // subtraction below from wrapping around.
        if (control.kind != kControlSlider || control.payload == nullptr || control.id < kIdCatalogueSlider) {
            continue;
        }
        const int32_t p = static_cast<int32_t>(control.id - kIdCatalogueSlider);
        // The row may have been built when the entry had more parameters than now.
        if (p >= entry->descriptorCount) {
            continue;
        }
        auto* s = static_cast<PanelSliderPayload*>(control.payload);
        const ParamDescriptor& d = entry->descriptors[p];
        s->value = d.position;
        const uint32_t colour = d.colour != 0 ? d.colour : overall;
        s->barRed = static_cast<int32_t>(colour & 0xFF);
        s->barGreen = static_cast<int32_t>((colour >> 8) & 0xFF);
        s->barBlue = static_cast<int32_t>((colour >> 16) & 0xFF);
        setSliderValueText(&control);
        // Sliders of an effect the selection uses stay visible; the others show only while the row
        // is hovered. Assignment mode leaves this flag alone.
        if (!assignmentMode()) {
            control.flags = used ? static_cast<uint16_t>(control.flags & ~kControlRowHoverOnly)
                                 : static_cast<uint16_t>(control.flags | kControlRowHoverOnly);
        }
    }
}

// The counterpart of finishRow when there is no track to read: back to the default values, shown
// only on hover outside assignment mode.
void resetRow(PanelRow* row) {
    for (uint32_t c = 0; c < row->controlCount; ++c) {
        PanelControl& control = row->controls[c];
        if (control.kind == kControlSlider && control.payload != nullptr) {
            auto* s = static_cast<PanelSliderPayload*>(control.payload);
            s->value = s->defaultValue;
            if (!assignmentMode()) {
                control.flags |= kControlRowHoverOnly;
            }
        }
    }
}

// Visits effect rows at the top level and those under palette rows. The member rows of a combo are
// not visited, so they keep the values they were built with.
template <typename Visit>
void forEachCatalogueRow(Visit visit) {
    int32_t count = 0;
    SidePanel** panels = panelsInTypeRange(kPanelLevel, kPanelPresets, &count);
    for (int32_t i = 0; i < count && panels != nullptr; ++i) {
        SidePanel* panel = panels[i];
        for (uint32_t r = 0; r < panel->rowCount; ++r) {
            PanelRow& row = panel->rows[r];
            if (row.kind == kRowCatalogueItem) {
                visit(&row);
            } else if (row.kind == kRowCatalogueGroup) {
                for (uint32_t s = 0; s < row.subRowCount; ++s) {
                    visit(&row.subRows[s]);
                }
            }
        }
    }
    // Releases only the array of pointers, which belongs to the caller; the panels themselves
    // remain. A null pointer is allowed here.
    std::free(panels);
}

}  // namespace

// Type in bits 0 to 15, soundIdHigh in bits 16 to 31 and id in the upper half: type 5, soundIdHigh
// 2 and id 3 give 0x0000000300020005. The id goes through uint32_t, so a negative one keeps its
// bit pattern.
uint64_t catalogueRowKey(EffectKey key) {
    return static_cast<uint64_t>(key.type) | static_cast<uint64_t>(key.soundIdHigh) << 16 |
           static_cast<uint64_t>(static_cast<uint32_t>(key.id)) << 32;
}

// The exact inverse of catalogueRowKey; change the two together.
EffectKey catalogueKeyOfRow(uint64_t rowKey) {
    return EffectKey{static_cast<uint16_t>(rowKey & 0xFFFF), static_cast<uint16_t>((rowKey >> 16) & 0xFFFF),
                     static_cast<int32_t>(static_cast<uint32_t>(rowKey >> 32))};
}

const char16_t* catalogueHelpKey(uint16_t type) {
    for (const HelpKeyRow& row : kHelpKeys) {
        if (row.type == type) {
            return row.key;
        }
    }
    return u"PANEL_EFFECTS_GENERIC";
}

bool catalogueSliderActive(const PanelControl* slider) { return slider != nullptr; }

// Formats the payload's current value, so call it again after changing value. The effect type
// comes from the key of the owning row, which must be set first; for a combo member that is the
// member's own key.
void setSliderValueText(PanelControl* slider) {
    if (slider == nullptr || slider->payload == nullptr || slider->ownerRow == nullptr || slider->id < kIdCatalogueSlider) {
        return;
    }
    auto* s = static_cast<PanelSliderPayload*>(slider->payload);
    const EffectKey key = catalogueKeyOfRow(slider->ownerRow->key);
    const int32_t index = static_cast<int32_t>(slider->id - kIdCatalogueSlider);
    int32_t fontKind = s->valueFontKind;
    char16_t text[kEffectValueTextLength];
    (void)formatEffectValue(key.type, index, s->value, text, &fontKind, true);
    copyText(s->valueText, kPanelSliderTextLength, text);
}

// No list gives white, whereas a list whose layers are all left out gives 0. Channels are averaged
// with integer division, so 0x0000FF and 0x00FF00 give 0x007F7F.
uint32_t averageLayerColour(const uint16_t* layerIds, int32_t count) {
    if (layerIds == nullptr || count <= 0) {
        return kWhite;
    }
    const int32_t t = resolveTrack(-1);
    uint32_t red = 0, green = 0, blue = 0, used = 0;
    for (int32_t i = 0; i < count; ++i) {
        // Without a track there is nothing to test the layers against, so all of them count.
        if (t >= 0 && (isLayerSilenced(layerIds[i], t) || isLayerExcludedBySelection(layerIds[i], t))) {
            continue;
        }
        const auto colour = static_cast<uint32_t>(layerColour(layerIds[i]));
        red += colour & 0xFF;
        green += (colour >> 8) & 0xFF;
        blue += (colour >> 16) & 0xFF;
        ++used;
    }
    if (used == 0) {
        return 0;
    }
    return (red / used) | (green / used) << 8 | (blue / used) << 16;
}

uint32_t currentLayersColour() {
    const int32_t t = resolveTrack(-1);
    if (t < 0 || firstSelectedLayerIndex(t) < 0) {
        return kWhite;
    }
    const TrackRecord& record = gTracks[t];
    if (record.layerCount == 0) {
        return 0;
    }
    std::vector<uint16_t> ids;
    // Collects all layers, not just the selected ones; averageLayerColour drops those the
    // selection leaves out.
    for (uint16_t i = 0; i < record.layerCount; ++i) {
        ids.push_back(record.layers[i].id);
    }
    return averageLayerColour(ids.data(), static_cast<int32_t>(ids.size()));
}

// With gather false it only asks for a later rebuild. With gather true it recomputes the means now
// and writes them into the existing rows.
void reflectSelectionInCatalogue(bool gather) {
    if (!gather) {
        requestEffectPanelsRebuild();
        return;
    }
    if (assignmentMode()) {
        // With a key learned the sliders show what the key places; otherwise nothing.
        if (editingMidiLearnState() == 2 && gLearnedKey.load() != 255) {
            Gatherer gatherer;
            {
                // The device lock is taken before the track data and both are released at the end
                // of this block, before the rows are changed. Keep that order.
                PanelLock devices;   // gInputDevicesMutex: the devices' groups
                const TrackDataTry data(gRebuildCataloguePanels);
                if (!data.taken()) {
                    return;
                }
                gatherKeyAssignments(gatherer, gLearnedKey.load());
                gatherer.finish();
            }
            const uint32_t overall = gatherer.overallColour();
            forEachCatalogueRow([overall](PanelRow* row) { finishRow(row, overall); });
        }
        return;
    }
    const int32_t t = resolveTrack(-1);
    // Nothing can be gathered without a track, so the sliders go back to their defaults.
    if (t < 0 || gCurrentTrack.load() < 0) {
        forEachCatalogueRow([](PanelRow* row) { resetRow(row); });
        return;
    }
    Gatherer gatherer;
    {
        const TrackDataTry data(gRebuildCataloguePanels);
        // If the data cannot be had, the gatherer is thrown away before finish, so the catalogue
        // and the sliders keep what they showed.
        if (!data.taken()) {
            return;
        }
        // While effects are aimed at layers, the sliders show the settings stored on the selected
        // layers instead of those on notes or regions.
        if (layerTargeting()) {
            const TrackRecord& record = gTracks[t];
            const uint32_t colour = currentLayersColour();
            for (uint16_t i = 0; i < record.layerCount; ++i) {
                const LayerEntry& layer = record.layers[i];
                if (isLayerSelected(layer.id, t)) {
                    gatherer.addList(layer.effects, layer.effectCount, false, colour);
                }
            }
            // The metronome takes the effects too while it is selected.
            const LayerEntry* metronome = layerSlotById(kMetronomeLayerId, t);
            if (metronome != nullptr && (metronome->flags & kLayerFlagSelected) != 0) {
                gatherer.addList(metronome->effects, metronome->effectCount, false, colour);
            }
            storeMetronomeDefaults();
        } else {
            gatherDocument(gatherer, t);
        }
        // Inside the block on purpose: the means are stored while the track data is still held,
        // and only the row updates follow its release.
        gatherer.finish();
    }
    const uint32_t overall = gatherer.overallColour();
    forEachCatalogueRow([overall](PanelRow* row) { finishRow(row, overall); });
}

// Builds the row of one effect and, for a combo, a sub row per member. A parent is passed when the
// effect is a sound under a palette row. On false the row may be half built;
// buildCataloguePanelRows then empties the controls of the top-level row.
bool buildCatalogueRow(SidePanel* panel, PanelRow* row, PanelRow* parent, const CatalogueEntry& source,
                       uint64_t* revealKey) {
    const int32_t index = catalogueIndexOf(source.key);
    if (index < 0) {
        return false;
    }
    CatalogueEntry& entry = gCatalogue[index];
    const HoverState hover = saveHover(*row);
    const bool comboWithMembers = entry.key.type == kEffectTypeCombo && entry.memberCount > 0;
    row->ownerPanelId = static_cast<uint32_t>(panel->id);
    row->parent = parent;
    row->kind = kRowCatalogueItem;
    row->key = catalogueRowKey(entry.key);
    row->background = 0;
    row->flags = (entry.flags & kCatalogueFlagCollapsed) != 0 ? kRowCollapsed : 0;
    // Controls in front of the sliders: a button for a combo with members and a blank indent for a
    // row under a parent. A sound under a palette with two parameters has lead 1, three controls
    // in all, and its sliders start at index 1.
    const uint32_t lead = (comboWithMembers ? 1u : 0u) + (parent != nullptr ? 1u : 0u);
    if (!resizeControlList(row, lead + entry.descriptorCount)) {
        return false;
    }
    uint32_t c = 0;
    if (comboWithMembers) {
        if (!setButtonControl(&row->controls[c], kIdComboButton, row, kComboGlyph, 0, kRowHeight, 0)) {
            return false;
        }
        static_cast<PanelTextPayload*>(row->controls[c].payload)->colour = kComboButtonColour;
        ++c;
    }
    if (parent != nullptr) {
        if (!clearControl(&row->controls[c], kRowHeight, row)) {
            return false;
        }
        ++c;
    }
    const bool used = entryHasColour(entry) != 0.0f;
    if (!addSliders(row, c, entry, false, comboWithMembers, used, entry.key)) {
        return false;
    }
    restoreHover(row, hover);
    // The flag works once: it is cleared as soon as the key is passed on, so the next build does
    // not report the row again. If several entries carry it, the last one built wins.
    if ((entry.flags & kCatalogueFlagReveal) != 0) {
        entry.flags &= static_cast<uint8_t>(~kCatalogueFlagReveal);
        *revealKey = row->key;
    }
    const uint32_t members = entry.key.type == kEffectTypeCombo ? entry.memberCount : 0;
    if (!growSubRows(row, members)) {
        return false;
    }
    for (uint32_t m = 0; m < members; ++m) {
        ComboMember& member = entry.members[m];
        PanelRow* sub = &row->subRows[m];
        const HoverState subHover = saveHover(*sub);
        sub->ownerPanelId = static_cast<uint32_t>(panel->id);
        sub->parent = row;
        sub->kind = kRowCatalogueItem;
        sub->key = catalogueRowKey(member.key);
        sub->background = 0;
        sub->flags = 0;
        // Control 0 is the indent, so the member's sliders start at 1. They take used and the key
        // from the combo: a member is shown when its combo is in use, and the current effect is
        // matched through the combo.
        if (!resizeControlList(sub, 1u + member.descriptorCount) || !clearControl(&sub->controls[0], kRowHeight, sub) ||
            !addSliders(sub, 1, member, true, false, used, entry.key)) {
            return false;
        }
        restoreHover(sub, subHover);
    }
    return true;
}

// When no rebuild is wanted it returns true at once and leaves the rows and *revealKey untouched;
// false means that a row could not be built.
bool buildCataloguePanelRows(SidePanel* panel, uint64_t* revealKey) {
    if (!gRebuildCataloguePanels || panel == nullptr) {
        return true;
    }
    // Refreshes the means in the catalogue before addSliders copies them into the new controls. A
    // panel without rows yet is built from the values the catalogue already holds.
    if (panel->rowCount > 0) {
        reflectSelectionInCatalogue(true);
    }
    panel->flags &= static_cast<uint16_t>(~kPanelFlagRebuilt);
    const auto type = static_cast<uint32_t>(panel->type);
    const bool palettes = panel->type == kPanelSound || panel->type == kPanelLoops;
    // Row plan: entry index and, for a palette row, the end of its run.
    struct Planned {
        // An end of -1 marks an ordinary entry; a palette run has an end of at least first + 1.
        int32_t first;
        int32_t end;
    };
    std::vector<Planned> plan;
    for (int32_t i = 0; i < gCatalogueCount; ++i) {
        const CatalogueEntry& entry = gCatalogue[i];
        if (entry.panel != type) {
            continue;
        }
        if (palettes && entry.key.type == kEffectTypeSound) {
            int32_t end = i + 1;
            // Sounds 4, 5 and 6 of one palette become a single planned row {4, 7}. Setting i to 6
            // afterwards lets the loop's own increment go on to 7.
            while (end < gCatalogueCount && gCatalogue[end].key.type == kEffectTypeSound &&
                   gCatalogue[end].paletteId == entry.paletteId && gCatalogue[end].panel == type) {
                ++end;
            }
            char16_t name[kPanelTextLength];
            // If the palette is not in the list, its whole run is left out of the panel.
            if (paletteName(entry.paletteId, name)) {
                plan.push_back({i, end});
            }
            i = end - 1;
            continue;
        }
        plan.push_back({i, -1});
    }
    if (!growPanelRows(panel, static_cast<uint32_t>(plan.size()))) {
        return false;
    }
    *revealKey = kNoRowKey;
    // Kept apart from *revealKey until all rows are built, so a failed build reports no row to
    // reveal.
    uint64_t reveal = kNoRowKey;
    for (size_t r = 0; r < plan.size(); ++r) {
        PanelRow* row = &panel->rows[r];
        bool built = false;
        if (plan[r].end >= 0) {
            char16_t name[kPanelTextLength];
            (void)paletteName(gCatalogue[plan[r].first].paletteId, name);
            built = buildPaletteRow(panel, row, plan[r].first, plan[r].end, name, &reveal);
        } else {
            built = buildCatalogueRow(panel, row, nullptr, gCatalogue[plan[r].first], &reveal);
        }
        // The failed row is emptied so that no half-filled controls remain; the rows before it
        // stay built and those after it are not reached.
        if (!built) {
            (void)resizeControlList(row, 0);
            return false;
        }
    }
    *revealKey = reveal;
    panel->accent = assignmentMode() ? 0x300E50 : panelAccentColour(panel->type);
    panelTitleText(panel);
    return true;
}
