// The icon codes the interface draws with its icon fonts and where each glyph
// comes from. The codes are those of the icon face the program was designed
// with; the face we use in its place (Fork Awesome, from Debian) lays out its
// glyphs differently and lacks some, so every code is mapped: to a glyph of
// the face, or to one of our own glyphs, which tools/skin_generator draws into
// "IconGlyphs.png" (kIconGlyphCellPixels square cells, kIconGlyphColumns per
// row, in list order) and the renderer draws at the font's size and colour.
// Holds no SDL types: the generator reads it too.
#pragma once

#include <cstdint>

// X(code, faceCode): the code drawn as the face's glyph faceCode.
#define ZELT_ICON_FACE_GLYPHS(X)                                                     \
    X(0x002B, 0xF067) /* "+" of the panel title rows: plus */                         \
    X(0xE0A4, 0xF065) /* Expand Pitch: expand */                                      \
    X(0xE115, 0xF05E) /* a silenced layer's mute mark: ban */                         \
    X(0xE121, 0xF140) /* a soloed layer's solo mark: bullseye */                      \
    X(0xE188, 0xF07B) /* script category header: folder */                           \
    X(0xE2CA, 0xF0AD) /* Repair panel: wrench */                                      \
    X(0xE395, 0xF0DC) /* Invert Pitch: sort (up and down) */                          \
    X(0xE408, 0xF066) /* Compression: compress */                                     \
    X(0xE49F, 0xF1B3) /* combo of effects: cubes */                                   \
    X(0xE4A2, 0xF02E) /* Presets panel: bookmark */                                   \
    X(0xE4BA, 0xF0DB) /* Fit To Bars: columns */                                      \
    X(0xE55F, 0xF12E) /* import a VST instrument: puzzle piece */                     \
    X(0xF001, 0xF001) /* Pitch panel: music */                                        \
    X(0xF00C, 0xF00C) /* check */                                                     \
    X(0xF017, 0xF017) /* Time panel: clock */                                         \
    X(0xF026, 0xF026) /* silenced layer: volume off */                                \
    X(0xF044, 0xF044) /* edit */                                                      \
    X(0xF058, 0xF058) /* circled check */                                             \
    X(0xF060, 0xF060) /* transfer to layer: arrow left */                             \
    X(0xF07B, 0xF07B) /* Zels panel: folder */                                        \
    X(0xF07C, 0xF07C) /* loaded Zel: open folder */                                   \
    X(0xF0C4, 0xF0C4) /* Clip Start: scissors */                                      \
    X(0xF0D7, 0xF0D7) /* caret down */                                                \
    X(0xF0D8, 0xF0D8) /* caret up */                                                  \
    X(0xF0DA, 0xF0DA) /* caret right */                                               \
    X(0xF106, 0xF106) /* angle up */                                                  \
    X(0xF111, 0xF111) /* record, take: circle */                                      \
    X(0xF150, 0xF150) /* change marker below */                                       \
    X(0xF151, 0xF151) /* change marker above */                                       \
    X(0xF152, 0xF152) /* collapsed group with changes */                              \
    X(0xF1C7, 0xF1C7) /* Zel not loaded: audio file */                                \
    X(0xF2F1, 0xF021) /* parameter list: refresh */                                   \
    X(0xF30F, 0xF059) /* Help panel: question circle */                               \
    X(0xF337, 0xF07E) /* Shift Time: arrows left and right */                         \
    X(0xF338, 0xF07D) /* Shift Pitch: arrows up and down */                           \
    X(0xF33E, 0xF00A) /* Quantize Time: grid */                                       \
    X(0xF363, 0xF079) /* loop symbol: retweet */                                      \
    X(0xF3F1, 0xF1E6) /* assign inputs: plug */                                       \
    X(0xF5F8, 0xF252) /* Warp Time: hourglass */                                      \
    X(0xF6A8, 0xF028) /* sounding layer: volume up */                                 \
    X(0xF6FD, 0xF1DE) /* Level panel: sliders */                                      \
    X(0xF70E, 0xF1C9) /* ZelScripts panel: code file */                               \
    X(0xF8A5, 0xF01E) /* Loops panel, loop palette: repeat */                         \
    X(0xF8EB, 0xF130) /* voice sounds: microphone */

// X(code, name): the code drawn as our own glyph; cells in this order.
#define ZELT_OWN_ICON_GLYPHS(X)                                                      \
    X(0xF52B, Gate)                                                                   \
    X(0xF53F, Palette)                                                                \
    X(0xF569, Drum)                                                                   \
    X(0xF5FD, Layers)                                                                 \
    X(0xF65E, FolderPlus)                                                             \
    X(0xF6F9, Mandolin)                                                               \
    X(0xF7A6, Guitar)                                                                 \
    X(0xF818, PhaseWave)                                                              \
    X(0xF871, Chord)                                                                  \
    X(0xF8A3, Banjo)                                                                  \
    X(0xF8AD, Clarinet)                                                               \
    X(0xF8B9, Flute)                                                                  \
    X(0xF8BE, ElectricGuitar)                                                         \
    X(0xF8BF, Guitars)                                                                \
    X(0xF8C7, Kazoo)                                                                  \
    X(0xF8D4, Piano)                                                                  \
    X(0xF8D5, PianoKeyboard)                                                          \
    X(0xF8DC, Saxophone)                                                              \
    X(0xF8E2, Triangle)                                                               \
    X(0xF8E3, Trumpet)                                                                \
    X(0xF8ED, Violin)

enum OwnIconGlyph : int32_t {
#define ZELT_OWN_ICON_ENUM(code, name) kOwnIcon##name,
    ZELT_OWN_ICON_GLYPHS(ZELT_OWN_ICON_ENUM)
#undef ZELT_OWN_ICON_ENUM
    kOwnIconGlyphCount
};

// The atlas of our own glyphs: white shapes on transparent cells.
inline constexpr const char* kIconGlyphAtlasFile = "IconGlyphs.png";
inline constexpr int32_t kIconGlyphCellPixels = 64;   // drawn at up to 2x the largest icon font
inline constexpr int32_t kIconGlyphColumns = 8;
inline constexpr int32_t kIconGlyphRows = (kOwnIconGlyphCount + kIconGlyphColumns - 1) / kIconGlyphColumns;
