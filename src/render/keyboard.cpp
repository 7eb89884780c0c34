// The piano keyboard in the pitch axis: white keys from MIDI 108 down to 21
// as rounded keys in the colours of the notes at each key, black keys set
// over the boundaries between white keys, and the note names of coloured keys
// drawn outlined. Keys without notes are a warm grey.
#include <algorithm>
#include <cmath>

#include "render/render_internal.h"

namespace {

constexpr int32_t kLowestKey = 21;                   // A0
constexpr int32_t kHighestKey = 108;                 // C8
constexpr float kLogFrequencyOfHighest = 8.339503f;  // ln(4186.01 Hz)
constexpr float kLogFrequencyOfLowest = 3.314186f;   // ln(27.5 Hz)
constexpr int32_t kWhiteKeyIntervals = 51;           // 52 white keys from 21 to 108
constexpr uint32_t kPlainKeyColour = 0xB0A0A0;
constexpr uint32_t kBottomStripColour = 0xFF06141E;
constexpr float kBottomStrip = 40.0f;
constexpr int32_t kLargeLabelFont = 16;       // Lato Black, 16 twelfths
constexpr int32_t kLabelAlphaKeyHeight = 80;  // from this key height on, single labels are half transparent
constexpr float kDefaultAxisWidth = 64.0f;

bool isBlack(int32_t key) {
    switch (key % 12) {
        case 1:
        case 3:
        case 6:
        case 8:
        case 10: return true;
        default: return false;
    }
}

// How much of a black key lies below the boundary of its two white keys.
float blackKeyFractionBelow(int32_t key) {
    switch (key % 12) {
        case 1: return 2.0f / 3.0f;   // C sharp
        case 3: return 1.0f / 3.0f;   // D sharp
        case 6: return 2.0f / 3.0f;   // F sharp
        case 8: return 1.0f / 2.0f;   // G sharp
        default: return 1.0f / 3.0f;  // A sharp
    }
}

// Index from the top of a white key (108 is 0).
int32_t whiteIndex(int32_t key) {
    int32_t index = 0;
    for (int32_t k = kHighestKey; k > key; --k) {
        index += isBlack(k) ? 0 : 1;
    }
    return index;
}

uint32_t keyColour(const KeyColourSum& sum, uint32_t alpha) {
    if (sum.count == 0) {
        return alpha << 24 | kPlainKeyColour;
    }
    const auto average = [&](int32_t total) { return static_cast<uint32_t>(total / sum.count) & 0xFF; };
    return alpha << 24 | average(sum.red) << 16 | average(sum.green) << 8 | average(sum.blue);
}

void defaultNoteName(int32_t note, char16_t* out, int32_t count) {
    static const char16_t* const kNames[12] = {u"C",  u"C#", u"D",  u"D#", u"E",  u"F",
                                               u"F#", u"G",  u"G#", u"A",  u"A#", u"B"};
    formatWide(out, static_cast<size_t>(count), u"%s%d", kNames[note % 12], note / 12 - 1);
}

struct KeyLayout {
    float top;
    float height;
};

}  // namespace

void addNoteColourToKey(KeyColourSum* sums, int32_t key, const NoteRecord& note) {
    if (sums == nullptr || key < 0 || key >= kKeyCount || note.body == nullptr) {
        return;
    }
    // Layer colours are COLORREF values: red in the low byte.
    const int32_t colour = layerColour(note.body->layerTypeSlots[0].type);
    sums[key].red += colour & 0xFF;
    sums[key].green += colour >> 8 & 0xFF;
    sums[key].blue += colour >> 16 & 0xFF;
    ++sums[key].count;
}

void drawKeyboard(uint32_t* count, int32_t clientHeight, float lowLogFrequency, float axisScale,
                  const KeyColourSum* keyColours, const RenderRect& viewRect, uint8_t alpha, int32_t pass) {
    RenderRect axis{viewRect.left, viewRect.top, viewRect.left + static_cast<int32_t>(kDefaultAxisWidth),
                    viewRect.bottom};
    if (gRenderViewHooks.pitchAxisRect != nullptr && !gRenderViewHooks.pitchAxisRect(&axis)) {
        return;
    }
    const float axisLeft = static_cast<float>(axis.left);
    const float width = static_cast<float>(axis.right - axis.left);
    const float base = static_cast<float>(clientHeight) - kBottomStrip;
    const float y108 = base - std::floor((kLogFrequencyOfHighest - lowLogFrequency) * axisScale + 0.5f);
    const float y21 = base - std::floor((kLogFrequencyOfLowest - lowLogFrequency) * axisScale + 0.5f);
    const float g = (y21 - y108) / static_cast<float>(kWhiteKeyIntervals);
    const float m = g * 12.0f / 19.0f;
    const float blackLength = width * 2.0f / 3.0f;
    const int32_t radius = g / 8.0f + 0.5f > 1.0f ? 2 : 1;
    const float gap = std::max(1.0f, std::round(static_cast<float>(viewRect.bottom - viewRect.top) / 768.0f));
    const bool learned = gRenderViewHooks.learnedKeyShown != nullptr && gRenderViewHooks.learnedKeyShown();
    const uint32_t a = learned ? 255u : alpha;
    static const KeyColourSum kNoColours[kKeyCount] = {};
    const KeyColourSum* sums = keyColours != nullptr ? keyColours : kNoColours;

    const auto layoutOf = [&](int32_t key) -> KeyLayout {
        if (!isBlack(key)) {
            return {y108 + static_cast<float>(whiteIndex(key)) * g, g};
        }
        // The boundary between the white keys on either side is the lower one's top.
        const float boundary = y108 + static_cast<float>(whiteIndex(key - 1)) * g;
        return {boundary - (1.0f - blackKeyFractionBelow(key)) * m, m};
    };

    if (pass == 1) {
        for (int32_t key = kHighestKey; key >= kLowestKey; --key) {
            if (isBlack(key)) {
                continue;
            }
            const KeyLayout k = layoutOf(key);
            fillRect(count, axisLeft, k.top, width, k.height, a << 24);
            fillRoundedRectAt(count, axisLeft, k.top + gap, width - gap, k.height - gap, keyColour(sums[key], a),
                              radius, kCornerTopRight | kCornerBottomRight);
        }
        for (int32_t key = kHighestKey; key >= kLowestKey; --key) {
            if (!isBlack(key)) {
                continue;
            }
            const KeyLayout k = layoutOf(key);
            fillRoundedRectAt(count, axisLeft, k.top, blackLength, k.height, a << 24, radius,
                              kCornerTopRight | kCornerBottomRight);
            if (sums[key].count != 0) {
                fillRoundedRectAt(count, axisLeft + 1.0f, k.top + 1.0f, blackLength - 2.0f, k.height - 2.0f,
                                  keyColour(sums[key], a), radius - 1, kCornerTopRight | kCornerBottomRight);
            }
        }
        fillRect(count, axisLeft, base, width, static_cast<float>(clientHeight) - base, kBottomStripColour);
        return;
    }
    if (pass != 2) {
        return;
    }
    // Labels of the coloured keys.
    RenderFont* large = uiFont(kLargeLabelFont);
    RenderFont* sized = uiFont(g > 52.0f ? 16 : g > 36.0f ? 10 : 9);
    for (int32_t key = kLowestKey; key <= kHighestKey; ++key) {
        if (sums[key].count == 0) {
            continue;
        }
        const KeyLayout k = layoutOf(key);
        RenderRect box{axis.left + 2, static_cast<int32_t>(k.top - 8.0f), axis.right,
                       static_cast<int32_t>(k.top + k.height + 8.0f)};
        if (box.top < axis.top || box.bottom > axis.bottom) {
            continue;
        }
        const bool neighbourColoured =
            (key > kLowestKey && sums[key - 1].count != 0) || (key < kHighestKey && sums[key + 1].count != 0);
        const bool tall = k.height >= static_cast<float>(kLabelAlphaKeyHeight);
        RenderFont* font = large;
        uint32_t labelAlpha = tall ? a / 2 : a;
        if (neighbourColoured) {
            font = sized;
            labelAlpha = sized == large && !tall ? a : a / 2;
        }
        char16_t name[16];
        if (gRenderViewHooks.noteName != nullptr) {
            gRenderViewHooks.noteName(key, name, 16);
        } else {
            defaultNoteName(key, name, 16);
        }
        drawOutlinedText(font, name, &box, DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX, labelAlpha << 24 | 0xFFFFFF, 0);
    }
}
