// Our own stroke letters for the few words the skin carries (logo, credits,
// prompts). Each letter is a set of polylines on a grid 4 wide and 6 tall
// (y down); round-ended strokes are laid over them.
#include <cctype>
#include <string>
#include <vector>

#include "generator.h"

namespace {

// Turns text into a shape by looking each character up in a table of polylines, scaling the points
// by cap height over 6 and moving a pen to the right after each letter. strokeTextWidth walks the
// text with the same advances but draws nothing, so callers can centre text before calling
// strokeText; the two must keep the same rules. Characters are matched without regard to case, and
// one with no entry, such as the space, only moves the pen.
constexpr float kGridHeight = 6.0f;
constexpr float kLetterGap = 1.7f;  // grid units between letters
// The table has no entry for the space; this width applies to any character that is not found.
constexpr float kSpaceWidth = 3.0f;

struct Letter {
    char character;
    float width;  // grid units
    std::vector<std::vector<Point>> strokes;
};

// The first point is repeated at the end to close the outline. O, Q and 0 copy this list when the
// table is built, so letters() must not be called before this constant is initialised.
const std::vector<Point> kOval = {{1, 0}, {3, 0}, {4, 1}, {4, 5}, {3, 6}, {1, 6}, {0, 5}, {0, 1}, {1, 0}};

const std::vector<Letter>& letters() {
    // Built once, on the first call, and never changed, so pointers to its entries stay valid. A
    // stroke of a single point, as in the full stop, becomes a dot through the round stroke ends.
    // Some strokes leave the grid: the comma reaches down to 7 and the slash up to -0.3.
    static const std::vector<Letter> table = {
        {'A', 4, {{{0, 6}, {2, 0}, {4, 6}}, {{0.7f, 4}, {3.3f, 4}}}},
        {'B',
         4,
         {{{0, 0}, {0, 6}, {3, 6}, {4, 5}, {4, 4}, {3, 3}, {0, 3}},
          {{0, 0}, {2.8f, 0}, {3.7f, 0.8f}, {3.7f, 2.2f}, {2.8f, 3}}}},
        {'C', 4, {{{4, 1}, {3, 0}, {1, 0}, {0, 1}, {0, 5}, {1, 6}, {3, 6}, {4, 5}}}},
        {'D', 4, {{{0, 0}, {0, 6}, {2.5f, 6}, {4, 4.5f}, {4, 1.5f}, {2.5f, 0}, {0, 0}}}},
        {'E', 4, {{{4, 0}, {0, 0}, {0, 6}, {4, 6}}, {{0, 3}, {3, 3}}}},
        {'F', 4, {{{4, 0}, {0, 0}, {0, 6}}, {{0, 3}, {3, 3}}}},
        {'G', 4, {{{4, 1}, {3, 0}, {1, 0}, {0, 1}, {0, 5}, {1, 6}, {3, 6}, {4, 5}, {4, 3.5f}, {2.2f, 3.5f}}}},
        {'H', 4, {{{0, 0}, {0, 6}}, {{4, 0}, {4, 6}}, {{0, 3}, {4, 3}}}},
        {'I', 2, {{{1, 0}, {1, 6}}, {{0, 0}, {2, 0}}, {{0, 6}, {2, 6}}}},
        {'J', 4, {{{4, 0}, {4, 5}, {3, 6}, {1, 6}, {0, 5}}}},
        {'K', 4, {{{0, 0}, {0, 6}}, {{4, 0}, {0, 3.5f}}, {{1.3f, 2.7f}, {4, 6}}}},
        {'L', 4, {{{0, 0}, {0, 6}, {4, 6}}}},
        {'M', 4.6f, {{{0, 6}, {0, 0}, {2.3f, 3.5f}, {4.6f, 0}, {4.6f, 6}}}},
        {'N', 4, {{{0, 6}, {0, 0}, {4, 6}, {4, 0}}}},
        {'O', 4, {kOval}},
        {'P', 4, {{{0, 6}, {0, 0}, {3, 0}, {4, 1}, {4, 2}, {3, 3}, {0, 3}}}},
        {'Q', 4, {kOval, {{2.5f, 4.5f}, {4, 6.3f}}}},
        {'R', 4, {{{0, 6}, {0, 0}, {3, 0}, {4, 1}, {4, 2}, {3, 3}, {0, 3}}, {{2, 3}, {4, 6}}}},
        {'S', 4, {{{4, 1}, {3, 0}, {1, 0}, {0, 1}, {0, 2}, {1, 3}, {3, 3}, {4, 4}, {4, 5}, {3, 6}, {1, 6}, {0, 5}}}},
        {'T', 4, {{{0, 0}, {4, 0}}, {{2, 0}, {2, 6}}}},
        {'U', 4, {{{0, 0}, {0, 5}, {1, 6}, {3, 6}, {4, 5}, {4, 0}}}},
        {'V', 4, {{{0, 0}, {2, 6}, {4, 0}}}},
        {'W', 5, {{{0, 0}, {1.2f, 6}, {2.5f, 2.5f}, {3.8f, 6}, {5, 0}}}},
        {'X', 4, {{{0, 0}, {4, 6}}, {{4, 0}, {0, 6}}}},
        {'Y', 4, {{{0, 0}, {2, 3}, {4, 0}}, {{2, 3}, {2, 6}}}},
        {'Z', 4, {{{0, 0}, {4, 0}, {0, 6}, {4, 6}}}},
        {'0', 4, {kOval, {{3.4f, 1}, {0.6f, 5}}}},
        {'1', 3, {{{0.5f, 1}, {1.5f, 0}, {1.5f, 6}}, {{0.3f, 6}, {2.7f, 6}}}},
        {'2', 4, {{{0, 1}, {1, 0}, {3, 0}, {4, 1}, {4, 2}, {0, 6}, {4, 6}}}},
        {'3',
         4,
         {{{0, 1}, {1, 0}, {3, 0}, {4, 1}, {4, 2}, {3, 3}, {1.5f, 3}},
          {{3, 3}, {4, 4}, {4, 5}, {3, 6}, {1, 6}, {0, 5}}}},
        {'4', 4, {{{3, 6}, {3, 0}, {0, 4}, {4, 4}}}},
        {'5', 4, {{{4, 0}, {0, 0}, {0, 3}, {3, 3}, {4, 4}, {4, 5}, {3, 6}, {0, 6}}}},
        {'6', 4, {{{3.5f, 0}, {1, 0}, {0, 1}, {0, 5}, {1, 6}, {3, 6}, {4, 5}, {4, 4}, {3, 3}, {0, 3}}}},
        {'7', 4, {{{0, 0}, {4, 0}, {1.5f, 6}}}},
        {'8',
         4,
         {{{1, 3},
           {0, 2},
           {0, 1},
           {1, 0},
           {3, 0},
           {4, 1},
           {4, 2},
           {3, 3},
           {1, 3},
           {0, 4},
           {0, 5},
           {1, 6},
           {3, 6},
           {4, 5},
           {4, 4},
           {3, 3}}}},
        {'9', 4, {{{4, 3}, {1, 3}, {0, 2}, {0, 1}, {1, 0}, {3, 0}, {4, 1}, {4, 5}, {3, 6}, {0.5f, 6}}}},
        {'.', 0.6f, {{{0.3f, 6}}}},
        {',', 0.8f, {{{0.6f, 5.7f}, {0.2f, 7}}}},
        {':', 0.6f, {{{0.3f, 2}}, {{0.3f, 6}}}},
        {'-', 3, {{{0.3f, 3.3f}, {2.7f, 3.3f}}}},
        {'/', 3, {{{0, 6.3f}, {3, -0.3f}}}},
        {'(', 1.6f, {{{1.6f, -0.3f}, {0.4f, 1.2f}, {0.4f, 4.8f}, {1.6f, 6.3f}}}},
        {')', 1.6f, {{{0, -0.3f}, {1.2f, 1.2f}, {1.2f, 4.8f}, {0, 6.3f}}}},
        {'\'', 0.6f, {{{0.3f, 0}, {0.3f, 1.6f}}}},
        {'*', 0.6f, {{{0.3f, 3.3f}}}},  // a middle dot
        {'+', 3.4f, {{{0, 3}, {3.4f, 3}}, {{1.7f, 1.3f}, {1.7f, 4.7f}}}},
    };
    return table;
}

// Returns null for a character without an entry. Text is read byte by byte, so a character that
// takes two bytes in UTF-8 counts as two unknown ones.
const Letter* findLetter(char c) {
    // The cast to unsigned char is required, because toupper is undefined for negative values
    // other than EOF, which a plain char may hold.
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const Letter& letter : letters()) {
        if (letter.character == upper) {
            return &letter;
        }
    }
    return nullptr;
}

}  // namespace

// Measures grid widths, not ink: the strokes' half width sticks out further at both ends. "AI" at
// cap height 12 has a unit of 2 and measures (4 + 1.7 + 2) * 2 = 15.4. Empty text gives 0.
float strokeTextWidth(const std::string& text, float capHeight) {
    const float unit = capHeight / kGridHeight;
    float width = 0.0f;
    for (size_t i = 0; i < text.size(); ++i) {
        const Letter* letter = findLetter(text[i]);
        width += letter != nullptr ? letter->width : kSpaceWidth;
        // Only between letters; a gap after the last one would shift centred text to the left.
        if (i + 1 < text.size()) {
            width += kLetterGap;
        }
    }
    return width * unit;
}

// x is the left edge of the first letter's grid and y the top of the capitals, so the baseline
// lies at y + capHeight. An L at (3.5, 9) with cap height 11 runs through (3.5, 9), (3.5, 20) and
// about (10.8, 20).
Shape strokeText(const std::string& text, float x, float y, float capHeight, float halfWidth) {
    const float unit = capHeight / kGridHeight;
    std::vector<Shape> strokes;
    float penX = x;
    for (char c : text) {
        const Letter* letter = findLetter(c);
        if (letter == nullptr) {
            // The same advance strokeTextWidth counts for an unknown character; if they differed,
            // centred text would drift.
            penX += (kSpaceWidth + kLetterGap) * unit;
            continue;
        }
        for (const std::vector<Point>& stroke : letter->strokes) {
            std::vector<Point> points;
            for (const Point& p : stroke) {
                points.push_back({penX + p.x * unit, y + p.y * unit});
            }
            strokes.push_back(polyline(points, halfWidth));
        }
        // Also adds the gap after the last letter, which does no harm since the pen is not used
        // again.
        penX += (letter->width + kLetterGap) * unit;
    }
    // Joining the strokes lets the caller colour the whole text with one fill. Text without a
    // known letter passes an empty list.
    return unite(strokes);
}
