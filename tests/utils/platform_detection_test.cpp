// Platform detection and its override.

#include <gtest/gtest.h>

#include "utils/platform_detection.h"

namespace {

TEST(PlatformDetection, OverrideTable) {
    struct Case {
        const char16_t* override;
        int32_t platform;
        int32_t version;
        bool box;
        const char16_t* name;
    };
    const Case cases[] = {
        {u"", 1, 510, false, u"Windows XP"},
        {u"Default", 1, 510, false, u"Windows XP"},
        {u"WinNT", 1, 500, false, u"Windows 2000"},
        {u"Win9X", 0, 400, true, u"Windows 95"},
        {u"Win9x", 0, 400, false, u"Windows 95"},   // another case: no box
        {u"Linux", 0, 400, false, u"Windows 95"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::u16string(c.override).size());
        // The call both sets the platform globals that the next checks read and returns the flag
        // listed as box. "Win9X" and "Win9x" end on the same platform and version, but just the
        // first returns true.
        EXPECT_EQ(detectPlatformWith(String(c.override)), c.box);
        EXPECT_EQ(gPlatform, c.platform);
        EXPECT_EQ(platformVersion(), c.version);
        EXPECT_EQ(isNtPlatform(), c.platform == 1);
        EXPECT_EQ(isWin9xPlatform(), c.platform == 0);
        EXPECT_FALSE(isMacPlatform());
        EXPECT_EQ(std::u16string(platformName()), c.name);
    }
    // The number goes straight into the global, so platformName() has no name for it and gives its
    // fallback text.
    gPlatformVersion = 12;
    EXPECT_EQ(std::u16string(platformName()), u"Unknown system version");
    // Without an override in the machine hive: the wide platform, 510.
    detectPlatform();
    // Detection has to replace the 12 left in the version global as well as the platform.
    EXPECT_EQ(gPlatform, 1);
    EXPECT_EQ(gPlatformVersion, 510);
}

}  // namespace
