// RIFF WAVE reading and writing: the chunk walk of wioFileOpen, the 16-bit
// copy and the empty-wave writer.
//
// Canonical layout written by our PCM writers (little-endian):
//  offset  size  field
//     0      4   "RIFF"
//     4      4   RIFF size: bytes after this field
//     8      4   "WAVE"
//    12      4   "fmt "
//    16      4   format chunk size (16 for PCM, 18 + extension otherwise)
//    20     16   tag, channels, rate, byte rate, block align, bits (WaveFormat)
//    36      4   "fact", then size 4 and the frame count (empty-wave writer only)
//    ..      4   "data", then the data size and the interleaved samples,
//                channel 0 first; 8-bit samples unsigned, wider ones signed
// Chunks of odd size are followed by one pad byte. Readers walk every chunk
// inside the RIFF size and take the first "fmt ", "data" and "fact" only.
#include "audio/wave_file.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "utils/utils.h"

namespace {

// Puts the first character in the lowest byte, so the result compares directly with what u32At
// reads from the file; "RIFF" becomes 0x46464952. The cast through uint8_t keeps a negative char
// from spreading its sign into the higher bytes.
constexpr uint32_t fourCc(char a, char b, char c, char d) {
    return static_cast<uint32_t>(static_cast<uint8_t>(a)) |
           static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}
constexpr uint32_t kRiffId = fourCc('R', 'I', 'F', 'F');
constexpr uint32_t kWaveId = fourCc('W', 'A', 'V', 'E');
constexpr uint32_t kFormatId = fourCc('f', 'm', 't', ' ');
constexpr uint32_t kDataId = fourCc('d', 'a', 't', 'a');
constexpr uint32_t kFactId = fourCc('f', 'a', 'c', 't');

// Bytes of a chunk header: id and size.
constexpr int64_t kChunkHeaderBytes = 8;
// "RIFF", its size and "WAVE".
constexpr int64_t kRiffHeaderBytes = 12;
// Offsets and sizes live in int32 fields and the file layer seeks with int32.
constexpr int64_t kMaxWaveFileBytes = std::numeric_limits<int32_t>::max();
// The oversized-chunk question is at most 255 characters long.
constexpr size_t kQuestionChars = 256;
// Source bytes converted per pass of the 16-bit copy, so a long wave never
// needs a buffer of its whole length (at least one frame per pass).
constexpr uint32_t kConvertPassBytes = 1 << 20;

// Holds the last failure of the calling thread. A successful call does not clear it, so it means
// something only right after a call that reported an error.
thread_local std::u16string tWaveError;

// Assembles the value byte by byte, so neither the alignment of the buffer nor the byte order of
// the machine matters.
uint16_t u16At(const uint8_t* bytes) {
    return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}
uint32_t u32At(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}
// Appends the low 16 bits, low byte first; higher bits of the argument are dropped. 0x1234 is
// written as 34 12.
void putU16(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}
void putU32(std::vector<uint8_t>& out, uint32_t value) {
    putU16(out, value & 0xFFFF);
    putU16(out, value >> 16);
}

// Builds the text as verb, quoted path and reason in brackets. A null path is shown as an empty
// name.
void setWaveError(const char16_t* verb, const char16_t* path, const std::u16string& reason) {
    tWaveError = verb;
    tWaveError += u" \"";
    tWaveError += path != nullptr ? path : u"";
    tWaveError += u"\" (";
    tWaveError += reason;
    tWaveError += u")";
}
void setReadError(const char16_t* path, const std::u16string& reason) {
    setWaveError(u"cannot read the wave file", path, reason);
}

std::u16string number(int64_t value) { return utf8ToUtf16(std::to_string(value)); }

// True only when both the seek and the read succeed. The offset is narrowed to int32, which holds
// because readWaveLayout refuses files above kMaxWaveFileBytes.
bool readAt(FILE* file, int64_t offset, void* destination, uint32_t count) {
    return seekFile(file, static_cast<int32_t>(offset)) == nullptr &&
           readBytes(file, destination, count) == 0;
}

// The format fields as a chunk of chunkBytes (>= 18 after zero-fill) holds them.
WaveFormat decodeFormat(const uint8_t* bytes) {
    WaveFormat format{};
    format.formatTag = u16At(bytes);
    format.channels = u16At(bytes + 2);
    format.samplesPerSecond = u32At(bytes + 4);
    format.averageBytesPerSecond = u32At(bytes + 8);
    format.blockAlign = u16At(bytes + 12);
    format.bitsPerSample = u16At(bytes + 14);
    // A 16-byte chunk has no such field. The zero-filled copy then supplies 0 here instead of
    // bytes that belong to the next chunk.
    format.extraSize = u16At(bytes + 16);
    return format;
}

// Why a format cannot be read safely, or empty when it can. Every size the
// readers derive divides by channels, bits or block align; an uncompressed
// frame must be exactly channels x bits / 8 bytes or the sample count taken
// from the data size would not match what a reader steps through.
std::u16string formatFault(const WaveFileRecord& record, uint32_t chunkSize) {
    const WaveFormat& format = record.format;
    // Tested first, because the fields of a shorter chunk would be partly zero fill.
    if (chunkSize < kWaveFormatPcmBytes) {
        return u"its format chunk holds " + number(chunkSize) + u" bytes, fewer than 16";
    }
    if (format.channels == 0) {
        return u"its format says 0 channels";
    }
    if (format.bitsPerSample == 0) {
        return u"its format says 0 bits per sample";
    }
    if (format.blockAlign == 0) {
        return u"its format says a block align of 0";
    }
    if (format.samplesPerSecond == 0) {
        return u"its format says a sample rate of 0";
    }
    // The sub-format that effectiveWaveFormatTag reads lies in the extension, so the shorter form
    // is rejected before that call.
    if (format.formatTag == kWaveFormatExtensible && chunkSize < kWaveFormatExtensibleBytes) {
        return u"its extensible format chunk holds " + number(chunkSize) + u" bytes, fewer than 40";
    }
    const uint16_t tag = effectiveWaveFormatTag(record);
    if (tag == kWaveFormatPcm || tag == kWaveFormatFloat) {
        const uint32_t frameBytes = static_cast<uint32_t>(format.channels) * format.bitsPerSample / 8;
        // Two channels of 16 bits need a block align of 4. Samples of 24 bits stored in 4 bytes
        // are refused, since two channels would give 8 instead of 6, and so are widths such as 12
        // bits. Compressed formats skip this test, as their blocks follow other rules.
        if (format.bitsPerSample % 8 != 0 || format.blockAlign != frameBytes) {
            return u"its format says a block align of " + number(format.blockAlign) + u" for " +
                   number(format.channels) + u" channels of " + number(format.bitsPerSample) +
                   u" bits";
        }
    }
    return {};
}

bool isUncompressed(uint16_t formatTag) {
    return formatTag == kWaveFormatPcm || formatTag == kWaveFormatFloat ||
           formatTag == kWaveFormatExtensible;
}

// Asks whether to go on with a chunk that runs past the RIFF size.
bool userAcceptsOversizedChunk(uint32_t id, int64_t dataOffset, uint32_t size, uint32_t riffSize) {
    char16_t text[kQuestionChars];
    formatWide(text, kQuestionChars,
               u"This wave file might be corrupt. The RIFF chunk.ckid '%.08X' (data offset at %d) "
               u"specifies a cksize of %d that extends beyond what the RIFF header cksize of %d "
               u"allows. Attempt to load?",
               id, static_cast<int32_t>(dataOffset), static_cast<int32_t>(size),
               static_cast<int32_t>(riffSize));
    // The open waits for the answer, and anything but yes counts as a refusal.
    return uiHost().showBox(UiBoxKind::Question, u"wioFileOpen", text, 0) == kAnswerYes;
}

// The chunk walk and the size rules; the file is open, the record cleared.
int32_t readWaveLayout(WaveFileRecord* record, const char16_t* path) {
    // Fills the record from the file and returns a kWaveOpen code. On failure it may leave the
    // handle and the format copy in place; wioFileOpen closes them.
    FILE* file = record->handle;
    const uint32_t measured = fileSize(file);
    if (measured == 0xFFFFFFFFu) {
        setReadError(path, u"its size cannot be measured");
        return kWaveOpenUnreadable;
    }
    const int64_t fileBytes = measured;
    // With this limit the position of every chunk header found in the file fits the int32 fields
    // of the record.
    if (fileBytes > kMaxWaveFileBytes) {
        setReadError(path, u"it is larger than 2 GiB");
        return kWaveOpenUnreadable;
    }
    uint8_t header[kRiffHeaderBytes];
    // The size is tested before the read, and the ids are looked at only once the header is
    // filled.
    if (fileBytes < kRiffHeaderBytes || !readAt(file, 0, header, sizeof header) ||
        u32At(header) != kRiffId || u32At(header + 8) != kWaveId) {
        setReadError(path, u"it is not a RIFF WAVE file");
        return kWaveOpenUnreadable;
    }
    const uint32_t riffSize = u32At(header + 4);
    // The RIFF size does not count its own 8 header bytes. A 44-byte header with 1000 bytes of
    // samples stores 1036, and the end is 1044. The sum is kept in 64 bits so that a huge size
    // cannot wrap.
    const int64_t riffEnd = kChunkHeaderBytes + riffSize;

    bool haveFormat = false;
    bool haveData = false;
    uint32_t formatChunkSize = 0;
    int64_t dataChunkSize = 0;
    int64_t factFrames = -1;
    int64_t position = kRiffHeaderBytes;
    // The next chunk header must lie wholly inside both the RIFF size and the real file, so
    // neither a wrong size field nor a cut file leads past the end.
    while (position + kChunkHeaderBytes <= riffEnd && position + kChunkHeaderBytes <= fileBytes) {
        uint8_t chunk[kChunkHeaderBytes];
        if (!readAt(file, position, chunk, sizeof chunk)) {
            // An unreadable header only ends the walk; the checks below decide whether what was
            // found is enough.
            break;
        }
        const uint32_t id = u32At(chunk);
        const uint32_t size = u32At(chunk + 4);
        const int64_t chunkData = position + kChunkHeaderBytes;
        // Computed in 64 bits, since a 32-bit size field near its maximum would otherwise wrap to
        // a position inside the file.
        const int64_t chunkEnd = chunkData + size;
        if (chunkEnd > riffEnd) {
            // Once both needed chunks are known, damage behind them does not matter and the user
            // is not asked.
            if (haveFormat && haveData) {
                break;
            }
            // An accepted chunk is handled like the others. A format chunk must still fit in the
            // file, while sample data is shortened further down.
            if (!userAcceptsOversizedChunk(id, chunkData, size, riffSize)) {
                setReadError(path, u"a chunk runs past the RIFF size and loading was declined");
                return kWaveOpenDeclined;
            }
        }
        if (id == kFormatId && !haveFormat) {
            // Checked before the allocation, so the claimed size can never ask for more memory
            // than the file is long.
            if (chunkEnd > fileBytes) {
                setReadError(path, u"its format chunk is cut short");
                return kWaveOpenUnreadable;
            }
            // At least 18 bytes are allocated, so that decodeFormat can read the extension size of
            // a 16-byte chunk. A longer chunk is kept whole, because effectiveWaveFormatTag needs
            // its extension later.
            const uint32_t copyBytes = std::max(kWaveFormatBytes, size);
            record->formatBytes = static_cast<uint8_t*>(std::calloc(copyBytes, 1));
            if (record->formatBytes == nullptr) {
                setReadError(path, u"no memory for its format chunk");
                return kWaveOpenNoMemory;
            }
            // Set together with the buffer, since effectiveWaveFormatTag relies on the count
            // before it reads from the copy.
            record->formatByteCount = copyBytes;
            if (!readAt(file, chunkData, record->formatBytes, size)) {
                setReadError(path, u"its format chunk cannot be read");
                return kWaveOpenUnreadable;
            }
            record->format = decodeFormat(record->formatBytes);
            formatChunkSize = size;
            haveFormat = true;
        } else if (id == kDataId && !haveData) {
            // Only the place of the samples is noted; none are read during the walk. The size
            // field is the last 4 bytes of the chunk header, just before the data.
            record->dataOffset = static_cast<int32_t>(chunkData);
            record->dataSizeFieldOffset = static_cast<int32_t>(chunkData - 4);
            dataChunkSize = size;
            haveData = true;
        } else if (id == kFactId && factFrames < 0 && size >= 4) {
            uint8_t count[4];
            // A count that cannot be read is passed over, and the file is then treated as having
            // none.
            if (chunkEnd <= fileBytes && readAt(file, chunkData, count, sizeof count)) {
                // Points at the count itself, behind the chunk header.
                record->factOffset = static_cast<int32_t>(chunkData);
                // 0xFFFFFFFF is the count of a wave still being written: unknown.
                factFrames = u32At(count) == 0xFFFFFFFFu ? -1 : u32At(count);
            }
        }
        // A chunk of 5 bytes takes 6 in the file. The header alone moves the position on by 8, so
        // the walk ends even when the sizes are 0.
        position = chunkEnd + (size & 1);
    }

    if (!haveFormat) {
        setReadError(path, u"it has no format chunk");
        return kWaveOpenNoFormat;
    }
    // Must come before the arithmetic below, which divides by block align, channels and bits.
    const std::u16string fault = formatFault(*record, formatChunkSize);
    if (!fault.empty()) {
        setReadError(path, fault);
        return kWaveOpenDamaged;
    }
    if (!haveData) {
        setReadError(path, u"it has no data chunk");
        return kWaveOpenDamaged;
    }
    const WaveFormat& format = record->format;
    // Uncompressed data says its own length; a "fact" count there may be stale
    // (a writer that appended samples without updating it).
    int64_t frames = 0;
    if (isUncompressed(format.formatTag)) {
        // Rounds down, so an incomplete last frame is dropped: 1001 bytes with a block align of 4
        // are 250 frames.
        frames = dataChunkSize / format.blockAlign;
    } else if (factFrames >= 0) {
        frames = factFrames;
    } else {
        setReadError(path, u"its compressed format has no \"fact\" chunk");
        return kWaveOpenNoFact;
    }
    // Derived from the frames again, so that the size covers whole frames only.
    int64_t dataSize = frames * format.bitsPerSample * format.channels / 8;
    const int64_t available = fileBytes - record->dataOffset;
    // The file ends before its data should, so the frames are counted from the bytes really there.
    // For 1000 bytes of 16-bit stereo this is 1000 / 2 * 8 / 16 = 250 frames. The size is then
    // recomputed to match.
    if (available < dataSize) {
        frames = available / format.channels * 8 / format.bitsPerSample;
        dataSize = frames * format.bitsPerSample * format.channels / 8;
    }
    record->frames = static_cast<int32_t>(frames);
    record->dataSize = static_cast<int32_t>(dataSize);
    return kWaveOpenOk;
}

// One sample of the source as a 16-bit value.
int16_t clampToInt16(double scaled) {
    // A NaN would pass through the clamp, and converting it to an integer is undefined, so it
    // becomes silence.
    if (std::isnan(scaled)) {
        return 0;
    }
    const double rounded = std::round(scaled);   // half away from zero
    // The clamp comes before the cast because a value outside the int16 range must not reach it. A
    // float sample of 1.5 scales to 49150.5 and ends at 32767.
    return static_cast<int16_t>(std::clamp(rounded, -32768.0, 32767.0));
}

// Expects sampleCount packed little-endian samples and room for as many results. Each sample is
// converted on its own, so interleaved channels stay interleaved. Returns false for a width or tag
// it does not handle.
bool convertSamples(const uint8_t* in, size_t sampleCount, uint16_t bits, uint16_t tag,
                    int16_t* out) {
    for (size_t i = 0; i < sampleCount; ++i) {
        switch (bits) {
        case 8:
            // Unsigned 8-bit samples rest at 128. So 128 becomes 0, 0 becomes -32768 and 255
            // becomes 32512.
            out[i] = static_cast<int16_t>((in[i] - 128) * 256);
            break;
        case 16:
            out[i] = static_cast<int16_t>(u16At(in + 2 * i));
            break;
        case 24:
            // Skips the lowest byte and keeps the upper two, which truncates instead of rounding:
            // 0x123456 becomes 0x1234.
            out[i] = static_cast<int16_t>(u16At(in + 3 * i + 1));
            break;
        case 32: {
            const uint32_t raw = u32At(in + 4 * i);
            if (tag == kWaveFormatPcm) {
                // The division truncates toward zero, so a raw value of -1 gives 0, where a right
                // shift would give -1. The extremes give 32767 and -32768.
                out[i] = static_cast<int16_t>(static_cast<int32_t>(raw) / 65536);
            } else {
                float value;
                // Copying the bytes reads the bit pattern as a float without breaking the aliasing
                // rules.
                std::memcpy(&value, &raw, sizeof value);
                // Full scale of 1.0 maps to 32767 and -1.0 to -32767.
                out[i] = clampToInt16(static_cast<double>(value) * 32767.0);
            }
            break;
        }
        case 64: {
            // Only floating-point samples are accepted at this width.
            if (tag != kWaveFormatFloat) {
                return false;
            }
            const uint64_t raw = static_cast<uint64_t>(u32At(in + 8 * i)) |
                                 static_cast<uint64_t>(u32At(in + 8 * i + 4)) << 32;
            double value;
            std::memcpy(&value, &raw, sizeof value);
            out[i] = clampToInt16(value * 32767.0);
            break;
        }
        default:
            return false;
        }
    }
    return true;
}

// The temporary file sits beside the target, so the final rename stays within one directory.
std::u16string temporaryPathOf(const char16_t* path) { return std::u16string(path) + u".tmp"; }

// Writes header + samples to "<target>.tmp" and renames it over target.
class TemporaryWaveWriter {
public:
    // A constructor cannot return a failure, so callers must ask isOpen before the first write.
    // The target pointer is kept without a copy and has to stay valid until commit has run.
    explicit TemporaryWaveWriter(const char16_t* target)
        : mTarget(target), mTemporary(temporaryPathOf(target)) {
        mFile = openFile(mTemporary.c_str(), kOpenWrite, false, 0);
        if (mFile == nullptr) {
            setWaveError(u"cannot create", mTemporary.c_str(), fileErrorText());
        }
    }
    ~TemporaryWaveWriter() {
        // A handle still held here means commit was not reached. The partial file is removed, and
        // a target that existed before stays as it was.
        if (mFile != nullptr) {
            (void)closeFile(mFile);
            (void)deleteFile(mTemporary.c_str());
        }
    }
    // Two copies would close the same handle and delete the same file twice.
    TemporaryWaveWriter(const TemporaryWaveWriter&) = delete;
    TemporaryWaveWriter& operator=(const TemporaryWaveWriter&) = delete;

    bool isOpen() const { return mFile != nullptr; }
    // Needs an open file. After a failure the caller just returns, and the destructor cleans up.
    bool write(const void* data, size_t count) {
        if (writeBytes(mFile, data, count) != nullptr) {
            setWaveError(u"cannot write", mTemporary.c_str(), fileErrorText());
            return false;
        }
        return true;
    }
    // Syncs, closes and renames; the temporary file is removed on failure.
    bool commit() {
        FILE* file = mFile;
        // The handle is given up before anything can fail, so the destructor does not close it a
        // second time.
        mFile = nullptr;
        FileStatus status = syncFile(file);
        // The file is closed even when the sync failed, and the earlier error is the one reported.
        const FileStatus closed = closeFile(file);
        if (status == nullptr) {
            status = closed;
        }
        if (status == nullptr) {
            // The rename happens only after a successful sync and close, so the target is not
            // replaced by data that may not have reached the disk.
            status = replaceFileAtomically(mTemporary.c_str(), mTarget);
        }
        if (status != nullptr) {
            setWaveError(u"cannot write", mTarget, status);
            (void)deleteFile(mTemporary.c_str());
            return false;
        }
        return true;
    }

private:
    const char16_t* mTarget;
    std::u16string mTemporary;
    FILE* mFile = nullptr;
};

}  // namespace

// An extensible format carries its real tag in the first two bytes of the sub-format. The byte
// count is checked so that the read stays inside the copy. In other cases the plain tag is
// returned.
uint16_t effectiveWaveFormatTag(const WaveFileRecord& record) {
    if (record.format.formatTag == kWaveFormatExtensible && record.formatBytes != nullptr &&
        record.formatByteCount >= kWaveFormatExtensibleBytes) {
        return u16At(record.formatBytes + kWaveSubFormatOffset);
    }
    return record.format.formatTag;
}

// The pointer belongs to the calling thread's error text and may become invalid when that thread
// records its next error.
const char16_t* waveFileErrorText() { return tWaveError.c_str(); }

// On success the record owns the file handle and the format copy until wioFileClose. The record is
// overwritten without looking at its old content, so one that is still open must be closed first,
// or its handle and buffer are lost.
int32_t wioFileOpen(WaveFileRecord* record, const char16_t* path, int32_t tag) {
    if (record == nullptr) {
        tWaveError = u"no wave file record given";
        return kWaveOpenNoRecord;
    }
    *record = WaveFileRecord{};
    record->tag = tag;
    // The value -1 marks the count and the two offsets as unknown, since 0 would look like a real
    // value.
    record->frames = -1;
    record->dataSizeFieldOffset = -1;
    record->factOffset = -1;
    record->handle = openFile(path, kOpenRead, false, 0);
    if (record->handle == nullptr) {
        setReadError(path, std::u16string(u"it cannot be opened: ") + fileErrorText());
        return kWaveOpenUnreadable;
    }
    const int32_t result = readWaveLayout(record, path);
    // A failed open releases everything itself, so the caller has nothing to close. The error text
    // stays available.
    if (result != kWaveOpenOk) {
        (void)wioFileClose(record);
    }
    return result;
}

// Clears the pointers after releasing them, so a second call on the same record does nothing. The
// layout fields keep their values.
int32_t wioFileClose(WaveFileRecord* record) {
    if (record == nullptr) {
        return kWaveOpenNoRecord;
    }
    if (record->handle != nullptr) {
        (void)closeFile(record->handle);
        record->handle = nullptr;
    }
    std::free(record->formatBytes);
    record->formatBytes = nullptr;
    record->formatByteCount = 0;
    return 0;
}

// Writes a plain PCM copy with the same rate and channels, and returns 0 or -1 with the error text
// set. The record stays open, but its file position has moved.
int32_t convertWaveTo16Bit(WaveFileRecord* record, const char16_t* targetPath) {
    if (record == nullptr || record->handle == nullptr) {
        tWaveError = u"no open wave file to copy";
        return -1;
    }
    const WaveFormat& source = record->format;
    const uint16_t tag = effectiveWaveFormatTag(*record);
    const uint16_t bits = source.bitsPerSample;
    // Tested before anything is created, with the widths convertSamples handles, so the result of
    // that call need not be looked at in the loop.
    const bool known = bits == 8 || bits == 16 || bits == 24 || bits == 32 ||
                       (bits == 64 && tag == kWaveFormatFloat);
    if (!known) {
        setWaveError(u"cannot make a 16-bit copy of", targetPath,
                     number(bits) + u"-bit samples are not supported");
        return -1;
    }

    const uint32_t channels = source.channels;
    // Two bytes per sample: 1000 stereo frames give 2 * 2 * 1000 = 4000.
    const uint32_t dataBytes = channels * 2u * static_cast<uint32_t>(record->frames);
    std::vector<uint8_t> header;
    putU32(header, kRiffId);
    // The 36 bytes are "WAVE" with 4, the format chunk with 8 + 16 and the data header with 8.
    putU32(header, 36 + dataBytes);
    putU32(header, kWaveId);
    putU32(header, kFormatId);
    putU32(header, kWaveFormatPcmBytes);
    putU16(header, kWaveFormatPcm);
    putU16(header, channels);
    putU32(header, source.samplesPerSecond);
    putU32(header, source.samplesPerSecond * channels * 2);
    putU16(header, channels * 2);
    putU16(header, 16);
    putU32(header, kDataId);
    putU32(header, dataBytes);

    TemporaryWaveWriter writer(targetPath);
    if (!writer.isOpen() || !writer.write(header.data(), header.size())) {
        return -1;
    }
    const uint32_t frameBytes = source.blockAlign;
    // Stereo 24-bit has frames of 6 bytes, which gives 174762 frames per pass. The division needs
    // a block align other than 0, which the open has checked.
    const uint32_t framesPerPass = std::max<uint32_t>(1, kConvertPassBytes / frameBytes);
    std::vector<uint8_t> in(static_cast<size_t>(framesPerPass) * frameBytes);
    std::vector<int16_t> out(static_cast<size_t>(framesPerPass) * channels);
    std::vector<uint8_t> outBytes(out.size() * 2);
    int64_t offset = record->dataOffset;
    for (int64_t done = 0; done < record->frames;) {
        const uint32_t frames =
            static_cast<uint32_t>(std::min<int64_t>(framesPerPass, record->frames - done));
        if (!readAt(record->handle, offset, in.data(), frames * frameBytes)) {
            // Returning here leaves the target untouched, as the writer's destructor removes the
            // temporary file.
            setWaveError(u"cannot read the samples for", targetPath, u"the source ended early");
            return -1;
        }
        const size_t samples = static_cast<size_t>(frames) * channels;
        (void)convertSamples(in.data(), samples, bits, tag, out.data());
        // The bytes are split by hand, so the file is little-endian on any machine.
        for (size_t i = 0; i < samples; ++i) {
            outBytes[2 * i] = static_cast<uint8_t>(out[i]);
            outBytes[2 * i + 1] = static_cast<uint8_t>(static_cast<uint16_t>(out[i]) >> 8);
        }
        if (!writer.write(outBytes.data(), samples * 2)) {
            return -1;
        }
        offset += static_cast<int64_t>(frames) * frameBytes;
        done += frames;
    }
    // The target is replaced only after every frame has been written.
    return writer.commit() ? 0 : -1;
}

// Writes a complete wave of zero frames. For PCM the extension is left out and extraSize is
// ignored. For other formats extraBytes must hold extraSize bytes, or be null to have them written
// as zeros.
bool createEmptyWaveFile(const char16_t* path, const WaveFormat& format, const uint8_t* extraBytes) {
    const bool plainPcm = format.formatTag == kWaveFormatPcm;
    const uint32_t formatBytes = plainPcm ? kWaveFormatPcmBytes : kWaveFormatBytes + format.extraSize;
    std::vector<uint8_t> bytes;
    putU32(bytes, kRiffId);
    putU32(bytes, 0);   // RIFF size, fixed below
    putU32(bytes, kWaveId);
    putU32(bytes, kFormatId);
    putU32(bytes, formatBytes);
    putU16(bytes, format.formatTag);
    putU16(bytes, format.channels);
    putU32(bytes, format.samplesPerSecond);
    putU32(bytes, format.averageBytesPerSecond);
    putU16(bytes, format.blockAlign);
    putU16(bytes, format.bitsPerSample);
    if (!plainPcm) {
        putU16(bytes, format.extraSize);
        for (uint32_t i = 0; i < format.extraSize; ++i) {
            bytes.push_back(extraBytes != nullptr ? extraBytes[i] : 0);
        }
        // An extension of 1 byte makes a chunk of 19, so a pad byte follows. The chunk's size
        // field stays 19, but the pad byte does count in the RIFF size.
        if (formatBytes % 2 != 0) {
            bytes.push_back(0);
        }
    }
    // The frame count and the data size both start at 0. In a PCM file the count lies at offset 44
    // and the data size at 52.
    putU32(bytes, kFactId);
    putU32(bytes, 4);
    putU32(bytes, 0);
    putU32(bytes, kDataId);
    putU32(bytes, 0);
    // Everything behind the RIFF size field counts. The PCM form is 56 bytes long, so 48 is
    // stored.
    const uint32_t riffSize = static_cast<uint32_t>(bytes.size() - kChunkHeaderBytes);
    for (int i = 0; i < 4; ++i) {
        bytes[4 + i] = static_cast<uint8_t>(riffSize >> (8 * i));
    }

    TemporaryWaveWriter writer(path);
    // The chain stops at the first failure, so commit runs only on a fully written file.
    return writer.isOpen() && writer.write(bytes.data(), bytes.size()) && writer.commit();
}
