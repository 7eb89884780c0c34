// The filter lists of the file choosers: for each filter its display text
// "description (pattern)" and the pattern, each terminated, the list ending
// with one more terminator. Any thread.
// Uses: utils (the string table).
#pragma once

#include <cstddef>
#include <cstdint>

// Appends the filter of string-table entry stringId (at most 255 units; the
// number read as a signed 16-bit value) and pattern at *length, advances
// *length past both and writes the closing terminator at the new *length.
// False, with nothing appended, when the list would not fit in capacity
// units or the display text would reach 512 units.
bool appendFileFilter(char16_t* buffer, size_t capacity, int32_t stringId, const char16_t* pattern,
                      int32_t* length);
// The same with the description given: the description itself is extended in
// place by " (", the pattern and ")" (within descriptionCapacity units).
bool appendFileFilterText(char16_t* buffer, size_t capacity, char16_t* description, size_t descriptionCapacity,
                          const char16_t* pattern, int32_t* length);
