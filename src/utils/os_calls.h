// Members of the native-width layer with a Linux counterpart: one road
// whatever the platform detection says, paths and texts in UTF-8.
#pragma once

#include <cstdint>

// 0 when the (empty) folder was removed, 1 otherwise.
int32_t osRemoveDirectory(const char16_t* path);
// A shared library by its absolute path (never searched for by a bare or
// relative name); null when refused or not loadable.
void* osLoadLibrary(const char16_t* path);
// The text to the debug stream, flushed.
void osOutputDebugString(const char16_t* text);
