// Small helpers on terminated wide (UTF-16) texts.
#pragma once

#include <cstdint>

// Turns every upper-case unit of a terminated text into lower case in place
// (simple case mapping; surrogate halves stay as they are). Returns the length.
int32_t lowerCaseText(char16_t* text);

// Copies a terminated text with its terminating zero. Returns the length.
int32_t copyText(const char16_t* source, char16_t* destination);
