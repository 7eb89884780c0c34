// The Layers panel's rows: metronome (while an input recording runs), master,
// one row per layer of the current track with four sub-rows each (pan and
// three bands), and the Add row with the layer types a new layer is made of.
#include "ui/layers_panel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "analysis/layer_types.h"
#include "document/layers.h"
#include "document/status_file.h"
#include "document/track_store.h"
#include "document/zel_list.h"
#include "editing/editing_hooks.h"
#include "platform/platform.h"
#include "utils/utils.h"

// Rebuilds the rows of the Layers panel from the current track's records. buildInstrumentsRows
// first carries the collapsed states of the old rows back into the records, then fills the rows
// anew: fillMixerRow makes the mixer rows, fillSliders their four sub-rows, and fillAddRow the
// list of layer types. The slider positions and value texts come from small conversion functions
// in which the neutral setting is exactly 0.5 with an empty text. During MIDI learn the same rows
// are built with fewer controls and show input assignments. The document is read under a try of
// the track data lock.
LayerCommandHooks gLayerCommandHooks;
// Kept here because the Add row has no record in a track. carryCollapsedStates refreshes it from
// the old row, and a track without layers forces it to false.
bool gAddRowCollapsed = false;
// A one-time order to fold or unfold the Add row: the next rebuild takes it by an exchange and
// puts kAddRowKeep back, so it is applied once and a later click by the user stands.
std::atomic<int32_t> gAddRowCollapseRequest{kAddRowKeep};

namespace {

constexpr int16_t kRowButtonWidth = 23;
constexpr int16_t kMuteWidth = 18;
constexpr int16_t kSoloWidth = 19;
constexpr int16_t kIconWidth = 20;
constexpr int16_t kAddPlusWidth = 24;
constexpr int16_t kHeaderTextWidth = 40;
constexpr int32_t kIconFont = 13;
// Colours hold red in the lowest byte, then green, then blue: 0x3020FF below is red 0xFF, green
// 0x20 and blue 0x30.
constexpr uint32_t kWhite = 0xFFFFFF;
constexpr uint32_t kMuteColour = 0x3020FF;     // (255, 32, 48)
constexpr uint32_t kSoloColour = 0xC0E0E0;     // (224, 224, 192)
constexpr uint32_t kRecordColour = 0x251CEE;   // (238, 28, 37)
constexpr uint32_t kAddRecordColour = 0x0000FF;
constexpr uint32_t kLearnAccent = 0x300E50;    // (80, 14, 48)
// One bit of a byte it shares with other switches of the track, so it is changed by carryBit and
// not by assigning the byte.
constexpr uint8_t kMasterExpandedBit = 0x04;   // in the track's flags byte

// The candidates for the Add row. listedLayerTypes leaves out those without a name and those whose
// name a lower id already has.
constexpr uint16_t kListedTypeIds[] = {1, 3, 4, 7, 30, 31, 32, 33, 36, 39, 40, 41, 42, 43, 44};
// The index is the sub-row's key: 0 the pan, 1 to 3 the bands. The help keys below follow the same
// order.
const char16_t* const kSubRowNames[4] = {u"Stereo", u"Low", u"Mid", u"High"};
const char16_t* const kLayerSubHelp[4] = {u"INSTRUMENTS_SUBCATEGORY_1", u"INSTRUMENTS_SUBCATEGORY_2",
                                          u"INSTRUMENTS_SUBCATEGORY_3", u"INSTRUMENTS_SUBCATEGORY_4"};
const char16_t* const kMasterSubHelp[4] = {u"INSTRUMENTS_MASTERSUBCATEGORY_1", u"INSTRUMENTS_MASTERSUBCATEGORY_2",
                                           u"INSTRUMENTS_MASTERSUBCATEGORY_3", u"INSTRUMENTS_MASTERSUBCATEGORY_4"};

// The track the rows were last built for: only its rows' collapsed states
// are carried back into the layers.
int32_t gBuiltTrack = -1;

bool learning() { return editingMidiLearnState() != 0; }

// The metronome record the rows show: the recording track's while a
// recording with a start runs, else the current track's.
LayerEntry* metronomeRecord(int32_t track) {
    const int32_t recording = gInputRecordingTrack.load();
    // The index is checked against the table's size before use, and a start time of 0 counts as no
    // recording.
    if (recording >= 0 && recording < kMaxTracks && gInputRecordingStartTime.load() != 0.0) {
        return &gTracks[recording].metronomeLayer;
    }
    return track >= 0 ? &gTracks[track].metronomeLayer : nullptr;
}

// Levels are in 1/128 dB and limited to 30 dB either way, which is 3840: 5000 becomes 3840.
int32_t clampedDb(int32_t level) { return std::clamp(level, -30 * 128, 30 * 128); }

void setKey(PanelControl* control, const char16_t* key) { setControlHelpKey(control, key); }

// Copies the collapsed states the user set in place back into the records,
// so that the rebuild keeps them.
// The playback thread reads the words these bits share (a layer's switches,
// the track's scale snap) under gOutputRenderMutex: a change is made under it.
template <typename Word, typename Bit>
void carryBit(Word& word, Bit bit, bool set) {
    // The new word is worked out first, so a rebuild that changes nothing returns without taking
    // the playback thread's lock.
    const auto changed = static_cast<Word>(set ? (word | bit) : (word & ~bit));
    if (changed == word) {
        return;
    }
    if (gOutputRenderMutex != nullptr) {
        gOutputRenderMutex->lock();
    }
    word = changed;
    if (gOutputRenderMutex != nullptr) {
        gOutputRenderMutex->unlock();
    }
}

// Must run while the panel still holds its old rows and before gBuiltTrack is set to the new
// track, as it compares the two.
void carryCollapsedStates(const SidePanel& panel, int32_t track) {
    for (uint32_t r = 0; r < panel.rowCount; ++r) {
        const PanelRow& row = panel.rows[r];
        const bool expanded = (row.flags & kRowCollapsed) == 0;
        if (row.kind == kRowLayerAdd) {
            // The Add row belongs to no track, so its state is carried even when the track has
            // changed.
            gAddRowCollapsed = !expanded;
            continue;
        }
        // After a change of track the old rows' keys belong to the former track, and the same id
        // could hit a different layer here.
        if (row.kind != kRowLayer || track < 0 || track != gBuiltTrack) {
            continue;
        }
        TrackRecord& t = gTracks[track];
        if (row.key == kLayersMasterRowKey) {
            carryBit(t.trackFlags, kMasterExpandedBit, expanded);
            continue;
        }
        LayerEntry* layer = nullptr;
        if (row.key == kLayersMetronomeRowKey) {
            layer = metronomeRecord(track);
        } else {
            layer = layerSlotById(static_cast<uint16_t>(row.key), track);
        }
        // A layer removed since the last build has no slot any more, and its row's state is
        // dropped.
        if (layer != nullptr) {
            carryBit(layer->flags, kLayerFlagExpanded, expanded);
        }
    }
}

// The values one mixer row is drawn from, so that master, metronome and layers can share
// fillMixerRow. The name is borrowed and must stay valid while the row is filled; bands holds low,
// mid and high.
struct RowSource {
    uint64_t key;
    const char16_t* name;
    uint32_t colour;
    int32_t level;
    int32_t pan;
    int32_t bands[3];
    bool expanded;
    bool selected;
    bool silenced;
    bool soloed;
    bool master;
    bool metronome;
};

// Gives a mixer row its four sub-rows. They share the control id kLayerIdBand and are told apart
// by their key 0 to 3. Returns false as soon as a list cannot be sized or a control set, which
// leaves the row part filled for the caller to deal with.
bool fillSliders(PanelRow* row, const RowSource& source, int32_t panelId, bool learn) {
    if (!growSubRows(row, 4)) {
        return false;
    }
    for (uint32_t s = 0; s < 4; ++s) {
        PanelRow* sub = &row->subRows[s];
        sub->ownerPanelId = row->ownerPanelId;
        sub->parent = row;
        sub->kind = kRowLayer;
        sub->key = s;
        sub->selectedColour = row->selectedColour;
        // Only the hover bit outlives the rebuild, so the highlight does not flicker under a
        // resting pointer.
        sub->flags &= kRowHovered;
        // An empty control as wide as the parent's expand button, so the slider starts below the
        // parent's.
        if (!resizeControlList(sub, 2) || !clearControl(&sub->controls[0], kRowButtonWidth, sub)) {
            return false;
        }
        char16_t text[kPanelSliderTextLength] = {};
        float value = 0.5f;
        if (s == 0) {
            value = layerPanSliderValue(source.pan);
            layerValueText(source.pan, text, kPanelSliderTextLength);
        } else {
            // Sub-rows 1 to 3 show bands 0 to 2.
            value = layerLevelSliderValue(source.bands[s - 1]);
            layerLevelText(source.bands[s - 1], text, kPanelSliderTextLength);
        }
        char16_t assignment[kPanelTextLength] = {};
        if (learn && gLayerCommandHooks.describeInputAssignments != nullptr) {
            gLayerCommandHooks.describeInputAssignments(panelId, source.key, s, kLayerIdBand, assignment,
                                                        kPanelTextLength);
        }
        SliderSettings settings{};
        settings.id = kLayerIdBand;
        settings.width = kStretchWidth;
        settings.name = kSubRowNames[s];
        settings.nameColour = source.colour;
        settings.defaultValue = 0.5f;
        settings.value = value;
        settings.valueText = text;
        settings.barColour = source.colour;
        // The exact comparison works because a neutral pan or level gives exactly 0.5: 32767 /
        // 65534 and 30 / 60.
        settings.alwaysShown = value != 0.5f;
        settings.assignmentLabel = assignment;
        if (!setSliderControl(&sub->controls[1], settings, sub)) {
            return false;
        }
        setKey(&sub->controls[1], source.master ? kMasterSubHelp[s] : kLayerSubHelp[s]);
    }
    return true;
}

bool fillMixerRow(PanelRow* row, const RowSource& source, int32_t panelId, bool learn, bool disabled) {
    row->ownerPanelId = static_cast<uint32_t>(panelId);
    row->parent = nullptr;
    row->kind = kRowLayer;
    row->key = source.key;
    // A black layer has the colour 0, which becomes 1 here, so a mixer row does not carry the 0
    // that the Add row uses.
    row->selectedColour = source.colour == 0 ? 1 : source.colour;
    uint16_t flags = row->flags & kRowHovered;
    flags |= source.expanded ? 0 : kRowCollapsed;
    flags |= source.selected ? kRowSelected : 0;
    flags |= disabled ? kRowDisabled : 0;
    row->flags = flags;
    // While a row is being dragged its background and progress are left alone, as clearing them on
    // a rebuild would wipe what the drag shows.
    if (gPanelDrag == nullptr || gPanelDrag->kind != kPanelDragRow) {
        row->background = 0;
        row->progress = 0;
    }
    // Expand button and level slider are common to these rows. The metronome adds mute; a layer
    // adds mute, solo, transfer and record. The master, and during MIDI learn the other rows too,
    // stop at two.
    const uint32_t count = source.master ? 2 : learn ? 2 : source.metronome ? 3 : 6;
    if (!resizeControlList(row, count)) {
        return false;
    }
    PanelControl* c = row->controls;
    const char16_t glyph = source.master ? char16_t{0xF5FD} : source.silenced ? char16_t{0xF026} : char16_t{0xF6A8};
    if (!setButtonControl(&c[0], kLayerIdExpand, row, glyph, 0, kRowButtonWidth, 0)) {
        return false;
    }
    setKey(&c[0], source.master ? u"INSTRUMENTS_MASTERSUBCATEGORYTOGGLE" : u"INSTRUMENTS_SUBCATEGORYTOGGLE");
    char16_t text[kPanelSliderTextLength] = {};
    float value = 0.5f;
    // During MIDI learn the slider stays at 0.5 with no value text, so the assignment is shown in
    // place of a level.
    if (!learn) {
        value = layerLevelSliderValue(source.level);
        layerLevelText(source.level, text, kPanelSliderTextLength);
    }
    char16_t assignment[kPanelTextLength] = {};
    if (learn && !source.master && gLayerCommandHooks.describeInputAssignments != nullptr) {
        // kNoRowKey asks for the row's own level, where fillSliders passes the sub-row's number.
        gLayerCommandHooks.describeInputAssignments(panelId, source.key, kNoRowKey, kLayerIdLevel, assignment,
                                                    kPanelTextLength);
    }
    SliderSettings settings{};
    settings.id = kLayerIdLevel;
    settings.width = kStretchWidth;
    settings.name = source.name;
    settings.nameColour = source.colour;
    settings.defaultValue = 0.5f;
    settings.value = value;
    settings.valueText = text;
    settings.barColour = source.colour;
    settings.alwaysShown = value != 0.5f;
    settings.assignmentLabel = assignment;
    if (!setSliderControl(&c[1], settings, row)) {
        return false;
    }
    // The slider now stands at a placeholder 0.5, and a drag on it must not be taken for a level.
    if (learn) {
        c[1].flags |= kControlReadOnly;
    }
    setKey(&c[1], source.master ? u"INSTRUMENTS_MASTERLEVEL" : u"INSTRUMENTS_LEVEL");
    // The controls from index 2 on do not exist in a two-control row, so the sub-rows are filled
    // at once.
    if (count <= 2) {
        return fillSliders(row, source, panelId, learn);
    }
    // A silenced row shows its icon at all times, while the plain M appears only with the pointer
    // on the row. Solo below works the same way.
    const char16_t mute[2] = {source.silenced ? char16_t{0xE115} : u'M', 0};
    if (!setTextControl(&c[2], kLayerIdMute, mute, kMuteWidth, row, source.silenced ? kIconFont : 2, kMuteColour,
                        static_cast<uint16_t>(kTextCentred | (source.silenced ? 0 : kTextRowHoverOnly)))) {
        return false;
    }
    setKey(&c[2], u"INSTRUMENTS_MUTE");
    if (count > 3) {
        const char16_t solo[2] = {source.soloed ? char16_t{0xE121} : u'S', 0};
        const char16_t transfer[2] = {char16_t{0xF060}, 0};
        const char16_t record[2] = {char16_t{0xF111}, 0};
        if (!setTextControl(&c[3], kLayerIdSolo, solo, kSoloWidth, row, source.soloed ? kIconFont : 2, kSoloColour,
                            static_cast<uint16_t>(kTextCentred | (source.soloed ? 0 : kTextRowHoverOnly))) ||
            !setTextControl(&c[4], kLayerIdTransfer, transfer, kIconWidth, row, kIconFont, source.colour,
                            kTextCentred | kTextRowHoverOnly) ||
            !setTextControl(&c[5], kLayerIdRecord, record, kIconWidth, row, kIconFont, kRecordColour,
                            kTextRight | kTextRowHoverOnly)) {
            return false;
        }
        setKey(&c[3], u"INSTRUMENTS_SOLO");
        setKey(&c[4], u"INSTRUMENTS_TRANSFER");
        setKey(&c[5], u"INSTRUMENTS_RECORD");
    }
    return fillSliders(row, source, panelId, learn);
}

// Copies a layer's record into a RowSource. The value initialisation leaves master and metronome
// false; the caller sets metronome and replaces the key for that row.
RowSource layerSource(const LayerEntry& layer, int32_t track) {
    RowSource s{};
    s.key = layer.id;
    s.name = layer.name;
    // Drops the top byte, so that the comparison with 0 in fillMixerRow sees the colour alone.
    s.colour = static_cast<uint32_t>(layer.colour) & 0xFFFFFF;
    s.level = layer.level;
    s.pan = layer.pan;
    s.bands[0] = layer.lowGain;
    s.bands[1] = layer.midGain;
    s.bands[2] = layer.highGain;
    s.expanded = (layer.flags & kLayerFlagExpanded) != 0;
    s.selected = (layer.flags & kLayerFlagSelected) != 0;
    s.silenced = isLayerEntrySilenced(&layer, track);
    s.soloed = (layer.flags & kLayerFlagSolo) != 0;
    return s;
}

// The type indexes gLayerTypes unchecked, so callers pass only ids below kMaxLayerTypes. The plus
// and the name share kLayerIdAddType, so a click on either is the same command; the type is read
// from the row's key.
bool typeSubRow(PanelRow* sub, PanelRow* parent, uint16_t type, bool learn) {
    sub->ownerPanelId = parent->ownerPanelId;
    sub->parent = parent;
    sub->kind = kRowLayerSub;
    sub->key = type;
    sub->flags &= kRowHovered;
    const uint32_t colour = static_cast<uint32_t>(gLayerTypes[type].colour) & 0xFFFFFF;
    // During MIDI learn the record button is left out.
    if (!resizeControlList(sub, learn ? 2 : 3)) {
        return false;
    }
    if (!setTextControl(&sub->controls[0], kLayerIdAddType, u"+", kAddPlusWidth, sub, kIconFont, kWhite,
                        kTextCentred) ||
        !setTextControl(&sub->controls[1], kLayerIdAddType, gLayerTypes[type].name, kStretchWidth, sub, 2, colour, 0)) {
        return false;
    }
    setControlSubRowHoverOnly(&sub->controls[0], true);
    setKey(&sub->controls[0], u"INSTRUMENTS_ADD");
    setKey(&sub->controls[1], u"INSTRUMENTS_ADD");
    if (!learn) {
        const char16_t record[2] = {char16_t{0xF111}, 0};
        if (!setTextControl(&sub->controls[2], kLayerIdRecord, record, kIconWidth, sub, kIconFont, kAddRecordColour,
                            kTextRight)) {
            return false;
        }
        setControlSubRowHoverOnly(&sub->controls[2], true);
        setKey(&sub->controls[2], u"INSTRUMENTS_RECORD");
    }
    return true;
}

// The header keys 0 and 1 can equal a layer type's id, so code that reads keys must look at the
// row's kind first.
bool headerSubRow(PanelRow* sub, PanelRow* parent, uint64_t key, const char16_t* text) {
    sub->ownerPanelId = parent->ownerPanelId;
    sub->parent = parent;
    sub->kind = kRowLayerHeader;
    sub->key = key;
    sub->flags &= kRowHovered;
    return resizeControlList(sub, 3) &&
           clearControl(&sub->controls[0], static_cast<int16_t>(kRowButtonWidth - 2), sub) &&
           setTextControl(&sub->controls[1], 1, text, kHeaderTextWidth, sub, 1, kWhite, 0) &&
           setSeparatorControl(&sub->controls[2], sub);
}

bool fillAddRow(PanelRow* row, int32_t panelId, bool learn) {
    row->ownerPanelId = static_cast<uint32_t>(panelId);
    row->parent = nullptr;
    row->kind = kRowLayerAdd;
    row->key = kLayersAddRowKey;
    row->selectedColour = 0;
    // The state comes from gAddRowCollapsed, which buildInstrumentsRows has settled before this
    // call.
    row->flags = static_cast<uint16_t>((row->flags & kRowHovered) | (gAddRowCollapsed ? kRowCollapsed : 0));
    if (!resizeControlList(row, 2) || !setButtonControl(&row->controls[0], kLayerIdExpand, row, u'+', 0,
                                                        kRowButtonWidth, 0) ||
        !setTextControl(&row->controls[1], kLayerIdAddText, u"Add", kStretchWidth, row, 0, kWhite, 0)) {
        return false;
    }
    setKey(&row->controls[0], u"INSTRUMENTS_ADD");
    row->controls[1].flags |= kControlActsOnFirstButton;
    setKey(&row->controls[1], u"INSTRUMENTS_ADD");

    // As large as the candidate list, so the capacity test in listedLayerTypes does not cut
    // anything here.
    uint16_t listed[std::size(kListedTypeIds)];
    const int32_t listedCount = listedLayerTypes(listed, static_cast<int32_t>(std::size(listed)));
    uint16_t recent[kMaxRecentLayerTypes];
    int32_t recentCount = 0;
    for (int32_t i = 0; i < gInstrumentPanelLayerTypeCount && recentCount < kMaxRecentLayerTypes; ++i) {
        const uint16_t type = gInstrumentPanelLayerTypes[i];
        // Recent ids that are out of range or have no name are skipped. They must be filtered
        // before the sub-rows are counted, or the count would be too high.
        if (type < kMaxLayerTypes && gLayerTypes[type].name[0] != 0) {
            recent[recentCount++] = type;
        }
    }
    // Two header rows are added only with recent types: 12 listed and 3 recent give 12 + 3 + 2 =
    // 17 sub-rows, and without recent ones just 12. The calls below must use up exactly this
    // number.
    const uint32_t subCount = static_cast<uint32_t>(listedCount + recentCount + (recentCount > 0 ? 2 : 0));
    if (!growSubRows(row, subCount)) {
        return false;
    }
    uint32_t s = 0;
    if (recentCount > 0) {
        if (!headerSubRow(&row->subRows[s++], row, 0, u"Recent")) {
            return false;
        }
        for (int32_t i = 0; i < recentCount; ++i) {
            if (!typeSubRow(&row->subRows[s++], row, recent[i], learn)) {
                return false;
            }
        }
        if (!headerSubRow(&row->subRows[s++], row, 1, u"Others")) {
            return false;
        }
    }
    // A recent type is listed here again, so the lower list is complete whatever was used last.
    for (int32_t i = 0; i < listedCount; ++i) {
        if (!typeSubRow(&row->subRows[s++], row, listed[i], learn)) {
            return false;
        }
    }
    return true;
}

// Folds only the letters A to Z and compares the rest by code unit. Equal texts give false, as a
// sort needs, and a shorter text goes before its extension because the terminator 0 is the
// smallest unit: "Bass" before "Bass 2".
bool lessIgnoringCase(const char16_t* a, const char16_t* b) {
    for (;; ++a, ++b) {
        const char16_t x = (*a >= u'A' && *a <= u'Z') ? static_cast<char16_t>(*a + 32) : *a;
        const char16_t y = (*b >= u'A' && *b <= u'Z') ? static_cast<char16_t>(*b + 32) : *b;
        if (x != y || x == 0) {
            return x < y;
        }
    }
}

// Compares with case, unlike the sort order, so names that differ only in case count as two types.
bool sameText(const char16_t* a, const char16_t* b) {
    while (*a != 0 && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

}  // namespace

int32_t listedLayerTypes(uint16_t* out, int32_t capacity) {
    int32_t count = 0;
    for (uint16_t type : kListedTypeIds) {
        const char16_t* name = gLayerTypes[type].name;
        if (name[0] == 0 || count >= capacity) {
            continue;
        }
        bool shadowed = false;
        // Looks through the lower ids of the whole table, not just the candidates, so a name held
        // by an unlisted lower id hides this type too.
        for (uint16_t lower = 0; lower < type && !shadowed; ++lower) {
            shadowed = gLayerTypes[lower].name[0] != 0 && sameText(gLayerTypes[lower].name, name);
        }
        if (!shadowed) {
            out[count++] = type;
        }
    }
    // The stable sort keeps the order of ids for names that differ only in case, so the list does
    // not change between rebuilds.
    std::stable_sort(out, out + count,
                     [](uint16_t a, uint16_t b) { return lessIgnoringCase(gLayerTypes[a].name, gLayerTypes[b].name); });
    return count;
}

// Maps -30 to +30 dB onto 0 to 1: a level of 1920 is 15 dB and gives 45 / 60 = 0.75.
float layerLevelSliderValue(int32_t level) {
    const double db = clampedDb(level) / 128.0;
    return static_cast<float>((db + 30.0) / 60.0);
}

// Limits to -32767, not -32768, so both sides are equally long and a pan of 0 falls exactly on
// 0.5.
float layerPanSliderValue(int32_t pan) {
    const int32_t p = std::clamp(pan, -32767, 32767);
    return static_cast<float>((p + 32767.0) / 65534.0);
}

void layerLevelText(int32_t level, char16_t* out, int32_t count) {
    if (count <= 0) {
        return;
    }
    out[0] = 0;
    const int32_t clamped = clampedDb(level);
    // Only an exact 0 has no text. A level of 32 is 0.25 dB and reads "+0 dB", while 768 reads "+6
    // dB".
    if (clamped == 0) {
        return;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%+.0f dB", clamped / 128.0);
    int32_t i = 0;
    // The text is plain ASCII, so widening each character is enough. It is cut at count - 1 to
    // leave room for the terminator.
    for (; text[i] != 0 && i < count - 1; ++i) {
        out[i] = static_cast<char16_t>(text[i]);
    }
    out[i] = 0;
}

void layerValueText(int32_t pan, char16_t* out, int32_t count) {
    if (count <= 0) {
        return;
    }
    out[0] = 0;
    // Turns the pan into percent: 32767 / 327.67 is 100.
    const double p = std::clamp(pan, -32767, 32767) / 327.67;
    if (p == 0.0) {
        return;
    }
    char text[32];
    if (p > 0.0) {
        // Adding 0.5 and cutting rounds to the nearest percent: 16384 is 50.0015 and reads "50%
        // R". The left side is turned positive in the same step, so -16384 reads "50% L".
        std::snprintf(text, sizeof text, "%d%% R", static_cast<int>(std::trunc(p + 0.5)));
    } else {
        std::snprintf(text, sizeof text, "%d%% L", static_cast<int>(std::trunc(0.5 - p)));
    }
    int32_t i = 0;
    for (; text[i] != 0 && i < count - 1; ++i) {
        out[i] = static_cast<char16_t>(text[i]);
    }
    out[i] = 0;
}

void checkFreeTargetSlot() {}

// Moves a type to the front of the recent list, so that a type appears there once: 30, 7, 3 with 7
// used again becomes 7, 30, 3. An id outside the table is ignored.
void rememberRecentLayerType(uint16_t type) {
    if (type >= kMaxLayerTypes) {
        return;
    }
    int32_t count = std::clamp(gInstrumentPanelLayerTypeCount, 0, kMaxRecentLayerTypes);
    int32_t kept = 0;
    for (int32_t i = 0; i < count; ++i) {
        const uint16_t other = gInstrumentPanelLayerTypes[i];
        // An entry also counts as the same when its name is equal, since the user would see two
        // like rows.
        const bool same = other == type || (other < kMaxLayerTypes && gLayerTypes[other].name[0] != 0 &&
                                            sameText(gLayerTypes[other].name, gLayerTypes[type].name));
        if (!same) {
            // Packs the list in place; kept does not overtake i, so no entry is overwritten before
            // it is read.
            gInstrumentPanelLayerTypes[kept++] = other;
        }
    }
    // Leaves one place free for the new type, so a full list loses its oldest entry and the shift
    // below ends inside the array.
    count = std::min(kept, kMaxRecentLayerTypes - 1);
    for (int32_t i = count; i > 0; --i) {
        gInstrumentPanelLayerTypes[i] = gInstrumentPanelLayerTypes[i - 1];
    }
    gInstrumentPanelLayerTypes[0] = type;
    gInstrumentPanelLayerTypeCount = count + 1;
}

// Returns true also when nothing was built, because no rebuild was asked for or the lock was busy;
// false means that a row could not be filled. scrollKey is written only when a layer carries the
// panel mark, so the caller sets its start value.
bool buildInstrumentsRows(SidePanel* panel, uint64_t* scrollKey) {
    if (!gRebuildLayersPanel) {
        return true;
    }
    const bool learn = learning();
    const bool recording = editingInputRecording();
    // Busy, the last rows stand; the next pass builds them.
    const TrackDataTry trackLock(gRebuildLayersPanel);
    if (!trackLock.taken()) {
        return true;
    }
    const int32_t track = resolveTrack(-1);
    carryCollapsedStates(*panel, track);
    // Taken after the old rows' states were carried over, so a request wins over what the old Add
    // row showed.
    const int32_t asked = gAddRowCollapseRequest.exchange(kAddRowKeep);
    if (asked != kAddRowKeep) {
        gAddRowCollapsed = asked != 0;
    }
    gBuiltTrack = track;
    // With no layers yet the list of types is kept open, against the carried state and a request
    // alike.
    if (track >= 0 && gTracks[track].layerCount == 0) {
        gAddRowCollapsed = false;
    }
    const uint32_t layers = track >= 0 ? gTracks[track].layerCount : 0;
    // Without a track only the Add row is left. Otherwise master and Add come on top of the
    // layers: 3 layers during an input recording give 3 + 2 + 1 = 6 rows.
    const uint32_t total = track < 0 ? 1 : layers + 2 + (recording ? 1 : 0);
    if (!growPanelRows(panel, total)) {
        return false;
    }
    uint32_t r = 0;
    // Sets the row count to the rows finished so far, so the half-filled one is not left among
    // them.
    const auto fail = [&](uint32_t built) {
        (void)growPanelRows(panel, built);
        return false;
    };
    if (track >= 0) {
        TrackRecord& t = gTracks[track];
        const bool anySelected = selectedLayerCount(track) > 0;
        if (recording) {
            LayerEntry* metronome = metronomeRecord(track);
            RowSource s = layerSource(*metronome, track);
            s.key = kLayersMetronomeRowKey;
            s.metronome = true;
            // The metronome is shown silenced by its own off switch alone, in place of the answer
            // that layerSource got for it.
            s.silenced = (metronome->flags & kLayerFlagOff) != 0;
            s.selected = (metronome->flags & kLayerFlagSelected) != 0;
            // During MIDI learn the metronome row is disabled while a layer is selected; the other
            // mixer rows are not disabled.
            if (!fillMixerRow(&panel->rows[r], s, panel->id, learn, learn && anySelected)) {
                return fail(r);
            }
            ++r;
        }
        RowSource master{};
        master.key = kLayersMasterRowKey;
        master.name = u"Master";
        master.colour = kWhite;
        master.level = t.masterLevel;
        master.pan = t.masterPan;
        for (int32_t b = 0; b < 3; ++b) {
            master.bands[b] = t.masterBands[b];
        }
        master.expanded = (t.trackFlags & kMasterExpandedBit) != 0;
        // No selected layer means that the master is the selected row, so a row is highlighted in
        // either case.
        master.selected = !anySelected;
        master.master = true;
        if (!fillMixerRow(&panel->rows[r], master, panel->id, learn, false)) {
            return fail(r);
        }
        ++r;
        for (uint32_t i = 0; i < layers; ++i) {
            LayerEntry& layer = t.layers[i];
            if ((layer.flags & kLayerFlagPanelMark) != 0) {
                // The mark is used up here, so the panel scrolls to the layer once and not at each
                // rebuild. With several marked layers the last one gives the key.
                layer.flags &= ~kLayerFlagPanelMark;
                *scrollKey = layer.id;
            }
            if (!fillMixerRow(&panel->rows[r], layerSource(layer, track), panel->id, learn, false)) {
                return fail(r);
            }
            ++r;
        }
    }
    if (!fillAddRow(&panel->rows[r], panel->id, learn)) {
        return fail(r);
    }
    // Reached only when the rows are complete, so a failed build leaves the accent and title as
    // they were.
    panel->accent = learn ? kLearnAccent : panelAccentColour(kPanelLayers);
    panelTitleText(panel);
    return true;
}

void resetLayersPanel() {
    gLayerCommandHooks = LayerCommandHooks{};
    gAddRowCollapsed = false;
    gAddRowCollapseRequest = kAddRowKeep;
    // With no built track the next rebuild takes no layer states from rows that are still in the
    // panel.
    gBuiltTrack = -1;
    forgetLayerSliderDrag();
}
