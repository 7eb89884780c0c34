// Text as DrawText lays it out: lines split at line feeds (unless
// DT_SINGLELINE) and, with DT_WORDBREAK, between words so that each fits the
// rectangle's width (a longer word keeps its own line); each line aligned
// left, centred or right; the block at the top, centred (DT_VCENTER) or at
// the bottom (DT_BOTTOM), also when it has several lines; glyphs clipped to
// the rectangle unless DT_NOCLIP. DT_CALCRECT measures the block instead.
// Drawn as textured quads from the font's atlas pages, one geometry call per
// page. Scratch buffers are per thread and keep their size, so a frame that
// draws texts seen before allocates nothing.
#include <algorithm>
#include <vector>

#include "render/render_internal.h"

namespace {

struct LineSpan {
    int32_t first;  // code point index
    int32_t end;    // exclusive
    int32_t width;  // pixels
};

// Working storage of one drawTextPhysical call. Everything but indices is cleared and refilled by
// the call that needs it; indices only grows, because its pattern is the same for every text.
struct LayoutScratch {
    std::vector<char32_t> codes;
    std::vector<LineSpan> lines;
    std::vector<SDL_Vertex> vertices[kMaxAtlasPages];
    std::vector<int> indices;
};

// The returned buffers are shared by everything on the thread, so a second layout started while
// one is in progress would overwrite the first.
LayoutScratch& scratch() {
    thread_local LayoutScratch s;
    return s;
}

bool isLineBreak(char32_t c) { return c == U'\n' || c == U'\r'; }

// UTF-16 to code points; an unpaired surrogate becomes U+FFFD.
void decode(const char16_t* text, std::vector<char32_t>& codes) {
    codes.clear();
    for (size_t i = 0; text[i] != 0; ++i) {
        const char32_t unit = text[i];
        // At the end of the text, text[i + 1] is the terminating zero, which fails the range test,
        // so a lone high surrogate there falls through to U+FFFD.
        if (unit >= 0xD800 && unit <= 0xDBFF && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // For example D83C DFB5 gives 0x10000 + (0x3C << 10) + 0x3B5 = 0x1F3B5.
            codes.push_back(0x10000 + ((unit - 0xD800) << 10) + (static_cast<char32_t>(text[i + 1]) - 0xDC00));
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            codes.push_back(0xFFFD);
        } else {
            codes.push_back(unit);
        }
    }
}

// Width of codes [first, end) with kerning (font mutex held); line breaks count nothing.
int32_t runWidth(RenderFont& font, const std::vector<char32_t>& codes, int32_t first, int32_t end) {
    int32_t width = 0;
    char32_t previous = 0;
    // The drawing loop in drawTextPhysical makes the same skips and kerning steps. The two must
    // stay alike, or centred and right-aligned lines would no longer sit where their measured
    // width puts them.
    for (int32_t i = first; i < end; ++i) {
        const char32_t c = codes[i];
        if (isLineBreak(c)) {
            continue;
        }
        const GlyphEntry* glyph = measuredGlyph(font, c);
        if (glyph == nullptr) {
            continue;
        }
        if (previous != 0) {
            width += glyphKerning(font, previous, c);
        }
        width += glyph->advance;
        previous = c;
    }
    return width;
}

// Greedy word wrap of one paragraph [start, end).
void wrapParagraph(RenderFont& font, const std::vector<char32_t>& codes, int32_t start, int32_t end, int32_t wrapWidth,
                   std::vector<LineSpan>& lines) {
    int32_t lineStart = start;
    int32_t lineEnd = start;  // end of the last word on the line
    int32_t lineWidth = 0;
    int32_t i = start;
    while (i < end) {
        int32_t wordStart = i;
        while (wordStart < end && codes[wordStart] == U' ') {
            ++wordStart;
        }
        int32_t wordEnd = wordStart;
        while (wordEnd < end && codes[wordEnd] != U' ') {
            ++wordEnd;
        }
        // Trailing spaces therefore never enter a line's span or width.
        if (wordEnd == wordStart) {
            break;  // only spaces are left
        }
        // Adds the gap and the new word to the line so far. runWidth starts without a previous
        // character, so the kerning across lineEnd is added by hand; the test keeps codes[lineEnd
        // - 1] from being read before the line has a word.
        const int32_t joined = lineWidth + runWidth(font, codes, lineEnd, wordEnd) +
                               (lineEnd > lineStart ? glyphKerning(font, codes[lineEnd - 1], codes[lineEnd]) : 0);
        // A line without a word yet is never broken, which lets an overlong word stand alone. With
        // a wrap width of 100, a word of 60, a space of 5 and a word of 50 join to 115, so the
        // line closes at 60 and the second word opens the next.
        if (lineEnd > lineStart && joined > wrapWidth) {
            lines.push_back({lineStart, lineEnd, lineWidth});
            lineStart = wordStart;  // the spaces at the break are dropped
            lineEnd = wordStart;
            lineWidth = 0;
        }
        // Measured again from the line's start, since after a break joined still describes the
        // line just closed.
        lineWidth = runWidth(font, codes, lineStart, wordEnd);
        lineEnd = wordEnd;
        i = wordEnd;
    }
    // Runs for an empty paragraph too, giving a span of width 0, so that a blank line keeps its
    // height.
    lines.push_back({lineStart, lineEnd, lineWidth});
}

void layoutLines(RenderFont& font, const std::vector<char32_t>& codes, uint32_t format, int32_t wrapWidth,
                 std::vector<LineSpan>& lines) {
    lines.clear();
    const int32_t n = static_cast<int32_t>(codes.size());
    const bool singleLine = (format & DT_SINGLELINE) != 0;
    // A rectangle of zero or negative width turns wrapping off instead of putting each word on its
    // own line.
    const bool wrap = (format & DT_WORDBREAK) != 0 && !singleLine && wrapWidth > 0;
    int32_t start = 0;
    while (true) {
        int32_t end = start;
        // In single-line mode the breaks stay inside the span; measuring and drawing both skip
        // them.
        while (end < n && (singleLine || !isLineBreak(codes[end]))) {
            ++end;
        }
        if (wrap) {
            wrapParagraph(font, codes, start, end, wrapWidth, lines);
        } else {
            lines.push_back({start, end, runWidth(font, codes, start, end)});
        }
        if (end >= n) {
            break;
        }
        start = end + 1;
        if (codes[end] == U'\r' && start < n && codes[start] == U'\n') {
            ++start;  // CR LF is one break
        }
        // A break at the very end opens no further line: "a\n" is one line, "a\n\n" is two.
        if (start >= n) {
            break;
        }
    }
}

// One glyph quad clipped to clip; false when nothing is left.
bool appendGlyph(std::vector<SDL_Vertex>& out, const GlyphEntry& glyph, float atlasSide, int32_t x, int32_t y,
                 const RenderRect* clip, SDL_Color colour) {
    int32_t left = x;
    int32_t top = y;
    int32_t right = x + glyph.width;
    int32_t bottom = y + glyph.height;
    int32_t u0 = glyph.atlasX;
    int32_t v0 = glyph.atlasY;
    if (clip != nullptr) {
        const int32_t cl = std::max(left, clip->left);
        const int32_t ct = std::max(top, clip->top);
        const int32_t cr = std::min(right, clip->right);
        const int32_t cb = std::min(bottom, clip->bottom);
        // Also leaves here when the clip rectangle itself is empty.
        if (cl >= cr || ct >= cb) {
            return false;
        }
        // One texel maps to one pixel, so the texture origin moves by as much as was cut off. A
        // glyph 8 wide at x 10 with atlasX 40, clipped at 13, starts at texel 43 and still ends at
        // 43 + 18 - 13 = 48.
        u0 += cl - left;
        v0 += ct - top;
        left = cl;
        top = ct;
        right = cr;
        bottom = cb;
    }
    const float u1 = static_cast<float>(u0 + right - left) / atlasSide;
    const float v1 = static_cast<float>(v0 + bottom - top) / atlasSide;
    const float us = static_cast<float>(u0) / atlasSide;
    const float vs = static_cast<float>(v0) / atlasSide;
    const auto fl = [](int32_t v) { return static_cast<float>(v); };
    // The corner order, top-left, bottom-left, top-right, bottom-right, is what the pattern in
    // ensureIndices relies on.
    out.push_back({{fl(left), fl(top)}, colour, {us, vs}});
    out.push_back({{fl(left), fl(bottom)}, colour, {us, v1}});
    out.push_back({{fl(right), fl(top)}, colour, {u1, vs}});
    out.push_back({{fl(right), fl(bottom)}, colour, {u1, v1}});
    return true;
}

// Extends the shared pattern to at least the given number of quads and never shortens it. The
// first quad gets 0 1 2 2 1 3, the second 4 5 6 6 5 7.
void ensureIndices(std::vector<int>& indices, size_t quads) {
    while (indices.size() < quads * 6) {
        const int first = static_cast<int>(indices.size() / 6 * 4);
        indices.insert(indices.end(), {first, first + 1, first + 2, first + 2, first + 1, first + 3});
    }
}

// The added half makes the cast round: 13 at scale 1.25 is 16.25 and becomes 16, and unscaleEdge
// takes 16 back through 12.8 to 13.
int32_t scaleEdge(int32_t value, float scale) { return static_cast<int32_t>(static_cast<float>(value) * scale + 0.5f); }
int32_t unscaleEdge(int32_t value, float scale) {
    return static_cast<int32_t>(static_cast<float>(value) / scale + 0.5f);
}

// Scales the edges and not the size, so rectangles that share a logical edge still share it in
// physical pixels.
RenderRect scaled(const RenderRect& r) {
    return {scaleEdge(r.left, gDisplayScaleX), scaleEdge(r.top, gDisplayScaleY), scaleEdge(r.right, gDisplayScaleX),
            scaleEdge(r.bottom, gDisplayScaleY)};
}

RenderRect unscaled(const RenderRect& r) {
    return {unscaleEdge(r.left, gDisplayScaleX), unscaleEdge(r.top, gDisplayScaleY),
            unscaleEdge(r.right, gDisplayScaleX), unscaleEdge(r.bottom, gDisplayScaleY)};
}

}  // namespace

void drawTextPhysical(RenderFont* font, const char16_t* text, RenderRect* rect, uint32_t format, uint32_t colour) {
    if (font == nullptr || text == nullptr || rect == nullptr) {
        return;
    }
    LayoutScratch& s = scratch();
    // Held until the last page is submitted, because layout, glyph lookup, kerning and the atlas
    // pages all read the font. The mutex is not recursive, so nothing called from here may lock
    // the same font again.
    std::lock_guard<std::mutex> lock(font->mutex);
    if (font->face == nullptr) {
        if ((format & DT_CALCRECT) != 0) {
            rect->right = rect->left;
            rect->bottom = rect->top;
        }
        return;
    }
    decode(text, s.codes);
    layoutLines(*font, s.codes, format, rect->right - rect->left, s.lines);
    const int32_t lineHeight = font->lineHeight;
    // layoutLines returns one line even for an empty text, so the line count alone would give it a
    // height.
    const bool empty = s.codes.empty();
    const int32_t blockHeight = empty ? 0 : static_cast<int32_t>(s.lines.size()) * lineHeight;
    if ((format & DT_CALCRECT) != 0) {
        int32_t widest = 0;
        for (const LineSpan& line : s.lines) {
            widest = std::max(widest, line.width);
        }
        // Only the right and bottom edges change. Measuring ends here, before the device and
        // thread checks, so it needs neither a device nor the render thread.
        rect->right = rect->left + widest;
        rect->bottom = rect->top + blockHeight;
        return;
    }
    if (empty || gDrawingStopped || font->device == nullptr) {
        return;
    }
    ASSERT_RENDER_THREAD();
    // Recording does not replace the drawing: the text is recorded and then laid out as usual.
    if (isDrawRecording()) {
        RecordedDraw record{};
        record.kind = RecordedDraw::Text;
        record.text = text;
        record.font = font;
        record.rect = *rect;
        record.format = format;
        record.colour = colour;
        recordDraw(record);
    }

    const int32_t width = rect->right - rect->left;
    const int32_t height = rect->bottom - rect->top;
    int32_t y = rect->top;
    if ((format & DT_VCENTER) != 0) {
        // A block taller than the rectangle overhangs it evenly: two lines of 16 in a height of 20
        // start at (20 - 32) / 2 = -6, and the clip cuts what sticks out.
        y += (height - blockHeight) / 2;
    } else if ((format & DT_BOTTOM) != 0) {
        y += height - blockHeight;
    }
    const RenderRect* clip = (format & DT_NOCLIP) != 0 ? nullptr : rect;
    const SDL_Color sdlColour{static_cast<Uint8>(colour >> 16), static_cast<Uint8>(colour >> 8),
                              static_cast<Uint8>(colour), static_cast<Uint8>(colour >> 24)};
    for (std::vector<SDL_Vertex>& page : s.vertices) {
        page.clear();
    }
    for (const LineSpan& line : s.lines) {
        int32_t x = rect->left;
        if ((format & DT_CENTER) != 0) {
            x += (width - line.width) / 2;
        } else if ((format & DT_RIGHT) != 0) {
            x += width - line.width;
        }
        char32_t previous = 0;
        for (int32_t i = line.first; i < line.end; ++i) {
            const char32_t c = s.codes[i];
            if (isLineBreak(c)) {
                continue;
            }
            const GlyphEntry* glyph = drawnGlyph(*font, c);
            if (glyph == nullptr) {
                continue;
            }
            if (previous != 0) {
                x += glyphKerning(*font, previous, c);
            }
            // A glyph without an atlas page adds no quad but still moves the pen and takes part in
            // kerning.
            if (glyph->page != kNoAtlasPage) {
                appendGlyph(s.vertices[glyph->page], *glyph, static_cast<float>(font->atlasSide), x + glyph->offsetX,
                            y + glyph->offsetY, clip, sdlColour);
            }
            x += glyph->advance;
            previous = c;
        }
        y += lineHeight;
    }
    for (int32_t page = 0; page < font->atlasCount; ++page) {
        const std::vector<SDL_Vertex>& vertices = s.vertices[page];
        if (vertices.empty()) {
            continue;
        }
        // Vertex numbers start at 0 on each page, so all pages can use the same indices.
        ensureIndices(s.indices, vertices.size() / 4);
        // While a capture is active the page is stored instead of drawn. The vertices are copied
        // because the next text reuses the scratch buffers.
        if (std::vector<CapturedDraw>* capture = drawCapture()) {
            CapturedDraw kept;
            kept.atlas = font->atlas[page];
            kept.vertices = vertices;
            // The shared list may be longer, left by an earlier text, so only this page's part is
            // taken: 12 vertices are 3 quads and 18 indices.
            kept.indices.assign(s.indices.begin(), s.indices.begin() + static_cast<ptrdiff_t>(vertices.size() / 4 * 6));
            capture->push_back(std::move(kept));
            continue;
        }
        SDL_RenderGeometry(font->device, font->atlas[page], vertices.data(), static_cast<int>(vertices.size()),
                           s.indices.data(), static_cast<int>(vertices.size() / 4 * 6));
    }
}

void drawTextScaled(RenderFont* font, const char16_t* text, RenderRect* rect, uint32_t format, uint32_t colour) {
    if (font == nullptr || text == nullptr || rect == nullptr) {
        return;
    }
    // A wrap width passed in and a size measured with DT_CALCRECT are thus both in logical pixels
    // for the caller.
    RenderRect physical = scaled(*rect);
    drawTextPhysical(font, text, &physical, format, colour);
    *rect = unscaled(physical);
}

void drawOutlinedText(RenderFont* font, const char16_t* text, RenderRect* rect, uint32_t format, uint32_t colour,
                      uint32_t outlineColour) {
    if (font == nullptr || text == nullptr || rect == nullptr) {
        return;
    }
    constexpr uint32_t kDefaultOutline = 0x30000000;  // black at 48 of 255
    // An outline colour of 0 selects the default, so 0 cannot be used to ask for no outline.
    const uint32_t outline = outlineColour != 0 ? outlineColour : kDefaultOutline;
    RenderRect physical = scaled(*rect);
    // The offsets are physical pixels, so the outline stays one pixel wide at any display scale.
    constexpr int32_t kOffsets[4][2] = {{-1, -1}, {-1, 1}, {1, -1}, {1, 1}};
    for (const auto& offset : kOffsets) {
        // The whole rectangle moves, and the clip with it, so each copy is cut at the same place
        // in its glyphs as the text itself.
        RenderRect shifted{physical.left + offset[0], physical.top + offset[1], physical.right + offset[0],
                           physical.bottom + offset[1]};
        drawTextPhysical(font, text, &shifted, format & ~DT_CALCRECT, outline);
    }
    // Drawn last, so that the text covers the outline copies where they overlap.
    drawTextPhysical(font, text, &physical, format, colour);
    *rect = unscaled(physical);
}
