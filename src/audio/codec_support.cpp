// What the codec files share: the hooks, the entry-point tables, the wave
// headers, the temporary targets and the wait pointer. Owns gCodecHooks,
// gMpg123EntryPoints and gLameEntryPoints.
//
// The 46-byte header (decoders; 18-byte "fmt " chunk with extraSize 0) and the
// 44-byte header (CD tracks), all little-endian:
//   offset  size  field
//      0      4   "RIFF"
//      4      4   file length - 8 (38 or 36 + data bytes)
//      8      8   "WAVEfmt "
//     16      4   18 or 16 (fmt chunk size)
//     20      2   1 (PCM)
//     22      2   channels
//     24      4   sample rate
//     28      4   byte rate = rate x block align
//     32      2   block align = channels x bytes per sample
//     34      2   bits per sample
//     36      2   0 extraSize (46-byte header only)
//   38/36     4   "data"
//   42/40     4   data bytes
#include <cstring>
#include <filesystem>
#include <ostream>
#include <system_error>

#include "audio/audio_codecs_internal.h"
#include "document/track_store.h"
#include "platform/platform.h"
#include "utils/utils.h"

CodecHooks gCodecHooks;

// Assigning a value-initialised object puts the whole set back to its member defaults in one step,
// so a hook added to the struct later is reset without a change here.
void resetCodecHooks() { gCodecHooks = CodecHooks{}; }

namespace {

// The initialiser is positional, so the functions must stand in the order of the struct's members.
// Two entries of the same signature can be swapped without a compile error.
constexpr Mpg123EntryPoints kMpg123EntryPoints = {
    mpg123_init,        mpg123_new,         mpg123_open,  mpg123_seek_frame, mpg123_decode_frame,
    mpg123_getformat,   mpg123_info,        mpg123_length, mpg123_close,     mpg123_open_feed,
    mpg123_decode,      mpg123_delete,      mpg123_exit,  mpg123_errcode,    mpg123_plain_strerror,
    mpg123_format_none, mpg123_format,      mpg123_getstate, mpg123_outblock, mpg123_read,
};

constexpr LameEntryPoints kLameEntryPoints = {
    lame_init,          lame_close,           lame_init_params,         lame_set_num_channels,
    lame_set_in_samplerate, lame_set_out_samplerate, lame_set_num_samples, lame_set_brate,
    lame_set_quality,   lame_get_num_channels, lame_encode_flush,       lame_encode_buffer_interleaved,
    lame_mp3_tags_fid,  lame_encode_buffer_int, lame_set_write_id3tag_automatic, id3tag_add_v2,
    lame_get_id3v2_tag,
};

// Stores the low 16 bits, low byte first, whatever the host's byte order; higher bits are dropped.
// 44100 (0xAC44) becomes 44 AC.
void putU16(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

void putU32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// Builds both header sizes in one 46-byte buffer. The zero fill supplies the extraSize field of
// the longer form, which is not set anywhere else. The header goes to the file's current position,
// so a caller that patches sizes later must seek first.
bool writeHeader(FILE* file, uint32_t formatBytes, uint16_t channels, uint32_t rate, uint16_t bits,
                 uint32_t dataBytes) {
    uint8_t header[kWaveHeader46Bytes] = {};
    // 20 bytes come before the fmt body and 8 after it: 20 + 18 + 8 = 46, or 20 + 16 + 8 = 44.
    const uint32_t headerBytes = 20 + formatBytes + 8;
    // Bits are rounded up to whole bytes: 12-bit stereo takes 2 x 2 = 4 bytes a frame, 24-bit
    // stereo 2 x 3 = 6.
    const uint32_t blockAlign = channels * ((bits + 7u) / 8u);
    std::memcpy(header, "RIFF", 4);
    putU32(header + 4, headerBytes - 8 + dataBytes);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    putU32(header + 16, formatBytes);
    putU16(header + 20, 1);
    putU16(header + 22, channels);
    putU32(header + 24, rate);
    putU32(header + 28, rate * blockAlign);
    putU16(header + 32, blockAlign);
    putU16(header + 34, bits);
    uint8_t* data = header + 20 + formatBytes;   // after the extraSize field of an 18-byte chunk
    std::memcpy(data, "data", 4);
    putU32(data + 4, dataBytes);
    return std::fwrite(header, 1, headerBytes, file) == headerBytes;
}

}  // namespace

// The tables in use are writable copies of the constant ones, so single entries can be replaced at
// run time and the reset functions can restore them.
Mpg123EntryPoints gMpg123EntryPoints = kMpg123EntryPoints;
LameEntryPoints gLameEntryPoints = kLameEntryPoints;

void resetMpg123EntryPoints() { gMpg123EntryPoints = kMpg123EntryPoints; }
void resetLameEntryPoints() { gLameEntryPoints = kLameEntryPoints; }

bool writeWaveHeader46(FILE* file, uint16_t channels, uint32_t sampleRate, uint16_t bitsPerSample,
                       uint32_t dataBytes) {
    return writeHeader(file, 18, channels, sampleRate, bitsPerSample, dataBytes);
}

bool writeWaveHeader44(FILE* file, uint16_t channels, uint32_t sampleRate, uint16_t bitsPerSample,
                       uint32_t dataBytes) {
    return writeHeader(file, 16, channels, sampleRate, bitsPerSample, dataBytes);
}

// temporary_ is built from the member target_, so target_ must be declared before it in the class.
// The temporary lies beside its target, which keeps the final replacement within one folder.
TemporaryTarget::TemporaryTarget(const char16_t* target) : target_(target), temporary_(target_ + u".tmp") {}

// Leaving the scope without a successful commit removes the temporary, so early returns need no
// cleanup of their own.
TemporaryTarget::~TemporaryTarget() {
    if (!done_) {
        discard();
    }
}

std::string TemporaryTarget::temporaryUtf8() const { return utf16ToUtf8(temporary_); }

// The first call creates or empties the temporary; later calls return the same handle. The mode
// also allows reading back and seeking, as patching a header needs. Null means the file could not
// be created, and the next call tries again.
FILE* TemporaryTarget::open() {
    if (file_ == nullptr) {
        file_ = std::fopen(temporaryUtf8().c_str(), "w+b");
    }
    return file_;
}

// The file must be flushed and closed before it takes the target's name, so that a late write
// error still leaves the old target in place. On failure the temporary is gone too.
bool TemporaryTarget::commit() {
    bool written = true;
    if (file_ != nullptr) {
        written = std::fflush(file_) == 0 && std::ferror(file_) == 0;
        // fclose stands on the left so that it runs even after a failed flush; otherwise the
        // handle would leak.
        written = std::fclose(file_) == 0 && written;
        file_ = nullptr;
    }
    // A non-null result from the replacement means that it failed.
    if (!written || replaceFileAtomically(temporary_.c_str(), target_.c_str()) != nullptr) {
        discard();
        return false;
    }
    done_ = true;
    return true;
}

// Closes before removing. The error_code form of remove reports a missing file without throwing,
// which matters because the destructor calls this. Setting done_ keeps the destructor from
// removing again.
void TemporaryTarget::discard() {
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
    std::error_code error;
    std::filesystem::remove(std::filesystem::path(temporaryUtf8()), error);
    done_ = true;
}

// The wait cursor lasts as long as the object. The destructor sets the arrow and does not restore
// an earlier cursor, so the end of an inner object also ends the wait cursor of an outer one.
WaitPointer::WaitPointer() { uiHost().setCursor(UiCursor::Wait); }
WaitPointer::~WaitPointer() { uiHost().setCursor(UiCursor::Arrow); }

void debugOutput(const char16_t* text) { gDebugStream << utf16ToUtf8(text) << std::flush; }

FILE* openForReading(const char16_t* path) { return std::fopen(utf16ToUtf8(path).c_str(), "rb"); }

// Returns the resolved track index, which can differ from the slot passed in, so callers should go
// on with the result. -1 means no such track, or a link that has no frames to export.
int32_t exportableSlot(int32_t slot) {
    const int32_t t = resolveTrack(slot);
    if (t < 0 || (gTracks[t].trackFlags & kTrackFlagLinkWithoutFrames) != 0) {
        return -1;
    }
    return t;
}
