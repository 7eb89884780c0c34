// The help keys: of the menu commands, of the popup items, and the rules
// that choose the key for what lies under the pointer. Display thread (the
// hover state is read from atomics; the hovered note, the panel key and the
// script text are read under a try of their locks).
#include <algorithm>
#include <cstring>

#include "document/track_store.h"
#include "document/zel_list.h"
#include "platform/platform.h"
#include "render/frame.h"
#include "ui/interactive_help.h"
#include "ui/menu.h"
#include "ui/popup_menu.h"
#include "ui/zelscripts_menu.h"
#include "utils/utils.h"
#include "view/editor_input.h"
#include "view/view.h"

namespace {

// Turns the hover state of the interface into one help key and looks up the text for it.
// helpTextUnderPointer runs a fixed chain of rules, from a script's own text through menus,
// panels, popups and transport buttons down to viewKey, and the first rule that decides ends the
// search. Menu and popup rules go through helpKeyForCommand and popupItemHelpKey, which map
// numeric ids to keys by the tables below. The key travels in a buffer of kHelpKeyLength units
// that starts empty, so a rule can decide without naming a key and still keep the later rules from
// answering.
struct KeyOf {
    int32_t id;
    const char16_t* key;
};

// Searched from the top for an equal id, so the order is free, but a second entry with the same id
// would not be reached. Ids 350 to 364, 608 to 611 and those from kZelScriptsMenuScriptBase up are
// answered by helpKeyForCommand before it looks here.
constexpr KeyOf kCommandKeys[] = {
    {100, u"MENUBAR_POINTER_MOVERESIZE"}, {101, u"MENUBAR_POINTER_DRAWPITCH"},
    {158, u"MENUBAR_FILE_EXIT"}, {kZelScriptsOpenFolder, u"MENUBAR_ZELSCRIPTS_FOLDER"},
    {kZelScriptsNewScript, u"MENUBAR_ZELSCRIPTS_NEW"}, {kZelScriptsDownloads, u"MENUBAR_ZELSCRIPTS_DOWNLOADS"},
    {kZelScriptsForum, u"MENUBAR_ZELSCRIPTS_FORUM"}, {kZelScriptsEditor, u"MENUBAR_ZELSCRIPTS_EDITOR"}, {400, u"MENUBAR_FILE_NEW"}, {401, u"MENUBAR_FILE_ADD"},
    {402, u"MENUBAR_FILE_EXPORT"}, {403, u"MENUBAR_FILE_CANCELZELLING"}, {404, u"MENUBAR_FILE_SAVE"},
    {405, u"MENUBAR_FILE_SAVECOPY"}, {406, u"MENUBAR_FILE_AUDIODEVICES"}, {407, u"MENUBAR_FILE_UPDATESOURCETRACK"},
    {408, u"MENUBAR_FILE_CLOSE"},
    {250, u"MENUBAR_EDIT_COPY"}, {251, u"MENUBAR_EDIT_DELETE"}, {252, u"MENUBAR_EDIT_UNDO"},
    {253, u"MENUBAR_EDIT_REDO"}, {254, u"MENUBAR_EDIT_CREATEZELCUT"}, {263, u"MENUBAR_EDIT_UNDOALL"},
    {264, u"MENUBAR_EDIT_DUPLICATE"}, {265, u"MENUBAR_EDIT_UNDOALLSELECTION"}, {500, u"MENUBAR_EDIT_CUT"},
    {501, u"MENUBAR_EDIT_PASTE"}, {502, u"MENUBAR_EDIT_SELECTALL"}, {503, u"MENUBAR_EDIT_JOINNOTES"},
    {504, u"MENUBAR_EDIT_GROUPNOTES"}, {505, u"MENUBAR_EDIT_UNGROUPNOTES"}, {507, u"MENUBAR_EDIT_REPEATLAST"},
    {508, u"MENUBAR_EDIT_ASSIGNLASTINSTRUMENT"}, {509, u"MENUBAR_EDIT_UNSETINSTRUMENT"},
    {510, u"MENUBAR_EDIT_SELECTALLNOTES"}, {511, u"MENUBAR_EDIT_DELETETOPERCUSSION"},
    {512, u"MENUBAR_EDIT_SELECTALLPERCUSSION"}, {513, u"MENUBAR_EDIT_PASTEFITTEMPO"},
    {514, u"MENUBAR_EDIT_LOOPSELECTION"}, {515, u"MENUBAR_EDIT_RENDERADJUSTMENTS"},
    {517, u"MENUBAR_EDIT_SHOWHIDEGROUPEDNOTES"}, {518, u"MENUBAR_EDIT_SPLITATLOOPMARKER"},
    {261, u"MENUBAR_BPM"}, {262, u"MENUBAR_TIMESIGNATURE"},
    {300, u"MENUBAR_VIEW_BARLINES"}, {301, u"MENUBAR_VIEW_BEATMARKERS"}, {302, u"MENUBAR_VIEW_SEMITONEGUIDES"},
    {303, u"MENUBAR_VIEW_OCTAVEGUIDES"}, {305, u"MENUBAR_VIEW_KEYBOARD"}, {306, u"MENUBAR_VIEW_GREENSCREEN"},
    {307, u"MENUBAR_VIEW_SWITCHZEL"}, {308, u"MENUBAR_VIEW_SNAPTOBEATMARKERS"}, {309, u"MENUBAR_VIEW_TIMEGUIDE"},
    {310, u"MENUBAR_VIEW_SNAPTOSEMITONEGUIDES"}, {311, u"MENUBAR_VIEW_STRAIGHTNOTES"},
    {312, u"MENUBAR_VIEW_LIGHTMODE"}, {313, u"MENUBAR_VIEW_AUDITION"}, {314, u"MENUBAR_VIEW_GUITARCHORDS"},
    {151, u"MENUBAR_HELP_INTERACTIVEHELP"}, {152, u"MENUBAR_HELP_ESSENTIALREADING"},
    {153, u"MENUBAR_HELP_ONLINEFAQS"}, {155, u"MENUBAR_HELP_CHECKFORUPDATES"}, {156, u"MENUBAR_HELP_ABOUTZELT"},
    {159, u"MENUBAR_HELP_ZELSCRIPTREFERENCE"}, {160, u"MENUBAR_HELP_CONTACTSUPPORT"},
    {161, u"MENUBAR_HELP_WATCHTUTORIAL"}, {200, u"MENUBAR_HELP_WEBHOME"}, {202, u"MENUBAR_HELP_FACEBOOK"},
    {203, u"MENUBAR_HELP_TWITTER"}, {204, u"MENUBAR_HELP_YOUTUBEVIDEOS"}, {205, u"MENUBAR_HELP_INSTAGRAM"},
    {600, u"MENUBAR_HARMONICTRANSFER_CHOOSE_HIGHER"}, {601, u"MENUBAR_HARMONICTRANSFER_CHOOSE_LOWER"},
    {602, u"MENUBAR_HARMONICTRANSFER_CHOOSE_SAME"}, {603, u"MENUBAR_HARMONICTRANSFER_CHOOSE_PERCUSSION"},
    {604, u"MENUBAR_HARMONICTRANSFER_HIGHER"}, {605, u"MENUBAR_HARMONICTRANSFER_LOWER"},
    {606, u"MENUBAR_HARMONICTRANSFER_ALLHIGHER"}, {607, u"MENUBAR_HARMONICTRANSFER_ALLLOWER"},
    {612, u"MENUBAR_HARMONICTRANSFER_ALL_AND_DELETE"}, {613, u"MENUBAR_HARMONICTRANSFER_FINISH"},
};

// Items 608-611: with a backward transfer pending / otherwise.
constexpr const char16_t* kTransferKeys[4][2] = {
    {u"MENUBAR_HARMONICTRANSFER_TO_PERCUSSION", u"MENUBAR_HARMONICTRANSFER_FROM_NEW_NOTE"},
    {u"MENUBAR_HARMONICTRANSFER_FROM_PERCUSSION", u"MENUBAR_HARMONICTRANSFER_TO_NEW_NOTE"},
    {u"MENUBAR_HARMONICTRANSFER_ALL_TO_PERCUSSION", u"MENUBAR_HARMONICTRANSFER_ALL_FROM_NEW_NOTE"},
    {u"MENUBAR_HARMONICTRANSFER_ALL_FROM_PERCUSSION", u"MENUBAR_HARMONICTRANSFER_ALL_TO_NEW_NOTE"},
};

// A popup id has a meaning only together with its menu type, hence a table per menu: 103 is
// ZELLIST_MENU_SELECTALL here but ZEL_MENU_SELECTALL in kZelItems.
constexpr KeyOf kZelListItems[] = {{100, u"ZELLIST_MENU_NEW"},         {101, u"ZELLIST_MENU_OPEN"},
                                   {102, u"ZELLIST_MENU_RENAME"},      {103, u"ZELLIST_MENU_SELECTALL"},
                                   {104, u"ZELLIST_MENU_DESELECTALL"}, {105, u"ZELLIST_MENU_REMOVESELECTION"},
                                   {106, u"ZELLIST_MENU_DELETESELECTION"}, {107, u"ZELLIST_MENU_SHOWFOLDER"}};
constexpr KeyOf kZelItems[] = {{103, u"ZEL_MENU_SELECTALL"},     {200, u"ZEL_MENU_RENAME"},
                               {201, u"ZEL_MENU_REMOVE"},        {202, u"ZEL_MENU_DELETE"},
                               {203, u"ZEL_MENU_SHOWFOLDER"},    {205, u"ZEL_MENU_CANCELZELLING"},
                               {206, u"ZEL_MENU_REMOVEBACKGROUNDIMAGE"}};
// These numbers also occur among the menu commands, where 300 is MENUBAR_VIEW_BARLINES, so a popup
// id must not be passed to helpKeyForCommand.
constexpr KeyOf kCutItems[] = {{300, u"ZELCUT_MENU_RENAME"}, {301, u"ZELCUT_MENU_REMOVE"}};
// Items 512 and 513 share one key, so one help text serves both.
constexpr KeyOf kLayerItems[] = {{502, u"INSTRUMENT_MENU_RENAME"},         {503, u"INSTRUMENT_MENU_CHOOSECOLOUR"},
                                 {504, u"INSTRUMENT_MENU_CHOOSESIZE"},     {505, u"INSTRUMENT_MENU_CHOOSEVISUALS"},
                                 {506, u"INSTRUMENT_MENU_SETDEFAULTS"},    {507, u"INSTRUMENT_MENU_RESETTODEFAULTS"},
                                 {508, u"INSTRUMENT_MENU_DUPLICATE"},      {509, u"INSTRUMENT_MENU_REMOVEFROMZEL"},
                                 {512, u"INSTRUMENT_MENU_STEM"},           {513, u"INSTRUMENT_MENU_STEM"},
                                 {515, u"INSTRUMENT_MENU_SELECTALL"}};
constexpr KeyOf kLayersItems[] = {{514, u"INSTRUMENT_MENU_REMOVESELECTIONFROMZEL"},
                                  {515, u"INSTRUMENT_MENU_SELECTALL"}};
constexpr KeyOf kInputItems[] = {{900, u"INPUTDEVICE_MENU_RESET"}, {901, u"INPUTDEVICE_MENU_DISABLE"}};
// Items such as 701 carry a key of the Edit menu, so changing that text in the help file changes
// it in both places.
constexpr KeyOf kNoteItems[] = {{700, u"CONTEXT_MENU_EDITHARMONICS"},        {701, u"MENUBAR_EDIT_CUT"},
                                {702, u"MENUBAR_EDIT_COPY"},                 {703, u"MENUBAR_EDIT_PASTE"},
                                {704, u"MENUBAR_EDIT_PASTEFITTEMPO"},        {705, u"CONTEXT_MENU_SETTEMPO"},
                                {706, u"MENUBAR_EDIT_DUPLICATE"},            {707, u"MENUBAR_EDIT_JOINNOTES"},
                                {708, u"CONTEXT_MENU_SPLIT"},                {709, u"MENUBAR_EDIT_SPLITATLOOPMARKER"},
                                {710, u"MENUBAR_EDIT_SHOWHIDEGROUPEDNOTES"}, {711, u"MENUBAR_EDIT_GROUPNOTES"},
                                {712, u"MENUBAR_EDIT_UNGROUPNOTES"}};

// Indexed by menuBarKey with the menu numbers 0 to 5, so the order must follow that of
// menuAtIndex. The ZelScripts menu is not in here, its key is written out in menuBarKey.
constexpr const char16_t* kMenuKeys[6] = {u"MENUBAR_FILE", u"MENUBAR_EDIT",   u"MENUBAR_AUDIO",
                                          u"MENUBAR_VIEW", u"MENUBAR_PANELS", u"MENUBAR_HELP"};
// Entry n belongs to menu record 6 + n: record 8 gives MENUBAR_PLAYBACK_PLAY.
constexpr const char16_t* kTransportKeys[4] = {u"MENUBAR_PLAYBACK_TOSTART", u"MENUBAR_PLAYBACK_STOP",
                                               u"MENUBAR_PLAYBACK_PLAY", u"MENUBAR_PLAYBACK_RECORD"};

// Writes at most 63 units and a terminator, so out must hold kHelpKeyLength units. A longer key is
// cut, and a null key gives an empty one.
void copyKey(char16_t* out, const char16_t* key) {
    int32_t i = 0;
    for (; key != nullptr && key[i] != 0 && i < kHelpKeyLength - 1; ++i) {
        out[i] = key[i];
    }
    out[i] = 0;
}

template <size_t N>
bool lookUp(const KeyOf (&table)[N], int32_t id, char16_t* out) {
    // A miss leaves out untouched, so a buffer that began empty stays empty.
    for (const KeyOf& entry : table) {
        if (entry.id == id) {
            copyKey(out, entry.key);
            return true;
        }
    }
    return false;
}

// Asks a hook that may not be installed; the fallback is the default that HelpStateHooks names
// beside it.
bool hooked(bool (*hook)(), bool fallback) { return hook != nullptr ? hook() : fallback; }

// Rule 2: the fixed menus and the ZelScripts menu; true when one decided the key.
bool menuBarKey(char16_t* key) {
    // Six passes take the fixed menus by their index, the seventh the ZelScripts menu. The first
    // menu with something hovered decides.
    for (int32_t m = 0; m < 7; ++m) {
        const MenuRecord& menu = menuAtIndex(m < 6 ? m : kZelScriptsMenuIndex);
        const int32_t titleHovered = menu.titleHovered.load();
        const int32_t hovered = menu.hoveredItem.load();
        int32_t item = -1;
        // The selected item counts only while titleHovered is exactly 1, and a selectedItem of 0
        // does not count. Otherwise the hovered item is taken, provided the menu is open and
        // enabled.
        if (titleHovered == 1 && menu.selectedItem != 0) {
            item = menu.selectedItem;
        } else if (menu.openTime.load() >= 0 && menu.enabled.load() != 0 && hovered >= 0) {
            item = hovered;
        }
        // A command without a key still returns true with the key left empty, so nothing behind
        // the menu is described instead. An index outside the menu's items falls through to the
        // title test.
        if (item >= 0 && item < static_cast<int32_t>(menu.itemCount)) {
            (void)helpKeyForCommand(key, menu.items[item].command);
            return true;
        }
        // Also reached for a hovered item of a closed or disabled menu, which then gets the key of
        // the menu as a whole.
        if (titleHovered != 0 || hovered >= 0) {
            copyKey(key, m < 6 ? kMenuKeys[m] : u"MENUBAR_ZELSCRIPTS");
            return true;
        }
    }
    return false;
}

// Rules 9 to 14, inside the main window; the key or empty.
void viewKey(char16_t* key) {
    // The order of the tests is the priority: the first that holds returns, so where areas overlap
    // a new test must stand before the ones it is to override.
    const FrameHoverState& h = gFrameHover;
    if (h.horizontalPart.load() != 0) {
        return copyKey(key, u"SCROLLBAR_TIME");
    }
    if (h.verticalPart.load() != 0) {
        return copyKey(key, u"SCROLLBAR_PITCH");
    }
    if (hooked(gHelpStateHooks.topSectionHovered, false)) {
        return copyKey(key, u"TOP_SECTION");
    }
    if (h.loopBand.load()) {
        // With several flags set at once the start wins over the end and the end over the whole
        // loop: start and whole together give LOOP_SECTION_FROM.
        return copyKey(key, h.loopStart.load() ? u"LOOP_SECTION_FROM"
                            : h.loopEnd.load() ? u"LOOP_SECTION_TO"
                            : h.loopWhole.load() ? u"LOOP_SECTION_DRAG"
                                                 : u"LOOP_SECTION");
    }
    if (hooked(gHelpStateHooks.keyboardHovered, false)) {
        return copyKey(key, u"KEYBOARD");
    }
    if (hooked(gHelpStateHooks.keyboardGripHovered, false)) {
        return copyKey(key, u"KEYBOARD_GRIP");
    }
    if (h.levelSection.load()) {
        // A bar line keeps its own key inside the level section. The same test comes again near
        // the end for the rest of the view, where a note goes before it.
        if (gHoverBarLine >= 0) {
            copyKey(key, u"OVERBARLINE");
        } else {
            copyKey(key, u"LEVEL_SECTION");
        }
        return;
    }
    int32_t zelRow = -1;
    int32_t bar = -1;
    int32_t gap = -1;
    if (gHelpStateHooks.loopStripDrag != nullptr && gHelpStateHooks.loopStripDrag(&zelRow, &bar, &gap)) {
        // Without a row the bar and gap are ignored. With one, the bar goes before the gap, and
        // neither of them gives the general key again.
        return copyKey(key, zelRow < 0 ? u"LOOPBUILDER" : bar >= 0 ? u"LOOPBUILDER_OVER"
                                                       : gap >= 0 ? u"LOOPBUILDER_INSERT"
                                                                  : u"LOOPBUILDER");
    }
    if (hooked(gHelpStateHooks.playButtonHovered, false)) {
        return copyKey(key, u"PLAYBUTTON");
    }
    if (h.buttons[kButtonMinimise].load()) {
        return copyKey(key, u"TITLEBAR_MINIMIZE");
    }
    if (h.buttons[kButtonMaximise].load()) {
        return copyKey(key, u"TITLEBAR_RESTORE");
    }
    if (h.buttons[kButtonFullScreen].load()) {
        return copyKey(key, u"TITLEBAR_FULLSCREEN");
    }
    if (h.buttons[kButtonClose].load()) {
        return copyKey(key, u"TITLEBAR_CLOSE");
    }
    if (h.caption.load()) {
        return copyKey(key, u"TITLEBAR");
    }
    if (gHelpStateHooks.effectHandleHelpKey != nullptr) {
        // A null answer means that the overlay has no key here, and the search goes on.
        if (const char16_t* own = gHelpStateHooks.effectHandleHelpKey()) {
            return copyKey(key, own);
        }
    }
    if (gHelpStateHooks.hoveredChordBlock != nullptr && gHelpStateHooks.hoveredChordBlock() >= 0) {
        return copyKey(key, u"GUITARCHORD_SYMBOL");
    }
    if (gHelpStateHooks.hoveredGroupEdge != nullptr) {
        bool any = false;
        const int32_t edge = gHelpStateHooks.hoveredGroupEdge(&any);
        // The flag, not the edge, tells whether a group is there: an edge of 0 with the flag set
        // is the group away from its edges.
        if (any) {
            return copyKey(key, edge == 1   ? u"POSITIONMODE_OVERNOTEGROUPLEFTEDGE"
                                : edge == 2 ? u"POSITIONMODE_OVERNOTEGROUPRIGHTEDGE"
                                            : u"POSITIONMODE_OVERNOTEGROUP");
        }
    }
    // The hovered note is checked against the document under a try of its
    // lock; while another thread holds it, the last answer stands.
    static bool overNote = false;
    // A wait of 0 keeps the display thread from stalling behind an edit. Without a mutex the check
    // runs unlocked.
    if (gTrackDataMutex == nullptr || gTrackDataMutex->tryLockFor(0)) {
        const int32_t track = resolveTrack(-1);
        const int32_t note = gHoverNote;
        // The hovered index can outlast the note it was found for, so it is tested against the
        // present count: with 5 notes index 4 passes and 5 does not.
        overNote = track >= 0 && note >= 0 && static_cast<uint32_t>(note) < gTracks[track].noteLists[0].count;
        if (gTrackDataMutex != nullptr) {
            gTrackDataMutex->unlock();
        }
    }
    if (overNote) {
        // Over a note the tool mode chooses the key. A mode without a case ends here with an empty
        // key, so neither the bar line nor the background is described through the note.
        switch (gToolMode.load()) {
            case 4:
                // The edges go before the kind of the note, so the edge of an unpitched note still
                // gets the edge's key.
                copyKey(key, gHoverNoteStartEdge != 0 ? u"POSITIONMODE_OVERNOTELEFTEDGE"
                             : gHoverNoteEndEdge != 0 ? u"POSITIONMODE_OVERNOTERIGHTEDGE"
                             : gHoverNoteKind == 2    ? u"POSITIONMODE_OVERUNPITCHED"
                                                      : u"POSITIONMODE_OVERNOTE");
                return;
            case 8: return copyKey(key, u"BENDMODE_OVERNOTE");
            case 128: return copyKey(key, u"JOINMODE_OVERNOTE");
            case 256: return copyKey(key, u"SPLITMODE_OVERNOTE");
            default: return;
        }
    }
    if (gHoverBarLine >= 0) {
        return copyKey(key, u"OVERBARLINE");
    }
    if (hooked(gHelpStateHooks.scriptToolbarHovered, false)) {
        return copyKey(key, u"OVER_ZELSCRIPT_TOOLBAR");
    }
    // Returns with the key empty, because the pointer or the user's attention is on a menu and the
    // background's text would be out of place.
    if (h.menuBar.load() || isAnyMenuOpen(false)) {
        return;
    }
    // Tested before the range drag, so without a current row the key is BACKGROUND_NOZEL whatever
    // gRangeDragActive says.
    if (gCurrentZelRow < 0) {
        return copyKey(key, u"BACKGROUND_NOZEL");
    }
    if (gRangeDragActive) {
        return copyKey(key, gTimeCursorSet != 0 ? u"BACKGROUND_SELECTING_TIME" : u"BACKGROUND_SELECTING_NOTES");
    }
    copyKey(key, u"BACKGROUND");
}

}  // namespace

// Tries the ranges that share a key or depend on state, then the table. Returns false with key
// untouched when the command is in neither.
bool helpKeyForCommand(char16_t* key, int32_t command) {
    if (command >= 350 && command <= 364) {
        copyKey(key, u"MENUBAR_PANELS_ANY");
        return true;
    }
    if (command >= kZelScriptsMenuScriptBase) {
        copyKey(key, u"MENUBAR_ZELSCRIPTS_SCRIPT");
        return true;
    }
    if (command >= 608 && command <= 611) {
        const bool backward = hooked(gHelpStateHooks.transferBackwardPending, false);
        // The row is the distance from 608 and the column the direction: 609 gives
        // MENUBAR_HARMONICTRANSFER_FROM_PERCUSSION with a backward transfer pending, else
        // MENUBAR_HARMONICTRANSFER_TO_NEW_NOTE.
        copyKey(key, kTransferKeys[command - 608][backward ? 0 : 1]);
        return true;
    }
    return lookUp(kCommandKeys, command, key);
}

// The type picks the table, since the same item id can occur in more than one menu. A type without
// a case has no help, and key is then left as it was.
bool popupItemHelpKey(int32_t type, int32_t item, char16_t* key) {
    switch (type) {
        case 1:
        case 2: return lookUp(kZelListItems, item, key);
        case 3: return lookUp(kZelItems, item, key);
        case 4: return lookUp(kCutItems, item, key);
        case 6: return lookUp(kLayerItems, item, key);
        case 7: return lookUp(kLayersItems, item, key);
        case 9:
        case 10: return lookUp(kInputItems, item, key);
        case 17:
            switch (item) {
                case 600: copyKey(key, u"MUSICSCALE_MENU_RANDOMIZE"); return true;
                case 601: copyKey(key, u"MUSICSCALE_MENU_AUTOPITCHTOSCALE"); return true;
                case 602: copyKey(key, u"MUSICSCALE_MENU_CLEAR"); return true;
                case 603: copyKey(key, u"MUSICSCALE_MENU_DETECT"); return true;
                // The other ids of this menu share one text, so type 17 has a key for whatever id
                // is passed.
                default: copyKey(key, u"MUSICSCALE_MENU_SCALES"); return true;
            }
        case 18:
            if (item >= 20000 && item <= 20099) {
                // The hook counts its items from 1, so ids 20000 to 20099 become 1 to 100. Without
                // a hook or an answer the result is false, and kNoteItems is not searched for
                // these ids.
                char16_t text[kHelpKeyLength] = {};
                if (gHelpStateHooks.sonoforgeItemHelp == nullptr ||
                    !gHelpStateHooks.sonoforgeItemHelp(item - 19999, text, kHelpKeyLength)) {
                    return false;
                }
                copyKey(key, text);
                return true;
            }
            return lookUp(kNoteItems, item, key);
        default: return false;
    }
}

std::u16string helpTextUnderPointer() {
    // A script's text replaces the whole search, so while it is set nothing under the pointer is
    // described.
    std::u16string script = scriptHelpText();
    if (!script.empty()) {
        return script;
    }
    char16_t key[kHelpKeyLength] = {};
    bool decided = menuBarKey(key);
    if (!decided && isPanelInteractionActive()) {
        // Counts as decided even if no key was copied, so the view is not described while a panel
        // is in use.
        copyHoveredHelpKey(key, kHelpKeyLength);
        decided = true;
    }
    if (!decided && gHelpStateHooks.scriptMenuHelpText != nullptr) {
        char16_t text[kScriptHelpTextLength] = {};
        if (gHelpStateHooks.scriptMenuHelpText(text, kScriptHelpTextLength)) {
            // A leading underscore marks the answer as a key to look up, copied with its
            // underscore. Other text is shown as it stands, without a look into the help table.
            if (text[0] != u'_') {
                return std::u16string(text);
            }
            copyKey(key, text);
            decided = true;
        }
    }
    if (!decided && isPopupMenuOpen()) {
        const int32_t hovered = gPopupHoverItem.load();
        // A disabled item, or no item at all, does not decide, and the search goes on to the rules
        // below.
        if (hovered >= 0 && hovered < gPopupMenuItemCount && (gPopupMenuItems[hovered].flags & kPopupDisabled) == 0) {
            (void)popupItemHelpKey(gPopupMenuType.load(), gPopupMenuItems[hovered].id, key);
            decided = true;
        }
    }
    if (!decided && gFrameHover.scaleItem.load() >= 0) {
        copyKey(key, u"MUSICSCALE_OVER");
        decided = true;
    }
    if (!decided) {
        // Stands after the menu, panel and popup rules, so those still answer when the pointer is
        // outside the main window.
        if (!hooked(gHelpStateHooks.pointerInMainWindow, true)) {
            return {};
        }
        // The loop stops at the first record that is hovered or open, so the lower number wins.
        for (int32_t m = 6; m <= 9 && !decided; ++m) {
            const MenuRecord& menu = menuAtIndex(m);
            if (menu.titleHovered.load() != 0 || menu.openTime.load() >= 0) {
                copyKey(key, kTransportKeys[m - 6]);
                decided = true;
            }
        }
    }
    if (!decided) {
        viewKey(key);
    }
    // A key that the help file lacks gives an empty text, the same as nothing under the pointer.
    const char16_t* text = findHelpText(key);
    return text != nullptr ? std::u16string(text) : std::u16string();
}
