// The context menus: their templates, the preparation of each type for its
// row, and what each item does. The note-view menu is assembled at every
// opening; the scale menu is the key and scale of a bar.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "document/audio_groups.h"
#include "document/document_file.h"
#include "document/edit_hooks.h"
#include "document/layers.h"
#include "document/bars.h"
#include "document/markers.h"
#include "document/note_groups.h"
#include "document/track_locks.h"
#include "document/track_store.h"
#include "document/undo.h"
#include "document/zel_hooks.h"
#include "document/zel_list.h"
#include "editing/edit_frames.h"
#include "editing/effect_catalogue.h"
#include "editing/effect_types.h"
#include "editing/instrument_sounds.h"
#include "editing/scale_tables.h"
#include "editing/scale_map.h"
#include "render/frame.h"
#include "ui/catalogue_panel.h"
#include "ui/layers_panel.h"
#include "ui/menu.h"
#include "ui/menu_internal.h"
#include "ui/popup_menu.h"
#include "ui/sound_palette_ui.h"
#include "utils/utils.h"
#include "view/editor_input.h"
#include "view/view.h"

// Builds the context menus, fits them to the row they open on and carries out the item picked.
// popupMenuTemplate gives the items for a menu type, preparePopupMenu sets labels, ticks and
// disabled items for gPopupMenuRow, and runPopupMenuItem reads the id of the clicked item and
// sends it to the handler of that type. The item ids tie the three together, so an id changed in a
// table has to change in the prepare and run code too. Work done by other modules goes through
// hooks, which may be null and are tested before each call.
ContextMenuHooks gContextMenuHooks;

namespace {

constexpr uint32_t kWhite = 0xFFFFFF;

// A template row as written in the tables.
struct Row {
    // The id is what a click is acted on by. Separators share id 1, and the key and scale rows of
    // the scale menu share id 0, as they are known by position.
    int32_t id;
    const char16_t* label;
    // Text of the second column, empty except in the stem rows of the layer menu and in the scale
    // menu.
    const char16_t* second;
    const char16_t* shortcut;
    uint16_t flags;
};

constexpr Row kSeparatorRow{1, u"-", u"", u"", kPopupSeparator};

// Copies the texts into the item's own arrays, each limited to kPopupLabelLength, so a label can
// be rewritten for an opening without touching the constant tables.
PopupMenuItem makeItem(const Row& row) {
    PopupMenuItem item{};
    copyWide(item.label, kPopupLabelLength, row.label);
    copyWide(item.secondLabel, kPopupLabelLength, row.second);
    copyWide(item.shortcut, kPopupLabelLength, row.shortcut);
    item.id = row.id;
    item.flags = row.flags;
    item.colour = kWhite;
    return item;
}

// A static template: its items, filled from rows once.
struct Template {
    // Room for 23 rows and the empty item that ends the list.
    PopupMenuItem items[24];
    bool made = false;
};

// Fills the items on first use and returns the same array from then on. The assertion keeps one
// slot free for the terminator: 23 rows fit, 24 do not compile. Nothing sets made back to false,
// not even resetPopupMenus, so each table is copied once per run.
template <size_t N>
PopupMenuItem* templateOf(Template& t, const Row (&rows)[N]) {
    static_assert(N < 24);
    if (!t.made) {
        for (size_t i = 0; i < N; ++i) {
            t.items[i] = makeItem(rows[i]);
        }
        t.items[N] = PopupMenuItem{};
        t.made = true;
    }
    return t.items;
}

// The %s is filled in by preparePopupMenu through formatLabel, which finds the item by its id and
// not by its place in the table.
constexpr Row kZelListRows[] = {{100, u"New ZelList...", u"", u"", 0},
                                {101, u"Open ZelList...", u"", u"", 0},
                                {102, u"Rename %s...", u"", u"", 0},
                                kSeparatorRow,
                                {107, u"Show in Folder", u"", u"", 0}};
constexpr Row kZelSelectionRows[] = {{105, u"Remove Selected Zels", u"", u"", 0},
                                     {106, u"Delete Selected Zels", u"", u"", 0},
                                     kSeparatorRow,
                                     {103, u"Select All", u"", u"", 0}};
constexpr Row kZelRows[] = {{200, u"Rename %s...", u"", u"", 0},      kSeparatorRow,
                            {201, u"Remove From ZelList", u"", u"", 0}, {202, u"Delete", u"", u"", 0},
                            kSeparatorRow,                              {206, u"Remove Background Image", u"", u"", 0},
                            kSeparatorRow,                              {203, u"Show in Folder", u"", u"", 0},
                            kSeparatorRow,                              {103, u"Select All", u"", u"", 0}};
constexpr Row kPaletteZelRows[] = {{200, u"Rename %s...", u"", u"", 0}, kSeparatorRow,
                                   {201, u"Remove From ZelList", u"", u"", 0}, {202, u"Delete", u"", u"", 0},
                                   kSeparatorRow, {203, u"Show in Folder", u"", u"", 0}};
// Shown for a Zel whose state is neither 100 nor 101; the other Zel commands are held back in that
// time.
constexpr Row kSeparatingRows[] = {{205, u"Cancel Zelling", u"", u"", 0}};
constexpr Row kZelCutRows[] = {{300, u"Rename %s...", u"", u"", 0}, kSeparatorRow,
                               {301, u"Delete From Zel", u"", u"", 0}};
constexpr Row kPaletteCutRows[] = {{300, u"Rename %s...", u"", u"", 0}, kSeparatorRow,
                                   {301, u"Delete From Palette", u"", u"", 0}};
// Items 512 and 513 have two columns each, which gives four stem groups. preparePopupMenu writes
// the stem names over these labels when the track is valid.
constexpr Row kLayerRows[] = {{502, u"Rename %s...", u"", u"", 0},
                              {503, u"Change Color...", u"", u"", 0},
                              {504, u"Change Height...", u"", u"", 0},
                              {505, u"Playback Visuals", u"", u"", kPopupCheck},
                              {506, u"Set Default", u"", u"", kPopupCheck},
                              {507, u"Reset To Default", u"", u"", kPopupCheck},
                              kSeparatorRow,
                              {508, u"Duplicate...", u"", u"", 0},
                              {509, u"Delete", u"", u"", 0},
                              kSeparatorRow,
                              {511, u"Stem Group", u"", u"", 0x0108},
                              {512, u"Stem 1", u"Stem 2", u"", kPopupEditable},
                              {513, u"Stem 2", u"Stem 3", u"", kPopupEditable},
                              kSeparatorRow,
                              {515, u"Select All", u"", u"", 0}};
constexpr Row kSelectedLayersRows[] = {{514, u"Delete Selected Layers", u"", u"", 0}, kSeparatorRow,
                                       {515, u"Select All", u"", u"", 0}};
constexpr Row kScriptsRows[] = {{800, u"Create ZelScript...", u"", u"", 0},
                                {801, u"ZelScript Editor", u"", u"", 0},
                                {802, u"ZelScript Downloads & Forum", u"", u"", 0}};
constexpr Row kInputDeviceRows[] = {{54, u"MIDI Learn", u"", u"", 0}, kSeparatorRow, {901, u"Disable %s", u"", u"", 0}, kSeparatorRow,
                                    {900, u"Reset To Default", u"", u"", 0}};
constexpr Row kAudioInputRows[] = {{900, u"Reset %s To Default", u"", u"", 0}};
constexpr Row kComboRows[] = {{1000, u"Rename %s...", u"", u"", 0}, kSeparatorRow, {1001, u"Remove", u"", u"", 0}};
constexpr Row kComboMemberRows[] = {{1002, u"Rename %s...", u"", u"", 0}, kSeparatorRow,
                                    {1003, u"Remove", u"", u"", 0}};
// The ids follow the order of the Zel items 200 to 203, which runPaletteMenuItem counts on when it
// computes 200 + (id - 1004).
constexpr Row kPaletteRows[] = {{1004, u"Rename %s...", u"", u"", 0}, kSeparatorRow,
                                {1005, u"Remove from Panel", u"", u"", 0}, {1006, u"Delete", u"", u"", 0},
                                kSeparatorRow, {1007, u"Show in Folder", u"", u"", 0}};
constexpr Row kPaletteSoundRows[] = {{1009, u"Rename %s...", u"", u"", 0}, kSeparatorRow,
                                     {1010, u"Delete from Sound Palette", u"", u"", 0}};

// The note-view menu's variants.
constexpr Row kCut{701, u"Cut", u"", u"Ctrl+X", 0};
// The ids 700 to 712 are used without a gap, because mirroredMenuCommand takes them as an index
// into its table.
constexpr Row kCopy{702, u"Copy", u"", u"Ctrl+C", 0};
constexpr Row kDuplicate{706, u"Duplicate", u"", u"Ctrl+D", 0};
constexpr Row kChangeTempo{705, u"Change Tempo...", u"", u"", 0};
constexpr Row kPaste{703, u"Paste", u"", u"Ctrl+V", 0};
constexpr Row kPasteFit{704, u"Paste & Fit Tempo", u"", u"Ctrl+Shift+V", 0};
constexpr Row kEditHarmonics{700, u"Edit Harmonics", u"", u"Ctrl+T", 0};
constexpr Row kSplitLoop{709, u"Split At Loop Marker", u"", u"Ctrl+Shift+J", 0};
constexpr Row kSplitHere{708, u"Split Here", u"", u"", 0};
constexpr Row kGroup{711, u"Group", u"", u"Ctrl+G", 0};
constexpr Row kUngroup{712, u"Ungroup", u"", u"Ctrl+Shift+G", 0};
constexpr Row kGroupedAudio{710, u"Show/Hide Grouped Audio", u"", u"Alt+G", 0};
constexpr Row kJoin{707, u"Join Selection", u"", u"Ctrl+J", 0};

constexpr Row kTimeRangeVariant[] = {kCut, kCopy, kDuplicate, kSeparatorRow, kChangeTempo};
// With nothing selected there is nothing to cut, copy or split, so pasting takes the place of
// those items.
constexpr Row kNothingVariant[] = {kPaste, kPasteFit, kSeparatorRow, kChangeTempo};
constexpr Row kOneNoteVariant[] = {kCut, kCopy, kDuplicate, kSeparatorRow, kEditHarmonics, kSplitLoop, kSplitHere};
// The one variant with item 710, whose label buildNoteContextMenu replaces with the text from
// groupedAudioText.
constexpr Row kGroupedVariant[] = {kCut,  kCopy, kDuplicate, kSeparatorRow, kGroup, kUngroup, kGroupedAudio,
                                   kSeparatorRow, kJoin, kSplitLoop, kSplitHere};
constexpr Row kSeveralVariant[] = {kCut,  kCopy,         kDuplicate, kSeparatorRow, kGroup,
                                   kUngroup, kSeparatorRow, kJoin,   kSplitLoop,    kSplitHere};

// One array per table, so menus with different rows do not share items.
Template gZelListTemplate, gZelSelectionTemplate, gZelTemplate, gPaletteZelTemplate, gSeparatingTemplate,
    gZelCutTemplate, gPaletteCutTemplate, gLayerTemplate, gSelectedLayersTemplate, gScriptsTemplate,
    gInputDeviceTemplate, gAudioInputTemplate, gComboTemplate, gComboMemberTemplate, gPaletteTemplate,
    gPaletteSoundTemplate;

// The ruler's menus: a new or preset marker at the bar of the pointer, and
// the menu of one marker.
constexpr int32_t kNewMarkerItem = 1100;
constexpr int32_t kRenameMarkerItem = 1120;
constexpr int32_t kDeleteMarkerItem = 1121;
struct MarkerPreset {
    const char16_t* name;
    int32_t colour;
};
// The position ties this table to kAddMarkerRows: item 1101 + i stands for preset i. A preset
// added here needs a row there with the matching id, and a changed order changes what existing
// rows place.
constexpr MarkerPreset kMarkerPresets[] = {
    {u"Intro", 0xFFFFFF},    {u"Verse 1", 0xC0FFFF},  {u"Verse 2", 0xC0FFFF},  {u"Verse 3", 0xC0FFFF},
    {u"Verse 4", 0xC0FFFF},  {u"Chorus 1", 0xFFC0FF}, {u"Chorus 2", 0xFFC0FF}, {u"Chorus 3", 0xFFC0FF},
    {u"Bridge 1", 0xFFFFC0}, {u"Bridge 2", 0xFFFFC0}, {u"Bridge 3", 0xFFFFC0}, {u"Middle Eight", 0xC0C0FF},
};
constexpr Row kAddMarkerRows[] = {
    {kNewMarkerItem, u"New Marker...", u"", u"", 0},
    kSeparatorRow,
    {1101, kMarkerPresets[0].name, u"", u"", 0},
    {1102, kMarkerPresets[1].name, u"", u"", 0},
    {1103, kMarkerPresets[2].name, u"", u"", 0},
    {1104, kMarkerPresets[3].name, u"", u"", 0},
    {1105, kMarkerPresets[4].name, u"", u"", 0},
    {1106, kMarkerPresets[5].name, u"", u"", 0},
    {1107, kMarkerPresets[6].name, u"", u"", 0},
    {1108, kMarkerPresets[7].name, u"", u"", 0},
    {1109, kMarkerPresets[8].name, u"", u"", 0},
    {1110, kMarkerPresets[9].name, u"", u"", 0},
    {1111, kMarkerPresets[10].name, u"", u"", 0},
    {1112, kMarkerPresets[11].name, u"", u"", 0},
};
constexpr Row kMarkerRows[] = {
    {kRenameMarkerItem, u"Rename %s...", u"", u"", 0},
    kSeparatorRow,
    {kDeleteMarkerItem, u"Delete", u"", u"", 0},
};
Template gAddMarkerTemplate, gMarkerTemplate;

// The markers menu: a named marker by prompt, or a preset, on the bar that
// holds the start of the selection's range (the time the ruler was pressed at).
bool markerMenuClick(int32_t id) {
    // Without a selection object the time is taken as 0.
    const float time = gCurrentSelection != nullptr ? gCurrentSelection->startTime : 0.0f;
    if (id == kNewMarkerItem) {
        promptNewMarker(time);
        return true;
    }
    // Item 1106 gives preset 5, Chorus 1. The separator has id 1, gives -1100 and is dropped by
    // the range test.
    const int32_t preset = id - 1101;
    if (preset < 0 || preset >= static_cast<int32_t>(std::size(kMarkerPresets))) {
        return true;
    }
    // Presets go on whole bars: the time is turned into a bar index, and that index is the
    // position addMarker gets. A negative index adds nothing.
    const int32_t bar = barIndexAtTime(time, -1);
    if (bar >= 0) {
        (void)addMarker(static_cast<float>(bar), kMarkerPresets[preset].name, kMarkerPresets[preset].colour, -1);
    }
    return true;
}

// The menu of one marker of the current track.
bool markerContextMenuClick(int32_t id, int64_t marker) {
    // The row arrives with 64 bits. This test keeps the narrowing below from turning a large value
    // into the index of a real marker.
    if (marker < 0 || marker > INT32_MAX) {
        return true;
    }
    if (id == kRenameMarkerItem) {
        renameMarker(static_cast<int32_t>(marker));
    } else if (id == kDeleteMarkerItem) {
        (void)deleteMarker(static_cast<int32_t>(marker), -1);
    }
    return true;
}

// The note-view menu: rebuilt at each opening (main thread, under gPopupMenuMutex).
PopupMenuItem* gNoteMenuItems = nullptr;
// The scale menu: 24 items and the terminator.
PopupMenuItem gScaleMenuItems[25];
// False until popupMenuTemplate has filled the array, and again after resetPopupMenus.
bool gScaleMenuMade = false;

// Guards a stored row before it indexes gZelList. The row was set when the menu opened and may no
// longer fit the list when an item is clicked.
bool validRow(int64_t row) { return gZelList != nullptr && row >= 0 && row < gZelCount; }

// Does nothing when the menu has no item with this id, so callers need not know which table is in
// use.
void formatLabel(PopupMenuItem* items, int32_t id, const char16_t* format, const char16_t* name) {
    const int32_t i = findPopupItemById(items, id);
    if (i >= 0) {
        (void)formatWide(items[i].label, kPopupLabelLength, format, shortenName(name));
    }
}

// Sound palettes are left out of both counts. In a list of 5 rows with 2 palettes, 3 selected Zels
// count as all, and Select All is disabled. With none selected, removing and deleting are disabled
// instead; an empty list takes that branch too.
void prepareZelSelection(PopupMenuItem* items) {
    int32_t selected = 0;
    int32_t rows = 0;
    for (int32_t r = 0; r < gZelCount && gZelList != nullptr; ++r) {
        if (isSoundPalette(r)) {
            continue;
        }
        ++rows;
        if ((gZelList[r].flags & kZelFlagSelected) != 0) {
            ++selected;
        }
    }
    if (selected == 0) {
        setPopupItemEnabled(items, 105, false);
        setPopupItemEnabled(items, 106, false);
    } else if (selected == rows) {
        setPopupItemEnabled(items, 103, false);
    }
}

bool trackValid(int32_t track) { return track >= 0 && track < gTrackCount; }

// The refresh after a scale-map change.
void refreshScales() {
    if (gContextMenuHooks.refreshAfterScaleChange != nullptr) {
        gContextMenuHooks.refreshAfterScaleChange();
    }
    markDocumentModified(false, -1);
}

// The entry of the current track at a bar (the first), -1 none.
int32_t scaleEntryAt(const TrackRecord& track, int32_t bar) {
    // Relies on the map being sorted by bar, as insertScaleEntry keeps it: the search ends at the
    // first later bar. With entries at 0, 4 and 8, a search for bar 5 ends on reaching 8 and
    // returns -1.
    for (int32_t i = 0; i < track.scaleMapCount && track.scaleMap[i].bar <= bar; ++i) {
        if (track.scaleMap[i].bar == bar) {
            return i;
        }
    }
    return -1;
}

}  // namespace

// Removes the entries at a bar (without the harmony issue's layer rules):
// true when one was removed.
bool removeScaleEntriesAtBarLocal(int32_t bar) {
    const int32_t t = resolveTrack(-1);
    if (!trackValid(t)) {
        return false;
    }
    TrackRecord& track = gTracks[t];
    // Kept entries are packed to the front in their order. With entries at bars 0, 4, 4 and 8,
    // removing bar 4 moves 8 to slot 1 and clears slots 2 and 3.
    int32_t kept = 0;
    bool removed = false;
    for (int32_t i = 0; i < track.scaleMapCount; ++i) {
        if (track.scaleMap[i].bar == bar) {
            // The entry owns its layer ids, so they are freed before the slot is overwritten.
            std::free(track.scaleMap[i].layerIds);
            removed = true;
            continue;
        }
        track.scaleMap[kept++] = track.scaleMap[i];
    }
    // The slots left over still hold pointers that now belong to lower slots. Clearing them
    // prevents a second free of the same layer ids.
    for (int32_t i = kept; i < track.scaleMapCount; ++i) {
        track.scaleMap[i] = ScaleMapEntry{};
    }
    track.scaleMapCount = static_cast<uint16_t>(kept);
    return removed;
}

// Inserts one entry at a bar in bar order; false when the map is full.
bool insertScaleEntry(int32_t bar, int32_t key, int32_t scale, bool randomize) {
    const int32_t t = resolveTrack(-1);
    if (!trackValid(t)) {
        return false;
    }
    TrackRecord& track = gTracks[t];
    // The test comes before the shift, which writes to the slot at scaleMapCount and would run
    // past the last allowed entry in a full map.
    if (track.scaleMapCount >= kMaxScaleMapEntries) {
        return false;
    }
    // Held to the end of the function, so that for other holders of this lock the shift, the new
    // entry and the count change as one step.
    TrackDataLock lock;
    int32_t at = 0;
    // Stops at the first entry whose bar is not smaller. A new entry therefore goes before one
    // already at the same bar and is the one scaleEntryAt finds.
    while (at < track.scaleMapCount && track.scaleMap[at].bar < bar) {
        ++at;
    }
    // Runs from the end, because copying from the front would overwrite entries that have not
    // moved yet. The layer ids go along with their entries, and the freed slot gets a new entry
    // that shares none of them.
    for (int32_t i = track.scaleMapCount; i > at; --i) {
        track.scaleMap[i] = track.scaleMap[i - 1];
    }
    ScaleMapEntry entry{};
    entry.bar = static_cast<int16_t>(bar);
    entry.key = static_cast<uint8_t>(key);
    entry.scale = static_cast<uint16_t>(scale);
    // A random entry keeps stored scale 1 and stored key 12; a chosen one its own.
    entry.secondKey = static_cast<uint8_t>(randomize ? 12 : key);
    entry.secondScale = static_cast<uint16_t>(randomize ? 1 : scale);
    entry.entryFlags = randomize ? 1 : 0;
    track.scaleMap[at] = entry;
    ++track.scaleMapCount;
    // The new entry has no layers of its own until here; they are set once it is counted in the
    // map.
    setScaleEntryLayers(at, t);
    return true;
}

// Null means that the type has no template, or for kNoteViewMenu that buildNoteContextMenu has
// made no items. Types 3 and 4 choose their table by gPopupMenuRow, so the row has to be set
// before this is called.
PopupMenuItem* popupMenuTemplate(int32_t type) {
    switch (type) {
        case 1: return templateOf(gZelListTemplate, kZelListRows);
        case 2: return templateOf(gZelSelectionTemplate, kZelSelectionRows);
        case 3: {
            const int64_t row = static_cast<int64_t>(gPopupMenuRow);
            // Tested before the palette check, so a row in another state offers Cancel Zelling
            // even when it is a sound palette.
            if (validRow(row) && gZelList[row].state != 100 && gZelList[row].state != 101) {
                return templateOf(gSeparatingTemplate, kSeparatingRows);
            }
            if (validRow(row) && isSoundPalette(static_cast<int32_t>(row))) {
                return templateOf(gPaletteZelTemplate, kPaletteZelRows);
            }
            return templateOf(gZelTemplate, kZelRows);
        }
        case 4:
            if (validRow(static_cast<int64_t>(gPopupMenuRow)) && isSoundPalette(static_cast<int32_t>(gPopupMenuRow))) {
                return templateOf(gPaletteCutTemplate, kPaletteCutRows);
            }
            return templateOf(gZelCutTemplate, kZelCutRows);
        case 6: return templateOf(gLayerTemplate, kLayerRows);
        case 7: return templateOf(gSelectedLayersTemplate, kSelectedLayersRows);
        case 8: return templateOf(gScriptsTemplate, kScriptsRows);
        case 9: return templateOf(gInputDeviceTemplate, kInputDeviceRows);
        case 10: return templateOf(gAudioInputTemplate, kAudioInputRows);
        case 11: return templateOf(gComboTemplate, kComboRows);
        case 12: return templateOf(gComboMemberTemplate, kComboMemberRows);
        case 13: return templateOf(gPaletteTemplate, kPaletteRows);
        case 14: return templateOf(gPaletteSoundTemplate, kPaletteSoundRows);
        case kAddMarkerMenu: return templateOf(gAddMarkerTemplate, kAddMarkerRows);
        case kMarkerMenu: return templateOf(gMarkerTemplate, kMarkerRows);
        case kScaleMenu:
            // Rows 0 to 17 pair two lists: a key in the first column of the first 12, a scale in
            // the second column of all 18. Their ids are 0 because the position is the number
            // itself; row 7 is key 7 on the left and scale 7 on the right.
            if (!gScaleMenuMade) {
                for (int32_t i = 0; i < 18; ++i) {
                    gScaleMenuItems[i] = makeItem(Row{0, i < 12 ? kKeyNames[i] : u"", kMusicalScales[i].name, u"", 0});
                }
                gScaleMenuItems[18] = makeItem(kSeparatorRow);
                // The commands sit at fixed places. updateScaleMenuTicks reaches for 19, 21 and 22
                // by index, so a row put in between would send its ticks to the wrong items.
                gScaleMenuItems[19] = makeItem(Row{600, u"Randomize", u"", u"", kPopupCheck});
                gScaleMenuItems[20] = makeItem(kSeparatorRow);
                gScaleMenuItems[21] = makeItem(Row{601, u"Auto Pitch To Scale", u"", u"", kPopupCheck});
                gScaleMenuItems[22] = makeItem(Row{602, u"Clear", u"", u"", 0});
                gScaleMenuItems[23] = makeItem(Row{603, u"Detect", u"", u"", 0});
                gScaleMenuItems[24] = PopupMenuItem{};
                gScaleMenuMade = true;
            }
            return gScaleMenuItems;
        case kNoteViewMenu: return gNoteMenuItems;
        default: return nullptr;
    }
}

int32_t mirroredMenuCommand(int32_t id) {
    // Indexed by id - 700, so 701 gives 500 and 712 gives 505. The result is the menu command
    // whose state the note menu follows; 0 means that there is none.
    constexpr int32_t kMirrors[13] = {519, 500, 250, 501, 513, 516, 264, 503, 520, 518, 517, 504, 505};
    return id >= 700 && id <= 712 ? kMirrors[id - 700] : 0;
}

int32_t noteMenuEditCode(int32_t id) {
    // Items 700, 705 and 708 get 0 here, as runPopupMenuItem handles them before it asks for a
    // code.
    switch (id) {
        case 701: return 600;
        case 702: return 579;
        case 703: return 598;
        case 704: return 1622;
        case 706: return 580;
        case 707: return 586;
        case 709: return 1610;
        case 710: return 2119;
        case 711: return 583;
        case 712: return 1607;
        default: return 0;
    }
}

int32_t scaleMenuBar() {
    // The scale menu accepts bars from -1 up, so -2 is the value for no bar and also the answer
    // when the hook is not set.
    return gContextMenuHooks.hoveredScaleBar != nullptr ? gContextMenuHooks.hoveredScaleBar() : -2;
}

// Returns false when the stored row, cut or marker does not exist. Each index is tested here
// before a name is read through it, so gPopupMenuRow and gPopupMenuSub have to be set first.
bool preparePopupMenu(int32_t type, PopupMenuItem* items) {
    const int64_t row = static_cast<int64_t>(gPopupMenuRow);
    switch (type) {
        case 1:
        case 2:
            prepareZelSelection(items);
            // Types 1 and 2 share the selection state, but just the ZelList menu has the rename
            // item, which shows the title taken from the list's path.
            if (type == 1) {
                char16_t title[kMaxPath];
                copyFileTitle(title, gZelListPath);
                formatLabel(items, 102, u"Rename %s...", title);
            }
            return true;
        case 3: {
            if (!validRow(row)) {
                return false;
            }
            const ZelEntry& zel = gZelList[row];
            // In other states the menu is the single Cancel Zelling item, which has nothing to
            // adjust.
            if (zel.state == 100 || zel.state == 101) {
                prepareZelSelection(items);
                const bool hasImage = trackValid(zel.slot) && gTracks[zel.slot].backgroundImage != nullptr;
                // Removing the background image is offered on the current row alone, and there
                // only while currentCut is 0.
                const bool current = row == gCurrentZelRow && zel.currentCut == 0;
                setPopupItemEnabled(items, 206, hasImage && current);
                formatLabel(items, 200, u"Rename %s...", zelDisplayName(static_cast<int32_t>(row)));
            }
            return true;
        }
        case 4: {
            if (!validRow(row) || gPopupMenuSub < 0 || gPopupMenuSub >= gZelList[row].cutCount) {
                return false;
            }
            // A cut can be renamed or deleted from this menu only while its Zel is the current
            // row.
            if (row != gCurrentZelRow) {
                setPopupItemEnabled(items, 300, false);
                setPopupItemEnabled(items, 301, false);
            }
            formatLabel(items, 300, u"Rename %s...", gZelList[row].cuts[gPopupMenuSub].name);
            return true;
        }
        case 6: {
            const int32_t track = resolveTrack(-1);
            const bool current = trackValid(track);
            const auto id = static_cast<uint16_t>(gPopupMenuRow);
            setPopupItemEnabled(items, 502, id != 0xFFFF);
            // Select All is disabled once the selected layers reach the layer count, and also when
            // there is no valid track. The track test has to stand first, as it guards gTracks.
            setPopupItemEnabled(items, 515, current && selectedLayerCount(track) < gTracks[track].layerCount);
            for (int32_t itemId : {512, 513}) {
                const int32_t i = findPopupItemById(items, itemId);
                if (i >= 0) {
                    // Cleared before the layer's own group is marked below, so at most one of the
                    // four stem columns ends up marked.
                    items[i].flags &= static_cast<uint16_t>(~(kPopupChosen0 | kPopupChosen1));
                }
            }
            const LayerEntry* layer = current ? layerSlotById(id, track) : nullptr;
            if (current) {
                const int32_t defaults = findPopupItemById(items, 506);
                // The range test guards the array index and so comes first. A type counts as built
                // in when it is in range and has a name; for others the item reads Set Defaults
                // and is disabled.
                const bool builtIn = id < kBuiltinLayerTypes && gLayerTypes[id].name[0] != 0;
                if (defaults >= 0) {
                    if (builtIn) {
                        (void)formatWide(items[defaults].label, kPopupLabelLength, u"Set Defaults For %s",
                                         shortenName(gLayerTypes[id].name));
                    } else {
                        copyWide(items[defaults].label, kPopupLabelLength, u"Set Defaults");
                    }
                }
                setPopupItemEnabled(items, 506, builtIn);
                setPopupItemEnabled(items, 511, false);
                const TrackRecord& t = gTracks[track];
                const int32_t row512 = findPopupItemById(items, 512);
                const int32_t row513 = findPopupItemById(items, 513);
                if (row512 >= 0 && row513 >= 0) {
                    // A stem without a name keeps its number: an item with no
                    // labels would end the menu there.
                    char16_t* labels[4] = {items[row512].label, items[row512].secondLabel, items[row513].label,
                                           items[row513].secondLabel};
                    for (int32_t k = 0; k < 4; ++k) {
                        copyWide(labels[k], kPopupLabelLength, shortenName(t.stemNames[k].name));
                        if (labels[k][0] == 0) {
                            (void)formatWide(labels[k], kPopupLabelLength, u"Stem %d", k + 1);
                        }
                    }
                    // Groups 0 to 3 map to item and column: 1 is the second column of 512, 2 the
                    // first column of 513. Without a layer, or with another value, no column is
                    // marked.
                    const int32_t group = layer != nullptr ? layer->stem : -1;
                    if (group == 0 || group == 1) {
                        items[row512].flags |= group == 0 ? kPopupChosen0 : kPopupChosen1;
                    } else if (group == 2 || group == 3) {
                        items[row513].flags |= group == 2 ? kPopupChosen0 : kPopupChosen1;
                    }
                }
            }
            const int32_t visuals = findPopupItemById(items, 505);
            if (visuals >= 0) {
                // The options of an existing layer win over those of its type. Bit 0 chooses
                // between kPopupTicked and kPopupCheck, and both are cleared first because the
                // item is to carry just one of them.
                const int32_t options = layer != nullptr ? layer->options
                                                         : (id < kMaxLayerTypes ? gLayerTypes[id].options : 0);
                items[visuals].flags &= static_cast<uint16_t>(~(kPopupCheck | kPopupTicked));
                items[visuals].flags |= (options & 1) != 0 ? kPopupTicked : kPopupCheck;
            }
            formatLabel(items, 502, u"Rename %s...", layerName(id, track));
            return true;
        }
        case 7: {
            const int32_t track = resolveTrack(-1);
            setPopupItemEnabled(items, 515,
                                trackValid(track) && selectedLayerCount(track) < gTracks[track].layerCount);
            return true;
        }
        case 9: formatLabel(items, 901, u"Disable %s", u""); return true;
        case 10: formatLabel(items, 900, u"Reset %s To Default", u""); return true;
        case 11: formatLabel(items, 1000, u"Rename %s...", u""); return true;
        case 12: formatLabel(items, 1002, u"Rename %s...", u""); return true;
        case 13: formatLabel(items, 1004, u"Rename %s...", u""); return true;
        case 14: formatLabel(items, 1009, u"Rename %s...", u""); return true;
        case kScaleMenu: updateScaleMenuTicks(); return true;
        case kMarkerMenu: {
            // Opens only on a marker of the current track.
            const int32_t track = resolveTrack(-1);
            if (!trackValid(track) || row < 0 || row >= gTracks[track].markerCount || gTracks[track].markers == nullptr) {
                return false;
            }
            formatLabel(items, kRenameMarkerItem, u"Rename %s...", gTracks[track].markers[row].name);
            return true;
        }
        case kNoteViewMenu: {
            const int32_t count = popupItemCount(items);
            for (int32_t i = 0; i < count; ++i) {
                const int32_t mirrored = mirroredMenuCommand(items[i].id);
                // An item is disabled when the menu command it mirrors is. The range test keeps
                // out separators and the items with ids from 20000 up, for which
                // mirroredMenuCommand gives 0.
                if (items[i].id >= 700 && items[i].id <= 712 && menuCommandState(mirrored) == kCommandDisabled) {
                    items[i].flags |= kPopupDisabled;
                }
            }
            return true;
        }
        default: return true;
    }
}

// Picks a variant for the present selection, adds the items of the Sonoforge menu and opens the
// result. The old array is freed and the new one filled under the lock, which is released before
// buildContextMenu runs. If the allocation fails, gNoteMenuItems stays null and no menu opens.
void buildNoteContextMenu() {
    {
        if (gPopupMenuMutex != nullptr) {
            gPopupMenuMutex->lock();
        }
        std::free(gNoteMenuItems);
        gNoteMenuItems = nullptr;
        const NoteGroupNode* selection = gCurrentSelection;
        const int32_t notes = selection != nullptr ? selection->noteCount : 0;
        const bool rangeOnly =
            gDocumentEditHooks.timeRangeOnlySelected != nullptr && gDocumentEditHooks.timeRangeOnlySelected();
        const Row* rows = nullptr;
        size_t count = 0;
        // The order of these tests matters: a time range wins over notes, and a single note is
        // settled before grouped audio is looked for, so the grouping items appear just for larger
        // selections.
        if ((gToolMode.load() == 64 && notes > 0) || rangeOnly) {
            rows = kTimeRangeVariant;
            count = std::size(kTimeRangeVariant);
        } else if (!hasSelection(true)) {
            rows = kNothingVariant;
            count = std::size(kNothingVariant);
        } else if (notes == 1) {
            rows = kOneNoteVariant;
            count = std::size(kOneNoteVariant);
        } else if (hasGroupedAudio()) {
            rows = kGroupedVariant;
            count = std::size(kGroupedVariant);
        } else {
            rows = kSeveralVariant;
            count = std::size(kSeveralVariant);
        }
        const MenuRecord* sonoforge = findSonoforgeMenu();
        const int32_t extra = sonoforge != nullptr ? static_cast<int32_t>(sonoforge->itemCount) : 0;
        // Variant rows, a separator, the Sonoforge items without the first, and the terminator.
        // With 5 rows and an itemCount of 4 that is 5 + 1 + 3 + 1 = 10: the separator is at 5, the
        // items are at 6 to 8, and the last one, zeroed by calloc, ends the list.
        const size_t total = count + 1 + static_cast<size_t>(std::max(0, extra - 1)) + 1;
        gNoteMenuItems = static_cast<PopupMenuItem*>(std::calloc(total, sizeof(PopupMenuItem)));
        if (gNoteMenuItems != nullptr) {
            for (size_t i = 0; i < count; ++i) {
                gNoteMenuItems[i] = makeItem(rows[i]);
                if (rows[i].id == 710) {
                    copyWide(gNoteMenuItems[i].label, kPopupLabelLength, groupedAudioText());
                }
            }
            if (sonoforge != nullptr && extra > 1) {
                gNoteMenuItems[count] = makeItem(kSeparatorRow);
                for (int32_t k = 1; k < extra; ++k) {
                    PopupMenuItem& item = gNoteMenuItems[count + static_cast<size_t>(k)];
                    // Item k gets id 19999 + k, so the first is 20000 and well clear of the 700
                    // range. runPopupMenuItem subtracts 19999 to get k back.
                    item = makeItem(Row{19999 + k, u"", u"", u"", 0});
                    copyWide(item.label, kPopupLabelLength, sonoforge->items[k].text);
                    copyWide(item.shortcut, kPopupLabelLength, sonoforge->items[k].shortcut);
                }
            }
        }
        if (gPopupMenuMutex != nullptr) {
            (void)gPopupMenuMutex->unlock();
        }
    }
    if (gNoteMenuItems == nullptr) {
        return;
    }
    buildContextMenu(kNoteViewMenu, gFrameHover.pointerX.load() - 16, gFrameHover.pointerY.load(), ~uint64_t{0}, -1);
}

// Works on gScaleMenuItems, so a menu that is already open needs the flags copied over, as
// scaleMenuClick does. The marks are all taken off first and then set anew from the first entry at
// the hovered bar.
void updateScaleMenuTicks() {
    PopupMenuItem* items = gScaleMenuItems;
    for (int32_t i = 0; i < 24; ++i) {
        items[i].flags &= static_cast<uint16_t>(~(kPopupCheck | kPopupTicked | kPopupDisabled | kPopupChosen0 |
                                                   kPopupChosen1 | kPopupBold));
    }
    const int32_t bar = scaleMenuBar();
    const int32_t t = resolveTrack(-1);
    int32_t found = -1;
    if (trackValid(t) && bar >= -1) {
        found = scaleEntryAt(gTracks[t], bar);
    }
    PopupMenuItem& randomize = items[19];
    PopupMenuItem& autoPitch = items[21];
    // Without an entry at the bar, Clear and Auto Pitch To Scale are disabled. Keys, scales,
    // Randomize and Detect stay enabled, so a first entry can be made.
    if (found < 0) {
        randomize.flags |= kPopupCheck;
        autoPitch.flags |= kPopupCheck | kPopupDisabled;
        items[22].flags |= kPopupDisabled;
        return;
    }
    const ScaleMapEntry& entry = gTracks[t].scaleMap[found];
    // The bounds keep a stored number beyond the lists from marking a command row: a scale of 19
    // would otherwise mark Randomize.
    if (entry.key < 12) {
        items[entry.key].flags |= kPopupChosen0;
    }
    if (entry.scale < 18) {
        items[entry.scale].flags |= kPopupChosen1;
    }
    const bool random = (entry.entryFlags & 1) != 0;
    randomize.flags |= random ? kPopupTicked : kPopupCheck;
    // A random entry takes no key or scale by hand, so the 18 rows are disabled until Randomize is
    // switched off.
    if (random) {
        randomize.flags |= kPopupBold;
        for (int32_t i = 0; i < 18; ++i) {
            items[i].flags |= kPopupDisabled;
        }
    }
    autoPitch.flags |= (gTracks[t].trackFlags & kTrackFlagAutoPitchToScale) != 0 ? kPopupTicked : kPopupCheck;
}

// Commands are told apart by id, keys and scales by row and column. The commands close the menu; a
// key or scale pick leaves it open, so both can be chosen one after the other. The bar is asked
// for at the start and the same value is used throughout the click.
bool scaleMenuClick(int32_t item, int32_t column) {
    const int32_t bar = scaleMenuBar();
    const int32_t t = resolveTrack(-1);
    if (bar < -1 || !trackValid(t)) {
        (void)closePopupMenu();
        return true;
    }
    TrackRecord& track = gTracks[t];
    const int32_t id = item >= 0 && item < 24 ? gScaleMenuItems[item].id : 0;
    // A hook, when set, takes over the removal; otherwise the local version does it. The result
    // tells whether an entry was removed.
    auto remove = [bar]() {
        if (gContextMenuHooks.removeScaleEntryAtBar != nullptr) {
            return gContextMenuHooks.removeScaleEntryAtBar(bar);
        }
        return removeScaleEntriesAtBarLocal(bar);
    };
    switch (id) {
        case 603:
            (void)closePopupMenu();
            if (gContextMenuHooks.detectScaleAtBar != nullptr) {
                gContextMenuHooks.detectScaleAtBar(bar);
            } else {
                reportUnavailable(u"Detect");
            }
            return true;
        case 602:
            (void)closePopupMenu();
            // If no entry was removed nothing has changed, so the document is not marked as
            // modified.
            if (remove()) {
                refreshScales();
            }
            return true;
        case 601:
            (void)closePopupMenu();
            (void)saveUndoPoint(nullptr, false, -1, false, false);
            // The flag belongs to the track and not to the bar, so this switches auto pitch for
            // the whole track. The undo point is saved before the flip so that it holds the old
            // value.
            track.trackFlags ^= kTrackFlagAutoPitchToScale;
            refreshScales();
            return true;
        case 600: {
            (void)closePopupMenu();
            bool randomized = false;
            {
                // If the bar has a random entry, the click switches that off: bit 0 is cleared and
                // the entry stays with the key and scale it holds. The lock covers this loop alone
                // and is gone when refreshScales calls its hook.
                TrackDataLock lock;
                for (int32_t i = 0; i < track.scaleMapCount; ++i) {
                    if (track.scaleMap[i].bar == bar && (track.scaleMap[i].entryFlags & 1) != 0) {
                        track.scaleMap[i].entryFlags &= static_cast<uint8_t>(~1u);
                        randomized = true;
                    }
                }
            }
            if (randomized) {
                refreshScales();
                return true;
            }
            if (!remove()) {
                (void)saveUndoPoint(nullptr, false, -1, false, false);
            }
            // One entry, while the map has room.
            if (insertScaleEntry(bar, 0, 1, true)) {
                // Auto pitch is switched on together with the new random entry, and left as it was
                // when the map had no room.
                track.trackFlags |= kTrackFlagAutoPitchToScale;
            }
            markDocumentModified(false, -1);
            // Runs after the insertion, so the hook finds the new entry in the map.
            if (gContextMenuHooks.randomizeScaleMap != nullptr) {
                gContextMenuHooks.randomizeScaleMap();
            }
            return true;
        }
        default: break;
    }
    // Keys exist in rows 0 to 11 only, so the first column of row 14 does nothing. The separators
    // at 18 and 20 lie outside both ranges and end here too.
    const bool keyPick = column == 0 && item >= 0 && item < 12;
    const bool scalePick = column == 1 && item >= 0 && item < 18;
    if (!keyPick && !scalePick) {
        return false;
    }
    int32_t key = 0;
    int32_t scale = 1;
    // The half that was not clicked is kept, so it has to be read before remove() takes the entry
    // away. With key 2 and scale 5 stored, a click on key 7 gives 7 and 5; without an entry, a
    // click on scale 3 gives key 0 and scale 3.
    const int32_t found = scaleEntryAt(track, bar);
    if (found >= 0) {
        key = track.scaleMap[found].key;
        scale = track.scaleMap[found].scale;
    }
    if (keyPick) {
        key = item;
    } else {
        scale = item;
    }
    if (!remove()) {
        (void)saveUndoPoint(nullptr, false, -1, false, false);
    }
    (void)insertScaleEntry(bar, key, scale, false);
    refreshScales();
    updateScaleMenuTicks();
    // The open copy follows the ticks at once.
    if (gPopupMenuMutex != nullptr) {
        gPopupMenuMutex->lock();
    }
    // Type and count are read under the lock, as another menu may be open by now; its items must
    // not get the flags of the scale menu.
    if (gPopupMenuType.load() == kScaleMenu) {
        for (int32_t i = 0; i < 24 && i < gPopupMenuItemCount; ++i) {
            gPopupMenuItems[i].flags = gScaleMenuItems[i].flags;
        }
    }
    if (gPopupMenuMutex != nullptr) {
        (void)gPopupMenuMutex->unlock();
    }
    return false;
}

namespace {

// Serves the Zel menu and, through runPaletteMenuItem, the palette panel. There a true result also
// reloads the palettes, which is why a question not answered with yes returns false.
bool runZelMenuItem(int32_t id, int64_t row) {
    if (!validRow(row)) {
        return false;
    }
    const auto r = static_cast<int32_t>(row);
    const bool palette = isSoundPalette(r);
    switch (id) {
        case 103: selectAllZels(true); return true;
        case 200: return renameZel(r);
        case 201:
        case 202: {
            // Items 201 and 202 share the way from the question to removeZel. Only the last
            // argument differs: false keeps the file, true stands for deleting it from the drive.
            const bool remove = id == 201;
            const char16_t* question =
                remove ? (palette ? u"Are you sure you want to remove this Sound Palette from the panel?\n\n"
                                    u"Note: The Sound Palette's .zel file will remain on the drive - choose "
                                    u"Delete from the menu if you wish to delete permanently."
                                  : u"Are you sure you want to remove this Zel from the ZelList?\n\nNote: The "
                                    u"Zel file will remain on the drive - choose Delete from the menu if you "
                                    u"wish to delete permanently.")
                       : (palette ? u"Are you sure you want to delete this Sound Palette permanently from the "
                                    u"drive?"
                                  : u"Are you sure you want to delete this Zel permanently from the drive?");
            if (askYesNo(question, 0, true) != kYes) {
                return false;
            }
            removeZel(r, false, true, false, !remove);
            return true;
        }
        case 203: (void)showZelInExplorer(r); return true;
        case 205: removeZel(r, false, true, false, false); return false;
        case 206:
            // The slot is tested before it is used as a track index.
            if (trackValid(gZelList[r].slot)) {
                removeBackgroundImage(gZelList[r].slot);
            }
            return false;
        default: return true;
    }
}

// Renames or deletes one cut; ids other than 300 and 301 do nothing. A deletion goes to disk at
// once, as the Zel is saved right after the cut has been taken out in memory.
bool runZelCutMenuItem(int32_t id, int64_t row, int32_t cut) {
    if (!validRow(row) || cut < 0 || cut >= gZelList[row].cutCount) {
        return false;
    }
    const auto r = static_cast<int32_t>(row);
    if (id == 300) {
        return renameZelCut(r, cut);
    }
    if (id != 301) {
        return true;
    }
    const uint16_t flags = gZelList[r].cuts[cut].flags;
    // Asks unless bit 0x08 is set and bit 0x10 is clear: flags of 0x08 go through without a
    // question, while 0x00 and 0x18 bring it up.
    if (!((flags & 0x08) != 0 && (flags & 0x10) == 0)) {
        const char16_t* question = isSoundPalette(r)
                                       ? u"Are you sure you want to delete this Sound from the Palette?"
                                       : u"Are you sure you want to delete this from the Zel?";
        if (askYesNo(question, 0, true) != kYes) {
            return false;
        }
    }
    removeZelCut(r, cut, true);
    // The modified marks go only once the Zel is on the drive again.
    if (saveDocumentFile(gZelList[r].path, r, true, false, false, gZelList[r].slot, false)) {
        setZelModified(r, false, -1);
    } else {
        showMessageBox(0, u"The Zel could not be saved after deleting the cut.");
    }
    return true;
}

void reloadSoundPalettes() {
    if (gZelEditingHooks.loadSoundPalettes != nullptr) {
        gZelEditingHooks.loadSoundPalettes();
    }
}

// The sound-palette Zel of a palette id: 1004-1007 run its Zel items 200-203.
bool runPaletteMenuItem(int32_t id, uint64_t paletteId) {
    int32_t row = -1;
    int32_t cut = -1;
    findZelById(static_cast<int32_t>(paletteId), &row, &cut);
    // The id is tested before it is turned into a Zel item, so only 1004 to 1007 get through, as
    // 200 to 203. Starting row at -1 makes an id without a Zel end here as well.
    if (row < 0 || id < 1004 || id > 1007) {
        return false;
    }
    const bool done = runZelMenuItem(200 + (id - 1004), row);
    // Item 1007 only shows the file in its folder, so the palettes need no reload. A cancelled
    // question gives false and skips it too.
    if (done && id != 1007) {
        reloadSoundPalettes();
    }
    return done;
}

// The palette cut of a sound, matched on its whole 48-bit sample id: 1009 and
// 1010 run that cut's items 300 and 301.
bool runPaletteSoundMenuItem(int32_t id, uint64_t rowKey) {
    // The way leads from the row key to the sample id, then to the catalogue entry of that sound,
    // the Zel row of its paletteId and the cut with the same sample. A step that finds nothing
    // returns false before anything is changed.
    const EffectKey key = catalogueKeyOfRow(rowKey);
    if (key.type != kEffectTypeSound || (id != 1009 && id != 1010)) {
        return false;
    }
    const uint64_t sample = soundIdOfKey(key);
    const CatalogueEntry* entry = nullptr;
    for (int32_t i = 0; i < gCatalogueCount && entry == nullptr; ++i) {
        if (gCatalogue[i].key.type == kEffectTypeSound && soundIdOfKey(gCatalogue[i].key) == sample) {
            entry = &gCatalogue[i];
        }
    }
    if (entry == nullptr) {
        return false;
    }
    int32_t row = -1;
    int32_t paletteCut = -1;
    findZelById(static_cast<int32_t>(entry->paletteId), &row, &paletteCut);
    // The palette id has to lead to a Zel itself; a result that names a cut is refused.
    if (row < 0 || paletteCut >= 0) {
        return false;
    }
    int32_t cut = -1;
    for (int32_t c = 0; c < gZelList[row].cutCount; ++c) {
        if (gZelList[row].cuts[c].cutValue == sample) {
            cut = c;
            break;
        }
    }
    if (cut < 0) {
        return false;
    }
    // Only 1009 and 1010 get this far, so the second value of the choice is always for 1010.
    const bool done = runZelCutMenuItem(id == 1009 ? 300 : 301, row, cut);
    if (done) {
        reloadSoundPalettes();
    }
    return done;
}

}  // namespace

// The item is an index into the open menu and not an id; one outside the count is dropped. Id and
// row are read before the menu is closed.
bool runPopupMenuItem(int32_t type, int32_t item, int32_t column) {
    if (item < 0 || item >= gPopupMenuItemCount) {
        return false;
    }
    const int32_t id = gPopupMenuItems[item].id;
    const int64_t row = static_cast<int64_t>(gPopupMenuRow);
    // The scale menu is sent off before closePopupMenu, because scaleMenuClick decides for itself
    // whether the menu closes.
    if (type == kScaleMenu) {
        return scaleMenuClick(item, column);
    }
    (void)closePopupMenu();
    switch (type) {
        case kNoteViewMenu: {
            if (id == 700) {
                // The script is stopped first, so that the item starts it anew instead of running
                // it a second time.
                if (gMenuHooks.stopScriptByName != nullptr) {
                    (void)gMenuHooks.stopScriptByName(u"Harmonic Editor");
                }
                // The message covers two cases: no hook to run scripts, and a hook that reports
                // failure for this name.
                if (gMenuHooks.runScriptByName == nullptr || !gMenuHooks.runScriptByName(u"Harmonic Editor")) {
                    showMessageBox(0, u"Edit Harmonics needs the ZelScript \"Harmonic Editor\", which is not "
                                      u"installed.");
                }
                return true;
            }
            if (id == 705) {
                if (gMenuHooks.runChangeTempoScript != nullptr) {
                    gMenuHooks.runChangeTempoScript(gPointerTime);
                } else {
                    reportUnavailable(u"Change Tempo");
                }
                return true;
            }
            if (id == 708) {
                if (!hasSelection(true)) {
                    return true;
                }
                if (gMenuHooks.splitSelectedNotesAt != nullptr) {
                    // Uses the time stored at the opening of the menu, because the pointer has
                    // moved to the item since then and its present time would split somewhere
                    // else.
                    gMenuHooks.splitSelectedNotesAt(gPopupOpenPointerTime, -1.0f);
                } else {
                    reportUnavailable(u"Split Here");
                }
                return true;
            }
            if (id >= 20000) {
                // The menu is looked up again at the click and may be null by then. Id 20002 runs
                // its item 3, the same k that buildNoteContextMenu stored.
                if (MenuRecord* sonoforge = findSonoforgeMenu(); sonoforge != nullptr) {
                    runMenuCommand(*sonoforge, id - 19999, 0, false);
                }
                return false;
            }
            // Separators and other ids without a code get 0 and end here without an action.
            const int32_t code = noteMenuEditCode(id);
            if (code != 0) {
                (void)runEditCommand(code, false);
            }
            return true;
        }
        case 1:
        case 2:
            switch (id) {
                case 100: (void)newZelList(nullptr); return true;
                case 101:
                    if (gContextMenuHooks.openZelListDialog != nullptr) {
                        gContextMenuHooks.openZelListDialog();
                    } else {
                        reportUnavailable(u"Open ZelList");
                    }
                    return true;
                case 102: (void)renameZelList(); return true;
                case 103: selectAllZels(true); return true;
                case 104: deselectAllZels(); return true;
                case 105:
                case 106: {
                    const bool remove = id == 105;
                    const char16_t* question =
                        remove ? u"Are you sure you want to remove the selected Zels from this ZelList?\n\nNote: The "
                                 u"Zel files will remain on the drive - choose Delete Selected Zels from the menu if "
                                 u"you wish to delete permanently."
                               : u"Are you sure you want to delete the selected Zels permanently from the drive?";
                    if (askYesNo(question, 0, true) != kYes) {
                        return false;
                    }
                    // The index moves on only past rows that are not selected. After a removal the
                    // same index is tested again, for the row that took its place, and gZelCount
                    // is read anew each time. With rows A, B and C and the first two selected, r
                    // stays 0 for two removals and then passes C.
                    for (int32_t r = 0; r < gZelCount;) {
                        if ((gZelList[r].flags & kZelFlagSelected) != 0) {
                            removeZel(r, false, true, false, !remove);
                            continue;
                        }
                        ++r;
                    }
                    return true;
                }
                case 107: (void)showZelListInExplorer(); return true;
                default: return true;
            }
        case 3: return runZelMenuItem(id, row);
        case 4: return runZelCutMenuItem(id, row, gPopupMenuSub);
        case 13: return runPaletteMenuItem(id, static_cast<uint64_t>(gPopupMenuRow));
        case kAddMarkerMenu: return markerMenuClick(id);
        case kMarkerMenu: return markerContextMenuClick(id, row);
        case 14: return runPaletteSoundMenuItem(id, static_cast<uint64_t>(gPopupMenuRow));
        case 7:
            // Select All is handled here; other items get 0xFFFF in place of a layer id, as this
            // menu is about the selection and not one layer.
            if (id == 515) {
                selectAllLayers(resolveTrack(-1));
            } else {
                (void)runLayerMenuItem(id, 0xFFFF);
            }
            return true;
        case 6: {
            const int32_t track = resolveTrack(-1);
            if (id == 515) {
                selectAllLayers(track);
                return true;
            }
            if ((id == 512 || id == 513) && trackValid(track)) {
                // Item and column give the group: 512 holds 0 and 1, 513 holds 2 and 3, so the
                // second column of 513 is 2 + 1 = 3. preparePopupMenu marks the columns by the
                // same rule, and the two have to agree.
                const int32_t group = (id == 512 ? 0 : 2) + (column == 1 ? 1 : 0);
                // A click on the edit part of the item renames the stem group instead of assigning
                // the layer to it.
                if (gPopupHoverEdit.load() == 1) {
                    if (!runLayerMenuItem(kLayerMenuRenameStemBase + group, 0xFFFF)) {
                        reportUnavailable(u"Rename Stem Group");
                    }
                    return true;
                }
                // If no layer has this id any more, no undo point is saved and the document stays
                // unmodified. Otherwise the undo point comes before the change, so that it keeps
                // the old stem.
                LayerEntry* layer = layerSlotById(static_cast<uint16_t>(gPopupMenuRow), track);
                if (layer != nullptr) {
                    (void)saveUndoPoint(nullptr, false, -1, false, false);
                    layer->stem = static_cast<uint16_t>(group);
                    markDocumentModified(false, -1);
                }
                return true;
            }
            // The group's heading and the separators run nothing.
            (void)runLayerMenuItem(id, static_cast<uint16_t>(gPopupMenuRow));
            return true;
        }
        case 9:
        case 10:
            // The hook gets type and id, so one function can serve both input menus, and its
            // result is passed on unchanged.
            if (gContextMenuHooks.inputMenuItem != nullptr) {
                return gContextMenuHooks.inputMenuItem(type, id, static_cast<uint64_t>(row));
            }
            reportUnavailable(gPopupMenuItems[item].label);
            return true;
        case 11:
        case 12:
            if (gContextMenuHooks.catalogueMenuItem != nullptr) {
                return gContextMenuHooks.catalogueMenuItem(type, id, static_cast<uint64_t>(row), gPopupMenuSub);
            }
            reportUnavailable(gPopupMenuItems[item].label);
            return true;
        case 8: {
            if (id == 802) {
                (void)openWithShell(helpWebAddress(802));
                return false;
            }
            // An id other than 800 and 801 leaves run null, just as a hook that is not set does;
            // both end in the message with the item's own label.
            void (*run)() = id == 800 ? gContextMenuHooks.createScript
                          : id == 801 ? gContextMenuHooks.openScriptEditor
                                      : nullptr;
            if (run != nullptr) {
                run();
            } else {
                reportUnavailable(gPopupMenuItems[item].label);
            }
            return true;
        }
        default: return true;
    }
}

// Puts the open menu back to the state of no menu and drops the hooks, which have to be set again
// before they are used further. The note items are freed under the lock that also guards their
// rebuilding.
void resetPopupMenus() {
    if (gPopupMenuMutex != nullptr) {
        gPopupMenuMutex->lock();
    }
    gPopupMenuType = 0;
    gPopupMenuRow = 0;
    gPopupMenuSub = -1;
    gPopupMenuRect = RenderRect{};
    gPopupHoverItem = -1;
    gPopupHoverColumn = -1;
    gPopupHoverEdit = -1;
    gPopupPointerInside = false;
    gPopupPointerX = -1;
    gPopupPointerY = -1;
    gPopupMenuItemCount = 0;
    // An empty first item ends the list for code that looks for the terminator instead of the
    // count.
    gPopupMenuItems[0] = PopupMenuItem{};
    std::free(gNoteMenuItems);
    gNoteMenuItems = nullptr;
    // The scale menu is filled again at its next opening, while the arrays behind templateOf keep
    // their texts.
    gScaleMenuMade = false;
    if (gPopupMenuMutex != nullptr) {
        (void)gPopupMenuMutex->unlock();
    }
    gContextMenuHooks = ContextMenuHooks{};
}
