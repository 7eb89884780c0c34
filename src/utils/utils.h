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

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <sstream>
#include <string>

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
// File layer
// ===========================================================================
// stdio files in binary mode behind a small mode code, with optional whole-file
// memory buffers (at most kMaxFileBuffers at once), little- and big-endian
// value readers and writers and texts that behave the same with or without a
// buffer. A failing call sets the calling thread's file-error text and returns
// it; success returns nullptr and leaves the text as it was.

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
// buffer when a row is free (mode 64 is filled at once). nullptr on failure,
// with box 25013 "Cannot open <path> (<errno>)" when showBox is set.
[[nodiscard]] FILE* openFile(const char16_t* path, int32_t mode, bool showBox, uint32_t bufferSize);
// Flushes a write buffer, frees it, closes. 25014 when the close failed,
// 25016 when the final flush failed.
FileStatus closeFile(FILE* file);
[[nodiscard]] bool attachFileBuffer(uint64_t size, FILE* file, int32_t mode);
void detachFileBuffer(FILE* file);
FileStatus flushFileBuffer(FILE* file);
FileStatus fillFileBuffer(FILE* file);
FileStatus seekFile(FILE* file, int32_t offset);
int32_t tellFile(FILE* file);
uint32_t fileSize(FILE* file);          // 0xFFFFFFFF when it cannot be measured
bool isEndOfFile(FILE* file);
FileStatus writeBytes(FILE* file, const void* data, uint64_t count);
// Bytes not read (0 = all read).
uint64_t readBytes(FILE* file, void* destination, uint64_t count);
// Bytes not skipped because an unbuffered file ended first.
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

// Texts. Every reader terminates its buffer and never writes past it.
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
// 25018 size unknown, 25019 short read or larger than capacity.
FileStatus loadWholeFile(const char16_t* path, void* buffer, uint64_t capacity, uint64_t* sizeOut);
// Loads Resources/Sprites into gSpritesBlock (size, little-endian, then the bytes).
void loadSpritesFile();
extern uint8_t* gSpritesBlock;   // main thread; nullptr until loaded

// ===========================================================================
// Folders and file-system helpers
// ===========================================================================
// Written by initFolders/createDataFolders at start-up (main thread), read anywhere.

extern char16_t gProgramFolder[256];        // ends in '/'
extern char gProgramFolderNarrow[1024];     // UTF-8 copy
extern char16_t gDataFolder[kMaxPath];      // <data home>/Vantrelix, no trailing '/'
extern char16_t gZelsFolder[kMaxPath];      // chosen Zels folder; empty = default
extern bool gPreviousRunCrashed;            // crash marker existed at start-up

void initFolders();
void createDataFolders(bool reset);
void checkCrashMarker();
FileStatus deleteCrashMarker();

// Path builders: write into a caller's buffer of kMaxPath units. name may be
// nullptr (the folder itself). A result that does not fit leaves an empty
// text and returns false.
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

int32_t createFolder(const char16_t* path);      // 0 or -1
FileStatus deleteFolder(const char16_t* path);   // an empty folder
// Deletes what matches a pattern ("<folder>/*" or "<folder>/name"), folders
// with their contents. Refuses patterns outside the program's data and
// documents folders and never follows symbolic links. Returns 0.
int32_t deleteFolderTree(const char16_t* pattern);
bool copyFolderTree(const char16_t* source, const char16_t* target);
// Start with *handle = 0; true and the next entry ("." and ".." skipped) until
// the end, then false. A folder that cannot be read gives false and *handle = -1.
bool nextFolderEntry(const char16_t* folder, intptr_t* handle, char16_t* nameOut,
                     bool* isFolderOut);
// The folder chooser; nullptr when cancelled. The result lives until the next call.
const char16_t* browseForFolder(const char16_t* title, const char16_t* startFolder);

bool documentsFolderPath(char16_t* out);
bool appDataFolderPath(char16_t* out);
bool commonAppDataFolderPath(char16_t* out);
bool desktopFolderPath(char16_t* out);
bool tempFolderPath(char16_t* out);

// Bytes available on the file system of path (nullptr = the shared data
// folder); false when it could not be measured.
[[nodiscard]] bool freeDiskBytes(const char16_t* path, uint64_t* bytesOut);
void truncateFile(const char16_t* path, uint64_t length);
uint64_t fileWriteTime(const char16_t* path);   // FILETIME units; 0 when unknown
int32_t canOpenFile(const char16_t* path);
bool compareFiles(const char16_t* pathA, const char16_t* pathB);
const char16_t* fileNamePart(const char16_t* path);
void copyFileTitle(char16_t* out, const char16_t* path);
// Side file of a track slot: four lower-case hex digits of number, '.', the
// extension and an optional variant digit (variant < 0: none).
void formatSideFileName(char16_t* out, size_t count, uint32_t number, const char16_t* extension,
                        int32_t variant);
void deleteWorkFiles();
// Starts the desktop's opener (xdg-open) on a path or address with an argument
// vector, never through a shell. False when it could not be started.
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

void showMessageBox(int32_t ignored, const char16_t* text, WindowHandle owner = 0);
void showMessageBoxText(int32_t ignored, const char16_t* text);
void showMessageBoxRes(int32_t ignored, int32_t stringId, ...);
void showMessageBoxResAnyThread(int32_t ignored, int32_t stringId, ...);
// The entry, then the system's text of errno in brackets.
void showLastErrorBox(int32_t stringId);
int32_t askYesNo(const char16_t* text, WindowHandle owner, bool mainThreadOnly);
int32_t askYesNoRes(int32_t stringId, ...);
int32_t askYesNoResWithOwner(int32_t stringId, WindowHandle owner);
void messageBeep();

// ===========================================================================
// Formatted text, resource strings and text conversion
// ===========================================================================

// printf into a wide buffer with the Windows wide meanings: %s and %c take wide
// text (const char16_t*, char16_t), %S and %C narrow (const char*, char);
// %ls/%hs force wide/narrow. Writes at most count units including the
// terminator and always terminates (count > 0). Returns the units written, or
// -1 on a format error or when the text did not fit (cut, terminated).
int formatWide(char16_t* buffer, size_t count, const char16_t* format, ...);
int formatWideV(char16_t* buffer, size_t count, const char16_t* format, va_list args);
// The same into a std::u16string (no limit).
std::u16string formatWideString(const char16_t* format, ...);

// The string table entry (English); empty when the id is unknown. Returns 1.
int32_t loadResourceString(int32_t stringId, char16_t* buffer, int32_t count);
// The entry itself, or nullptr when the id is unknown.
const char16_t* resourceString(int32_t stringId);
// "%04x" of number, ffff above 0xffff; buffer of 5.
void undoFileNumber(char16_t* buffer, uint32_t number);

// Code pages: 0 = the narrow encoding (UTF-8 here), 65001 = UTF-8.
constexpr uint32_t kCodePageAnsi = 0;
constexpr uint32_t kCodePageUtf8 = 65001;
// Per-thread results: valid until the same thread converts again in the same slot.
const char16_t* toWideBuffer(const char* text, int32_t ignored, int32_t slot);
const char* toNarrowBuffer(const char16_t* text, int32_t slot, uint32_t codePage);
// Shared results (main thread): valid until the next call of the same converter.
const char16_t* toWideShared(const char* text);
const char* toNarrowShared(const char16_t* text);
const char* toNarrowShared2(const char16_t* text);

int compareNoCase(const char16_t* a, const char16_t* b);
int compareNoCaseN(const char16_t* a, const char16_t* b, size_t n);
int compareN(const char16_t* a, const char16_t* b, size_t n);
int compareNoCaseCollate(const char16_t* a, const char16_t* b);
int compareCollate(const char16_t* a, const char16_t* b);
bool findWord(const char16_t* text, const char16_t* word, bool caseSensitive, bool wholeWord,
              int32_t* position);
bool hasNonLatin1(const char16_t* text);
constexpr int32_t kLanguageEnglish = 1;
constexpr int32_t kLanguageJapanese = 2;
int32_t uiLanguage();
void resetUiLanguage();   // tests: decide again on the next call

bool isLowerChar(char16_t c);
bool isUpperChar(char16_t c);
bool isAlphaChar(char16_t c);
bool isAlnumChar(char16_t c);
bool isCjkCharacter(char16_t c);
bool hasCjkCharacter(const char16_t* text);
int32_t cjkCharacterClass(char16_t c);
int32_t vowelClass(char16_t c);
int32_t parseIntegers(const char16_t* text, int32_t* values, int32_t count);
int32_t fixDigitLookalikes(char16_t* text);

// ===========================================================================
// Settings store
// ===========================================================================
// (declarations follow in the settings section below)

// ===========================================================================
// Worker threads, clocks and system queries
// ===========================================================================

// A thread procedure; its result is the thread's exit code.
using ThreadProc = uint32_t (*)(void* parameter);
constexpr int32_t kThreadPriorityNormal = 0;

struct WorkerThreadState;   // internal: the running thread and its end flag

// A started thread with an optional gate semaphore owned by the caller (a slot
// several records may share). thread is nullptr when none was started.
struct WorkerThread {
    WorkerThreadState* thread = nullptr;
    BinarySemaphore** semaphoreSlot = nullptr;
};

// Starts proc(parameter). With a slot, creates its semaphore when empty and,
// unless startHeld, releases it once. Returns the record.
WorkerThread& startWorkerThread(WorkerThread& record, ThreadProc proc, void* parameter,
                                BinarySemaphore** semaphoreSlot, bool startHeld, int32_t priority);
// Releases the gate once (at most 1).
void signalWorkerThread(WorkerThread& record);
// Deletes the slot's semaphore (clearing the slot) and lets go of the thread
// without stopping or waiting for it.
void closeWorkerThread(WorkerThread& record);
void setWorkerPriority(WorkerThread& record, int32_t priority);
// Waits until the thread ended (timeout in ms, kWaitForever = no limit); true
// when it has ended or there is none.
bool waitWorkerThread(WorkerThread& record, int32_t milliseconds);
bool isWorkerThreadRunning(const WorkerThread& record);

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
// CUDA: loads the system driver library by its standard name only. False and
// 0 memory when there is no usable device. Any output may be nullptr.
bool queryCuda(uint64_t* memoryMbOut, int32_t* majorOut, int32_t* minorOut,
               int32_t* runtimeVersionOut, const char16_t* environmentName);
void printToStdout(const char16_t* format, ...);
bool isWindowsXpOrLater();
int32_t countBits64(uint64_t mask);
void logHook(const char* a, const char* b);
int32_t floatToFixed16(float value);
float fixed16ToFloat(uint32_t value);
int32_t bitmapRowBytes(int32_t width, int32_t bitsPerPixel);

extern double gCosTable[12][48];
extern double gSinTable[12][48];
extern bool gCosSinTablesBuilt;
void buildCosSinTables();
extern double gDirectionTables[8][516];
extern bool gDirectionTablesBuilt;
void buildDirectionTables();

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

double complexPhase(Complex z);
double complexMagnitude(Complex z);
void fillHannWindow(double* window, uint32_t n);
void fillHannWindowFloat(float* window, uint32_t n);
double* newDoubleArray(uint64_t n);
float* newFloatArray(uint64_t n);
uint64_t* newDoubleArray2(uint64_t n);
Complex* newComplexArray(uint64_t n);
Complex* newComplexArrayCleared(uint64_t n);
void freeArray(void* array);
void applyWindowComplex(Complex* out, const Complex* in, const double* window, uint32_t n);
void applyWindowComplexFloat(ComplexFloat* out, const ComplexFloat* in, const float* window,
                             uint32_t n);
// Forward for direction >= 0 (the output's imaginary parts negated for
// direction > 0), inverse for direction < 0 (the input's imaginary parts are
// negated in place first). Unscaled.
void fftComplex(Complex* out, Complex* in, uint32_t n, int32_t direction);
uint32_t sqrtArrayFloat(float* out, const float* in, uint32_t n);
void magnitudeArrayFloat(float* out, const ComplexFloat* in, uint32_t n);
double complexQuotientRe(Complex a, Complex b);
double complexQuotientIm(Complex a, Complex b);
double splitSpread(int32_t first, int32_t split, int32_t last, const double* weights);

// ===========================================================================
// Debug output stream
// ===========================================================================

// Collects text and, on each flush, writes it to stderr when
// gDebugStreamEnabled is not 0; otherwise drops it.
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

extern basic_dostream gDebugStream;
extern std::atomic<int32_t> gDebugStreamEnabled;   // 0 at start

// ===========================================================================
// Seams the app area fills in later
// ===========================================================================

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
