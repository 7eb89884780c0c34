// The program's own pointers as images in "Cursors/" of the resources
// (drawn by tools/skin_generator): each cursor number with its size, its
// hotspot in pixels and the drawing it shows (the number of the small one of
// its pair).
#pragma once

#include <cstdint>

struct CursorImage {
    int32_t number;   // the program's cursor number; file "Cursors/Cursor<number>.png"
    int32_t size;     // square, pixels
    int32_t hotX;
    int32_t hotY;
    int32_t design;   // the drawing (the small cursor's number)
};

// Small (32 px) and large (48 px, display scales of 1.5 or more) of each pair.
inline constexpr CursorImage kCursorImages[] = {
    {148, 32, 2, 2, 148},
    {571, 32, 2, 2, 571},   {583, 48, 3, 3, 571},
    {578, 32, 16, 16, 578}, {584, 48, 24, 24, 578},
    {579, 32, 16, 16, 579}, {585, 48, 24, 24, 579},
    {662, 32, 2, 30, 662},  {661, 48, 3, 45, 662},
    {664, 32, 16, 16, 664}, {663, 48, 24, 24, 664},
    {668, 32, 16, 16, 668}, {667, 48, 24, 24, 668},
    {666, 32, 16, 16, 666}, {665, 48, 24, 24, 666},
    {682, 32, 16, 20, 682}, {681, 48, 24, 30, 682},
    {684, 32, 16, 16, 684}, {683, 48, 24, 24, 684},
    // The pointers scripts choose (View.set_pointer).
    {580, 32, 16, 16, 580}, {586, 48, 24, 24, 580},
    {581, 32, 16, 16, 581}, {587, 48, 24, 24, 581},
    {582, 32, 16, 16, 582}, {588, 48, 24, 24, 582},
    {589, 32, 16, 16, 589}, {590, 48, 24, 24, 589},
    {670, 32, 16, 16, 670}, {669, 48, 24, 24, 670},
    {672, 32, 16, 16, 672}, {671, 48, 24, 24, 672},
    {674, 32, 13, 13, 674}, {673, 48, 20, 20, 674},
    {676, 32, 4, 22, 676},  {675, 48, 6, 33, 676},
    {678, 32, 2, 30, 678},  {677, 48, 3, 45, 678},
    {680, 32, 16, 16, 680}, {679, 48, 24, 24, 680},
};
