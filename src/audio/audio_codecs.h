// Audio codecs: MP3, FLAC, Ogg FLAC and Ogg Vorbis files and CD tracks become
// RIFF WAVE files the analysis reads; a document exports as MP3, FLAC or Ogg
// Vorbis, and its stems as AAC in MPEG-4 files for the stem package.
// A library of its own (audio_codecs) that zelt links and the worker does not.
// Owns gCodecHooks and the mpg123 and LAME entry-point tables
// (audio_codecs_internal.h). Everything runs on the caller's thread, the main
// thread in the program; the exports hold gWaveFileMutex while they read the
// render file.
// Uses: audio, analysis, document, utils; mpg123, LAME, libFLAC, libvorbis,
// libogg, libcdio, libavformat/libavcodec/libswresample.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

struct NoteGroupNode;

// Open-queue commands of the kinds decoded here.
constexpr int32_t kImportMp3 = 1700;
constexpr int32_t kImportCdTrack = 1701;
constexpr int32_t kImportFlac = 1705;
constexpr int32_t kImportOgg = 1706;
constexpr int32_t kImportOggFlac = 1707;

// Messages of the string table.
constexpr int32_t kCannotOpenMessage = 10319;       // "This file cannot be opened. ..."
constexpr int32_t kSaveProblemMessage = 10483;      // "There was a problem saving this file. ..."
constexpr int32_t kCdProblemMessage = 11567;        // "There is a problem reading the CD:\n\n"
constexpr int32_t kMp3ProblemMessage = 11568;       // "There is a problem opening the MP3:\n\n"
constexpr int32_t kMp3MissingMessage = 11569;       // "... An important file is missing ..."
constexpr int32_t kExportingMessage = 11915;        // "Exporting '%s'"

// What the codecs need of the areas above the audio engine. Each is nullptr
// until the program installs it; nullptr does the default beside it.
struct CodecHooks {
    // Renders the slot (a group's range when group is given) to path (nullptr:
    // the render file "TEMP.fw") at the rate, channels and bits; the format
    // used is left in gPlaybackFormat. Default: false (nothing renders).
    bool (*renderToWaveFile)(const char16_t* path, int32_t sampleRate, int32_t channels, int32_t bits,
                             int32_t slot, const NoteGroupNode* group) = nullptr;
    // Makes a new Zel for a recording about to be decoded; false refuses (the
    // import then ends without a message). Default: refuses, so a decoded
    // file is never analysed over the current document.
    bool (*checkCanStartRecording)(const char16_t* source, int32_t mode) = nullptr;
    // Analyses an imported wave into the Zel made by the check. Default:
    // startAnalysisRun(path, 0, true).
    bool (*startAnalysisRun)(const char16_t* path) = nullptr;
    // The interpreter's MP3 conversion for separation; nullptr: libmpg123.
    bool (*convertMp3ViaScript)(const char16_t* source, const char16_t* target) = nullptr;
    // Packs five ".m4a" files (four stems, then the full mix) with the stems'
    // names and colour texts into the stem file at target; true when written.
    // Default: false (no packer).
    bool (*callSaveStems)(const char16_t* const files[5], const char16_t* const names[4],
                          const char16_t* const colours[4], const char16_t* target) = nullptr;
};
extern CodecHooks gCodecHooks;   // written once at start-up (and by tests), read by the codecs
void resetCodecHooks();

// ---------------------------------------------------------------------------
// Import (audio_import.cpp)
// ---------------------------------------------------------------------------
// Decodes path (kind kImportMp3, kImportFlac, kImportOgg or kImportOggFlac)
// to "<title>.wav" in the shared data folder's "TDir" and analyses it into a
// new Zel; seconds <= 0 mean the start and the end. 0 on success; -1 for an
// unknown kind or a refusal, else the decoder's negative result (after its
// message). A failed import leaves no wave and no Zel half made.
int32_t importAudioFile(const char16_t* path, int32_t kind, double startSeconds, double endSeconds);
// Decodes a recording of the given extension (".mp3", ".flac", ".ogg",
// ".oga", ".cda") to target for separation, without the recording check.
// 0 on success; negative after a message, with reason out set.
int32_t decodeToWaveByKind(const char16_t* source, const char16_t* extension, const char16_t* target,
                           std::u16string* reasonOut);
// The decoders. Each writes "<target>.tmp" and renames it to target only
// when the whole stream was decoded; every failure removes the temporary
// file and leaves an existing target alone.
// MP3: 0; -1 source or target not opened (message 10319) or the check
// refused (no message); -2 decoder error (11568 with mpg123's text); -3
// mpg123 or an entry point missing (11569); -5 the script conversion failed.
// withCheck asks checkCanStartRecording before decoding.
int32_t decodeMp3ToWave(const char16_t* source, const char16_t* target, double startSeconds, double endSeconds,
                        bool viaScript, bool withCheck = true);
// FLAC (ogg false) or Ogg FLAC: 0, or -1 after message 10319.
int32_t decodeFlacToWave(const char16_t* source, bool ogg, const char16_t* target);
// Ogg Vorbis: 0, or a negative vorbisfile code (-1 for our own refusals)
// after message 10319.
int32_t decodeOggToWave(const char16_t* source, const char16_t* target);
// 0 when every required mpg123 entry point of the table is present, else -1.
int32_t loadMpg123();
// Message 11568 (code -2, with the handle's error text) or 11569 (code -3);
// nothing for other codes. handle is an mpg123_handle or nullptr.
void reportMp3Error(void* handle, int32_t code);
// "<title><n>.wav" in the ZelWaves folder (out holds kMaxPath units); false
// when it does not fit.
bool numberedWavePath(char16_t* out, uint32_t n, const char16_t* source);
// The 46-byte header of a PCM wave (18-byte "fmt " chunk) at the file's
// position; false on a short write.
bool writeWaveHeader46(FILE* file, uint16_t channels, uint32_t sampleRate, uint16_t bitsPerSample,
                       uint32_t dataBytes);

// ---------------------------------------------------------------------------
// Export (audio_export.cpp)
// ---------------------------------------------------------------------------
// Renders the slot (negative: the current document; group: its time range)
// at the rate, channels and bits and encodes it to target: MP3 at 320 kbit/s
// CBR quality 2 with an ID3v2 tag and LAME's Info frame; FLAC at level 5
// (float renders as 24 bits); Ogg Vorbis at quality 0.8. 0 on success; -1
// (or the encoder's code) after message 10483; -1 silently for a slot not in
// use or a document marked not exportable. target is written through
// "<target>.tmp": a failed export keeps the old file.
int32_t exportMp3(const char16_t* target, uint32_t sampleRate, uint16_t channels, uint16_t bits, int32_t slot,
                  const NoteGroupNode* group);
int32_t exportFlac(const char16_t* target, uint32_t sampleRate, uint16_t channels, uint16_t bits, int32_t slot,
                   const NoteGroupNode* group);
int32_t exportOgg(const char16_t* target, uint32_t sampleRate, uint16_t channels, uint16_t bits, int32_t slot,
                  const NoteGroupNode* group);
// "Exporting '<Zel or ZelCut name>'", or "Exporting 'Zel'" without one.
void formatExportProgressText(char16_t* buffer, int32_t count, int32_t slot);
// 0 LAME entry points all present (optionalApi out: the four optional ones
// too), -1 a required one missing.
int32_t loadLame(bool* optionalApi);

// ---------------------------------------------------------------------------
// CD audio (cd_audio.cpp)
// ---------------------------------------------------------------------------
// Extracts the track a ".cda" path names ("<drive or image>/Track<NN>.cda")
// to a 44,100 Hz 16-bit stereo wave at target (through "<target>.tmp").
// Seconds <= 0 mean the track's start and end. 0 on success, -1 otherwise
// (a drive, table or read failure after "There is a problem reading the
// CD:"; no medium, an unknown track or a refused check silently).
int32_t extractCdTrack(const char16_t* cdaPath, const char16_t* target, double startSeconds, double endSeconds,
                       bool skipCheck);
// Extracts into "TDir" and analyses it into a new Zel; true when extracted.
bool importCdTrack(const char16_t* cdaPath, double startSeconds, double endSeconds);
// "There is a problem reading the CD:\n\n" with the system's text of code
// (or the given text when the driver gives none); nothing for 0 without text.
void reportCdError(int32_t code, const char* text = nullptr);

// ---------------------------------------------------------------------------
// AAC stems (stem_export.cpp)
// ---------------------------------------------------------------------------
// Renders the document's four stems (drums, bass, other, vocals) and its full
// mix, encodes each to ".m4a" and hands them to callSaveStems. 0 on success,
// -1 after message 10483 (the ".m4a" files then stay in "__stemfiles__").
int32_t exportStems(const char16_t* target, uint32_t sampleRate, uint16_t channels, uint16_t bits, int32_t slot,
                    const NoteGroupNode* group);
// The same from four stem waves named vocals, drums, bass and other.
int32_t exportStemsFixedNames(const char16_t* target, const char16_t* const waves[4]);
// Encodes a 16-bit PCM wave to AAC (192 kbit/s) in an MPEG-4 file at target
// with the given rate and channels; 0 on success, -1 after a message when no
// encoder takes the rate and channels, -1 silently otherwise.
int32_t transcodeWavToAac(const char16_t* source, const char16_t* target, uint32_t sampleRate, uint16_t channels);
// A stem or document name as a safe part of a file name: no "/", no "..", no
// control characters; never empty.
std::u16string safeFileNamePart(const char16_t* name);
