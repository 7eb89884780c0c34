// Which renderer the program asks SDL for on a real X server (Xvfb: no
// direct rendering, so OpenGL would be Mesa's software rasteriser).
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/sdl/platform_sdl.h"

namespace {

// The environment variable as it was, put back when the test ends.
class SavedVariable {
public:
    explicit SavedVariable(const char* name) : mName(name) {
        if (const char* value = std::getenv(name)) {
            mValue = value;
        }
    }
    ~SavedVariable() {
        if (mValue) {
            ::setenv(mName, mValue->c_str(), 1);
        } else {
            ::unsetenv(mName);
        }
    }
    SavedVariable(const SavedVariable&) = delete;
    SavedVariable& operator=(const SavedVariable&) = delete;

private:
    const char* mName;
    std::optional<std::string> mValue;
};

}  // namespace

TEST(RendererChoice, WithoutDirectRenderingSoftwareIsAskedForUnlessTheUserNamedOne) {
    if (std::getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "SKIPPED: no X server (the ctest entry runs this under xvfb-run)";
    }
    SavedVariable videoDriver("SDL_VIDEODRIVER");
    SavedVariable renderDriver("SDL_RENDER_DRIVER");
    ::setenv("SDL_VIDEODRIVER", "x11", 1);
    struct Case {
        const char* named;     // SDL_RENDER_DRIVER, nullptr for none
        const char* expected;  // the render driver hint after start
    };
    for (const Case& test : {Case{nullptr, "software"}, Case{"opengl", "opengl"}}) {
        SCOPED_TRACE(test.named != nullptr ? test.named : "none");
        if (test.named != nullptr) {
            ::setenv("SDL_RENDER_DRIVER", test.named, 1);
        } else {
            ::unsetenv("SDL_RENDER_DRIVER");
        }
        std::string problem;
        ASSERT_TRUE(startSdlVideo(&problem)) << problem;
        const char* hint = SDL_GetHint(SDL_HINT_RENDER_DRIVER);
        EXPECT_STREQ(hint != nullptr ? hint : "", test.expected);
        stopSdlVideo();
    }
}
