// Which platform the native-width layer takes: this system answers as the
// wide-text one (platform 1, version 510) unless the diagnostics override
// "Version" of category "Unicode" names another. Members with a Linux
// counterpart take one road whatever the answer.
#pragma once

#include <cstdint>

#include "utils/str.h"

extern int32_t gPlatformDetected;   // 1 once detected
extern int32_t gPlatform;           // 0 narrow entry points, 1 wide, 2 a Mac platform
extern int32_t gPlatformVersion;    // 351, 400, 410, 490, 500 or 510

constexpr int32_t kDiagCategoryUnicode = 2;

// Runs the detection with the override read from the machine hive.
void detectPlatform();
// The detection for a given override text ("" or "Default": the system).
// Returns true when the narrow-platform information box is due ("Win9X").
bool detectPlatformWith(const String& override);

bool isNtPlatform();
bool isWin9xPlatform();
bool isMacPlatform();
int32_t platformVersion();
// The name of gPlatformVersion ("Unknown system version" for none).
const char16_t* platformName();
