// The ZelScripts side panel: the listed scripts by category (a collapsible
// header per category, the others at the top level), alphabetical, each
// with its shortcut, running ones in the highlight colour. A click on a
// name starts or stops the script; the title buttons make a new script or
// open the editor. Owns the panel's hooks into the side panels. Rows are
// built on the main thread under the panels' lock.
#include "scripteditor/scripteditor_internal.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "ui/panels.h"

namespace {

// Turns the script store into rows of a side panel and turns clicks on those rows back into script
// actions. installScriptsPanel puts its functions in front of the existing panel hooks and passes
// on events that belong to other panels. A rebuild groups the listed scripts by category, sorts
// them and writes the rows; a script row carries the script's id as its key, a header row a hash
// of its category name. A click finds the script again through that key, starts or stops it, and
// requests another rebuild so that the colour follows the state.
constexpr uint32_t kHeaderButtonId = 40;
constexpr uint32_t kHeaderTextId = 42;
constexpr uint32_t kScriptSpacerId = 43;
constexpr uint32_t kScriptNameId = 44;
constexpr uint32_t kScriptShortcutId = 45;
constexpr uint32_t kScriptExtraId = 46;
constexpr uint32_t kNewScriptButtonId = 47;
constexpr uint32_t kEditorButtonId = 48;
constexpr char16_t kHeaderGlyph = 57736;
constexpr uint32_t kWhite = 0xFFFFFF;
constexpr int16_t kButtonWidth = 18;
constexpr int16_t kShortcutWidth = kStretchWidth;   // shares the row with the name
// Header rows' keys: a bit no script id reaches, and the category's hash.
constexpr uint64_t kHeaderKeyBit = uint64_t{1} << 40;

// The panel hooks that were in place before installation. They still serve every panel and row
// that is not handled here.
PanelContentHooks gPrevious;
ScriptsPanelHooks gPanelHooks;

// Lowers only the ASCII letters A to Z ('A' is 65, plus 32 gives 'a', 97); other characters stay
// as they are. Null gives an empty string.
std::u16string lowered(const char16_t* text) {
    std::u16string out = text != nullptr ? text : u"";
    for (char16_t& c : out) {
        if (c >= u'A' && c <= u'Z') {
            c = static_cast<char16_t>(c + 32);
        }
    }
    return out;
}

// A 32-bit FNV-1a hash over the lowered name, taken per UTF-16 unit, with the unsigned product
// wrapping on purpose. It fills bits 0 to 31, so the header bit 40 stays separate. Names differing
// only in ASCII case get the same key, which lets a header keep its collapsed state across
// rebuilds.
uint64_t headerKey(const char16_t* name) {
    uint32_t hash = 2166136261u;
    for (const char16_t c : lowered(name)) {
        hash = (hash ^ c) * 16777619u;
    }
    return kHeaderKeyBit | hash;
}

bool lessNoCase(const char16_t* a, const char16_t* b) { return compareNoCase(a, b) < 0; }

// Used for top-level rows and sub-rows alike. The chain stops at the first control that cannot be
// set up and gives false, which leaves the row partly built; callers pass that failure on.
bool buildScriptRow(PanelRow* row, const ScriptRecord& record) {
    row->kind = kRowScript;
    row->key = record.id;
    char16_t shortcut[64];
    formatShortcutText(shortcut, std::size(shortcut), record.shortcutModifiers, record.shortcutKey);
    // Only the running state is highlighted. Other states that are not idle appear in white,
    // although a click stops those scripts too.
    const uint32_t colour = record.state == kScriptRunning ? kPanelLightBlue : kWhite;
    return resizeControlList(row, 3) && clearControl(&row->controls[0], kButtonWidth, row) &&
           setControl(&row->controls[0], kControlNone, kScriptSpacerId, kButtonWidth, 0, row) &&
           setTextControl(&row->controls[1], kScriptNameId, record.name, kStretchWidth, row, 2, colour, 0) &&
           setTextControl(&row->controls[2], kScriptShortcutId, shortcut, kShortcutWidth, row, 2, kWhite, kTextRight);
}

// The collapsed headers of the rows being replaced, by key.
std::unordered_map<uint64_t, bool> collapsedHeaders(const SidePanel& panel) {
    std::unordered_map<uint64_t, bool> collapsed;
    for (uint32_t i = 0; i < panel.rowCount; ++i) {
        if (panel.rows[i].kind == kRowScriptFolder) {
            collapsed[panel.rows[i].key] = (panel.rows[i].flags & kRowCollapsed) != 0;
        }
    }
    return collapsed;
}

}  // namespace

// The names in the table are hidden whatever their case. Sonoforge is decided first and by its own
// flag, so adding it to the table would have no effect.
bool isScriptListed(const ScriptRecord* record) {
    static constexpr const char16_t* kUnlisted[] = {
        u"Sound Palette", u"Instrument Palette", u"Note Editor",   u"Set Tempo",
        u"Merge Layers",  u"Export",             u"Replace Instrument", u"Add Sample",
        u"Import Samples", u"Import VST Instrument", u"Replace Sound",
    };
    if (record == nullptr) {
        return false;
    }
    if (compareNoCase(record->name, kSonoforgeName) == 0) {
        return gSonoforgeListed;
    }
    return std::none_of(std::begin(kUnlisted), std::end(kUnlisted),
                        [&](const char16_t* name) { return compareNoCase(record->name, name) == 0; });
}

// The caller must provide room for kMaxScriptCategoryGroups entries. Categories are matched
// without regard to case, and the first spelling met becomes the group's name. Scripts without a
// category share the group with the empty name. Within a group the ids keep the order of the
// store; only the groups themselves are sorted.
int32_t groupScriptsByCategory(ScriptCategoryGroup* groups) {
    int32_t count = 0;
    for (const ScriptRecord* record = gScriptList.first; record != nullptr; record = record->next) {
        if (!isScriptListed(record)) {
            continue;
        }
        const char16_t* category = record->category != nullptr ? record->category : u"";
        int32_t g = 0;
        while (g < count && compareNoCase(groups[g].name, category) != 0) {
            ++g;
        }
        if (g == count) {
            if (count == kMaxScriptCategoryGroups) {
                break;
            }
            ScriptCategoryGroup& group = groups[count++];
            group = ScriptCategoryGroup{};
            wideCopy(group.name, std::size(group.name), category);
        }
        if (groups[g].count < kMaxScriptCategoryGroups) {
            groups[g].ids[groups[g].count++] = record->id;
        }
    }
    std::stable_sort(groups, groups + count, [](const ScriptCategoryGroup& a, const ScriptCategoryGroup& b) {
        return lessNoCase(a.name, b.name);
    });
    return count;
}

// Leaves the rows as they are and reports success unless gRebuildScriptsPanel is set; the flag is
// read here but not cleared. False means that rows or controls could not be set up.
bool buildScriptsPanelRows(SidePanel* panel) {
    if (!gRebuildScriptsPanel) {
        return true;
    }
    // Allocated at full size because groupScriptsByCategory writes into it by index. The top rows
    // below point into this vector, so it must not be resized afterwards.
    std::vector<ScriptCategoryGroup> groups(kMaxScriptCategoryGroups);
    const int32_t groupCount = groupScriptsByCategory(groups.data());
    // Read before the rows are overwritten, since the old rows are the only place the collapsed
    // state is held.
    const std::unordered_map<uint64_t, bool> collapsed = collapsedHeaders(*panel);
    // The top-level rows: one per named group, one per script of the unnamed group.
    struct TopRow {
        const char16_t* text;
        const ScriptCategoryGroup* group;   // nullptr: a script
        const ScriptRecord* record;
    };
    std::vector<TopRow> top;
    for (int32_t g = 0; g < groupCount; ++g) {
        const ScriptCategoryGroup& group = groups[static_cast<size_t>(g)];
        if (group.name[0] != 0) {
            top.push_back({group.name, &group, nullptr});
            continue;
        }
        for (int32_t i = 0; i < group.count; ++i) {
            // Ids are resolved to records again, and one without a record is left out, so every
            // script row has a valid record.
            if (const ScriptRecord* record = findScriptById(static_cast<int32_t>(group.ids[i]))) {
                top.push_back({record->name, nullptr, record});
            }
        }
    }
    // Headers and single scripts are sorted together by their text: a category "Harmony" stands
    // between the scripts "Arpeggio" and "Zoom". Equal texts keep their earlier order.
    std::stable_sort(top.begin(), top.end(), [](const TopRow& a, const TopRow& b) { return lessNoCase(a.text, b.text); });
    if (!growPanelRows(panel, static_cast<uint32_t>(top.size()))) {
        return false;
    }
    for (size_t r = 0; r < top.size(); ++r) {
        PanelRow* row = &panel->rows[r];
        if (top[r].group == nullptr) {
            if (!buildScriptRow(row, *top[r].record)) {
                return false;
            }
            continue;
        }
        const ScriptCategoryGroup& group = *top[r].group;
        std::vector<const ScriptRecord*> members;
        for (int32_t i = 0; i < group.count; ++i) {
            if (const ScriptRecord* record = findScriptById(static_cast<int32_t>(group.ids[i]))) {
                members.push_back(record);
            }
        }
        std::stable_sort(members.begin(), members.end(),
                         [](const ScriptRecord* a, const ScriptRecord* b) { return lessNoCase(a->name, b->name); });
        row->kind = kRowScriptFolder;
        row->key = headerKey(group.name);
        const auto was = collapsed.find(row->key);
        // Changes only the collapsed bit and keeps the row's other flags. A category that had no
        // header before starts expanded.
        row->flags = static_cast<uint16_t>((row->flags & ~kRowCollapsed) |
                                           (was != collapsed.end() && was->second ? kRowCollapsed : 0));
        if (!resizeControlList(row, 2) ||
            !setButtonControl(&row->controls[0], kHeaderButtonId, row, kHeaderGlyph, 0, kButtonWidth, 0) ||
            !setTextControl(&row->controls[1], kHeaderTextId, group.name, kStretchWidth, row, 2, kWhite, 0) ||
            !growSubRows(row, static_cast<uint32_t>(members.size()))) {
            return false;
        }
        for (size_t s = 0; s < members.size(); ++s) {
            // The link points into the panel's row array, which is why the array is grown to its
            // full size before any row is filled.
            row->subRows[s].parent = row;
            if (!buildScriptRow(&row->subRows[s], *members[s])) {
                return false;
            }
        }
    }
    return true;
}

// Returns true when the click is dealt with, even if nothing happened, and false for a control
// that is not part of a script row.
bool scriptsPanelRowClick(uint32_t controlId, uint64_t scriptKey, bool completed) {
    // The shortcut column and the spare control do nothing; only a completed
    // click on the name (or the space before it) toggles the script.
    if (controlId != kScriptSpacerId && controlId != kScriptNameId) {
        return controlId == kScriptShortcutId || controlId == kScriptExtraId;
    }
    if (!completed) {
        return true;
    }
    // A key with the header bit can never name a script, so it is rejected before the narrowing to
    // 32 bits could turn it into some script's id.
    ScriptRecord* record = scriptKey < kHeaderKeyBit ? findScriptById(static_cast<int32_t>(scriptKey)) : nullptr;
    if (record == nullptr) {
        return true;
    }
    // Tests for idle rather than running, so a click also stops a script that is in some other
    // state and never starts it a second time.
    if (record->state != kScriptIdle) {
        (void)stopScript(record, false);
    } else {
        runScript(record);
    }
    script_hooks::requestScriptsPanelRebuild();
    return true;
}

// The menu request is tested first and applies to any control of the title. A missing hook still
// gives true, because the click belonged to this panel.
bool scriptsPanelButtonClick(uint32_t controlId, bool isMenu) {
    if (isMenu) {
        if (gPanelHooks.openContextMenu != nullptr) {
            gPanelHooks.openContextMenu();
        }
        return true;
    }
    if (controlId == kNewScriptButtonId) {
        (void)createNewScript();
        return true;
    }
    if (controlId == kEditorButtonId) {
        if (gPanelHooks.openScriptEditor != nullptr) {
            gPanelHooks.openScriptEditor();
        }
        return true;
    }
    return false;
}

// Call this once, and after any resetScriptEditorHooks. A second call would save this panel's own
// functions as the previous ones, and events of other panels would then call themselves without
// end.
void installScriptsPanel(const ScriptsPanelHooks& hooks) {
    gPanelHooks = hooks;
    gPrevious = gPanelContentHooks;
    gPanelContentHooks.buildRows = [](SidePanel* panel, uint64_t* scrollKey) {
        if (panel->type == kPanelZelScripts) {
            return buildScriptsPanelRows(panel);
        }
        return gPrevious.buildRows != nullptr ? gPrevious.buildRows(panel, scrollKey) : true;
    };
    gPanelContentHooks.rowControlEvent = [](int32_t x, int32_t y, bool doubleClick, bool right, bool release,
                                            int32_t panelId, uint64_t rowKey, uint64_t subKey, PanelControl* copy) {
        const PanelRow* row = copy != nullptr ? copy->ownerRow : nullptr;
        // Clicks on headers and right clicks on scripts give false here instead of toggling
        // anything.
        if (row != nullptr && (row->kind == kRowScript || row->kind == kRowScriptFolder)) {
            if (row->kind == kRowScriptFolder || right) {
                return false;
            }
            // A script below a header is identified by its sub-row's key, a top-level script by
            // the key of the row itself.
            const uint64_t key = subKey != kNoRowKey ? subKey : rowKey;
            // Names react when the button is released, and the release of a double click does not
            // count, so a double click does not toggle the script twice.
            return scriptsPanelRowClick(copy->id, key, release && !doubleClick);
        }
        return gPrevious.rowControlEvent != nullptr &&
               gPrevious.rowControlEvent(x, y, doubleClick, right, release, panelId, rowKey, subKey, copy);
    };
    gPanelContentHooks.titleEvent = [](int32_t x, int32_t y, bool doubleClick, bool right, bool release,
                                       SidePanel* copy, PanelControl* control) {
        if (copy != nullptr && copy->type == kPanelZelScripts) {
            // Title buttons react to the press, unlike the script names, so the release that
            // follows must be ignored or one click would act twice.
            if (release || doubleClick || control == nullptr) {
                return false;
            }
            return scriptsPanelButtonClick(control->id, right);
        }
        return gPrevious.titleEvent != nullptr && gPrevious.titleEvent(x, y, doubleClick, right, release, copy, control);
    };
    gScriptEditorHooks.requestScriptsPanelRebuild = requestZelScriptsPanelRebuild;
}
