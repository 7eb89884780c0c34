// A wave file written as a stream: the header first, the samples as they
// come, the sizes patched at the end. The file grows as "<path>.tmp" and
// replaces the destination only when it is finished and synced.
// Layout: "RIFF" size "WAVE", "fmt " 18 with the 18-byte format (its
// extra-size field 0), "data" size, samples; 46 bytes before the samples.
// Owns no globals; one writer is used by one thread at a time.
// Uses: platform.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// Bytes before the first sample.
constexpr uint32_t kWaveStreamHeaderBytes = 46;

struct WaveStreamFormat {
    uint16_t formatTag;
    uint16_t channels;
    uint32_t samplesPerSecond;
    uint32_t averageBytesPerSecond;
    uint16_t blockAlign;
    uint16_t bitsPerSample;
};

struct WaveStreamWriter {
    FILE* file = nullptr;
    std::string path;       // the destination (UTF-8)
    std::string tmpPath;    // path + ".tmp"
    uint64_t dataBytes = 0;
    bool headerWritten = false;
};

// Creates "<path>.tmp". 0, or the errno of the failure (EISDIR when the
// destination is a folder); nothing is left behind on failure.
int32_t waveStreamOpen(WaveStreamWriter* writer, const char16_t* path);
// Writes the 46-byte header with zero sizes; false on a failed write.
bool waveStreamWriteHeader(WaveStreamWriter* writer, const WaveStreamFormat& format);
// Appends sample bytes; false on a failed write or past the 4 GiB a RIFF size holds.
bool waveStreamWrite(WaveStreamWriter* writer, const void* bytes, size_t count);
// Patches both sizes, flushes, syncs and renames over the destination.
// 0, or the errno of the failed step (the temporary file is then removed).
int32_t waveStreamFinish(WaveStreamWriter* writer);
// Closes and removes an unfinished file; the destination is untouched.
void waveStreamAbandon(WaveStreamWriter* writer);
