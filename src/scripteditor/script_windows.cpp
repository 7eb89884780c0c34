// The scripts' tk windows as tool windows of the main window: attached when
// Tk made their frame, docked to the note area, laid out in the toolbar
// band, carried along when the main window moves, re-docked where the user
// drags them and kept above the main window. Owns gScriptWindowBackend, the
// saved docking area and band, and the positions windows were last put at.
// Main thread.
#include "scripteditor/scripteditor_internal.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <vector>

ScriptWindowBackend gScriptWindowBackend;

namespace {

using namespace script_layout;

// The area and band that the windows' present positions belong to. Following the main window moves
// each window by the difference between these and the current ones.
ScriptRect gSavedArea{};
ScriptRect gSavedBand{};
bool gAreaSaved = false;
// Advanced by each toolbar placed and started afresh by layoutToolbarWindows, so the order of
// placing decides where toolbars land.
Band gBand{};
// The docking-area override of a drag: its sides and bounds (screen pixels).
struct DragOverride {
    bool on;
    uint16_t sides;
    ScriptRect bounds;
};
// While on, it replaces the registered sides in every redock and stops user moves from being
// detected.
DragOverride gOverride{};
// Where each attached window was last put, to tell the user's moves apart.
std::unordered_map<const ScriptWindow*, ScriptRect> gPlacedAt;

constexpr uint16_t kSides = kVertical | kHorizontal;

// Without a backend function the area is an empty rectangle at 0, 0. The main window and the band
// fall back to this area in turn.
ScriptRect dockingArea() {
    return gScriptWindowBackend.dockingArea != nullptr ? gScriptWindowBackend.dockingArea() : ScriptRect{};
}
ScriptRect mainRect() {
    return gScriptWindowBackend.mainWindowRect != nullptr ? gScriptWindowBackend.mainWindowRect() : dockingArea();
}
ScriptRect bandRect() {
    return gScriptWindowBackend.bandRect != nullptr ? gScriptWindowBackend.bandRect() : dockingArea();
}
float scaleX() { return gScriptWindowBackend.scaleX != nullptr ? gScriptWindowBackend.scaleX() : 1.0f; }
float scaleY() { return gScriptWindowBackend.scaleY != nullptr ? gScriptWindowBackend.scaleY() : 1.0f; }

bool frameRect(const ScriptWindow& window, ScriptRect* out) {
    return gScriptWindowBackend.frameRect != nullptr && gScriptWindowBackend.frameRect(window, out);
}

// Every move goes through here, so that gPlacedAt knows the position asked for. A window later
// found elsewhere is taken as moved by the user.
void moveWindow(ScriptWindow& window, const ScriptRect& r) {
    if (gScriptWindowBackend.moveTo != nullptr) {
        gScriptWindowBackend.moveTo(window, r.left, r.top);
    }
    gPlacedAt[&window] = r;
}

bool isAttachedVisible(const ScriptWindow& w) {
    return (w.flags & kScriptWindowAttached) != 0 && (w.flags & kScriptWindowHidden) == 0 && w.object != nullptr;
}

// The other attached windows the placed one competes with.
void otherWindows(const ScriptWindow* self, std::vector<ScriptRect>* rects, std::vector<uint16_t>* flags) {
    for (const ScriptRecord* record = gScriptList.first; record != nullptr; record = record->next) {
        for (const ScriptWindow* w = record->windows; w != nullptr; w = w->next) {
            // Toolbars are left out because the band lays them out by itself.
            if (w == self || !isAttachedVisible(*w) || (w->flags & kScriptWindowToolbar) != 0) {
                continue;
            }
            ScriptRect r{};
            // Both vectors grow together, since avoidConflicts matches them by index. A window
            // whose frame is unknown does not compete.
            if (frameRect(*w, &r)) {
                rects->push_back(r);
                flags->push_back(w->flags);
            }
        }
    }
}

void saveAreas() {
    gSavedArea = dockingArea();
    gSavedBand = bandRect();
    gAreaSaved = true;
}

}  // namespace

int32_t scriptToolbarBandHeight() { return gBand.height; }

void setScriptWindowDrag(bool on, int32_t dx, int32_t dy, uint16_t sides) {
    if (!on) {
        gOverride = DragOverride{};
        return;
    }
    // Offsets from the docking area's origin within the main window, scaled
    // from logical to screen pixels.
    const ScriptRect area = dockingArea();
    const float sx = scaleX();
    const float sy = scaleY();
    const auto x = [&](int32_t logical) { return static_cast<int32_t>(std::lround(static_cast<float>(logical) * sx)); };
    const auto y = [&](int32_t logical) { return static_cast<int32_t>(std::lround(static_cast<float>(logical) * sy)); };
    const int32_t originX = area.left;
    const int32_t originY = area.top;
    gOverride.on = true;
    // Only the four sides are kept, so a redock during the drag clears the toolbar bit as well.
    gOverride.sides = sides & kSides;
    // The bounds lie on both sides of the origin, and placeScriptWindow uses only the edges named
    // in sides. With the origin at 100, dx 300 and scale 1.5 the offset is 450, so left is -350
    // and right is 550.
    gOverride.bounds = ScriptRect{originX - x(dx), originY - y(dy), originX + x(dx), originY + y(dy)};
}

void placeScriptWindowsDuringDrag(ScriptRecord* record) {
    if (!gOverride.on || record == nullptr) {
        return;
    }
    for (ScriptWindow* w = record->windows; w != nullptr; w = w->next) {
        // Hidden windows are included: they are not moved, but they take over the override's
        // sides.
        if ((w->flags & kScriptWindowAttached) != 0 && w->object != nullptr) {
            placeScriptWindow(w, true);
        }
    }
}

void resetScriptWindowState() {
    gSavedArea = {};
    gSavedBand = {};
    gAreaSaved = false;
    gBand = {};
    gOverride = DragOverride{};
    gPlacedAt.clear();
}

// With redock the window is docked from scratch by its sides; without it, it keeps its place
// relative to the area and only follows it.
void placeScriptWindow(ScriptWindow* window, bool redock) {
    if (redock) {
        const uint16_t sides = gOverride.on ? gOverride.sides
                                            : static_cast<uint16_t>(window->registeredFlags & (kSides | kScriptWindowToolbar));
        // Done before the checks below, so a window that is hidden or has no frame yet still gets
        // its new sides.
        window->flags = static_cast<uint16_t>((window->flags & ~(kSides | kScriptWindowToolbar)) | sides);
    }
    ScriptRect current{};
    if ((window->flags & (kSides | kScriptWindowToolbar)) == 0 || (window->flags & kScriptWindowHidden) != 0 ||
        window->window == 0 || !frameRect(*window, &current)) {
        return;
    }
    ScriptRect area = dockingArea();
    if (gOverride.on) {
        // The drag's bounds narrow the area on the sides it names.
        if ((gOverride.sides & kScriptWindowLeft) != 0) area.left = gOverride.bounds.left;
        if ((gOverride.sides & kScriptWindowRight) != 0) area.right = gOverride.bounds.right;
        if ((gOverride.sides & kScriptWindowTop) != 0) area.top = gOverride.bounds.top;
        if ((gOverride.sides & kScriptWindowBottom) != 0) area.bottom = gOverride.bounds.bottom;
    }
    if (!redock) {
        // The first time there is nothing to compare with, so the present area becomes the
        // reference, and without a drag the offset is 0.
        if (!gAreaSaved) {
            saveAreas();
        }
        int32_t dx = 0;
        int32_t dy = 0;
        // The saved area is not renewed here, because the other windows still need the same
        // reference. For a window docked left, an area going from left 100 to 140 moves it by 40.
        followOffset(window->flags, gSavedArea, area, gSavedBand, bandRect(), &dx, &dy);
        moveWindow(*window, ScriptRect{current.left + dx, current.top + dy, current.right + dx, current.bottom + dy});
        return;
    }
    if ((window->flags & kScriptWindowToolbar) != 0) {
        // Only the size of the current frame counts; the position comes from the band's cursor,
        // which this call moves on.
        moveWindow(*window, placeInBand(&gBand, bandRect(), mainRect().bottom, current.width(), current.height(),
                                        scaleX(), scaleY()));
        return;
    }
    ScriptRect r = dockBySides(window->flags, current, area);
    std::vector<ScriptRect> rects;
    std::vector<uint16_t> flags;
    otherWindows(window, &rects, &flags);
    // The order matters: the sides give the starting place, competing windows push it along, and
    // keepInside comes last so that stacking cannot carry the window out. That last step may bring
    // back an overlap.
    r = avoidConflicts(window->flags, r, area, rects.data(), flags.data(), static_cast<int32_t>(rects.size()));
    moveWindow(*window, keepInside(r, mainRect()));
}

void placeAllScriptWindows() {
    for (ScriptRecord* record = gScriptList.first; record != nullptr; record = record->next) {
        for (ScriptWindow* w = record->windows; w != nullptr; w = w->next) {
            if ((w->flags & kScriptWindowAttached) != 0 && w->object != nullptr) {
                placeScriptWindow(w, false);
            }
        }
    }
    // Saved only after the loop, so that all windows moved by the same difference. Saving earlier
    // would leave the later ones behind.
    saveAreas();
}

void layoutToolbarWindows() {
    // The band is rebuilt from empty, which closes the gap of a toolbar that was hidden or whose
    // script stopped.
    gBand = {};
    std::vector<ScriptWindow*> toolbars;
    for (ScriptRecord* record = gScriptList.first; record != nullptr; record = record->next) {
        if (record->state != kScriptRunning) {
            continue;
        }
        for (ScriptWindow* w = record->windows; w != nullptr; w = w->next) {
            if ((w->flags & kScriptWindowToolbar) != 0 && (w->flags & kScriptWindowHidden) == 0) {
                toolbars.push_back(w);
            }
        }
    }
    // Registration order keeps the toolbars' places stable, whatever order the scripts have in the
    // list.
    std::sort(toolbars.begin(), toolbars.end(),
              [](const ScriptWindow* a, const ScriptWindow* b) { return a->order < b->order; });
    for (ScriptWindow* w : toolbars) {
        placeScriptWindow(w, true);
    }
    // Comes last, as the band's height is known only once all toolbars are placed. With none left
    // it is 0 and the view gets its room back.
    if (gScriptWindowBackend.setViewTopMargin != nullptr) {
        gScriptWindowBackend.setViewTopMargin(gBand.height);
    }
}

bool anyScriptWindowVisible() {
    for (const ScriptRecord* record = gScriptList.first; record != nullptr; record = record->next) {
        for (const ScriptWindow* w = record->windows; w != nullptr; w = w->next) {
            // Attachment is not required, so a new window still waiting for its frame counts as
            // visible.
            if (w->object != nullptr && (w->flags & kScriptWindowHidden) == 0) {
                return true;
            }
        }
    }
    return false;
}

void showScriptWindows(const char16_t* name, bool show) {
    ScriptRecord* record = findScriptByName(name);
    // A script that is not in kScriptRunning is started by name instead, whatever show says.
    if (record == nullptr || record->state != kScriptRunning) {
        (void)runScriptByName(name, false, -1, false);
        return;
    }
    for (ScriptWindow* w = record->windows; w != nullptr; w = w->next) {
        // Only toolbars are shown or hidden; the script's other windows stay as they are.
        if ((w->flags & kScriptWindowToolbar) == 0) {
            continue;
        }
        if (show) {
            w->flags &= static_cast<uint16_t>(~kScriptWindowHidden);
        } else {
            w->flags |= kScriptWindowHidden;
        }
        (void)callPythonMethod(w->object, show ? "deiconify" : "withdraw");
    }
    // Runs after the flags are set, because the layout skips hidden toolbars and takes in the ones
    // shown again.
    layoutToolbarWindows();
    script_hooks::redrawSidePanels();
}

void keepScriptWindowsOnTop(bool attachOnly) {
    // New windows: attached, placed and shown once Tk made their frame.
    for (ScriptRecord* record = gScriptList.first; record != nullptr; record = record->next) {
        for (ScriptWindow* w = record->windows; w != nullptr; w = w->next) {
            if ((w->flags & kScriptWindowAttached) != 0 || w->object == nullptr) {
                continue;
            }
            if (gScriptWindowBackend.attach == nullptr || !gScriptWindowBackend.attach(*w)) {
                continue;   // no frame yet: the next idle pass tries again
            }
            // Tk works out a window's geometry in its idle tasks, so they run first and the
            // placement sees the real size.
            tkUpdateIdleTasks();
            // Placed before it is shown, so that it appears at its docked position.
            placeScriptWindow(w, true);
            // Set only after a successful attach. Until then each pass tries the window again, and
            // the loops over attached windows pass it by.
            w->flags |= kScriptWindowAttached;
            // Tk maps a new toplevel by itself: a hidden one is taken down.
            (void)callPythonMethod(w->object, (w->flags & kScriptWindowHidden) == 0 ? "deiconify" : "withdraw");
            tkUpdateIdleTasks();
        }
    }
    if (attachOnly) {
        return;
    }
    std::vector<ScriptWindow*> visible;
    for (ScriptRecord* record = gScriptList.first; record != nullptr; record = record->next) {
        for (ScriptWindow* w = record->windows; w != nullptr; w = w->next) {
            if (isAttachedVisible(*w)) {
                visible.push_back(w);
            }
        }
    }
    const auto count = static_cast<int32_t>(visible.size());
    // With no visible window the backend is not asked at all. Without a screenChanged function the
    // pass runs in full each time.
    if (visible.empty() ||
        (gScriptWindowBackend.screenChanged != nullptr && !gScriptWindowBackend.screenChanged(count))) {
        return;   // nothing moved: the idle pass costs nothing more
    }
    // Windows the user moved dock to the sides they were moved to.
    const ScriptRect area = dockingArea();
    for (ScriptWindow* w : visible) {
        const auto placed = gPlacedAt.find(w);
        ScriptRect now{};
        // Counts as a user move only for a docked window that is no toolbar, outside a drag, and
        // with a recorded position. Only the top left corner is compared, so resizing at the right
        // or bottom changes nothing.
        if (!gOverride.on && (w->flags & kScriptWindowToolbar) == 0 && (w->flags & kSides) != 0 &&
            placed != gPlacedAt.end() &&
            frameRect(*w, &now) && (now.left != placed->second.left || now.top != placed->second.top)) {
            // The registered flags change too, because a redock restores the sides from them and
            // would otherwise undo the user's choice. In an area from 0 to 900, a window docked
            // left and dropped with its centre at 700 becomes docked right.
            w->registeredFlags = static_cast<uint16_t>((w->registeredFlags & ~kSides) |
                                                       (deriveSides(w->flags, now, area) & kSides));
            w->flags = static_cast<uint16_t>((w->flags & ~kSides) | (w->registeredFlags & kSides));
            // The window stays where it was dropped until the next redock. Recording the spot
            // keeps the same move from being handled again in the next pass.
            placed->second = now;
        }
    }
    if (gScriptWindowBackend.keepAbove != nullptr) {
        gScriptWindowBackend.keepAbove(visible.data(), count);
    }
}
