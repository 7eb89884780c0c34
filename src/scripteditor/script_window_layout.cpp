// Where script windows dock: the sides, the competition of windows for one
// edge, the toolbar band, keeping inside the main window and following it.
// Pure functions over rectangles; owns nothing.
#include "scripteditor/scripteditor.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace script_layout {

namespace {

// Neighbouring windows may share this many pixels and still count as apart. overlaps and the
// candidates in avoidConflicts must use the same values, so that a candidate put beside a window
// just misses it: with c.right at 300 it starts at 290, and 290 < 300 - 10 is false.
constexpr int32_t kSlackAcross = 10;
constexpr int32_t kSlackDown = 2;
// Bounds the search in avoidConflicts. When the rounds run out, the best free position found so
// far is used, or the starting rectangle if there was none.
constexpr int32_t kMaxCandidateRounds = 64;

// Gives the side on one axis only when exactly one is set. Both sides together mean a middle
// position and come back as 0, just like no side, so such a window neither competes for that axis
// nor gets a reach on it.
uint16_t singleSide(uint16_t flags, uint16_t axis) {
    const uint16_t sides = flags & axis;
    return sides == kScriptWindowTop || sides == kScriptWindowBottom || sides == kScriptWindowLeft ||
                   sides == kScriptWindowRight
               ? sides
               : 0;
}

ScriptRect at(const ScriptRect& r, int32_t x, int32_t y) { return ScriptRect{x, y, x + r.width(), y + r.height()}; }

}  // namespace

bool overlaps(const ScriptRect& a, const ScriptRect& b) {
    return a.left < b.right - kSlackAcross && b.left < a.right - kSlackAcross && a.top < b.bottom - kSlackDown &&
           b.top < a.bottom - kSlackDown;
}

bool conflicting(uint16_t a, uint16_t b) {
    const uint16_t va = singleSide(a, kVertical);
    const uint16_t ha = singleSide(a, kHorizontal);
    // One shared edge is enough: top-left conflicts with top-right over the top. The zero checks
    // keep two windows without a single side on an axis from matching as 0 == 0.
    return (va != 0 && va == singleSide(b, kVertical)) || (ha != 0 && ha == singleSide(b, kHorizontal));
}

ScriptRect dockBySides(uint16_t flags, const ScriptRect& current, const ScriptRect& area) {
    const int32_t w = current.width();
    const int32_t h = current.height();
    int32_t x = current.left;
    int32_t y = current.top;
    // The size stays as it is, and an axis without a side keeps its current coordinate.
    switch (flags & kVertical) {
        case kScriptWindowTop: y = area.top; break;
        case kScriptWindowBottom: y = area.bottom - h; break;
        // Both vertical sides put the window's middle at a third of the area's height, not at
        // half: an area from 0 to 900 and a height of 200 give y = 300 - 100 = 200.
        case kVertical: y = area.top + area.height() / 3 - h / 2; break;
        default: break;
    }
    switch (flags & kHorizontal) {
        case kScriptWindowLeft: x = area.left; break;
        case kScriptWindowRight: x = area.right - w; break;
        case kHorizontal: x = area.left + (area.width() - w) / 2; break;
        default: break;
    }
    return ScriptRect{x, y, x + w, y + h};
}

int32_t reachScore(uint16_t flags, const ScriptRect& r, const ScriptRect& area) {
    // -1 marks an axis without a single docking side.
    int32_t vertical = -1;
    int32_t horizontal = -1;
    switch (singleSide(flags, kVertical)) {
        case kScriptWindowTop: vertical = r.bottom - area.top; break;
        case kScriptWindowBottom: vertical = area.bottom - r.top; break;
        default: break;
    }
    switch (singleSide(flags, kHorizontal)) {
        case kScriptWindowLeft: horizontal = r.right - area.left; break;
        case kScriptWindowRight: horizontal = area.right - r.left; break;
        default: break;
    }
    // A corner window counts its smaller reach: 200 wide and 100 high in the top left corner
    // scores min(100, 200) = 100. With one docked axis, the max below drops the -1 of the other.
    if (vertical >= 0 && horizontal >= 0) {
        return std::min(vertical, horizontal);
    }
    return std::max(vertical, horizontal);
}

ScriptRect avoidConflicts(uint16_t flags, const ScriptRect& r, const ScriptRect& area, const ScriptRect* others,
                          const uint16_t* otherFlags, int32_t otherCount) {
    // Gives the lowest index among the windows that both compete for an edge and overlap. Windows
    // docked to other edges are ignored and may be covered.
    auto firstOverlap = [&](const ScriptRect& candidate) {
        for (int32_t i = 0; i < otherCount; ++i) {
            if (conflicting(flags, otherFlags[i]) && overlaps(candidate, others[i])) {
                return i;
            }
        }
        return -1;
    };
    int32_t blocker = firstOverlap(r);
    if (blocker < 0) {
        return r;
    }
    const uint16_t vertical = singleSide(flags, kVertical);
    const uint16_t horizontal = singleSide(flags, kHorizontal);
    // Candidates against each blocking window: stacked on it along the
    // vertical docking side, beside it along the horizontal one. One that
    // overlaps another window leads to the candidates against that one.
    struct Pending {
        ScriptRect rect;
        int32_t against;
    };
    // Worked off first in, first out, so positions next to the first blocker are tried before
    // those further along the chain.
    std::vector<Pending> pending{{r, blocker}};
    std::vector<bool> expanded(static_cast<size_t>(otherCount), false);
    bool found = false;
    ScriptRect best = r;
    int32_t bestScore = 0;
    for (int32_t round = 0; round < kMaxCandidateRounds && !pending.empty(); ++round) {
        // Copied, because the erase below removes the element from the vector.
        const Pending next = pending.front();
        pending.erase(pending.begin());
        const ScriptRect& c = others[next.against];
        ScriptRect candidates[2];
        int32_t count = 0;
        if (vertical == kScriptWindowTop) {
            // Only the docked axis moves: against a window ending at 150, a top-docked one starts
            // at 148 and keeps its left edge.
            candidates[count++] = at(next.rect, next.rect.left, c.bottom - kSlackDown);
        } else if (vertical == kScriptWindowBottom) {
            candidates[count++] = at(next.rect, next.rect.left, c.top - next.rect.height() + kSlackDown);
        }
        if (horizontal == kScriptWindowLeft) {
            candidates[count++] = at(next.rect, c.right - kSlackAcross, next.rect.top);
        } else if (horizontal == kScriptWindowRight) {
            candidates[count++] = at(next.rect, c.left - next.rect.width() + kSlackAcross, next.rect.top);
        }
        for (int32_t k = 0; k < count; ++k) {
            const int32_t overlap = firstOverlap(candidates[k]);
            if (overlap < 0) {
                const int32_t score = reachScore(flags, candidates[k], area);
                // The lowest reach wins, which keeps windows close to their edge. On a tie the
                // earlier candidate stays, and the vertical one is made before the horizontal one.
                if (!found || score < bestScore) {
                    found = true;
                    best = candidates[k];
                    bestScore = score;
                }
            } else if (!expanded[static_cast<size_t>(overlap)]) {
                // A window found blocking here is queued once, so the search does not circle
                // between the same windows.
                expanded[static_cast<size_t>(overlap)] = true;
                pending.push_back({candidates[k], overlap});
            }
        }
    }
    return best;
}

ScriptRect keepInside(const ScriptRect& r, const ScriptRect& main) {
    int32_t x = r.left;
    int32_t y = r.top;
    // Right and bottom are corrected before left and top. A window larger than the main window
    // therefore ends with its top left corner inside and sticks out on the far side.
    if (r.right > main.right) {
        x = std::max(0, x - (r.right - main.right));
    }
    if (x < main.left) {
        x = main.left;
    }
    if (r.bottom > main.bottom) {
        y = std::max(0, y - (r.bottom - main.bottom));
    }
    if (y < main.top) {
        y = main.top;
    }
    return at(r, x, y);
}

void followOffset(uint16_t flags, const ScriptRect& oldArea, const ScriptRect& newArea, const ScriptRect& oldBand,
                  const ScriptRect& newBand, int32_t* dx, int32_t* dy) {
    // Toolbars follow the band's start alone; their side flags play no part.
    if ((flags & kScriptWindowToolbar) != 0) {
        *dx = newBand.left - oldBand.left;
        *dy = newBand.top - oldBand.top;
        return;
    }
    const uint16_t vertical = flags & kVertical;
    const uint16_t horizontal = flags & kHorizontal;
    const auto centre = [](int32_t a, int32_t b) { return (a + b) / 2; };
    switch (vertical) {
        case kScriptWindowTop: *dy = newArea.top - oldArea.top; break;
        case kScriptWindowBottom: *dy = newArea.bottom - oldArea.bottom; break;
        // A middle window moves by half of a one-sided resize: an area going from 100..500 to
        // 100..700 shifts the centre from 300 to 400, while the far edge moves by 200.
        case kVertical: *dy = centre(newArea.top, newArea.bottom) - centre(oldArea.top, oldArea.bottom); break;
        // A window docked on the other axis only still follows the area's origin here. Without any
        // side the offset is 0.
        default: *dy = horizontal != 0 ? newArea.top - oldArea.top : 0; break;
    }
    switch (horizontal) {
        case kScriptWindowLeft: *dx = newArea.left - oldArea.left; break;
        case kScriptWindowRight: *dx = newArea.right - oldArea.right; break;
        case kHorizontal: *dx = centre(newArea.left, newArea.right) - centre(oldArea.left, oldArea.right); break;
        default: *dx = vertical != 0 ? newArea.left - oldArea.left : 0; break;
    }
}

uint16_t deriveSides(uint16_t flags, const ScriptRect& r, const ScriptRect& area) {
    const int32_t cx = (r.left + r.right) / 2;
    const int32_t cy = (r.top + r.bottom) / 2;
    uint16_t result = flags;
    // Only an axis that already has a side is derived again, so a move never docks a window on a
    // new axis.
    if ((flags & kHorizontal) != 0) {
        result &= static_cast<uint16_t>(~kHorizontal);
        const int32_t third = area.width() / 3;
        if (cx < area.left + third) {
            result |= kScriptWindowLeft;
        } else if (cx < area.left + 2 * third) {
            result |= kHorizontal;
        } else {
            result |= kScriptWindowRight;
        }
    }
    if ((flags & kVertical) != 0) {
        result &= static_cast<uint16_t>(~kVertical);
        const int32_t third = area.height() / 3;
        // dockBySides puts a middle window's centre on this first boundary, and the strict
        // comparison still counts that as the middle third, so its sides survive the round trip.
        if (cy < area.top + third) {
            result |= kScriptWindowTop;
        } else if (cy < area.top + 2 * third) {
            result |= kVertical;
        } else {
            result |= kScriptWindowBottom;
        }
    }
    return result;
}

ScriptRect placeInBand(Band* band, const ScriptRect& bandRect, int32_t mainBottom, int32_t w, int32_t h, float sx,
                       float sy) {
    const int32_t gap = static_cast<int32_t>(std::lround(2.0f * sy));
    const int32_t minimum = static_cast<int32_t>(std::lround(4.0f * sx));
    // Caps the row position and the band height at a third of the room left below the band's top,
    // so that many rows cannot push the view out of the main window.
    const int32_t limit = (mainBottom - bandRect.top - h) / 3;
    // The cursor check keeps the first toolbar of a row in place even when it is wider than the
    // band; wrapping would not help it.
    if (band->cursor > 0 && w > bandRect.width() - band->cursor) {
        const int32_t heightPixels = static_cast<int32_t>(std::lround(static_cast<float>(band->height) * sy));
        // The height already includes the gap below the last row, and y adds a gap again, so one
        // is taken off. At scale 1 a 30 high toolbar gives height 34; the next row gets rowY 32
        // and starts at 34, two pixels below the first one's end at 32.
        band->rowY = std::min(heightPixels - gap, limit);
        band->cursor = 0;
    }
    const int32_t x = bandRect.left + std::max(minimum, band->cursor);
    const int32_t y = bandRect.top + band->rowY + gap;
    // The cursor advances in screen pixels, as w does, while height is kept in logical pixels and
    // divided by sy below.
    band->cursor = std::max(minimum, band->cursor) + w;
    const float reach = static_cast<float>(std::min(band->rowY + h + 2 * gap, limit));
    band->height = std::max(band->height, static_cast<int32_t>(std::lround(reach / sy)));
    return ScriptRect{x, y, x + w, y + h};
}

std::vector<std::pair<unsigned long, unsigned long>> toolbarsBelowWindows(std::vector<unsigned long>* stack,
                                                                          const std::vector<unsigned long>& toolbars,
                                                                          const std::vector<unsigned long>& windows) {
    std::vector<std::pair<unsigned long, unsigned long>> moves;
    const auto isToolbar = [&](unsigned long w) { return std::find(toolbars.begin(), toolbars.end(), w) != toolbars.end(); };
    for (const unsigned long window : windows) {
        // Each pass moves the lowest toolbar above the window, so toolbars keep their order: T1,
        // W, T2, T3 becomes T1, T2, W, T3 and then T1, T2, T3, W.
        for (int32_t moved = 0; moved < 128; ++moved) {
            const auto at = std::find(stack->begin(), stack->end(), window);
            if (at == stack->end()) {
                break;
            }
            const auto above = std::find_if(at + 1, stack->end(), isToolbar);
            if (above == stack->end()) {
                break;
            }
            // Read before the erase, which invalidates the iterator. The window is then looked up
            // again for the insert.
            const unsigned long toolbar = *above;
            stack->erase(above);
            stack->insert(std::find(stack->begin(), stack->end(), window), toolbar);
            moves.emplace_back(toolbar, window);
        }
    }
    return moves;
}

}  // namespace script_layout
