// Measuring and fitting texts: the ellipsis cases, pairs of surrogates kept
// whole, measuring with the device lost, and measuring from several threads
// while the drawing thread draws and makes its fonts again.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "render/render_internal.h"
#include "render_fixture.h"

namespace {

class TextFitting : public RenderTest {
protected:
    void SetUp() override {
        RenderTest::SetUp();
        ASSERT_TRUE(create());
    }
    static int32_t widthOf(const std::u16string& text) {
        int32_t width = 0;
        int32_t height = 0;
        measureText(gMenuFont, text.c_str(), &width, &height, 0, true);
        return width;
    }
};

TEST_F(TextFitting, ATextThatFitsIsLeftAlone) {
    std::u16string text = u"Lead Vocal";
    text.push_back(0);
    EXPECT_EQ(fitTextWithEllipsis(gMenuFont, text.data(), widthOf(u"Lead Vocal")), -1);
    EXPECT_EQ(std::u16string(text.c_str()), u"Lead Vocal");
}

TEST_F(TextFitting, ALongTextEndsInAnEllipsisThatFits) {
    std::u16string text = u"Separated Lead Vocal";
    text.push_back(0);
    const int32_t limit = widthOf(u"Separated Le\u2026");
    const int32_t at = fitTextWithEllipsis(gMenuFont, text.data(), limit);
    EXPECT_EQ(at, 12);
    EXPECT_EQ(std::u16string(text.c_str()), u"Separated Le\u2026");
    EXPECT_LE(widthOf(text.c_str()), limit);
}

TEST_F(TextFitting, OneCharacterThatDoesNotFitBecomesTheEllipsisAlone) {
    std::u16string text = u"W";
    text.push_back(0);
    const int32_t ellipsis = widthOf(u"\u2026");
    ASSERT_LT(ellipsis, widthOf(u"W"));
    EXPECT_EQ(fitTextWithEllipsis(gMenuFont, text.data(), ellipsis), 0);
    EXPECT_EQ(std::u16string(text.c_str()), u"\u2026");
    // Even the ellipsis is too wide: -1, and the text is the ellipsis.
    std::u16string again = u"W";
    again.push_back(0);
    EXPECT_EQ(fitTextWithEllipsis(gMenuFont, again.data(), 0), -1);
    EXPECT_EQ(std::u16string(again.c_str()), u"\u2026");
}

TEST_F(TextFitting, APairOfSurrogatesIsNeverSplit) {
    // Pairs between letters, at every width up to the whole text. DejaVu Sans
    // draws U+1F600 a pixel wider than the replacement character a lone
    // surrogate would show, the case where a cut inside the pair could fit.
    RenderFont dejaVu;
    ASSERT_TRUE(createFont(dejaVu, gRenderDevice, {"DejaVu Sans", -15, 400, false}));
    struct Case {
        const char* name;
        RenderFont* font;
        std::u16string text;
    };
    const Case cases[] = {
        {"Lato", gMenuFont, u"ab\U0001D11Ecd\U0001D11E"},
        {"DejaVu Sans", &dejaVu, u"ab\U0001F600cd\U0001F600\U0001F600"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t whole = 0;
        int32_t height = 0;
        measureText(c.font, c.text.c_str(), &whole, &height, 0, false);
        for (int32_t width = 0; width <= whole + 1; ++width) {
            SCOPED_TRACE(width);
            std::u16string text = c.text;
            text.push_back(0);
            fitTextWithEllipsis(c.font, text.data(), width);
            const std::u16string result = text.c_str();
            for (size_t i = 0; i < result.size(); ++i) {
                const char16_t unit = result[i];
                if (unit >= 0xD800 && unit <= 0xDBFF) {
                    ASSERT_LT(i + 1, result.size());
                    EXPECT_TRUE(result[i + 1] >= 0xDC00 && result[i + 1] <= 0xDFFF);
                } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
                    ASSERT_GT(i, 0u);
                    EXPECT_TRUE(result[i - 1] >= 0xD800 && result[i - 1] <= 0xDBFF);
                }
            }
        }
    }
    releaseFont(dejaVu);
}

TEST_F(TextFitting, WithTheDeviceLostATextMeasuresAsItsWrapWidth) {
    gDeviceLost = true;
    int32_t width = -1;
    int32_t height = -1;
    measureText(gMenuFont, u"Anything at all", &width, &height, 120, false);
    EXPECT_EQ(width, 120);
    EXPECT_EQ(height, 0);
    gDeviceLost = false;
    measureText(gMenuFont, u"Anything at all", &width, &height, 0, false);
    EXPECT_GT(width, 0);
    EXPECT_EQ(height, fontLineHeight(*gMenuFont));
}

TEST_F(TextFitting, MeasuringWithoutTheLockIsSafeWhileTheDrawingThreadWorks) {
    // Texts of glyphs the cache has not seen, measured on four threads while
    // this thread draws and makes the fonts again at the same scale.
    std::vector<std::u16string> texts;
    for (char16_t first = 0x100; first < 0x180; first += 8) {
        std::u16string text;
        for (char16_t c = first; c < first + 8; ++c) {
            text.push_back(c);
        }
        texts.push_back(text);
    }
    std::vector<int32_t> expected;
    for (const std::u16string& text : texts) {
        expected.push_back(widthOf(text));
    }
    ASSERT_EQ(resetRenderer(false), kRenderOk);  // forget the glyphs again
    std::atomic<bool> stop{false};
    std::atomic<int> mismatches{0};
    std::atomic<int> measured{0};
    std::vector<std::thread> measurers;
    // The font's slot object stays the same while it is made again.
    RenderFont* const font = uiFont(5);
    for (int t = 0; t < 4; ++t) {
        measurers.emplace_back([&, t] {
            while (!stop) {
                for (size_t i = 0; i < texts.size(); ++i) {
                    const std::u16string& text = texts[(i + static_cast<size_t>(t)) % texts.size()];
                    int32_t width = 0;
                    int32_t height = 0;
                    measureText(font, text.c_str(), &width, &height, 0, false);
                    // A font being made again measures nothing for a moment.
                    if (width != 0 && width != expected[(i + static_cast<size_t>(t)) % texts.size()]) {
                        ++mismatches;
                    }
                    ++measured;
                }
            }
        });
    }
    for (int round = 0; round < 20; ++round) {
        RenderRect rect{0, 0, 300, 100};
        drawTextScaled(font, texts[static_cast<size_t>(round) % texts.size()].c_str(), &rect, DT_WORDBREAK, 0xFFFFFFFF);
        if (round % 5 == 4) {
            ASSERT_EQ(resetRenderer(false), kRenderOk);
            ASSERT_EQ(uiFont(5), font);
        }
    }
    stop = true;
    for (std::thread& t : measurers) {
        t.join();
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_GT(measured, 0);
}

}  // namespace
