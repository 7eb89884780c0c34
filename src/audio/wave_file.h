// Wave files: the RIFF WAVE reader (wioFileOpen / wioFileClose), the 16-bit
// copy made for analysis and the writer of empty wave files that work files,
// the render file and separated waves start from. The byte layout is at the
// top of wave_file.cpp.
// Owns no globals; every function may run on any thread (each record is used
// by one thread at a time). Failures set the calling thread's wave error text.
// Uses: utils.
#pragma once

#include <cstdint>
#include <cstdio>
#include <type_traits>

#include "utils/utils.h"

// A 16-byte "fmt " chunk has no extraSize.
using WaveFormat = WaveFormatRecord;   // the format record of utils, as wave files name it

// Bytes of the "fmt " chunk before the extension: a plain PCM chunk holds 16,
// every other format at least 18 (the extraSize field).
constexpr uint32_t kWaveFormatPcmBytes = 16;
constexpr uint32_t kWaveFormatBytes = 18;
// WAVE_FORMAT_EXTENSIBLE: valid bits (2), channel mask (4), sub-format GUID
// (16) whose first 4 bytes are the real format code.
constexpr uint32_t kWaveFormatExtensibleBytes = kWaveFormatBytes + 22;
constexpr uint32_t kWaveSubFormatOffset = kWaveFormatBytes + 6;

// A wave file open for reading; owned by the caller, filled by wioFileOpen.
// Offsets and sizes are bytes from the start of the file.
struct WaveFileRecord {
    int32_t tag;                   // the caller's value, stored at open
    FILE* handle;                  // the open file, positioned anywhere; nullptr when closed
    int32_t dataOffset;            // first sample
    int32_t dataSize;              // sample bytes the file really holds
    int32_t frames;                // sample frames, >= 0 once open
    int32_t dataSizeFieldOffset;   // the "data" chunk's size field (dataOffset - 4)
    int32_t factOffset;            // data of the "fact" chunk, -1 without one
    WaveFormat format;             // the "fmt " chunk, decoded
    uint8_t* formatBytes;          // heap copy of the whole "fmt " chunk, >= 18 bytes
    uint32_t formatByteCount;      // bytes at formatBytes
};
static_assert(std::is_trivially_copyable_v<WaveFileRecord>);

// Results of wioFileOpen.
constexpr int32_t kWaveOpenOk = 0;
constexpr int32_t kWaveOpenNoFormat = 1;     // RIFF WAVE without a "fmt " chunk
constexpr int32_t kWaveOpenNoRecord = 4;
constexpr int32_t kWaveOpenUnreadable = 6;   // cannot open, not RIFF "WAVE", format chunk cut short
constexpr int32_t kWaveOpenNoMemory = 7;     // no memory for the format copy
constexpr int32_t kWaveOpenDeclined = 8;     // the user declined a file with an oversized chunk
constexpr int32_t kWaveOpenNoFact = 12;      // compressed format without a "fact" chunk
constexpr int32_t kWaveOpenDamaged = 13;     // a zero or inconsistent format field, no data chunk

// Opens a RIFF WAVE file and finds its format and sample data. The record is
// cleared first; on kWaveOpenOk the file stays open until wioFileClose. Any
// other result leaves nothing open and sets the wave error text.
// Uncompressed data (PCM, float, extensible) takes its frame count from the
// "data" chunk; compressed data from its "fact" chunk. A data chunk longer
// than the file is cut to what the file holds. A chunk that runs past the
// RIFF size before both the format and the data were found is put to the user
// (box "wioFileOpen", Yes/No through the UiHost, from any thread); after both
// were found the rest of the file is ignored.
[[nodiscard]] int32_t wioFileOpen(WaveFileRecord* record, const char16_t* path, int32_t tag);
// Closes the file and frees the format copy; 0, or kWaveOpenNoRecord for nullptr.
int32_t wioFileClose(WaveFileRecord* record);

// Writes the samples of an open wave as a 16-bit PCM wave at targetPath
// (through "<target>.tmp" and a rename): same channels and rate. 8-bit
// samples become (byte - 128) x 256, 16-bit ones are copied, 24-bit ones keep
// their upper 16 bits, 32-bit PCM is divided by 65,536 (toward zero), float
// (32 or 64 bits) is scaled by 32,767, rounded half away from zero and clamped
// to -32,768..32,767. 0 on success; -1 when the target cannot be written or
// the sample width is none of these (wave error text set). The record's
// position is left anywhere.
[[nodiscard]] int32_t convertWaveTo16Bit(WaveFileRecord* record, const char16_t* targetPath);
// The analysis code's name for the same copy.
[[nodiscard]] inline int32_t writeWave16Copy(WaveFileRecord* record, const char16_t* targetPath) {
    return convertWaveTo16Bit(record, targetPath);
}

// Creates (or replaces) path as a wave file without samples: "RIFF", "WAVE",
// the format (16 bytes for PCM, else 18 + extraSize with the extension from
// extraBytes, zeros when nullptr), a "fact" chunk holding 0 and an empty
// "data" chunk. A writer that appends samples at the data offset updates the
// data size, the fact count and the RIFF size. Written through "<path>.tmp"
// and a rename; false (wave error text set) when it could not be written.
[[nodiscard]] bool createEmptyWaveFile(const char16_t* path, const WaveFormat& format,
                                       const uint8_t* extraBytes = nullptr);

// The format code that decides the sample encoding: the sub-format's code of
// an extensible format, else the tag.
uint16_t effectiveWaveFormatTag(const WaveFileRecord& record);

// The calling thread's text of the last failed open, copy or create (empty
// until one failed). It names the file and the reason.
const char16_t* waveFileErrorText();
