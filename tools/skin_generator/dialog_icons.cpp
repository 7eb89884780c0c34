// The time-signature dialog's icons 232-238: the signs beside its radio
// buttons, dark on transparent ("DialogIcon<number>.png", 32 pixels square).
#include <string>

#include "generator.h"

namespace {

constexpr int32_t kIconPixels = 32;
constexpr uint32_t kInk = 0x1A1A1A;

struct SignIcon {
    int32_t number;
    const char* top;      // numerator, or nullptr for the common-time signs
    const char* bottom;
    bool cut;             // the common-time sign with its stroke
};
constexpr SignIcon kIcons[] = {
    {232, nullptr, nullptr, true}, {233, "2", "4", false}, {234, "3", "4", false}, {235, "4", "4", false},
    {236, "6", "8", false},        {237, nullptr, nullptr, false}, {238, "2", "2", false},
};

void paintSign(const SignIcon& icon, Canvas& canvas) {
    canvas.setDesign(static_cast<float>(kIconPixels) / 32.0f);
    const Rgba ink = rgb(kInk);
    if (icon.top != nullptr) {
        constexpr float kCap = 11.0f;
        constexpr float kHalfWidth = 1.5f;
        const float topWidth = strokeTextWidth(icon.top, kCap);
        const float bottomWidth = strokeTextWidth(icon.bottom, kCap);
        canvas.fill(strokeText(icon.top, 16.0f - topWidth / 2.0f, 3.5f, kCap, kHalfWidth), ink);
        canvas.fill(strokeText(icon.bottom, 16.0f - bottomWidth / 2.0f, 17.5f, kCap, kHalfWidth), ink);
        return;
    }
    // The open "C" of common time; cut time adds a vertical stroke.
    canvas.fill(arc(16.0f, 16.0f, 10.0f, 0.12f, 0.88f, 2.2f), ink);
    if (icon.cut) {
        canvas.fill(capsule(16.0f, 2.5f, 16.0f, 29.5f, 1.4f), ink);
    }
}

}  // namespace

bool writeDialogIcons(const std::string& folder, std::string* failure) {
    for (const SignIcon& icon : kIcons) {
        Canvas canvas(kIconPixels, kIconPixels);
        paintSign(icon, canvas);
        const std::string path = folder + "/DialogIcon" + std::to_string(icon.number) + ".png";
        if (!writePng(path, kIconPixels, kIconPixels, canvas.rgbaBytes(), failure)) {
            return false;
        }
    }
    return true;
}
