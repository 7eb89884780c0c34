// What the codec files share: the entry-point tables of mpg123 and LAME
// (linked at build time; tests empty an entry to take the missing-library
// road), the wave header and the temporary-file helpers.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include <lame/lame.h>
#include <mpg123.h>

#include "audio/audio_codecs.h"

// mpg123's entry points. The decoder counts as missing when any required one is nullptr.
struct Mpg123EntryPoints {
    // Called by the decoder.
    decltype(&mpg123_init) init;
    decltype(&mpg123_new) create;
    decltype(&mpg123_open) open;
    decltype(&mpg123_seek_frame) seekFrame;
    decltype(&mpg123_decode_frame) decodeFrame;
    decltype(&mpg123_getformat) getFormat;
    decltype(&mpg123_info) info;
    decltype(&mpg123_length) length;
    decltype(&mpg123_close) close;
    decltype(&mpg123_open_feed) openFeed;
    decltype(&mpg123_decode) decode;
    decltype(&mpg123_delete) remove;
    decltype(&mpg123_exit) exit;
    decltype(&mpg123_errcode) errcode;
    decltype(&mpg123_plain_strerror) plainStrerror;
    decltype(&mpg123_format_none) formatNone;
    decltype(&mpg123_format) format;
    decltype(&mpg123_getstate) getState;
    // Required but not called.
    decltype(&mpg123_outblock) outblock;
    decltype(&mpg123_read) read;
};
extern Mpg123EntryPoints gMpg123EntryPoints;
void resetMpg123EntryPoints();

// LAME's entry points: the required ones, then the four optional ones.
struct LameEntryPoints {
    decltype(&lame_init) init;
    decltype(&lame_close) close;
    decltype(&lame_init_params) initParams;
    decltype(&lame_set_num_channels) setNumChannels;
    decltype(&lame_set_in_samplerate) setInSampleRate;
    decltype(&lame_set_out_samplerate) setOutSampleRate;
    decltype(&lame_set_num_samples) setNumSamples;
    decltype(&lame_set_brate) setBitRate;
    decltype(&lame_set_quality) setQuality;
    decltype(&lame_get_num_channels) getNumChannels;
    decltype(&lame_encode_flush) encodeFlush;
    decltype(&lame_encode_buffer_interleaved) encodeInterleaved;
    decltype(&lame_mp3_tags_fid) mp3TagsFid;
    decltype(&lame_encode_buffer_int) encodeInt;                         // optional
    decltype(&lame_set_write_id3tag_automatic) setWriteId3tagAutomatic;  // optional
    decltype(&id3tag_add_v2) id3tagAddV2;                                // optional
    decltype(&lame_get_id3v2_tag) getId3v2Tag;                           // optional
};
extern LameEntryPoints gLameEntryPoints;
void resetLameEntryPoints();

// Bytes of the headers the decoders and the CD extraction write.
constexpr uint32_t kWaveHeader46Bytes = 46;
constexpr uint32_t kWaveHeader44Bytes = 44;
// The largest data chunk a RIFF size field can count beside the 46-byte header.
constexpr uint64_t kMaxWaveDataBytes46 = 0xFFFFFFFFull - 38;

// The 44-byte header of a PCM wave (16-byte "fmt " chunk).
bool writeWaveHeader44(FILE* file, uint16_t channels, uint32_t sampleRate, uint16_t bitsPerSample,
                       uint32_t dataBytes);

// A file written under "<target>.tmp" and renamed to target by commit();
// anything not committed is removed when the writer goes away.
class TemporaryTarget {
public:
    explicit TemporaryTarget(const char16_t* target);
    ~TemporaryTarget();
    TemporaryTarget(const TemporaryTarget&) = delete;
    TemporaryTarget& operator=(const TemporaryTarget&) = delete;
    // Opens the temporary file for writing (readable too, for LAME's Info
    // frame); nullptr when it cannot be created.
    FILE* open();
    FILE* file() const { return file_; }
    const std::u16string& temporaryPath() const { return temporary_; }
    std::string temporaryUtf8() const;
    // Closes an open file, syncs and renames it over the target; false (and
    // the temporary file removed) on any failure.
    bool commit();
    // Closes and removes the temporary file.
    void discard();

private:
    std::u16string target_;
    std::u16string temporary_;
    FILE* file_ = nullptr;
    bool done_ = false;
};

// The wait pointer for the length of a decode or an export.
class WaitPointer {
public:
    WaitPointer();
    ~WaitPointer();
    WaitPointer(const WaitPointer&) = delete;
    WaitPointer& operator=(const WaitPointer&) = delete;
};

// Text for the debugger's output (the debug stream).
void debugOutput(const char16_t* text);
// Opens path (UTF-8 on the way to the C library) for binary reading.
FILE* openForReading(const char16_t* path);
// The slot's document if it may be exported: in use and not marked unexportable; else -1.
int32_t exportableSlot(int32_t slot);
