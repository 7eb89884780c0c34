// The panel set: the fourteen panel types with their short names, accent
// colours and title rows, the twelve panels made at start-up, their order
// along the edges, titles, the Panels menu's toggles, and the layout's round
// trip through the status file. Main thread, under PanelLock.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "audio/midi_input.h"
#include "document/layers.h"
#include "document/note_groups.h"
#include "document/status_file.h"
#include "document/track_locks.h"
#include "document/track_store.h"
#include "document/zel_list.h"
#include "editing/effect_types.h"
#include "ui/panels.h"
#include "utils/utils.h"
#include "view/view.h"

namespace {

// Every column in use starts this wide; resizing never goes below 30.
constexpr int32_t kDefaultColumnWidth = 240;
// Together with kWidestStoredColumn this bounds the widths restorePanelLayout accepts from a
// stored column. A width outside 30 to 4096 makes it ignore the saved place of the panels in that
// column.
constexpr int32_t kNarrowestColumn = 30;
constexpr int32_t kWidestStoredColumn = 4096;
// Size of both the plan table and gSidePanels, so it changes along with the entries of
// kPanelPlans.
constexpr int32_t kPanelCount = 12;
constexpr int32_t kIconButtonWidth = 19;
constexpr int32_t kTitleButtonWidth = 24;

struct PanelTypeInfo {
    const char16_t* shortName;
    const char16_t* titleHelpKey;
    char16_t glyph;        // icon font, 0 none
    uint32_t accent;       // COLORREF
};
// In order of type number, starting at 1, because infoOf reads entry type - 1. Nuances and Applied
// have an entry but no plan below, so a build creates no panel for them.
constexpr PanelTypeInfo kPanelTypes[] = {
    {u"Zels", u"PANEL_ZELS_TITLE", 0xF07B, 0x91601E},
    {u"Level", u"PANEL_LEVELEFFECTS_TITLE", 0xF6FD, 0xAD8A16},
    {u"Pitch", u"PANEL_PITCHEFFECTS_TITLE", 0xF001, 0xAD8A16},
    {u"Time", u"PANEL_TIMEEFFECTS_TITLE", 0xF017, 0xAD8A16},
    {u"Repair", u"PANEL_REPAIRS_TITLE", 0xE2CA, 0x9F751A},
    {u"Nuances", u"PANEL_NUANCES_TITLE", 0, 0x96930A},
    {u"Sound", u"PANEL_SOUNDS_TITLE", 0xF53F, 0x91601E},
    {u"Loops", u"PANEL_LOOPS_TITLE", 0xF8A5, 0x91601E},
    {u"Applied", u"PANEL_APPLIED_TITLE", 0, 0x96930A},
    {u"Presets", u"PANEL_PRESETS_TITLE", 0xE4A2, 0x735F00},
    {u"Layers", u"PANEL_LAYERS_TITLE", 0xF5FD, 0x9F751A},
    {u"Help", u"PANEL_INTERACTIVEHELP_TITLE", 0xF30F, 0xAD8A16},
    {u"ZelScripts", u"PANEL_ZELSCRIPTS_TITLE", 0xF70E, 0x033EBB},
    {u"Input", u"PANEL_INPUTS_TITLE", 0xF8D5, 0xAD8A16},
};
// Catches a missing or surplus entry, but not two entries in the wrong order.
static_assert(std::size(kPanelTypes) == kPanelTypeCount);

struct TitleButton {
    uint32_t id;
    char16_t glyph;
    const char16_t* helpKey;
};
struct PanelPlan {
    int32_t type;
    int32_t edge;
    int32_t column;
    // 0 is closed; 1 and 2 both count as open in isPanelOpen.
    int32_t state;
    float size;
    // Placed after the icon and the label, from title control 2 onwards; buttonCount says how many
    // of the three are used.
    TitleButton buttons[3];
    int32_t buttonCount;
};
// The order matters within a column, since initSidePanel hands out places as it goes. On the left,
// Zels, Layers, Input and Help get places 0 to 3; on the right, Repair comes last in column 0 and
// ZelScripts is alone in column 1.
constexpr PanelPlan kPanelPlans[kPanelCount] = {
    {kPanelZels, kEdgeLeftSide, 0, 2, 210.0f, {{12, u'+', u"ZEL_TITLE_ADD"}}, 1},
    {kPanelLayers, kEdgeLeftSide, 0, 2, 420.0f, {{30, u'+', u"LAYER_TITLE_ADD"}}, 1},
    {kPanelPitch, kEdgeRightSide, 0, 1, 420.0f, {}, 0},
    {kPanelTime, kEdgeRightSide, 0, 1, 420.0f, {}, 0},
    {kPanelLevel, kEdgeRightSide, 0, 1, 420.0f, {}, 0},
    {kPanelInput, kEdgeLeftSide, 0, 1, 420.0f, {{54, 0xF3F1, u"INPUT_TITLE_ASSIGN"}}, 1},
    {kPanelSound, kEdgeRightSide, 0, 1, 420.0f,
     {{31, u'+', u"SOUND_TITLE_IMPORT"}, {32, 0xF65E, u"SOUND_TITLE_ADD"}, {33, 0xE55F, u"SOUND_TITLE_IMPORTVST"}}, 3},
    {kPanelLoops, kEdgeRightSide, 0, 1, 420.0f, {}, 0},
    {kPanelHelp, kEdgeLeftSide, 0, 2, 420.0f, {}, 0},
    {kPanelPresets, kEdgeRightSide, 0, 1, 420.0f, {}, 0},
    {kPanelZelScripts, kEdgeRightSide, 1, 0, 420.0f,
     {{47, u'+', u"PANEL_ZELSCRIPTS_ADD"}, {48, 0xF044, u"PANEL_ZELSCRIPTS_EDITOR"}}, 2},
    {kPanelRepair, kEdgeRightSide, 0, 1, 420.0f, {}, 0},
};

const PanelTypeInfo* infoOf(int32_t type) {
    // Types outside 1 to kPanelTypeCount give null, which the lookups below turn into an empty
    // string or 0.
    return type >= 1 && type <= kPanelTypeCount ? &kPanelTypes[type - 1] : nullptr;
}

void setTitleButtons(SidePanel* panel, const PanelPlan& plan) {
    PanelRow& title = panel->titleRow;
    // The second test matters when initSidePanel could not allocate the title controls: the count
    // is then 0 and nothing is written.
    for (int32_t b = 0; b < plan.buttonCount && 2u + static_cast<uint32_t>(b) < title.controlCount; ++b) {
        PanelControl* control = &title.controls[2 + b];
        const char16_t glyph[2] = {plan.buttons[b].glyph, 0};
        if (setTextControl(control, plan.buttons[b].id, glyph, kTitleButtonWidth, &title, 13, 0xFFFFFF,
                           kTextCentred | kTextPanelHoverOnly)) {
            // Set after the text setter, which clears some of the control's flags.
            control->flags |= kControlPanelHoverOnly;
        }
        // Must follow setTextControl, which empties the help key.
        setControlHelpKey(control, plan.buttons[b].helpKey);
    }
}

PanelControl* titleLabel(SidePanel* panel) { return findRowControl(&panel->titleRow, kIdTitleLabel); }

void setTitle(SidePanel* panel, const char16_t* text) {
    // Writes into the existing payload, so the label keeps its font, colour and help key. Without
    // a label or payload the title is left alone.
    if (PanelControl* label = titleLabel(panel); label != nullptr && label->payload != nullptr) {
        auto* payload = static_cast<PanelTextPayload*>(label->payload);
        int32_t i = 0;
        for (; text[i] != 0 && i < kPanelTextLength - 1; ++i) {
            payload->text[i] = text[i];
        }
        // Text longer than kPanelTextLength - 1 characters is cut here. The ellipsis fields then
        // go back to -1, as they belonged to the old text.
        payload->text[i] = 0;
        payload->ellipsisCut = -1;
        payload->ellipsisWidth = -1;
    }
}

// The name part of a path: after the last separator, before the last dot.
void fileStem(const char16_t* path, char16_t* out, int32_t count) {
    int32_t start = 0;
    int32_t end = 0;
    for (int32_t i = 0; path[i] != 0; ++i) {
        // Both separators are accepted, so paths from either kind of system work.
        // "lists/My.Set.zel" leaves start at 6.
        if (path[i] == u'/' || path[i] == u'\\') {
            start = i + 1;
        }
        end = i + 1;
    }
    // Without a dot in the name the whole name is kept.
    int32_t dot = end;
    // Searches backwards and stops at the name's start, so "My.Set.zel" becomes "My.Set" and the
    // dot in "my.lists/Set" is ignored. A name like ".zel" gives an empty stem.
    for (int32_t i = end - 1; i >= start; --i) {
        if (path[i] == u'.') {
            dot = i;
            break;
        }
    }
    int32_t n = 0;
    for (int32_t i = start; i < dot && n < count - 1; ++i) {
        out[n++] = path[i];
    }
    out[n] = 0;
}

bool equalsIgnoringCase(const char16_t* a, const char16_t* b) {
    for (; *a != 0 && *b != 0; ++a, ++b) {
        // Folds only A to Z; other letters must match exactly.
        auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
        if (lower(*a) != lower(*b)) {
            return false;
        }
    }
    // True only if both strings ended together, so "Zel" does not equal "ZelList".
    return *a == *b;
}

// Edges count from 1 in the status file's flat table: edge 1 fills the first kPanelColumnsPerEdge
// slots, and edge 2, column 1 lands at kPanelColumnsPerEdge + 1. Edge 0 has no slot.
int32_t statusSlotOf(int32_t edge, int32_t column) { return (edge - 1) * kPanelColumnsPerEdge + column; }

}  // namespace

const char16_t* panelShortName(int32_t type) {
    const PanelTypeInfo* info = infoOf(type);
    return info != nullptr ? info->shortName : u"";
}

uint32_t panelAccentColour(int32_t type) {
    const PanelTypeInfo* info = infoOf(type);
    return info != nullptr ? info->accent : 0;
}

const char16_t* panelTitleHelpKey(int32_t type) {
    const PanelTypeInfo* info = infoOf(type);
    return info != nullptr ? info->titleHelpKey : u"";
}

char16_t panelIconGlyph(int32_t type) {
    const PanelTypeInfo* info = infoOf(type);
    return info != nullptr ? info->glyph : 0;
}

// Maps the Panels menu's command numbers to types. The numbers do not follow the type order, and
// 363 has no panel, so it gives 0 like any unknown command.
int32_t panelTypeForCommand(int32_t command) {
    switch (command) {
        case 350: return kPanelZels;
        case 351: return kPanelLayers;
        case 352: return kPanelLevel;
        case 353: return kPanelSound;
        case 354: return kPanelRepair;
        case 355: return kPanelNuances;
        case 356: return kPanelPresets;
        case 357: return kPanelApplied;
        case 358: return kPanelZelScripts;
        case 359: return kPanelInput;
        case 360: return kPanelHelp;
        case 361: return kPanelPitch;
        case 362: return kPanelTime;
        case 364: return kPanelLoops;
        default: return 0;
    }
}

// Fills a record from nothing. The old contents are overwritten without being freed, so the record
// must own no rows or controls. On failure it returns false, with the plain fields already set and
// the panel counted in its column.
bool initSidePanel(SidePanel* panel, int32_t type, int32_t edge, int32_t column, int32_t state, int32_t width,
                   float size, int32_t buttonCount) {
    std::memset(static_cast<void*>(panel), 0, sizeof(*panel));
    PanelDockColumn& dock = gPanelDockColumns[edge][column];
    panel->type = type;
    panel->state = state;
    panel->edge = edge;
    panel->column = static_cast<uint8_t>(column);
    // The column's running count doubles as the next free place, so gPanelDockColumns must be
    // cleared before a set of panels is made.
    panel->place = dock.panelCount++;
    panel->internalByte = 1;
    panel->size = size;
    panel->scroll.axis = 1;
    for (uint64_t& key : panel->markerKeys) {
        // The memset left zeros here; kNoRowKey is the value that stands for no row.
        key = kNoRowKey;
    }
    panel->accent = panelAccentColour(type);
    panel->flags = kPanelHasScrollBar;
    // Ids start again at 1 with each buildSidePanels, so the twelve panels get 1 to 12 in plan
    // order.
    panel->id = gNextPanelId++;
    // The column takes the widest width asked for by its panels and is not narrowed by a later
    // one.
    dock.baseWidth = std::max(dock.baseWidth, width);
    PanelRow& title = panel->titleRow;
    // Rows name their panel by id and not by pointer, which is why sorting the records does not
    // break them.
    title.ownerPanelId = static_cast<uint32_t>(panel->id);
    title.kind = kRowTitle;
    if (!resizeControlList(&title, 2u + static_cast<uint32_t>(buttonCount))) {
        return false;
    }
    bool ok = setButtonControl(&title.controls[0], kIdPanelIcon, &title, panelIconGlyph(type), 0, kIconButtonWidth, 0);
    // A type without a glyph has an icon button with no payload, so there is no colour to set.
    if (ok && title.controls[0].payload != nullptr) {
        static_cast<PanelTextPayload*>(title.controls[0].payload)->colour = 0xF2C28A;
    }
    // Works in this order because setTitleLabelControl preserves the help key the control already
    // has.
    setControlHelpKey(&title.controls[1], panelTitleHelpKey(type));
    // The call stands before && ok, so the label is still set when the icon failed.
    ok = setTitleLabelControl(&title.controls[1], panelShortName(type), &title) && ok;
    return ok;
}

// Makes the default panels, lays the saved layout over them, then sorts and updates. It can be
// called again: existing panels are freed first. The lock is released while the status file is
// read and taken again to apply the result.
bool buildSidePanels() {
    bool existed = false;
    {
        PanelLock lock;
        // Remembered for readStatusFile below, which gets true only when there were no panels
        // before this build.
        existed = gSidePanels != nullptr;
        if (existed) {
            freeSidePanelsLocked();
        }
        // initSidePanel counts panels and widens columns from what it finds here, so leftovers of
        // an earlier build would shift the places.
        std::memset(static_cast<void*>(gPanelDockColumns), 0, sizeof(gPanelDockColumns));
        gNextPanelId = 1;
        gSidePanels = static_cast<SidePanel*>(std::calloc(kPanelCount, sizeof(SidePanel)));
        if (gSidePanels == nullptr) {
            return false;
        }
        gSidePanelCount = kPanelCount;
        for (int32_t p = 0; p < kPanelCount; ++p) {
            const PanelPlan& plan = kPanelPlans[p];
            (void)initSidePanel(&gSidePanels[p], plan.type, plan.edge, plan.column, plan.state, kDefaultColumnWidth,
                                plan.size, plan.buttonCount);
            setTitleButtons(&gSidePanels[p], plan);
        }
        // Puts the defaults into the status records before the file is read. They are stored with
        // flags 0, so restorePanelLayout does not take them for saved ones.
        storePanelLayout();
    }
    // The status file may hold the user's layout; it also sets up the inputs.
    readStatusFile(!existed);
    {
        PanelLock lock;
        // Restoring comes before sorting: it leaves provisional places from 128 upwards and
        // possibly empty columns, which sortSidePanels turns into consecutive numbers.
        restorePanelLayout();
        sortSidePanels();
        markEveryPanelForRebuild(true);
    }
    (void)updateSidePanels(1);
    return true;
}

// Orders gSidePanels by edge, column and place, then renumbers columns and places without gaps.
// Records change position, so a SidePanel pointer taken earlier may afterwards show another panel.
void sortSidePanels() {
    PanelLock lock;
    const auto before = [](const SidePanel& a, const SidePanel& b) {
        if (a.edge != b.edge) {
            return a.edge < b.edge;
        }
        if (a.column != b.column) {
            return a.column < b.column;
        }
        return a.place < b.place;
    };
    // A stable exchange sort of whole records; rows point at their panel by id.
    for (uint16_t i = 1; i < gSidePanelCount; ++i) {
        for (uint16_t j = i; j > 0 && before(gSidePanels[j], gSidePanels[j - 1]); --j) {
            // A plain struct copy moves the list pointers along with the record. Nothing is
            // allocated or freed, and each list still has one owner after the exchange.
            SidePanel swap = gSidePanels[j];
            gSidePanels[j] = gSidePanels[j - 1];
            gSidePanels[j - 1] = swap;
        }
    }
    // The title rows are held inside the records: their controls follow them.
    for (uint16_t p = 0; p < gSidePanelCount; ++p) {
        PanelRow& title = gSidePanels[p].titleRow;
        for (uint32_t c = 0; c < title.controlCount; ++c) {
            title.controls[c].ownerRow = &title;
        }
    }
    // Renumber: columns 0, 1, 2 ... per edge in the order met, places per
    // column; a column's record moves with its panels.
    PanelDockColumn old[kPanelEdgeCount][kPanelColumnsPerEdge];
    // The table is cleared next so that abandoned columns keep no width or count; the records
    // still needed are read from this copy. If an edge uses only column 1, that column becomes 0
    // and takes over the record of old column 1.
    std::memcpy(static_cast<void*>(old), gPanelDockColumns, sizeof(old));
    std::memset(static_cast<void*>(gPanelDockColumns), 0, sizeof(gPanelDockColumns));
    int32_t lastEdge = -1;
    int32_t lastColumn = -1;
    int32_t column = -1;
    uint8_t place = 0;
    for (uint16_t p = 0; p < gSidePanelCount; ++p) {
        SidePanel& panel = gSidePanels[p];
        if (panel.edge != lastEdge) {
            lastEdge = panel.edge;
            lastColumn = -1;
            column = -1;
        }
        // lastColumn holds the old number, compared before panel.column is overwritten below.
        // Since the array is sorted, a changed number means a new column.
        if (panel.column != lastColumn) {
            lastColumn = panel.column;
            // Clamped so that the new number stays a valid index into the dock table.
            column = std::min(column + 1, kPanelColumnsPerEdge - 1);
            place = 0;
            if (lastColumn < kPanelColumnsPerEdge) {
                gPanelDockColumns[panel.edge][column] = old[panel.edge][lastColumn];
                // The moved record brings its old count, which the loop builds up again panel by
                // panel.
                gPanelDockColumns[panel.edge][column].panelCount = 0;
            }
        }
        panel.column = static_cast<uint8_t>(column);
        panel.place = place++;
        ++gPanelDockColumns[panel.edge][column].panelCount;
    }
}

namespace {

// " - Master", " - <layer>" or " - Multiple Layers" by the selected layers.
const char16_t* currentLayersSuffix() {
    // One shared buffer, overwritten by the next call. The callers here format it into their title
    // at once, under the track data they hold.
    static char16_t suffix[256];
    const LayerEntry* layer = firstSelectedLayer(-1);
    if (layer == nullptr) {
        wideCopy(suffix, std::size(suffix), u" - Master");
    } else if (selectedLayerCount(-1) == 1) {
        formatWide(suffix, static_cast<int32_t>(std::size(suffix)), u" - %s", layer->name);
    } else {
        wideCopy(suffix, std::size(suffix), u" - Multiple Layers");
    }
    return suffix;
}

// The catalogue panels' title: what a click on their effects works on.
// Under the track data.
void catalogueTitleText(const char16_t* shortName, char16_t* text) {
    constexpr int32_t n = kPanelTextLength;
    // Without a current track the layers are not asked for, so layer is null and layers is 0.
    const bool document = gCurrentTrack >= 0;
    const LayerEntry* layer = document ? firstSelectedLayer(-1) : nullptr;
    const int32_t layers = document ? selectedLayerCount(-1) : 0;
    const int32_t learn = gLearnMode.load();
    // Learn mode comes before the selection. In mode 2 a learned key goes first, then a
    // controller; without either the title falls back to the selected layers, then the first
    // active input device, then a prompt.
    if (learn != 0) {
        const uint8_t key = gLearnedKey.load();
        const uint8_t controller = gLearnedController.load();
        // 255 means no key has been learned yet.
        if (learn == 2 && key != 255) {
            char16_t name[8];
            noteName(key, 0, name, true, nullptr);
            formatWide(text, n, u"%s - Key %s%s", shortName, name, currentLayersSuffix());
            return;
        }
        // Also guards the index into kControllerNames, and lets the unset value through to the
        // cases below.
        if (learn == 2 && controller < kControllerCount) {
            formatWide(text, n, u"%s - %s%s", shortName, kControllerNames[controller], currentLayersSuffix());
            return;
        }
        if (layer != nullptr) {
            if (layers == 1) {
                formatWide(text, n, u"%s - %s", shortName, layer->name);
            } else {
                formatWide(text, n, u"%s - Multiple Layers", shortName);
            }
            return;
        }
        for (int32_t d = 0; d < gInputDeviceCount; ++d) {
            if ((gInputDevices[d].flags & kInputDeviceActive) != 0) {
                formatWide(text, n, u"%s - %s", shortName, gInputDevices[d].name);
                return;
            }
        }
        formatWide(text, n, u"%s - Select Input", shortName);
        return;
    }
    if (!document) {
        formatWide(text, n, u"%s", shortName);
        return;
    }
    // When effects go to layers, the note and time selection is ignored. One layer named Vocals
    // gives "Level - Vocals", several give "Level - Selected Layers".
    if (effectTargetsLayers(false)) {
        if (layer == nullptr) {
            formatWide(text, n, u"%s", shortName);
        } else if (layers == 1) {
            formatWide(text, n, u"%s - %s", shortName, layer->name);
        } else {
            formatWide(text, n, u"%s - Selected Layers", shortName);
        }
        return;
    }
    const NoteGroupNode* selection = gCurrentSelection;
    // Selected notes take precedence over a time range.
    if (selection != nullptr && selection->noteCount > 0) {
        formatWide(text, n, selection->noteCount == 1 ? u"%s - Selected Note" : u"%s - Selected Notes", shortName);
        return;
    }
    // A start of 0 with an end of 999999 stands for no range and falls through to the layer
    // titles. A range from 2 to 5 gives "Level - Selected Time", or "Level - Selected Vocals" if
    // that is the one selected layer.
    if (selection != nullptr && (selection->startTime != 0.0f || selection->endTime != 999999.0f) &&
        selection->startTime >= 0.0f) {
        if (selection->endTime > selection->startTime && selection->endTime > 0.0f) {
            if (layer != nullptr && layers == 1) {
                formatWide(text, n, u"%s - Selected %s", shortName, layer->name);
            } else {
                formatWide(text, n, u"%s - Selected Time", shortName);
            }
        } else {
            // The start is set but the end does not lie after it, as with 3 and 3, so there is
            // nothing to work on and the title asks for a selection.
            formatWide(text, n, u"%s - Select Audio / Layer", shortName);
        }
        return;
    }
    // Neither notes nor a range: the selected layers decide, and with none selected the target is
    // the master.
    if (layer == nullptr) {
        formatWide(text, n, u"%s - Master", shortName);
    } else if (layers == 1) {
        formatWide(text, n, u"%s - %s", shortName, layer->name);
    } else {
        formatWide(text, n, u"%s - Selected Layers", shortName);
    }
}

}  // namespace

TrackDataTry::TrackDataTry(std::atomic<bool>& rebuild)
    : mTaken(gTrackDataMutex == nullptr || gTrackDataMutex->tryLockFor(0)) {
    if (!mTaken) {
        // Asks without waiting, so the panel code does not stall on a busy track. The caller gives
        // up for now, and the rebuild request brings the panel round again.
        markPanelForRebuild(rebuild);
    }
}

TrackDataTry::~TrackDataTry() {
    if (mTaken && gTrackDataMutex != nullptr) {
        (void)gTrackDataMutex->unlock();
    }
}

// Works out the title from the current document and writes it into the label. Needs the label made
// by initSidePanel; types without a case here keep the short name they were given there.
void panelTitleText(SidePanel* panel) {
    const char16_t* shortName = panelShortName(panel->type);
    char16_t text[kPanelTextLength];
    switch (panelRowKindOfType(panel->type)) {
        case kRowZel: {
            char16_t stem[kPanelTextLength];
            fileStem(gZelListPath, stem, kPanelTextLength);
            // An unnamed list or one called ZelList, in any letter case, shows just "Zels"; a file
            // Drums.zel shows "Zels - Drums".
            if (stem[0] == 0 || equalsIgnoringCase(stem, u"ZelList")) {
                formatWide(text, kPanelTextLength, u"%s", shortName);
            } else {
                formatWide(text, kPanelTextLength, u"%s - %s", shortName, stem);
            }
            break;
        }
        case kRowCatalogueItem: {
            const TrackDataTry data(gRebuildCataloguePanels);
            if (!data.taken()) {
                // The old title stays until the requested rebuild. While taken, the track data is
                // held to the end of the case, because the layer names are read from it.
                return;
            }
            catalogueTitleText(shortName, text);
            break;
        }
        case kRowLayer:
            formatWide(text, kPanelTextLength, u"%s", shortName);
            break;
        case kRowInputDevice: {
            // The inputs of the selected layer: "Vocals Input", "Layer Inputs", or "Inputs".
            const TrackDataTry data(gRebuildInputPanel);
            if (!data.taken()) {
                return;
            }
            const LayerEntry* layer = gCurrentTrack >= 0 ? firstSelectedLayer(-1) : nullptr;
            // The metronome layer counts as no layer here, so it gives the plain "Inputs".
            if (layer != nullptr && layer->id != kMetronomeLayerId) {
                if (selectedLayerCount(-1) == 1) {
                    formatWide(text, kPanelTextLength, u"%s %s", layer->name, shortName);
                } else {
                    formatWide(text, kPanelTextLength, u"Layer %ss", shortName);
                }
            } else {
                formatWide(text, kPanelTextLength, u"%ss", shortName);
            }
            break;
        }
        // Help and ZelScripts have fixed titles.
        default:
            return;
    }
    setTitle(panel, text);
}

void togglePanelByType(int32_t type) {
    {
        PanelLock lock;
        SidePanel* panel = firstPanelOfType(type);
        if (panel == nullptr) {
            // Types without a plan end here, since the set holds no panel for them.
            return;
        }
        // From the menu the change shows at once: the state time is not stamped.
        panel->state = panel->state == 0 ? 2 : 0;
    }
    (void)updateSidePanels(1);
    layoutSidePanelsNow();
}

bool isPanelOpen(int32_t type) {
    PanelLock lock;
    const SidePanel* panel = firstPanelOfType(type);
    // Repeats the test on the state and not just the panel's existence, because closed panels stay
    // in gSidePanels.
    return panel != nullptr && (panel->state == 1 || panel->state == 2);
}

void togglePanelCollapsed(SidePanel* panel) {
    PanelLock lock;
    // A closed panel has nothing to collapse and must not be opened by this call.
    if (panel->state == 0) {
        return;
    }
    panel->state = panel->state == 2 ? 1 : 2;
    // Stamped here, unlike in togglePanelByType, so the time of the change is known to code that
    // reads stateTime.
    panel->stateTime = panelNowMs();
    (void)updateSidePanels(0);
}

// ---------------------------------------------------------------------------
// The status file's records
// ---------------------------------------------------------------------------

void storePanelLayout() {
    PanelLock lock;
    if (gSidePanels == nullptr) {
        return;
    }
    // Bounded by the size of the record array, should there be more panels than it holds.
    gStatusPanelCount = std::min<int32_t>(gSidePanelCount, kMaxSidePanels);
    for (int32_t p = 0; p < gStatusPanelCount; ++p) {
        const SidePanel& panel = gSidePanels[p];
        SidePanelRecord& record = gStatusPanels[p];
        record.typeId = static_cast<uint8_t>(panel.type);
        record.mode = panel.state;
        // The record's names are shifted against the panel's: its column is the panel's edge, its
        // slot the panel's column and its mode the panel's state. restorePanelLayout reads them
        // back the same way.
        record.column = panel.edge;
        record.slot = panel.column;
        record.order = panel.place;
        record.state = panel.internalByte;
        record.height = panel.size;
        // Marks the record as written from memory; restorePanelLayout accepts only those with
        // kSidePanelFromStatus.
        record.flags = 0;
    }
    for (int32_t edge = 1; edge <= 4; ++edge) {
        for (int32_t column = 0; column < kPanelColumnsPerEdge; ++column) {
            SidePanelSlotRecord& slot = gStatusPanelColumns[statusSlotOf(edge, column)];
            const PanelDockColumn& dock = gPanelDockColumns[edge][column];
            // A negative width would turn into a huge unsigned number, so it is stored as 0.
            slot.width = static_cast<uint32_t>(std::max(dock.baseWidth, 0));
            slot.state = dock.stripCount;
            slot.panelCount = dock.panelCount;
        }
    }
}

// Applies the stored records to the existing panels by type. A missing or invalid record leaves
// its panel on its default edge and column, behind the restored ones. sortSidePanels has to run
// afterwards.
void restorePanelLayout() {
    PanelLock lock;
    constexpr uint8_t kAfterRestored = 128;   // places past any stored one
    bool restoredColumn[kPanelEdgeCount][kPanelColumnsPerEdge] = {};
    for (uint16_t p = 0; p < gSidePanelCount; ++p) {
        SidePanel& panel = gSidePanels[p];
        // Cleared first, so the second loop sees only what this call restored.
        panel.flags &= static_cast<uint16_t>(~kPanelFromStatus);
        const SidePanelRecord* found = nullptr;
        for (int32_t r = 0; r < gStatusPanelCount; ++r) {
            // The first marked record of a type wins; duplicates are ignored.
            if (gStatusPanels[r].typeId == panel.type && (gStatusPanels[r].flags & kSidePanelFromStatus) != 0) {
                found = &gStatusPanels[r];
                break;
            }
        }
        // Everything used as an index or a size is checked before it is used, since the values
        // come from a file. Only the left and right edges are accepted, and the width lookup below
        // depends on the column and slot having passed.
        bool valid = found != nullptr && (found->column == kEdgeLeftSide || found->column == kEdgeRightSide) &&
                     found->slot < kPanelColumnsPerEdge && found->mode >= 0 && found->mode <= 2 &&
                     std::isfinite(found->height) && found->height > 0.0f;
        uint32_t width = 0;
        if (valid) {
            width = gStatusPanelColumns[statusSlotOf(found->column, found->slot)].width;
            valid = width >= static_cast<uint32_t>(kNarrowestColumn) && width <= static_cast<uint32_t>(kWidestStoredColumn);
        }
        if (!valid) {
            // Default place 3 becomes 131, which sorts after any restored place, while the
            // unlisted panels keep their order among themselves.
            panel.place = static_cast<uint8_t>(kAfterRestored + panel.place);
            continue;
        }
        panel.state = found->mode;
        panel.edge = found->column;
        panel.column = found->slot;
        // Stored orders are capped at 127, so an order of 200 still sorts ahead of the unlisted
        // panels.
        panel.place = std::min<uint8_t>(found->order, kAfterRestored - 1);
        panel.internalByte = found->state;
        panel.size = found->height;
        panel.flags |= kPanelFromStatus;
        PanelDockColumn& dock = gPanelDockColumns[panel.edge][panel.column];
        // The first panel restored to a column replaces the default width, so a saved 180 really
        // gives 180. Later panels of that column read the same width and leave it alone.
        if (!restoredColumn[panel.edge][panel.column]) {
            restoredColumn[panel.edge][panel.column] = true;
            dock.baseWidth = static_cast<int32_t>(width);
        }
    }
    // A panel the file does not list goes after its column's panels, which is
    // then at least the default width.
    for (uint16_t p = 0; p < gSidePanelCount; ++p) {
        const SidePanel& panel = gSidePanels[p];
        if ((panel.flags & kPanelFromStatus) == 0) {
            PanelDockColumn& dock = gPanelDockColumns[panel.edge][panel.column];
            // Runs after all the restoring, which would otherwise overwrite the result. A column
            // saved at 180 that also holds an unlisted panel grows to 240; one saved at 300 stays.
            dock.baseWidth = std::max(dock.baseWidth, kDefaultColumnWidth);
        }
    }
    for (auto& edge : gPanelDockColumns) {
        for (PanelDockColumn& dock : edge) {
            // Panels may have changed columns, so the counts from the default layout are dropped
            // and taken again from the panels.
            dock.panelCount = 0;
        }
    }
    for (uint16_t p = 0; p < gSidePanelCount; ++p) {
        ++gPanelDockColumns[gSidePanels[p].edge][gSidePanels[p].column].panelCount;
    }
}

void resetSidePanels() {
    // The drag and the hover are ended while the panels still exist; after freeSidePanels no id or
    // pointer leads to one.
    endPanelDrag();
    clearPanelHover();
    freeSidePanels();
    freeZelPanelTable();
    // Taken only now because freeSidePanels locks for itself; the rest of the reset runs under
    // this lock.
    PanelLock lock;
    std::memset(static_cast<void*>(gPanelDockColumns), 0, sizeof(gPanelDockColumns));
    gNextPanelId = 1;
    gPanelsRebuildPending = false;
    // Empties the request mask, which raises the matching flags, and the next call lowers them. In
    // the opposite order the flags would stay raised.
    takePanelRebuildRequests();
    markEveryPanelForRebuild(false);
    gPanelHighlightType = 0;
    gPanelHighlightKey = 0;
    gPanelHighlightTime = 0;
    gHoveredHelpKey[0] = 0;
    gPanelWidthScale = 1.0f;
    gPanelHeightScale = 1.0f;
    gPanelPointerOver = 0;
    gLastPanelDragEnd = 0;
    gPanelContentHooks = PanelContentHooks{};
    // Also cancels a forced allocation failure that has not happened yet, so it cannot hit the
    // next build.
    failPanelAllocationAfter(0);
}
