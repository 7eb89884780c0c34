// Platform detection of the native-width layer (see platform_detection.h).

#include "utils/platform_detection.h"

#include "utils/exceptions.h"

// Shared by every query below: the two answers are valid only once this flag is 1.
int32_t gPlatformDetected = 0;
int32_t gPlatform = 0;
int32_t gPlatformVersion = 0;

namespace {

void ensureDetected() {
    // Detection is lazy: the first query triggers it, and later ones reuse the stored answer.
    if (gPlatformDetected == 0) {
        detectPlatform();
    }
}

}  // namespace

bool detectPlatformWith(const String& override) {
    // The defaults hold while the detection itself runs.
    gPlatformDetected = 1;
    gPlatform = 0;
    gPlatformVersion = 400;
    // No override gives platform 1, version 510.
    if (override.isEmpty() || override == u"Default") {
        // The system: the wide-text platform at its latest version.
        gPlatform = 1;
        gPlatformVersion = 510;
        return false;
    }
    if (override == u"Win9X") {
        // "Win9X" simply keeps the defaults 0 and 400; true asks the caller to show the box.
        return true;
    }
    if (override == u"WinNT") {
        gPlatform = 1;
        gPlatformVersion = 500;
    }
    // An unrecognised override also ends here with the defaults, but without the box.
    return false;
}

void detectPlatform() {
    // Set before the override is read, so that a platform query made during that read gets the
    // defaults instead of starting detection again.
    gPlatformDetected = 1;
    gPlatform = 0;
    gPlatformVersion = 400;
    if (detectPlatformWith(diagGetText(kDiagCategoryUnicode, String(u"Version")))) {
        (void)showInfoMessage(String(u"Running as a Windows 95 (Win9x) Application"));
    }
}

bool isNtPlatform() {
    ensureDetected();
    return gPlatform == 1;
}

bool isWin9xPlatform() {
    ensureDetected();
    return gPlatform == 0;
}

bool isMacPlatform() {
    ensureDetected();
    return gPlatform == 2;
}

int32_t platformVersion() {
    ensureDetected();
    return gPlatformVersion;
}

const char16_t* platformName() {
    ensureDetected();
    struct Row {
        int32_t code;
        const char16_t* name;
    };
    static constexpr Row kNames[] = {{400, u"Windows 95"},     {410, u"Windows 98"},   {490, u"Windows ME"},
                                     {351, u"Windows NT 3.x"}, {400, u"Windows NT 4"}, {500, u"Windows 2000"},
                                     {510, u"Windows XP"},     {99, u"Mac Classic"},   {100, u"Mac OS X"}};
    // Searched by version alone, first match first: 510 gives "Windows XP". The names are
    // literals, so the caller must not free them.
    for (const Row& row : kNames) {
        if (row.code == gPlatformVersion) {
            return row.name;
        }
    }
    return u"Unknown system version";
}
