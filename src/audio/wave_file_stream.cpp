// The streaming wave writer (layout in wave_file_stream.h).
#include "audio/wave_file_stream.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/platform.h"

namespace {

// Stores the low byte first whatever the host's byte order, as RIFF fields need: 0x1234 becomes 34
// 12. put32 builds on it, low half first.
void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
    put16(p, static_cast<uint16_t>(v));
    put16(p + 2, static_cast<uint16_t>(v >> 16));
}

constexpr uint64_t kMaxDataBytes = 0xFFFFFFFFull - (kWaveStreamHeaderBytes - 8);

}  // namespace

// Abandoning comes before the paths are replaced, because waveStreamAbandon needs the old tmpPath
// to remove an unfinished file of an earlier open.
int32_t waveStreamOpen(WaveStreamWriter* writer, const char16_t* path) {
    waveStreamAbandon(writer);
    writer->path = utf16ToUtf8(path);
    writer->tmpPath = writer->path + ".tmp";
    writer->dataBytes = 0;
    writer->headerWritten = false;
    struct stat info{};
    // The final rename cannot replace a folder, so this is refused before any sample is written.
    // An empty path gets the same EISDIR.
    if (writer->path.empty() || writer->path.back() == '/' ||
        (stat(writer->path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))) {
        return EISDIR;
    }
    writer->file = std::fopen(writer->tmpPath.c_str(), "wb");
    if (writer->file == nullptr) {
        return errno != 0 ? errno : EIO;
    }
    return 0;
}

// Must precede the samples: it writes at offset 0 and sets dataBytes back to 0, and
// waveStreamWrite refuses to run until headerWritten is set.
bool waveStreamWriteHeader(WaveStreamWriter* writer, const WaveStreamFormat& format) {
    if (writer->file == nullptr) {
        return false;
    }
    uint8_t h[kWaveStreamHeaderBytes] = {};
    std::memcpy(h, "RIFF", 4);
    std::memcpy(h + 8, "WAVE", 4);
    std::memcpy(h + 12, "fmt ", 4);
    put32(h + 16, 18);
    put16(h + 20, format.formatTag);
    put16(h + 22, format.channels);
    put32(h + 24, format.samplesPerSecond);
    put32(h + 28, format.averageBytesPerSecond);
    put16(h + 32, format.blockAlign);
    put16(h + 34, format.bitsPerSample);
    put16(h + 36, 0);   // no extension bytes follow
    std::memcpy(h + 38, "data", 4);
    // The RIFF size leaves out its own first 8 bytes: 46 - 8 = 38 while there are no samples. The
    // data size at offset 42 stays 0; waveStreamFinish patches both.
    put32(h + 4, kWaveStreamHeaderBytes - 8);
    if (std::fseek(writer->file, 0, SEEK_SET) != 0 ||
        std::fwrite(h, 1, sizeof h, writer->file) != sizeof h) {
        return false;
    }
    writer->headerWritten = true;
    writer->dataBytes = 0;
    return true;
}

bool waveStreamWrite(WaveStreamWriter* writer, const void* bytes, size_t count) {
    if (writer->file == nullptr || !writer->headerWritten || writer->dataBytes + count > kMaxDataBytes) {
        return false;
    }
    // dataBytes grows only after a complete write, since waveStreamFinish derives both sizes from
    // it.
    if (count != 0 && std::fwrite(bytes, 1, count, writer->file) != count) {
        return false;
    }
    writer->dataBytes += count;
    return true;
}

// The first error is kept and skips the later patch, sync and rename steps, but the file is closed
// in either case.
int32_t waveStreamFinish(WaveStreamWriter* writer) {
    if (writer->file == nullptr || !writer->headerWritten) {
        waveStreamAbandon(writer);
        return EINVAL;
    }
    int32_t error = 0;
    uint8_t size[4];
    const uint32_t data = static_cast<uint32_t>(writer->dataBytes);
    // A RIFF chunk's size is even: an odd data chunk gets a pad byte.
    if ((data & 1u) != 0 && std::fputc(0, writer->file) == EOF) {
        error = errno != 0 ? errno : EIO;
    }
    // The pad byte counts in the RIFF size but not in the data size: 5 sample bytes give 5 + 1 +
    // 38 = 44 here and 5 at offset 42.
    put32(size, data + (data & 1u) + (kWaveStreamHeaderBytes - 8));
    if (error == 0 && (std::fseek(writer->file, 4, SEEK_SET) != 0 || std::fwrite(size, 1, 4, writer->file) != 4)) {
        error = errno != 0 ? errno : EIO;
    }
    put32(size, data);
    if (error == 0 && (std::fseek(writer->file, 42, SEEK_SET) != 0 || std::fwrite(size, 1, 4, writer->file) != 4)) {
        error = errno != 0 ? errno : EIO;
    }
    // Synced before the rename, so the destination's name does not come to stand for samples that
    // are not yet on disk.
    if (error == 0 && (std::fflush(writer->file) != 0 || fsync(fileno(writer->file)) != 0)) {
        error = errno != 0 ? errno : EIO;
    }
    if (std::fclose(writer->file) != 0 && error == 0) {
        error = errno != 0 ? errno : EIO;
    }
    writer->file = nullptr;
    if (error == 0 && std::rename(writer->tmpPath.c_str(), writer->path.c_str()) != 0) {
        error = errno != 0 ? errno : EIO;
    }
    if (error != 0) {
        std::remove(writer->tmpPath.c_str());
    }
    writer->headerWritten = false;
    return error;
}

// Removes the temporary file only while it is open, so a call after waveStreamFinish deletes
// nothing.
void waveStreamAbandon(WaveStreamWriter* writer) {
    if (writer->file != nullptr) {
        std::fclose(writer->file);
        writer->file = nullptr;
        std::remove(writer->tmpPath.c_str());
    }
    writer->headerWritten = false;
}
