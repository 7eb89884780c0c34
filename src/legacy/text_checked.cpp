// Length-checked text output (see text_checked.h).

#include "legacy/text_checked.h"

#include <string>

namespace {

constexpr int64_t kMaxCount = int64_t{1} << 31;

// The first count characters, or false when the count cannot be served.
bool takeText(const char16_t* text, int64_t count, std::u16string* out) {
    // A count of 0 is accepted and gives an empty string, but the text pointer must still not be
    // null.
    if (text == nullptr || count < 0 || count >= kMaxCount) {
        return false;
    }
    for (int64_t i = 0; i < count; ++i) {
        // The scan stops at the terminator, so nothing behind it is read, and a text shorter than
        // count is refused whole instead of being cut.
        if (text[i] == 0) {
            return false;
        }
    }
    out->assign(text, static_cast<size_t>(count));
    return true;
}

}  // namespace

bool textOutChecked(RenderFont* font, int32_t x, int32_t y, const char16_t* text, int64_t count, uint32_t colour) {
    std::u16string part;
    if (!takeText(text, count, &part)) {
        return false;
    }
    // The rectangle has no area and only gives the position; DT_NOCLIP keeps it from clipping the
    // text away.
    RenderRect rect{x, y, x, y};
    drawTextPhysical(font, part.c_str(), &rect, DT_SINGLELINE | DT_NOCLIP, colour);
    return true;
}

bool textExtentChecked(RenderFont* font, const char16_t* text, int64_t count, int32_t* width, int32_t* height) {
    std::u16string part;
    // On refusal, width and height keep their former values.
    if (width == nullptr || height == nullptr || !takeText(text, count, &part)) {
        return false;
    }
    measureText(font, part.c_str(), width, height, 0, false);
    return true;
}
