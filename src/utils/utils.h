// utils: the platform and file utilities every other area stands on: the file
// layer with its per-thread error record and memory-buffered files, folders
// and paths, message boxes and questions, wide formatting, the string table and
// text conversion, the settings store, worker threads, clocks and system facts,
// signal-processing helpers and the debug stream.
// Owns the buffered-file table, the folder globals, the settings records and
// the system facts. Folder globals and settings are written on the main thread
// at start-up and exit only; the file layer may be used from any thread.
// Uses: platform.
#pragma once

#include <atomic>
#include <bit>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <type_traits>

#include "platform/platform.h"

// Longest path of the program's buffers, terminator included (MAX_PATH).
constexpr int kMaxPath = 260;
// Paths use '/' on this platform.
constexpr char16_t kPathSeparator = u'/';

// ===========================================================================
// Wide text helpers
// ===========================================================================

// Length of a terminated wide text (0 for nullptr).
size_t wideLength(const char16_t* text);
// Copies at most count - 1 units and always terminates (count > 0). Returns
// false when the text had to be cut.
bool wideCopy(char16_t* target, size_t count, const char16_t* source);
// Appends within count units; false when the text had to be cut.
bool wideAppend(char16_t* target, size_t count, const char16_t* source);

// ===========================================================================
// Wave format
// ===========================================================================

// The format of a wave file's samples, field for field as the "fmt " chunk of a
// RIFF WAVE file stores it (little-endian); kept by tracks and wave files alike.
struct WaveFormatRecord {
    uint16_t formatTag;               // kWaveFormat* below, or a compressed format's code
    uint16_t channels;                // 1..65535; interleaved, channel 0 first
    uint32_t samplesPerSecond;        // Hz
    uint32_t averageBytesPerSecond;   // samplesPerSecond x blockAlign for uncompressed data
    uint16_t blockAlign;              // bytes of one frame (all channels)
    uint16_t bitsPerSample;           // 8 (unsigned), 16, 24, 32 or 64
    uint16_t extraSize;               // bytes of the chunk after these 18
};
static_assert(std::is_trivially_copyable_v<WaveFormatRecord>);

constexpr uint16_t kWaveFormatPcm = 1;
constexpr uint16_t kWaveFormatFloat = 3;            // IEEE float
constexpr uint16_t kWaveFormatExtensible = 0xFFFE;  // the real code is in the extension

// ===========================================================================
// File layer
// ===========================================================================
// stdio files in binary mode behind a small mode code, with optional whole-file
// memory buffers (at most kMaxFileBuffers at once), little- and big-endian
// value readers and writers and texts that behave the same with or without a
// buffer. A failing call sets the calling thread's file-error text and returns
// it; success returns nullptr and leaves the text as it was. Calls that fail
// "with the text unchanged" return the record as it stands.
// Threads: any thread may use the layer; each file is used by one thread at a
// time. Buffered transfers serve a read buffer (mode 64) or a write buffer
// (modes 128 and 192) only; a write on a read-buffered file is dropped and
// recorded as 25016.

constexpr int32_t kOpenRead = 64;      // "rb"
constexpr int32_t kOpenWrite = 128;    // "wb"
constexpr int32_t kOpenAppend = 192;   // "ab+"
constexpr int32_t kOpenUpdate = 240;   // "rb+"

// Rows of the buffered-file table; more buffered files work unbuffered.
constexpr int kMaxFileBuffers = 8;
// Document files use these buffer sizes.
constexpr uint32_t kFileBuffer16MiB = 0x1000000;
constexpr uint32_t kFileBuffer32MiB = 0x2000000;
// Characters of the file-error text, terminator excluded.
constexpr int kFileErrorTextMax = 251;

// nullptr = success; otherwise the calling thread's file-error text.
using FileStatus = const char16_t*;

// The calling thread's file-error text (empty until a call failed).
const char16_t* fileErrorText();

// Opens path with a mode code; a bufferSize above 0 gives the file a memory
// buffer when a row is free (mode 64 is filled at once). A folder does not
// open (EISDIR). nullptr on failure (errno kept), with box 25013
// "Cannot open <path> (<errno>)" when showBox is set (main thread only).
[[nodiscard]] FILE* openFile(const char16_t* path, int32_t mode, bool showBox, uint32_t bufferSize);
// Flushes a write buffer, frees it, closes. 25014 when the close failed,
// 25016 when a flush of the file failed at any time (or a write was dropped).
FileStatus closeFile(FILE* file);
// The buffering part of openFile. False when the table is full, the block
// cannot be allocated, size is 0, the file has a buffer already or mode is
// not 64, 128 or 192.
[[nodiscard]] bool attachFileBuffer(uint64_t size, FILE* file, int32_t mode);
void detachFileBuffer(FILE* file);   // frees the buffer without flushing
// Takes the count bytes a write buffer stored in block instead of the file, and
// the block with them (a block of allocateFileBlock of the buffer's size).
// Returns the block the buffer goes on with, of the same size; nullptr when
// the bytes were not taken: the block stays with the buffer, which fails.
using FileBlockSink = uint8_t* (*)(void* context, uint8_t* block, uint64_t count);
// A write buffer of size bytes whose blocks go to sink when full, at a flush
// and at the close, and never to the file itself. False as attachFileBuffer.
[[nodiscard]] bool attachFileBlockSink(uint64_t size, FILE* file, FileBlockSink sink, void* context);
// Blocks as the file buffers have them (from 2 MiB on: on huge pages, the last
// one freed kept for the next of its size). nullptr without memory.
uint8_t* allocateFileBlock(uint64_t size);
void freeFileBlock(uint8_t* block, uint64_t size);
// Writes the stored bytes and flushes stdio. 25016 on failure; the failure is
// final for the file: later writes are dropped and the close reports it.
// Without a write buffer: the record, text unchanged.
FileStatus flushFileBuffer(FILE* file);
// Reads up to a whole block from the file's position (also after a seek back).
// Without a read buffer: the record, text unchanged.
FileStatus fillFileBuffer(FILE* file);
// fseek from the start; the memory buffer is not touched. 25015 on failure.
FileStatus seekFile(FILE* file, int32_t offset);
// ftell; for a read-buffered file the end of the data loaded so far.
int32_t tellFile(FILE* file);
// Position kept; bytes still in a write buffer are not counted.
uint32_t fileSize(FILE* file);          // 0xFFFFFFFF when it cannot be measured
// Buffered: false while the buffer holds unread bytes, else feof.
bool isEndOfFile(FILE* file);
// nullptr, or the record when not all bytes were written or stored.
FileStatus writeBytes(FILE* file, const void* data, uint64_t count);
// Bytes not read because the file ended (0 = all read), buffered or not.
uint64_t readBytes(FILE* file, void* destination, uint64_t count);
// Bytes not skipped because the file ended first (0 = all skipped).
uint32_t skipBytes(FILE* file, uint32_t count);
// fflush and fsync of the underlying file (a write buffer is flushed first).
FileStatus syncFile(FILE* file);

// Fixed-width values. Buffered readers give 0 for bytes past the end;
// unbuffered ones assemble the fgetc results as they come (-1 per missing byte).
int32_t readU16LE(FILE* file);
int32_t readU16BE(FILE* file);
int32_t readU24LE(FILE* file);
int32_t readU24BE(FILE* file);
uint32_t readU32LE(FILE* file);
uint32_t readU32BE(FILE* file);
int32_t readI32LE(FILE* file);
uint64_t readU64LE(FILE* file);
uint64_t readU64BE(FILE* file);
float readFloatLE(FILE* file);
float readFloatBE(FILE* file);
double readDoubleLE(FILE* file);
double readDoubleBE(FILE* file);
void readInt32Pair(FILE* file, int32_t values[2]);
void readInt32Quad(FILE* file, int32_t values[4]);

void writeU16LE(FILE* file, uint32_t value);
void writeU16BE(FILE* file, uint32_t value);
void writeU24LE(FILE* file, uint32_t value);
void writeU24BE(FILE* file, uint32_t value);
void writeU32LE(FILE* file, uint32_t value);
void writeU32BE(FILE* file, uint32_t value);
void writeI32LE(FILE* file, int32_t value);
void writeU64LE(FILE* file, uint64_t value);
void writeU64BE(FILE* file, uint64_t value);
void writeFloatLE(FILE* file, float value);
void writeFloatBE(FILE* file, float value);
void writeDoubleLE(FILE* file, double value);
void writeDoubleBE(FILE* file, double value);
void writeInt32Pair(FILE* file, const int32_t values[2]);
void writeInt32Quad(FILE* file, const int32_t values[4]);

// Plain stdio, no buffer; the value comes before the file as with fputc.
uint32_t rawReadU32LE(FILE* file);
uint32_t rawReadU32BE(FILE* file);
int32_t rawReadU16LE(FILE* file);
int32_t rawReadU16BE(FILE* file);
void rawWriteU32LE(uint32_t value, FILE* file);
void rawWriteU32BE(uint32_t value, FILE* file);
void rawWriteU16LE(uint32_t value, FILE* file);
void rawWriteU16BE(uint32_t value, FILE* file);

// Texts. Every reader terminates its buffer and never writes past it. A
// buffered reader drops what does not fit up to the terminator; an unbuffered
// one leaves it for the next call (readCString drops it in both cases). Lines
// end at 13, and the unit after it is dropped.
void writeCString(FILE* file, const char* text);
void readCString(FILE* file, char* buffer, int32_t size);
void writeTextLine(FILE* file, const char* text);
void readTextLine(FILE* file, char* buffer, int32_t size);
void writeWideString(FILE* file, const char16_t* text);
void readWideString(FILE* file, char16_t* buffer, int32_t count);
void writeWideLine(FILE* file, const char16_t* text);
void readWideLine(FILE* file, char16_t* buffer, int32_t count);
void writeWideChar(FILE* file, char16_t unit);

// Whole files and names.
FileStatus deleteFile(const char16_t* path);
bool fileExists(const char16_t* path);   // a file or a folder
FileStatus copyFile(const char16_t* source, const char16_t* target);
// Never replaces an existing target (the rename then fails).
FileStatus renameFile(const char16_t* oldPath, const char16_t* newPath);
// Safe save: syncs the written temporary file's data to disk, renames it over
// target (atomically replacing it) and syncs the folder. The old target stays
// intact on any failure.
FileStatus replaceFileAtomically(const char16_t* temporaryPath, const char16_t* target);
// 1 on success, 0 on failure; count < 0 copies the whole source.
int32_t copyFileData(FILE* target, FILE* source, int32_t count, int32_t chunkSize);
// Reads the whole file into buffer (capacity bytes); 25017 cannot open,
// 25018 size unknown, 25019 short read or larger than capacity (nothing is
// written past capacity).
FileStatus loadWholeFile(const char16_t* path, void* buffer, uint64_t capacity, uint64_t* sizeOut);
// Loads Resources/Sprites into gSpritesBlock (size, little-endian, then the bytes).
void loadSpritesFile();
extern uint8_t* gSpritesBlock;   // main thread; nullptr until loaded

// ===========================================================================
// Folders and file-system helpers
// ===========================================================================
// Three places: the program folder (resources in its "Resources"), the data
// folder <data home>/Vantrelix with the shared data folder "Vantrelix Shared"
// in it (<Shared>), and the documents root <documents>/Zelt (<Docs>, asked
// for anew on every use). The globals are written by initFolders at start-up
// (main thread) and read anywhere.

extern char16_t gProgramFolder[256];        // ends in '/'
extern char gProgramFolderNarrow[1024];     // UTF-8 copy
extern char16_t gDataFolder[kMaxPath];      // <data home>/Vantrelix, no trailing '/'
extern char16_t gZelsFolder[kMaxPath];      // chosen Zels folder (preferences, main thread); empty = default
extern bool gPreviousRunCrashed;            // crash marker existed at start-up; read by the script store

// Sets gProgramFolder (the executable's folder, or the "ResourcePath"
// setting), its narrow copy and gDataFolder. Main thread, start-up.
void initFolders();
// Creates the missing folders: the data folder, <Shared> with Saved, ZelWaves,
// ZelCloud and Devices, <Docs> with Zels, Sound Palettes, Loops, ZelLists and
// ZelScripts (a box when ZelScripts cannot be made; other failures are
// silent). reset first deletes <Shared> with everything in it, keeping only
// this run's crash marker. Main thread.
void createDataFolders(bool reset);
// gPreviousRunCrashed := whether <Shared>/crash_check.log exists; creates it
// when it does not. Main thread, start-up.
void checkCrashMarker();
// Deletes the marker at a clean exit; 25012 when it could not be deleted.
FileStatus deleteCrashMarker();

// Path builders: write into a caller's buffer of kMaxPath units. name may be
// nullptr (the folder itself). A result that does not fit leaves an empty
// text and returns false. The builders under <Docs> create <Docs> when it is
// missing. Any thread.
bool programFolderPath(char16_t* out, const char16_t* name);
bool resourcePath(char16_t* out, const char16_t* name);
bool sharedDataPath(char16_t* out, const char16_t* name);
bool documentsPath(char16_t* out, const char16_t* name);
bool zelsFolderPath(char16_t* out, const char16_t* name);
bool soundPalettesPath(char16_t* out, const char16_t* name);
bool loopsPath(char16_t* out, const char16_t* name);
bool zelListsPath(char16_t* out, const char16_t* name);
bool zelScriptsPath(char16_t* out, const char16_t* name);
bool zelWavesPath(char16_t* out, const char16_t* name);
bool zelCloudPath(char16_t* out, const char16_t* name);
bool devicesPath(char16_t* out, const char16_t* name);
bool backupFilePath(char16_t* out);
bool autosaveProjectPath(char16_t* out);

int32_t createFolder(const char16_t* path);      // one folder: 0, or -1 (errno kept)
FileStatus deleteFolder(const char16_t* path);   // an empty folder; 25012 on failure
// Deletes what matches a pattern ("<folder>/*", "<folder>/*.fw" or
// "<folder>/name"; '*' and '?' are the only wildcards), folders with their
// contents. Refuses (does nothing) an empty pattern, one beginning with '*',
// one of 11 units or fewer, and one whose folder resolves outside gDataFolder
// and the documents root. Symbolic links are removed as links, never
// followed. Failures of single entries are ignored. Returns 0.
int32_t deleteFolderTree(const char16_t* pattern);
// Copies a file or a folder tree (symbolic links as links), replacing files;
// into an existing folder the source goes under its own name. False when a
// path has 260 units or more, the source is missing, a folder would be copied
// into itself or any entry failed.
bool copyFolderTree(const char16_t* source, const char16_t* target);
// Start with *handle = 0; true and the next entry ("." and ".." skipped;
// nameOut holds kMaxPath units; a link to a folder counts as a folder) until
// the end, then false with the listing closed and *handle = 0 again. A folder
// that cannot be read gives false and *handle = -1; a call with -1 gives false.
bool nextFolderEntry(const char16_t* folder, intptr_t* handle, char16_t* nameOut,
                     bool* isFolderOut);
// The folder chooser (main thread); nullptr when cancelled. A trailing '/' is
// removed (not from "/"). The result lives until the next call.
const char16_t* browseForFolder(const char16_t* title, const char16_t* startFolder);

// Known folders into a kMaxPath buffer; false (and empty) when unknown or too long.
bool documentsFolderPath(char16_t* out);       // the user's documents
bool appDataFolderPath(char16_t* out);         // the user's data home
bool commonAppDataFolderPath(char16_t* out);   // first of XDG_DATA_DIRS
bool desktopFolderPath(char16_t* out);
bool tempFolderPath(char16_t* out);            // ends in '/'

// Bytes available on the file system of path (nullptr = the shared data
// folder); false when it could not be measured.
[[nodiscard]] bool freeDiskBytes(const char16_t* path, uint64_t* bytesOut);
void truncateFile(const char16_t* path, uint64_t length);   // nothing reported
// Last write as 100 ns steps since 1601-01-01 UTC; 0 when the file cannot be
// opened for reading or is a folder.
uint64_t fileWriteTime(const char16_t* path);
int32_t canOpenFile(const char16_t* path);   // 1 when a file opens for reading
// Same bytes? A file that cannot be opened gets openFile's box and gives false.
bool compareFiles(const char16_t* pathA, const char16_t* pathB);
// A checksum of a file's contents for callers that compare it with values of
// their own: each complete group of four little-endian 32-bit words adds
// w0 + 3 w1 + 5 w2 + 7 w3 (wrapping); bytes after the last complete group are
// not read. 0 when the file cannot be opened.
uint32_t fileWordChecksum(const char16_t* path);
// The part after the last '/' (the path itself without one after its first unit).
const char16_t* fileNamePart(const char16_t* path);
// fileNamePart into out (kMaxPath units) without an extension of at most four units.
void copyFileTitle(char16_t* out, const char16_t* path);
// Side file of a track slot: four lower-case hex digits of number (ffff above
// 0xffff), '.', the extension and, for a variant 1..255, its decimal number
// (variant 0: none).
void formatSideFileName(char16_t* out, size_t count, uint32_t number, const char16_t* extension,
                        int32_t variant);
// Deletes the side files of every track slot and the two shared work files
// from the shared data folder.
void deleteWorkFiles();
// Starts the desktop's opener (xdg-open) on a path or address with an argument
// vector, never through a shell. False when it could not be started, and for
// an empty target or one beginning with '-' (it would be read as an option).
bool shellOpen(const char16_t* target);

// ===========================================================================
// Message boxes and questions
// ===========================================================================
// Shown only on the main thread (except where stated) and never while the main
// window stays minimised; a gated question answers No. Captions are strings
// 25003 (information) and 10738 (questions), "Message from Zelt".

constexpr int32_t kYes = 1;
constexpr int32_t kNo = 2;

extern WindowHandle gOwnerWindow;   // written by the app area, 0 before the main window

// Every box passes one gate, in this order: the main-thread test, the main
// window restored (nothing when it stays minimised), the text loaded and
// formatted, the drag's pointer capture released, the caption loaded; then the
// UiHost shows it modally. A box that cannot be shown is dropped silently.

// The text as given; owner 0 = gOwnerWindow.
void showMessageBox(int32_t ignored, const char16_t* text, WindowHandle owner = 0);
// The text as given, owned by gOwnerWindow.
void showMessageBoxText(int32_t ignored, const char16_t* text);
// The entry used as the format of the arguments, cut to 511 units; owned by
// gOwnerWindow.
void showMessageBoxRes(int32_t ignored, int32_t stringId, ...);
// The same on any thread: the box shows on the calling thread.
void showMessageBoxResAnyThread(int32_t ignored, int32_t stringId, ...);
// A text as given, on any thread, owned by gOwnerWindow.
void showMessageBoxTextAnyThread(const char16_t* text);
// The entry, then two line feeds and the system's text of errno (read on
// entry) in brackets, cut to 511 units; owned by gOwnerWindow.
void showLastErrorBox(int32_t stringId);
// kYes or kNo (also when gated off). owner 0 = gOwnerWindow; without
// mainThreadOnly the question is asked on the calling thread.
int32_t askYesNo(const char16_t* text, WindowHandle owner, bool mainThreadOnly);
// The entry formatted with the arguments, cut to 383 units; no owner; main
// thread only.
int32_t askYesNoRes(int32_t stringId, ...);
// The entry unformatted, cut to 383 units; owner 0 = gOwnerWindow; main thread only.
int32_t askYesNoResWithOwner(int32_t stringId, WindowHandle owner);
// A Yes/No or OK/Cancel box (question icon) with the string-table entry
// captionId as its caption; owner 0 = gOwnerWindow; main thread only. The
// UiHost's answer (kAnswerYes, kAnswerOk ...); a gated box answers kAnswerNo
// or kAnswerCancel.
int32_t askWithCaption(UiBoxKind kind, int32_t captionId, const char16_t* text, WindowHandle owner);
void messageBeep();

// ===========================================================================
// Formatted text, resource strings and text conversion
// ===========================================================================

// printf into a wide buffer with the Windows wide meanings: %s and %c take wide
// text (const char16_t*, char16_t), %S and %C narrow (const char*, char);
// %ls/%hs force wide/narrow; a null text prints "(null)". As on Windows, 'l'
// on an integer is 32 bits (ll, I64, j: 64; z, t, I: pointer-sized), and %p
// prints every digit in upper case. Writes at most count units including the
// terminator and always terminates (count > 0). Returns the units written, or
// -1 when the text did not fit (cut, terminated) or on a format error (an
// unknown conversion, %n, a cut-off format: the buffer then holds an empty
// text). Any thread.
int formatWide(char16_t* buffer, size_t count, const char16_t* format, ...);
int formatWideV(char16_t* buffer, size_t count, const char16_t* format, va_list args);
// The same into a std::u16string (no limit); empty on a format error.
std::u16string formatWideString(const char16_t* format, ...);

// The string table entry (English for both interface languages), cut to
// count - 1 units and terminated; empty when the id is unknown. Returns 1.
// Any thread.
int32_t loadResourceString(int32_t stringId, char16_t* buffer, int32_t count);
// The entry itself (static storage), or nullptr when the id is unknown.
const char16_t* resourceString(int32_t stringId);
// "%04x" of number, ffff above 0xffff; buffer of 5.
void undoFileNumber(char16_t* buffer, uint32_t number);

// Code pages: 0 = the narrow encoding (UTF-8 here), 65001 = UTF-8; narrow
// text is UTF-8 whatever the code page.
constexpr uint32_t kCodePageAnsi = 0;
constexpr uint32_t kCodePageUtf8 = 65001;
// Per-thread results in slot 0 or 1 (any other value is slot 0): every thread
// has its own slots, valid until the same thread converts again in the same
// slot or ends. A null text gives an empty text. Any thread.
const char16_t* toWideBuffer(const char* text, int32_t ignored, int32_t slot);
const char* toNarrowBuffer(const char16_t* text, int32_t slot, uint32_t codePage);
// Shared results, main thread only: valid until the next call of the same
// converter. A null text gives nullptr.
const char16_t* toWideShared(const char* text);
const char* toNarrowShared(const char16_t* text);
const char* toNarrowShared2(const char16_t* text);

// Comparisons give -1, 0 or 1 (sign of a - b); a null text counts as empty.
// Any thread. Case-insensitive ones use Unicode case folding; n counts units.
int compareNoCase(const char16_t* a, const char16_t* b);
int compareNoCaseN(const char16_t* a, const char16_t* b, size_t n);
int compareN(const char16_t* a, const char16_t* b, size_t n);
// Collation of the user's locale (the language-neutral order for the C and
// POSIX locales); the NoCase form ignores case but not accents.
int compareNoCaseCollate(const char16_t* a, const char16_t* b);
int compareCollate(const char16_t* a, const char16_t* b);
// True and *position = the first match at or after *position (0 when position
// is nullptr). wholeWord skips matches with a letter just before or after.
bool findWord(const char16_t* text, const char16_t* word, bool caseSensitive, bool wholeWord,
              int32_t* position);
bool hasNonLatin1(const char16_t* text);   // a unit above 255
constexpr int32_t kLanguageEnglish = 1;
constexpr int32_t kLanguageJapanese = 2;
// Decided once from the first set of LC_ALL, LC_MESSAGES, LANG: "ja", "ja_JP"
// or "ja-JP" (any case, encoding and modifier ignored) is Japanese.
int32_t uiLanguage();
void resetUiLanguage();   // tests: decide again on the next call

bool isLowerChar(char16_t c);
bool isUpperChar(char16_t c);
bool isAlphaChar(char16_t c);
bool isAlnumChar(char16_t c);
bool isCjkCharacter(char16_t c);
bool hasCjkCharacter(const char16_t* text);
// Blocks of 256 from the start of the character's CJK range, plus 1; 0x3001
// for U+3038..U+303A; 0x3000 for anything else.
int32_t cjkCharacterClass(char16_t c);
// 1 for vowels (also accented Latin ones), 257 for U+01A0..U+01FF, else 256.
int32_t vowelClass(char16_t c);
// Each run of digits 0-9 (first 15 digits, INT32_MAX when larger) into the
// next value, until count are filled; returns how many.
int32_t parseIntegers(const char16_t* text, int32_t* values, int32_t count);
// B->8, O/o->0, S/s->5, Z/z->2, q->9 in place; returns the text's length.
int32_t fixDigitLookalikes(char16_t* text);

// ===========================================================================
// Settings store
// ===========================================================================
// The preferences live in the current user's registry hive under
// SOFTWARE\VanTrel\VanTrel\Kit\<section>, sections "General settings" and
// "Global settings"; the resource folder is the machine hive's value
// ...\Kit\DataPath "ResourcePath". readAllSettings reads them once at
// start-up into the records below and writeAllSettings writes them back once
// at exit. Flags are the texts "True"/"False" (read without case), numbers
// DWORDs, texts at most kMaxSettingTextBytes, blocks fixed-size binaries.
// Main thread only: the open key chain and the shared text buffer have no
// lock. The records are written at start-up (before other threads run), by
// their owners' dialogs on the main thread, and read anywhere.

// An open settings section (a registry key); 0 = none.
using SettingsSection = RegistryKey;

// A stored text longer than this many bytes, terminator included, is
// unreadable (replaced by its default): 511 UTF-16 units and the terminator.
constexpr int32_t kMaxSettingTextBytes = 1024;
constexpr int32_t kMaxSettingTextUnits = kMaxSettingTextBytes / 2;
// The recent-file list keeps this many paths.
constexpr int kMaxRecentFiles = 5;
// Instrument names: 128 units and the terminator.
constexpr int kMaxInstrumentName = 129;
// Output device names are short descriptions; 255 units and the terminator.
constexpr int kMaxAudioDeviceName = 256;
// The main window's placement block: 11 little-endian 32-bit fields.
constexpr uint32_t kWindowPlacementBytes = 44;
// "Scanning preview area": four little-endian int32.
constexpr uint32_t kScanningPreviewAreaBytes = 16;

// The main window's placement as the shell keeps it ("Main window position").
struct WindowPlacementRecord {
    uint32_t length;        // bytes the shell filled in (44); 0 = never saved
    uint32_t flags;         // the shell's placement flag bits
    uint32_t showCommand;   // show state of the window (normal, minimised, maximised)
    int32_t minimisedX;     // pixels, screen: top-left when minimised
    int32_t minimisedY;
    int32_t maximisedX;     // pixels, screen: top-left when maximised
    int32_t maximisedY;
    int32_t normalLeft;     // pixels, screen: the restored rectangle
    int32_t normalTop;
    int32_t normalRight;
    int32_t normalBottom;
};
static_assert(std::is_trivially_copyable_v<WindowPlacementRecord>);
static_assert(sizeof(WindowPlacementRecord) == kWindowPlacementBytes);

// gViewSettings: written by the settings readers and the view area (main
// thread); read by the view area's drawing and mouse handling and the writers.
struct ViewSettingsRecord {
    int32_t viewMode;            // "TL Playback Mode": 0..2; 2 at start-up
    int32_t displayFlags;        // "TL Scale Mode": 0x10 scale axis, 0x20 logarithmic axis; 32 at start-up
    int32_t outputDragMode;      // "Output Drag Mode": 1 normal, 0 the alternative mouse handling
    bool snapToBeatMarkers;      // "TL Snap To Beat Markers": edits snap to beats
    bool snapToSemitoneGuides;   // "TL Snap To Semitone Guides": pitches snap to semitones
    uint8_t saveTiming;          // "TL Save Timing" (written only): 2 from start-up on
};
static_assert(std::is_trivially_copyable_v<ViewSettingsRecord>);
extern ViewSettingsRecord gViewSettings;

// gToolMode: the editor's pointer tool (4 move/resize, 8 draw pitch, 64
// unpitched editing, 128 join, 256 split, 512 transfer harmonics); set to 4
// before the settings are read, changed by the view area, read by the view,
// the document and the render threads; written at exit as "TL Note Mode".
extern std::atomic<int32_t> gToolMode;
// gNoteScaleMode: set to 32 at start-up; written at exit as "TL Note Scale
// Mode" (never read back); read by the view area.
extern int32_t gNoteScaleMode;

// gShellSettings: written by the settings readers and the shell's dialogs
// (main thread); read by the shell (open and export dialogs, main window,
// notices) and the writers.
struct ShellSettingsRecord {
    uint8_t openFilter;                                  // "Open Filter": filter index of the open dialog
    char16_t openFolder[kMaxPath];                       // "Open Directory": the open dialog's start folder
    WindowPlacementRecord mainWindowPlacement;           // "Main window position"
    char16_t recentFiles[kMaxRecentFiles][kMaxPath];     // "Recent file %d": most recent first
    int32_t recentFileCount;                             // "Number of recent files": 0..kMaxRecentFiles
    uint8_t exportFilter;                                // "TL Save Filter": type index of the export dialog
    char16_t exportFolder[kMaxPath];                     // "TL Save Directory": the export dialog's folder
    bool showSpecsWarning;                               // "Show VTSpecsWarning dialog"
    bool showSpeedWarning;                               // "Show TLSpeedWarning dialog"
    bool showLowCoresWarning;                            // "Show TLLowCoresWarning dialog"
};
static_assert(std::is_trivially_copyable_v<ShellSettingsRecord>);
extern ShellSettingsRecord gShellSettings;

// gAudioSettings: written by the settings readers and the preferences dialog
// (main thread); read by playback and recording and the writers.
struct AudioSettingsRecord {
    char16_t outputDeviceName[kMaxAudioDeviceName];   // "TL Output Audio Device": empty = the default device
    int32_t playbackSampleRateChoice;                 // "TL Playback Sample Rate": 0 = the source's rate, else Hz
    bool boostSpeed;                                  // "TL Boost speed": recording's speed option
    int32_t inputWaveQuality;                         // "TL Input wave quality": recording's quality index
};
static_assert(std::is_trivially_copyable_v<AudioSettingsRecord>);
extern AudioSettingsRecord gAudioSettings;

// gAnalysisSettings: written by the settings readers; read by the wave-data
// thread (metronome), the analysis workers' memory budget and separation.
struct AnalysisSettingsRecord {
    int32_t metronomeState;   // "TL Metronome state"
    bool reduceThreads;       // "VT Zeller Reduce Threads"
};
static_assert(std::is_trivially_copyable_v<AnalysisSettingsRecord>);
extern AnalysisSettingsRecord gAnalysisSettings;

// gSeparationOptions: written by the settings readers and the separation
// dialogs (main thread); read by separation and the writers.
struct SeparationOptionsRecord {
    uint8_t singleInstrumentChoice;   // "VT Zeller Single Instrument Choice"
    int32_t zelLinkEngineChoice;      // "VT Zeller ZelLink Separation Engine Choice"
    int32_t engineChoice;             // "VT Zeller Separation Engine Choice"
    bool bass;                        // "VT Zeller Multiple Instrument Bass Choice"
    bool drums;                       // "VT Zeller Multiple Instrument Drums Choice"
    bool voice;                       // "VT Zeller Multiple Instrument Voice Choice"
    bool other;                       // "VT Zeller Multiple Instrument Other Choice"
    bool guitarPiano;                 // "VT Zeller Multiple Instrument Guitar Piano Choice"
    bool downmixToMono;               // "VT Zeller Downmix to Mono"
    bool saveStemsOnly;               // "VT Zeller Save Stems Only"
    bool useGpu;                      // "VT Zeller Use GPU"
    int32_t speedQualityChoice;       // "VT Zeller Speed Quality Choice": at most 0
    uint16_t mlEngineVersion;         // "VT Zeller ML Engine Version"
    bool shownHqMessage;              // "VT Zeller Shown HQ Message"
    bool useCloud;                    // "VT Zeller Use Cloud": always false
};
static_assert(std::is_trivially_copyable_v<SeparationOptionsRecord>);
extern SeparationOptionsRecord gSeparationOptions;

// gMidiPlaybackDevice: "TL MIDI Playback Device", the older modules' MIDI
// port index; written by the settings readers, read by the older modules.
extern int32_t gMidiPlaybackDevice;
// gAutoPitchToScale: "TL Auto Pitch To Scale"; written by the settings
// readers and the scale menu, read when a Zel or cut is made or loaded.
extern bool gAutoPitchToScale;
// gDefaultInstrumentName: "TL Default Instrument" (at most 128 units);
// written by the settings readers, copied into every new track.
extern char16_t gDefaultInstrumentName[kMaxInstrumentName];
// gZelScriptSaveFolder: "VT ZelScript Save Directory" (the documents'
// ZelScripts folder when empty); written by the settings readers and the
// script editor, read by the script editor.
extern char16_t gZelScriptSaveFolder[kMaxPath];

// gTimeSignatureSetting: "TL Timesig Top/Bottom/Type", which belong to the
// current track (slot 0 when there is none). Written by the settings reader
// and, before the values are written, by the fetch hook; the apply hook
// hands them to the track.
struct TimeSignatureSettingRecord {
    uint16_t numerator;     // beats per bar, never 0 after reading
    uint16_t denominator;   // beat unit, never 0 after reading
    uint8_t type;           // time-signature type of the track
};
static_assert(std::is_trivially_copyable_v<TimeSignatureSettingRecord>);
extern TimeSignatureSettingRecord gTimeSignatureSetting;

// Installed by the document area (main thread, start-up). apply runs once
// all three values are read: it stores them into the current track's record
// and calls setTimeSignature. fetch runs before they are written and fills
// the record from that track. Either may be nullptr (the default): then the
// values only pass through gTimeSignatureSetting.
struct TimeSignatureSettingHooks {
    void (*apply)(const TimeSignatureSettingRecord& setting) = nullptr;
    void (*fetch)(TimeSignatureSettingRecord* setting) = nullptr;
};
void setTimeSignatureSettingHooks(const TimeSignatureSettingHooks& hooks);

// gKeptSettings: values nothing else uses, read at start-up and written back
// unchanged at exit (a few are repaired or cleared on reading). Written and
// read only by the settings readers and writers.
struct KeptSettingsRecord {
    // General settings
    bool splashScreen;                       // "Splash screen"
    bool playbackSystems;                    // "Playback systems"
    int32_t autoSavePeriod;                  // "Auto save period": >= 1
    bool vstRhythmAnalysis;                  // "TL VST Rhythm Analysis"
    bool drawSmoothLines;                    // "TL Draw smooth lines"
    bool drawTransparencies;                 // "TL Draw transparencies"
    bool drawGradients;                      // "TL Draw gradients"
    int32_t metronomeTempo;                  // "TL Metronome tempo": beats per minute, never 0..29
    // Global settings: the older code base's tool windows and scanning
    int32_t detailWidth;                     // "Detail width": pixels
    int32_t detailHeight;                    // "Detail height"
    int32_t rhythmErrorsWidth;               // "Rhythm errors width"
    int32_t rhythmErrorsHeight;              // "Rhythm errors height"
    bool translucentWindows;                 // "Translucent Windows"
    uint8_t saveFilter;                      // "Save Filter"
    char16_t saveFolder[kMaxPath];           // "Save Directory"
    bool printGuitarTabRhythm;               // "Print guitar tab rhythm"
    bool showBppWarning;                     // "Show BPPWarning dialog"
    int32_t scanningPreviewArea[4];          // "Scanning preview area": left, top, right, bottom
    int32_t previewResolution;               // "Preview resolution": dots per inch
    bool viewPalette;                        // "View palette"
    bool viewFullDetail;                     // "View full detail": cleared once read
    bool viewRhythmErrors;                   // "View rhythm errors": cleared once read
    int32_t detailOffsetX;                   // "Detail x-offset": pixels from the anchor corner
    int32_t detailOffsetY;                   // "Detail y-offset"
    int32_t paletteOffsetX;                  // "Palette x-offset"
    int32_t paletteOffsetY;                  // "Palette y-offset"
    int32_t rhythmErrorsOffsetX;             // "Rhythm errors x-offset"
    int32_t rhythmErrorsOffsetY;             // "Rhythm errors y-offset"
    uint8_t detailAnchor;                    // "Detail anchor": 0 top-left, 1 top-right, 2 bottom-left, 3 bottom-right
    uint8_t paletteAnchor;                   // "Palette anchor"
    uint8_t rhythmErrorsAnchor;              // "Rhythm errors anchor"
    int32_t scanResolution;                  // "Scan resolution": dots per inch
    bool showPbWarning;                      // "Show PBWarning dialog"
    bool showWin2000ColourWarning;           // "Show Win2000 256 Colour Warning dialog"
    int32_t productRun;                      // "Product run": starts so far, this one included
    // Global settings of the application
    bool showSpeedOrBackgroundRequest;       // "Show SpeedOrBackground Request"
    int32_t meterWidth;                      // "TL Meter width": pixels
    int32_t meterHeight;                     // "TL Meter height"
    int32_t meterOffsetX;                    // "TL Meter x-offset"
    int32_t meterOffsetY;                    // "TL Meter y-offset"
    uint8_t meterAnchor;                     // "TL Meter anchor": as detailAnchor
    bool displayMeterWindow;                 // "TL Display Meter Window"
    bool sameInstrumentAllTracks;            // "TL Same Instrument All Tracks"
};
static_assert(std::is_trivially_copyable_v<KeptSettingsRecord>);
extern KeptSettingsRecord gKeptSettings;

// Opens or creates SOFTWARE\VanTrel\VanTrel\Kit\<name> in the current user's
// hive (user true) or the machine's, as one chain of five keys; a chain still
// open is closed first. Returns the section, or 0 after a box saying which
// level failed (string 25002 "Can't open registry - Err <code>", 25001 "Can't
// access registry properly"). A nullptr name closes the chain and returns 0.
// A damaged registry file found on the way is reported once in a box.
SettingsSection openSettingsSection(const char16_t* name, bool user);
// The stored text in a buffer shared by every call, valid until the next
// call. A value that is missing, not text or longer than
// kMaxSettingTextBytes is replaced by defaultText (nullptr = empty), which is
// stored as the value and returned.
const char16_t* readSettingString(SettingsSection section, const char16_t* name,
                                  const char16_t* defaultText);
// Stores text as a string value; false when the section refused it.
bool writeSettingString(SettingsSection section, const char16_t* name, const char16_t* text);
// The stored number; a value that is missing or not a number is replaced by
// defaultValue, which is stored and returned.
int32_t readSettingDword(SettingsSection section, const char16_t* name, int32_t defaultValue);
bool writeSettingDword(SettingsSection section, const char16_t* name, int32_t value);
// Reads a block into buffer (capacity *size bytes). 1 at once when *size is
// below defaultSize. 0 when read: *size = the stored length, bytes past it
// are left as they were. 2 when the stored block is larger than *size (its
// length goes to *size) or buffer is nullptr; buffer is then untouched.
// Otherwise (missing, or not a block) the default is copied into buffer,
// *size = defaultSize, the default is stored, and the result is 0 for a
// missing value and 1 for the rest. Callers use their own default unless 0.
int32_t readSettingBinary(SettingsSection section, const char16_t* name, void* buffer, uint32_t* size,
                          const void* defaultBlock, uint32_t defaultSize);
bool writeSettingBinary(SettingsSection section, const char16_t* name, const void* block, uint32_t size);
// Lets the machine hive's ...\Kit\DataPath "ResourcePath" replace
// gProgramFolder (called by initFolders). A new DataPath key or an empty
// value gets the current program folder stored. A value that cannot be read
// (missing, not text, more than 255 units) shows 25000 "Can't read registry"
// and keeps the program folder; a missing one is then stored as an empty one
// is. The folder always ends in '/'. Main thread.
void readResourceFolderSetting();

// The four blocks. Each opens its section, reads or writes every value of its
// group in the fixed order, and closes the section; when the section cannot
// be opened the block is skipped and the records keep their values.
void readBasicGeneralSettings();    // "General settings", group 1
void writeBasicGeneralSettings();
void readAppGeneralSettings();      // "General settings", group 2
void writeAppGeneralSettings();
void readGlobalSettings();          // "Global settings", group 3
void writeGlobalSettings();
void readAppGlobalSettings();       // "Global settings", group 4
void writeAppGlobalSettings();
// Start-up: groups 1, 2, 3, 4. Needs the folders set up (initFolders).
void readAllSettings();
// Exit: groups 3, 1, 4, 2, then every pending change is written to disk.
// False, after a box naming the file and the reason, when that failed.
[[nodiscard]] bool writeAllSettings();
// Tests: every record to its built-in value, the key chain closed, the
// shared text buffer emptied. The time-signature hooks stay installed.
void resetSettings();

// ===========================================================================
// Worker threads, clocks and system queries
// ===========================================================================

// A thread procedure; its result is the thread's exit code.
using ThreadProc = uint32_t (*)(void* parameter);
constexpr int32_t kThreadPriorityNormal = 0;

struct WorkerThreadState;   // internal: the running thread and its end flag

// A started thread with an optional gate semaphore owned by the caller (a slot
// several records may share). thread is nullptr when none was started. The
// record holds one reference to the thread's state and the running thread the
// other, so either may go first; do not copy a record that has a thread
// (the copy holds no reference of its own). Threads are detached, never joined,
// and cannot be stopped from outside: the procedure must return by itself.
struct WorkerThread {
    WorkerThreadState* thread = nullptr;
    BinarySemaphore** semaphoreSlot = nullptr;
};

// Starts proc(parameter) at once. With a slot, creates its semaphore (count 0,
// maximum 1) when the slot is empty and, unless startHeld, releases it once so
// the thread's first wait passes. A record that still had a thread lets go of
// it first. When the thread cannot be created, record.thread stays nullptr and
// nothing is released. Returns the record.
WorkerThread& startWorkerThread(WorkerThread& record, ThreadProc proc, void* parameter,
                                BinarySemaphore** semaphoreSlot, bool startHeld, int32_t priority);
// Releases the gate once (the count stays at most 1) when the record has a
// thread and its slot holds a semaphore.
void signalWorkerThread(WorkerThread& record);
// Deletes the slot's semaphore and clears the slot (for every record sharing
// it) and the record's slot pointer, then lets go of the thread without
// stopping or waiting for it. No thread may still be waiting on that semaphore.
void closeWorkerThread(WorkerThread& record);
// Keeps priority (Windows levels, -15 idle .. 15 time critical) for the thread.
// Levels below normal raise the thread's nice value by the difference (at most
// to 19); normal and above leave it at its starting nice value, since an
// ordinary user may not raise a thread's priority. Never fails.
void setWorkerPriority(WorkerThread& record, int32_t priority);
// Waits until the thread ended (timeout in ms, kWaitForever = no limit); true
// when it has ended or there is none. Any thread.
bool waitWorkerThread(WorkerThread& record, int32_t milliseconds);
// True while the record's thread has not returned from its procedure.
bool isWorkerThreadRunning(const WorkerThread& record);

// Runs work(i) for i = 0 .. count - 1 on the calling thread and up to helpers
// (at most kMaxWorkHelpers) threads kept between calls, and returns when every
// item is done. Items go to whichever thread is free, in turn. Calls from
// several threads are served one at a time; work must not call it again.
constexpr int32_t kMaxWorkHelpers = 7;
void runSharedWork(size_t count, int32_t helpers, const std::function<void(size_t)>& work);
// Helpers worth asking of runSharedWork on this machine: one per processor
// beside the caller's, at most kMaxWorkHelpers.
int32_t machineWorkHelpers();

// True on the thread that called it first (the program entry calls it first).
bool isMainThread();
// Steady clock since start: centiseconds / milliseconds, bit 31 cleared.
int32_t clockCentiseconds();
int32_t clockMilliseconds();
int64_t currentCalendarTime();

extern int32_t gLogicalProcessorCount;   // >= 1; written at start-up
extern int32_t gProcessorCoreCount;      // >= 1
extern int32_t gProcessorMhz;            // 2500 until measured
extern int32_t gTotalRamMb;              // MiB
extern bool gHasAvx;

int32_t countProcessors();   // sets the three processor facts; returns the cores
int32_t totalRamMegabytes();
bool hasAvx();
// CUDA: loads the system driver library ("libcuda.so.1") and the run time
// ("libcudart.so") by their standard names only; environmentName is accepted
// and ignored. True when a device of compute capability 1.0 or more exists;
// memory is the largest device's in MiB. False and 0 memory when there is no
// driver or no usable device. Any output may be nullptr.
bool queryCuda(uint64_t* memoryMbOut, int32_t* majorOut, int32_t* minorOut,
               int32_t* runtimeVersionOut, const char16_t* environmentName);
// formatWide into a buffer of 4,096 units (longer text is cut), UTF-8 to stdout.
void printToStdout(const char16_t* format, ...);
bool isWindowsXpOrLater();   // always true
int32_t countBits64(uint64_t mask);
// Does nothing; the older modules call it to log.
void logHook(const char* a, const char* b);
// 16.16 fixed point with the halves swapped: the whole part (rounded as
// (int32)(x * 65536 + 0.5)) in the low 16 bits, the fraction in the high 16.
// Values outside the int32 range saturate; NaN gives 0.
int32_t floatToFixed16(float value);
// The high half / 65536 plus the low half as a signed 16-bit integer.
float fixed16ToFloat(uint32_t value);
// Bytes of one bitmap row for 1, 4, 8 or 24 bits per pixel, padded to a
// multiple of 4; 0 for any other depth.
int32_t bitmapRowBytes(int32_t width, int32_t bitsPerPixel);

// Row r holds cos / sin(2 pi i / n) for n = 4 (r + 1) at column i - 1, i = 1..n.
extern double gCosTable[12][48];
extern double gSinTable[12][48];
extern bool gCosSinTablesBuilt;
void buildCosSinTables();
// Column j = 0..512, b = j / 512, u = atan2(1, b), v = atan2(b, 1): tables 0..3
// hold the cosines of pi/2 - u, pi/2 + u, pi/2 - v, pi/2 + v, tables 4..7 the
// sines of the same angles.
extern double gDirectionTables[8][516];
extern bool gDirectionTablesBuilt;
void buildDirectionTables();

// ===========================================================================
// Keys
// ===========================================================================

// Maps the key symbol of a shifted number-row character back to its digit
// ('!' and '"' 1, '@' 2, '#', pound and currency sign 3, '$' 4, '%' 5, '^' 6,
// '&' and '/' 7, '*' 8, '(' 9, ')' and '=' 0) and answers true; any other
// symbol is left alone (false). Any thread.
bool unshiftDigitKey(int32_t* keySymbol);

// ===========================================================================
// Random numbers
// ===========================================================================

// Where the program relies on rand(): 0..kRandomMax, seedable, one sequence per
// thread (each thread starts as if seeded with 1).
constexpr int32_t kRandomMax = 32767;
void seedRandom(uint32_t seed);
int32_t nextRandom();

// ===========================================================================
// Signal-processing helpers
// ===========================================================================

struct Complex {
    double re;
    double im;
};
struct ComplexFloat {
    float re;
    float im;
};

// atan2(im, re) in radians; sqrt(re^2 + im^2).
double complexPhase(Complex z);
double complexMagnitude(Complex z);
// Symmetric Hann window: w[i] = (1 - cos(2 pi i / (n - 1))) / 2, i = 0..n-1
// (n = 1 gives 1; n = 0 writes nothing). The float form rounds the double values.
void fillHannWindow(double* window, uint32_t n);
void fillHannWindowFloat(float* window, uint32_t n);
// Arrays of n elements, contents undefined unless cleared, released with
// freeArray. A size whose bytes do not fit throws std::bad_alloc, as does
// any failed allocation.
double* newDoubleArray(uint64_t n);
float* newFloatArray(uint64_t n);
uint64_t* newDoubleArray2(uint64_t n);
Complex* newComplexArray(uint64_t n);
Complex* newComplexArrayCleared(uint64_t n);   // every element (0, 0)
void freeArray(void* array);
// out[i] = in[i] * w[i] for both parts; out may be in.
void applyWindowComplex(Complex* out, const Complex* in, const double* window, uint32_t n);
void applyWindowComplexFloat(ComplexFloat* out, const ComplexFloat* in, const float* window,
                             uint32_t n);
// Forward for direction >= 0 (the output's imaginary parts negated for
// direction > 0), inverse for direction < 0 (the input's imaginary parts are
// negated in place first). Unscaled; computed in single precision (kissfft's
// float build). out may be in. Throws std::bad_alloc when out of memory.
void fftComplex(Complex* out, Complex* in, uint32_t n, int32_t direction);
// out[i] = sqrt(in[i]); returns n.
uint32_t sqrtArrayFloat(float* out, const float* in, uint32_t n);
// out[i] = |in[i]|.
void magnitudeArrayFloat(float* out, const ComplexFloat* in, uint32_t n);
// Real and imaginary parts of b / a.
double complexQuotientRe(Complex a, Complex b);
double complexQuotientIm(Complex a, Complex b);
// A positive normal double as 2^exponent x mantissa, mantissa in [1, 2), and
// the nearest node 1 + node / kMantissaNodes to the mantissa (node 0..256):
// the split of the table-driven powers and logarithms.
constexpr int32_t kMantissaNodes = 256;
struct MantissaNode {
    int32_t exponent;
    double mantissa;
    uint32_t node;
};
inline MantissaNode splitAtMantissaNode(double x) {
    constexpr uint64_t kMantissaMask = (uint64_t{1} << 52) - 1;
    const uint64_t bits = std::bit_cast<uint64_t>(x);
    const uint64_t fraction = bits & kMantissaMask;
    return {static_cast<int32_t>(bits >> 52) - 1023, std::bit_cast<double>(fraction | (uint64_t{1023} << 52)),
            static_cast<uint32_t>((fraction + (uint64_t{1} << 43)) >> 44)};
}

// The weighted squared spread of bins [first, split) around their centroid plus
// that of [split, last) around theirs; a range without bins or whose weights
// sum to exactly 0 has the centroid 65536.
double splitSpread(int32_t first, int32_t split, int32_t last, const double* weights);

// ===========================================================================
// Debug output stream
// ===========================================================================

// Collects text and, on each flush, hands it to the sink (stderr, in one
// write) when gDebugStreamEnabled is not 0; otherwise drops it. Either way the
// buffer is empty afterwards. Destroying it flushes once more.
class basic_debug_stringbuf : public std::stringbuf {
public:
    ~basic_debug_stringbuf() override;
protected:
    int sync() override;
};

class basic_dostream : public std::ostream {
public:
    basic_dostream();
    ~basic_dostream() override;
};

// The one debug stream of the process; main thread (or one thread at a time).
extern basic_dostream gDebugStream;
extern std::atomic<int32_t> gDebugStreamEnabled;   // 0 at start; nothing in the program sets it

// Where flushed debug text goes: one call per flush, the text may be empty.
using DebugStreamSink = void (*)(const char* text, size_t length);
// Tests: installs a sink; nullptr restores stderr.
void setDebugStreamSink(DebugStreamSink sink);

// ===========================================================================
// Seams the app area fills in later
// ===========================================================================

// The shell's window state that lower areas (scripting, separation) read.
// The app area writes them on the main thread.
extern WindowHandle gMainWindow;             // the main window, 0 none; any thread reads
// The progress line's value, -1 when none is shown (the app writes it with
// its line; scripts read it).
extern std::atomic<int32_t> gProgressValue;

// The progress line. Defaults do nothing; the app area installs its own.
struct ProgressLineHooks {
    void (*begin)(const char16_t* text) = nullptr;
    void (*set)(int32_t percent, const char16_t* text) = nullptr;
    void (*end)() = nullptr;
};
void setProgressLineHooks(const ProgressLineHooks& hooks);
void beginProgress(const char16_t* text);
// percent above 100 is taken modulo 100; text may be nullptr.
void setProgress(int32_t percent, const char16_t* text);
void endProgress();

// ===========================================================================
// Open queue
// ===========================================================================
// Every way of opening a file (command line, a second start's hand-over,
// drops, the open dialog, scripts) appends here; the app area runs the queue
// (sorts it, lets separation take the recordings, hands the rest to their
// loaders). The store lives here because separation and scripting, which
// link below the app, read and change it. Main thread only.

// Entries the queue holds; a further file is refused.
constexpr int32_t kOpenQueueSize = 400;

struct OpenQueueEntry {
    char16_t path[kMaxPath];            // the file, cut to kMaxPath - 1 units
    char16_t extensionHint[kMaxPath];   // extension used when the path has none; empty none
    void* object;                       // a script's handler, nullptr none; holds one reference
    int32_t kind;                       // caller's value: a script's id, -1 command line and hand-over, else 0
    int16_t flags;                      // caller's value: a script's instrument kind code, else 0
    float durationSeconds;              // length of the audio, 0 unknown (separation's time estimate)
};
static_assert(std::is_trivially_copyable_v<OpenQueueEntry>);

// gOpenQueue[0..gOpenQueueCount-1] in use; written by the producers and the
// queue run, read by separation (main thread).
extern OpenQueueEntry gOpenQueue[kOpenQueueSize];
extern int32_t gOpenQueueCount;
// The entries came from one action that chose several files: set by drops and
// the open dialog, cleared by a hand-over; read by separation.
extern bool gOpeningSeveralFiles;

// The reference count of a queued script object, installed by scripting.
// Defaults do nothing.
struct OpenQueueHooks {
    void (*retainObject)(void* object) = nullptr;
    void (*releaseObject)(void* object) = nullptr;
};
void setOpenQueueHooks(const OpenQueueHooks& hooks);

// Appends a file (position -1; a position 0..count inserts there). hint may
// be nullptr; object gets one reference when given. False, nothing changed,
// when the queue holds kOpenQueueSize entries or path is empty.
[[nodiscard]] bool queueFileToOpen(const char16_t* path, const char16_t* extensionHint,
                                   int32_t position, void* object, int32_t kind, int16_t flags);
// Removes one entry (its object's reference is dropped); later ones move up.
void removeOpenQueueEntry(int32_t index);
// Removes every entry.
void clearOpenQueue();
