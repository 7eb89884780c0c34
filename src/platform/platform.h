// platform: our Linux layers in place of the Windows services the program was
// written against: folders (XDG, VANTREL_HOME), a file-backed registry, the
// recursive program mutexes, a binary semaphore, steady clocks, system facts
// and the UiHost seam through which every box, question and prompt passes.
// Owns the program mutex table and the installed UiHost. Thread-safe unless a
// function says otherwise.
// Uses: nothing of ours (stdlib, nlohmann-json, ICU).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// ---------------------------------------------------------------------------
// Text at the borders
// ---------------------------------------------------------------------------

// UTF-16 <-> UTF-8. Unpaired surrogates become U+FFFD; never throws.
std::string utf16ToUtf8(std::u16string_view text);
std::u16string utf8ToUtf16(std::string_view text);

// ---------------------------------------------------------------------------
// Folders
// ---------------------------------------------------------------------------
// All paths are UTF-8 here and use '/'. With VANTREL_HOME set, the data,
// configuration and documents folders live under it (tests point it at a
// temporary folder); the program folder is always that of the executable.

// Folder of /proc/self/exe, ending in '/'.
std::string platformProgramFolder();
// $VANTREL_HOME/share, else $XDG_DATA_HOME, else ~/.local/share (no trailing '/').
std::string platformDataHome();
// The data home (as platformDataHome finds it) of an environment of
// NAME=value entries, and of a running process of this user (nullopt when
// its environment cannot be read).
std::string dataHomeOfEnvironment(const std::vector<std::string>& variables);
std::optional<std::string> dataHomeOfProcess(int processId);
// $VANTREL_HOME/config, else $XDG_CONFIG_HOME, else ~/.config.
std::string platformConfigHome();
// $VANTREL_HOME/Documents, else XDG_DOCUMENTS_DIR (environment, then
// user-dirs.dirs), else ~/Documents.
std::string platformDocumentsFolder();
// $TMPDIR, else /tmp.
std::string platformTempFolder();
// Forgets the cached folders so a changed environment is read again (tests).
void resetPlatformFolders();

// ---------------------------------------------------------------------------
// Registry
// ---------------------------------------------------------------------------
// A file-backed store shaped like the Windows registry: two hives of nested
// keys holding typed values. HKCU lives in <config>/VanTrel/registry.json,
// HKLM in <config>/VanTrel/registry-machine.json (there is no writable
// machine-wide place for a user program). Every hive has the key "SOFTWARE".
// Key paths use '\' between levels; key and value names compare
// case-insensitively and keep the case they were created with. Changes are
// kept in memory and written atomically (.tmp, fsync, rename) by
// registryFlush(), which closing the last open key of a hive also does.
// A hive file that cannot be parsed is renamed to <file>.damaged-<n> and the
// hive starts empty; a file that can neither be read nor moved aside leaves
// the hive read-only for the run (nothing is ever written over it). Either
// case is reported once by registryTakeLoadProblem. All functions are
// thread-safe (one lock).

enum class RegistryHive { CurrentUser, LocalMachine };
enum class RegistryType : uint32_t { String = 1, Binary = 3, Dword = 4 };
// What an open key may do; writing through a Read key is refused.
enum class RegistryAccess { Read, ReadWrite };

struct RegistryValue {
    RegistryType type = RegistryType::String;
    std::u16string text;          // String
    uint32_t dword = 0;           // Dword
    std::vector<uint8_t> bytes;   // Binary
};

// Result codes follow the Windows ones the callers test.
constexpr int32_t kRegistryOk = 0;
constexpr int32_t kRegistryNotFound = 2;          // ERROR_FILE_NOT_FOUND
constexpr int32_t kRegistryAccessDenied = 5;      // read-only key or hive
constexpr int32_t kRegistryInvalidHandle = 6;     // ERROR_INVALID_HANDLE
constexpr int32_t kRegistryInvalidParameter = 87; // empty level in a key path
constexpr int32_t kRegistryMoreData = 234;        // ERROR_MORE_DATA
constexpr int32_t kRegistryBadFile = 1009;        // store could not be read or written
constexpr int32_t kRegistryNoMoreItems = 259;     // ERROR_NO_MORE_ITEMS

// An open key; 0 is no key. Handles are never reused within a run.
using RegistryKey = uint64_t;

// Opens an existing key below a hive root (parent 0) or below an open key
// (hive is then ignored). An empty subKey opens the parent itself again.
// ReadWrite is refused (kRegistryAccessDenied) on a read-only hive.
[[nodiscard]] int32_t registryOpenKey(RegistryHive hive, RegistryKey parent,
                                      std::u16string_view subKey, RegistryAccess access,
                                      RegistryKey* out);
// Opens or creates every level of subKey; *created (may be null) tells
// whether the last level was made. Creating in a read-only hive is refused.
[[nodiscard]] int32_t registryCreateKey(RegistryHive hive, RegistryKey parent,
                                        std::u16string_view subKey, RegistryAccess access,
                                        RegistryKey* out, bool* created);
// Closes a key; closing the last open key of a hive writes its pending
// changes. kRegistryBadFile when that write failed, kRegistryInvalidHandle
// for a key that is not open.
int32_t registryCloseKey(RegistryKey key);
// kRegistryNotFound when the key has no such value.
[[nodiscard]] int32_t registryQueryValue(RegistryKey key, std::u16string_view name,
                                         RegistryValue* out);
[[nodiscard]] int32_t registrySetValue(RegistryKey key, std::u16string_view name,
                                       const RegistryValue& value);
// The subkey or value at index, in creation order; kRegistryNoMoreItems past
// the last one.
[[nodiscard]] int32_t registryEnumKey(RegistryKey key, uint32_t index, std::u16string* name);
[[nodiscard]] int32_t registryEnumValue(RegistryKey key, uint32_t index, std::u16string* name,
                                        RegistryValue* value);
// Deletes a key without subkeys (kRegistryAccessDenied when it has some, when
// it or a key below it is open, or in a read-only hive).
[[nodiscard]] int32_t registryDeleteKey(RegistryHive hive, RegistryKey parent, std::u16string_view subKey);
// Writes pending changes of both hives; false when a write failed, with a
// sentence saying which file and why in *failure (may be null). The old file
// is left intact on failure and the changes stay pending.
[[nodiscard]] bool registryFlush(std::string* failure = nullptr);
// Once per damaged or unreadable hive file: a sentence saying what happened
// to the file (and where it was kept), then "" until the next such load.
std::string registryTakeLoadProblem(RegistryHive hive);
// Drops every open key and the in-memory hives without writing them; they
// are read again on next use (tests).
void resetRegistry();
// Full path of a hive's file (tests).
std::string registryFilePath(RegistryHive hive);
// Tests: called after each successful registrySetValue with the value's
// name, outside the lock; nullptr removes it.
void setRegistrySetValueObserver(std::function<void(std::u16string_view name)> observer);

// ---------------------------------------------------------------------------
// Program mutexes
// ---------------------------------------------------------------------------

// A recursive mutex like a Windows mutex: the owner may take it again and must
// release it as often. Tries take a time-out in milliseconds: 0 = no wait,
// kWaitForever = no limit.
constexpr int32_t kWaitForever = -1;

class ProgramMutex {
public:
    ProgramMutex() = default;
    ~ProgramMutex();
    ProgramMutex(const ProgramMutex&) = delete;
    ProgramMutex& operator=(const ProgramMutex&) = delete;

    void lock();
    // True when taken within the time-out.
    [[nodiscard]] bool tryLockFor(int32_t milliseconds);
    // Releases one take; releasing a mutex the caller does not own does nothing
    // and returns false (as ReleaseMutex fails).
    bool unlock();
    // Releases every take of the calling thread; returns how many there were.
    int32_t releaseAll();
    // Takes the mutex depth times (depth 0 does nothing).
    void retake(int32_t depth);
    bool ownedByCurrentThread() const;
    int32_t depth() const;   // takes by the owner, 0 when free

private:
    // A take by the owner counted; false when the caller does not own it.
    bool takeAgainIfOwned();
    // One take (or all) of the owner released; how many were released.
    int32_t releaseTakes(bool all);

    mutable std::mutex mMutex;
    std::condition_variable mFree;
    std::thread::id mOwner;
    int32_t mDepth = 0;
    char mOrderKey = 0;   // the mutex as ThreadSanitizer's order checks know it
};

// The 28 program mutexes, created by createProgramMutexes() in this order and
// held for the whole run. Slots 4, 14 and 22 are created but never taken.
extern ProgramMutex* gAnalysisMergeMutex;       //  1
extern ProgramMutex* gDisplayMutex;             //  2
extern ProgramMutex* gWaveDataThreadMutex;      //  3
extern ProgramMutex* gUnusedMutex4;             //  4
extern ProgramMutex* gWaveFileMutex;            //  5
extern ProgramMutex* gCaptureFlagsMutex;        //  6
extern ProgramMutex* gTrackDataMutex;           //  7
extern ProgramMutex* gRenderMutex;              //  8
extern ProgramMutex* gOutputDeviceMutex;        //  9
extern ProgramMutex* gPlaybackMutex;            // 10
extern ProgramMutex* gOutputRenderMutex;        // 11
extern ProgramMutex* gPlaybackGroupMutex;       // 12
extern ProgramMutex* gEffectBufferMutex;        // 13
extern ProgramMutex* gUnusedMutex14;            // 14
extern ProgramMutex* gAnalysisIdMutex;          // 15
extern ProgramMutex* gAnalysisJobMutex;         // 16
extern ProgramMutex* gAnalysisCacheMutex;       // 17
extern ProgramMutex* gAnalysisProgressMutex;    // 18
extern ProgramMutex* gZelListMutex;             // 19
extern ProgramMutex* gMidiInputQueueMutex;      // 20
extern ProgramMutex* gRenderCacheMutex;         // 21
extern ProgramMutex* gUnusedMutex22;            // 22
extern ProgramMutex* gProgressLineMutex;        // 23
extern ProgramMutex* gSeparationProgressMutex;  // 24
extern ProgramMutex* gBackgroundTextureMutex;   // 25
extern ProgramMutex* gPopupMenuMutex;           // 26
extern ProgramMutex* gInputDevicesMutex;        // 27
extern ProgramMutex* gInstrumentSoundMutex;     // 28

constexpr int kProgramMutexCount = 28;

struct ProgramMutexEntry {
    ProgramMutex** slot;
    const char* name;
};
// The table in creation order.
extern const ProgramMutexEntry kProgramMutexTable[kProgramMutexCount];

// Creates each program mutex whose slot is still empty, in table order.
// Main thread, start-up.
void createProgramMutexes();
// Destroys them all (exit, tests). No thread may hold or wait on one.
void closeProgramMutexes();

// While a script waits in a modal loop, hand back gTrackDataMutex, gRenderMutex,
// gDisplayMutex and gZelListMutex however often the calling thread holds them,
// and take them back to the same depths afterwards. Calls nest and pair: each
// release pushes one level and its retake pops that level. A release hands
// back only when the query allows it (the script manager's: the main thread
// inside a script call) and fewer than kMaxHandBackLevels levels are stacked;
// any other release pushes an empty level, whose retake takes nothing.
constexpr int32_t kMaxHandBackLevels = 8;
void releaseProgramMutexes();
void retakeProgramMutexes();
// The query (nullptr: never, as when no script manager runs). Start-up.
void setProgramMutexHandBackQuery(bool (*query)());
// Levels stacked by the calling thread (tests).
int32_t programMutexHandBackDepth();

// ---------------------------------------------------------------------------
// Binary semaphore
// ---------------------------------------------------------------------------

// A semaphore of maximum count 1: a release while the count is 1 does nothing.
class BinarySemaphore {
public:
    explicit BinarySemaphore(bool initiallySignalled = false);
    void release();
    void acquire();
    // True when acquired within the time-out (0 = no wait, kWaitForever = no limit).
    [[nodiscard]] bool tryAcquireFor(int32_t milliseconds);
    int32_t count() const;   // 0 or 1

private:
    mutable std::mutex mMutex;
    std::condition_variable mSignalled;
    int32_t mCount;
};

// ---------------------------------------------------------------------------
// Clocks
// ---------------------------------------------------------------------------

// Milliseconds of the steady clock since the process started (not CPU time).
// Tests may install their own source; nullptr restores the real clock.
int64_t steadyMillisecondsSinceStart();
void setSteadyClockSource(std::function<int64_t()> source);
// Seconds since 1970-01-01 UTC.
int64_t calendarSeconds();

// ---------------------------------------------------------------------------
// System facts
// ---------------------------------------------------------------------------

struct ProcessorFacts {
    int32_t logicalCount = 1;   // logical processors, >= 1
    int32_t coreCount = 1;      // physical cores, >= 1
    int32_t mhz = 2500;         // mean current clock, 2500 when unknown
};
// From /sys/devices/system/cpu (topology) and /proc/cpuinfo; falls back to
// hardware_concurrency and the defaults above.
ProcessorFacts queryProcessorFacts();
// Total physical memory in bytes (sysinfo); 0 when unknown.
uint64_t queryTotalMemoryBytes();
// CPUID leaf 1 OSXSAVE and AVX, and XGETBV(0) bits 1 and 2.
bool queryAvxSupport();
// Bytes available to an unprivileged caller on the file system holding path
// (statvfs); nullopt when it cannot be measured.
std::optional<uint64_t> queryFreeDiskBytes(const std::string& path);

// ---------------------------------------------------------------------------
// UiHost: every box, question, prompt and pointer fact
// ---------------------------------------------------------------------------

// Opaque window handle as the Parts use it; values below 10 are no window.
using WindowHandle = uintptr_t;

// Question asks Yes or No; OkCancel offers OK and Cancel; YesNoCancel all
// three (question icon on the last three).
enum class UiBoxKind { Information, Question, OkCancel, YesNoCancel };
// Answers of a question, as MessageBox gives them.
constexpr int32_t kAnswerOk = 1;
constexpr int32_t kAnswerCancel = 2;
constexpr int32_t kAnswerYes = 6;
constexpr int32_t kAnswerNo = 7;

// The system's pointers, then the program's own (each a pair of images; the
// larger at display scales of 1.5 or more).
enum class UiCursor {
    Arrow, Wait, Cross, SizeWE, SizeNS, SizeAll, Hand, IBeam, No,
    SizeNWSE, SizeNESW,
    PendingCommand,   // 148
    ScriptPointer,    // 571 / 583
    Ruler,            // 578 / 584
    PitchAxis,        // 579 / 585
    DrawPitch,        // 662 / 661
    FrequencyTool,    // 664 / 663
    JoinTool,         // 668 / 667
    SplitTool,        // 666 / 665
    LoopHandle,       // 682 / 681
    LoopBand,         // 684 / 683
};
constexpr int32_t kUiCursorCount = static_cast<int32_t>(UiCursor::LoopBand) + 1;

// A modal dialog as data: its controls by id and a procedure that answers
// their commands, so that any UiHost can run it (the headless one from a
// script). The command ids of the two standard buttons:
constexpr int32_t kDialogOk = 1;       // IDOK
constexpr int32_t kDialogCancel = 2;   // IDCANCEL
// Added to a list's id in the command of a double click on one of its entries.
constexpr int32_t kDialogDoubleClick = 0x10000;

enum class DialogControlKind {
    Static, Edit, Button, RadioButton, CheckBox, DropDownList, Icon, ListBox, GroupBox, Slider
};

// Where a control sits, in dialog units (a quarter of the dialog font's
// average character width across, an eighth of its height down). A control
// with no width has no place: the host lays such a dialog out itself.
struct DialogRect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
};

struct DialogControl {
    int32_t id = 0;
    DialogControlKind kind = DialogControlKind::Static;
    std::u16string text;                  // caption, or the edit and list text
    std::vector<std::u16string> items;    // drop-down entries
    int32_t selectedItem = -1;            // index into items, -1 none
    bool checked = false;                 // radio buttons and check boxes
    bool enabled = true;
    bool destroyed = false;               // removed by the procedure: gone for the user
    bool hidden = false;                  // hidden by the procedure until it shows it again
    int32_t group = 0;                    // radio buttons: a check unchecks only its own group
    bool isDefault = false;               // buttons: Enter presses it
    bool isCancel = false;                // buttons: Escape presses it
    bool digitsOnly = false;              // edits: only the digits 0-9 may be typed
    bool alignRight = false;              // static texts: each line ends at the control's right
    int32_t textLimit = 0;                // edits: most UTF-16 units, 0 = 255
    int32_t value = 0;                    // sliders: the position, minimum..maximum
    int32_t minimum = 0;
    int32_t maximum = 100;
    int32_t icon = 0;                     // icons: the image's resource number
    DialogRect place;                     // where it sits; no width = laid out by the host
};

class DialogModel {
public:
    virtual ~DialogModel() = default;

    // WM_INITDIALOG: fills the controls; may end the dialog at once.
    virtual void initialise() {}
    // WM_COMMAND from a control or a standard button.
    virtual void command(int32_t id) = 0;
    // WM_CLOSE; ends with 0 unless the dialog says otherwise.
    virtual void close() { end(0); }

    // The control with this id, nullptr when there is none.
    DialogControl* control(int32_t id);
    const DialogControl* control(int32_t id) const;
    DialogControl& addControl(int32_t id, DialogControlKind kind, std::u16string text);
    // Ends the dialog with a result (EndDialog).
    void end(int32_t result);
    // A user's click on a control the user can reach: a radio button becomes
    // the checked one of its group, a check box toggles; then the command.
    // False (nothing done) for a control that is missing, destroyed, hidden
    // or disabled.
    bool click(int32_t id);
    bool ended() const { return mEnded; }
    int32_t result() const { return mResult; }

    int32_t resourceId = 0;        // the dialog's resource number
    std::u16string caption;
    DialogRect place;              // the client area's size in dialog units (x, y unused)
    bool nearPointer = false;      // placed near the pointer, else centred on the main window
    std::vector<DialogControl> controls;

private:
    bool mEnded = false;
    int32_t mResult = 0;
};

// One step a user takes in a dialog, as the headless host replays it.
struct DialogAction {
    enum Kind {
        SetText,      // types text into control id (an edit or a list's text)
        Click,        // clicks control id: a radio button becomes the checked one of
                      // its dialog, a check box toggles; then the command id.
                      // kDialogOk and kDialogCancel without a control of
                      // their own are the Enter and Escape keys
        SelectItem,   // chooses entry index of list id, then the command id
        Close,        // the window's close box
        DoubleClick,  // double-clicks entry index of list id (selects it), then
                      // the command kDialogDoubleClick | id
        SetValue,     // moves slider id to index, then the command id
    };
    Kind kind = Click;
    int32_t id = 0;
    std::u16string text;
    int32_t index = -1;
};

// A file choice. filters is the list appendFileFilter builds: pairs of a
// display text and a pattern ("*.wav" or "*.cda; *.mp3"), each terminated,
// the list ending with one more terminator.
struct FileChooserRequest {
    std::u16string title;
    std::u16string filters;
    int32_t filterIndex = 1;        // 1-based; the chosen one after a choice
    std::u16string folder;          // where the chooser starts; empty = its own choice
    std::u16string name;            // saving: the name offered
    std::u16string extension;       // saving: added (without the dot) to a name without one
    bool multiple = false;          // opening: several files may be chosen
    bool directory = false;         // a folder instead of files
    // Saving: the user chose filter index (1-based) while the name field held
    // name; returns the name the field gets.
    std::function<std::u16string(int32_t index, std::u16string_view name)> typeChanged;
};

// One filter of a request's list.
struct FileFilter {
    std::u16string description;
    std::u16string pattern;
};
// The filters of a list as appendFileFilter builds it (a malformed end is dropped).
std::vector<FileFilter> parseFileFilters(std::u16string_view list);
// The single patterns of "*.cda; *.mp3" ("*.cda", "*.mp3").
std::vector<std::u16string> splitFilterPatterns(std::u16string_view pattern);
// A pattern that ignores case: "*.wav" -> "*.[wW][aA][vV]".
std::string caseFreePattern(std::u16string_view pattern);
// The extension of a pattern's first entry without the dot ("*.flac; *.x" ->
// "flac"); empty for "*.*" and "*".
std::u16string filterExtension(std::u16string_view pattern);
// The name with its extension (after the last dot of the last component)
// replaced by extension (without the dot); a name without one gets it added.
std::u16string replaceExtension(std::u16string_view name, std::u16string_view extension);

class UiHost {
public:
    virtual ~UiHost() = default;
    // Shows a modal box; returns kAnswerOk, kAnswerCancel, kAnswerYes or kAnswerNo.
    virtual int32_t showBox(UiBoxKind kind, std::u16string_view caption,
                            std::u16string_view text, WindowHandle owner) = 0;
    // Modal text entry; nullopt when cancelled.
    virtual std::optional<std::u16string> promptForText(std::u16string_view prompt,
                                                        std::u16string_view defaultText) = 0;
    // Restores the main window when minimised; false when it stays minimised.
    virtual bool restoreMainWindow() = 0;
    // Ends a pointer capture of a drag before a box takes the input.
    virtual void releasePointerCapture() = 0;
    virtual void beep() = 0;
    virtual void setCursor(UiCursor cursor) = 0;
    // Key state as GetKeyState's high bit: true while the key is down.
    virtual bool isKeyDown(int32_t virtualKey) = 0;
    // The folder chooser; nullopt when cancelled.
    virtual std::optional<std::u16string> chooseFolder(std::u16string_view title,
                                                       std::u16string_view startFolder) = 0;
    // Runs a modal dialog until it ends; returns its result. Main thread.
    virtual int32_t runDialog(DialogModel& model) = 0;
    // The open chooser: the chosen absolute paths (one unless multiple), empty
    // when cancelled; request.filterIndex becomes the chosen filter's.
    virtual std::vector<std::u16string> chooseOpenFiles(FileChooserRequest& request) = 0;
    // The save chooser: the chosen absolute path (its filter's extension added
    // when it has none), nullopt when cancelled; request.filterIndex as above.
    virtual std::optional<std::u16string> chooseSaveFile(FileChooserRequest& request) = 0;
};

// A host that records every call and answers from a script: the default host,
// and the one tests use. Never blocks.
class HeadlessUiHost : public UiHost {
public:
    struct Call {
        enum Kind { Box, Prompt, Beep, Cursor, PointerRelease, FolderChoice, Dialog, OpenChoice, SaveChoice };
        Kind kind = Box;
        UiBoxKind boxKind = UiBoxKind::Information;
        std::u16string caption;
        std::u16string text;
        WindowHandle owner = 0;
        int32_t answer = 0;       // boxes: the answer given; dialogs: the result
        int32_t resourceId = 0;   // dialogs
        UiCursor cursor = UiCursor::Arrow;
        FileChooserRequest request;   // file choices: the request as the chooser got it
    };

    // A scripted file choice. The user first picks filter typeChange (0 =
    // none; a save chooser then calls the request's typeChanged and puts its
    // answer in the name field); then chooses paths, or, with acceptName, the
    // name field in the request's folder; neither is a cancel.
    struct FileChoice {
        std::vector<std::u16string> paths;
        int32_t typeChange = 0;
        bool acceptName = false;
    };

    int32_t showBox(UiBoxKind kind, std::u16string_view caption, std::u16string_view text,
                    WindowHandle owner) override;
    std::optional<std::u16string> promptForText(std::u16string_view prompt,
                                                std::u16string_view defaultText) override;
    bool restoreMainWindow() override;
    void releasePointerCapture() override;
    void beep() override;
    void setCursor(UiCursor cursor) override;
    bool isKeyDown(int32_t virtualKey) override;
    std::optional<std::u16string> chooseFolder(std::u16string_view title,
                                               std::u16string_view startFolder) override;
    // Initialises the model, replays the next queued action list (each action
    // on a control that is destroyed or disabled is skipped) and stops as soon
    // as the dialog ends; a dialog still open afterwards gets a Close, and one
    // that refuses even that ends with 0.
    int32_t runDialog(DialogModel& model) override;
    // Take the next queued file choice (none left: cancel).
    std::vector<std::u16string> chooseOpenFiles(FileChooserRequest& request) override;
    std::optional<std::u16string> chooseSaveFile(FileChooserRequest& request) override;

    // Script: answers are taken in order; when none is left, questions get
    // defaultAnswer (an OK/Cancel box: kAnswerCancel unless it is kAnswerOk), prompts defaultPrompt and folder choices defaultFolder
    // (nullopt = cancel). Prompts and folder choices share one queue.
    void queueAnswer(int32_t answer);
    void queuePrompt(std::optional<std::u16string> text);
    // The user's steps in the next dialog; a dialog without a list is closed.
    void queueDialog(std::vector<DialogAction> actions);
    void queueFileChoice(FileChoice choice);
    int32_t defaultAnswer = kAnswerNo;
    std::optional<std::u16string> defaultPrompt;
    std::optional<std::u16string> defaultFolder;
    // State the tests steer.
    bool minimised = false;          // the main window is minimised ...
    bool restorable = true;          // ... and restoring it works
    std::vector<int32_t> keysDown;
    // Copies every box to stderr as well (the windowless program uses this).
    bool echoToStderr = false;

    std::vector<Call> calls() const;
    std::vector<Call> boxes() const;   // only the boxes
    void clear();

private:
    mutable std::mutex mMutex;
    std::vector<Call> mCalls;
    std::deque<int32_t> mAnswers;
    std::deque<std::optional<std::u16string>> mPrompts;
    std::deque<std::vector<DialogAction>> mDialogs;
    std::deque<FileChoice> mFileChoices;
};

// Runs a model's scripted steps as the headless host does (each step on a
// control that is missing, destroyed, hidden or disabled is skipped); stops
// when the dialog ends. The model must be initialised.
void replayDialogActions(DialogModel& model, const std::vector<DialogAction>& actions);

// The installed host; a HeadlessUiHost until setUiHost installs another.
UiHost& uiHost();
// Installs a host (not owned; nullptr restores the built-in headless one).
void setUiHost(UiHost* host);
// The built-in headless host.
HeadlessUiHost& headlessUiHost();

// ---------------------------------------------------------------------------
// Single instance
// ---------------------------------------------------------------------------
// One program instance per user. In $XDG_RUNTIME_DIR/zelt/ (0700, ours) the
// first instance holds "instance.lock" with flock for its whole run and
// listens on "instance.sock" (0600, a SOCK_SEQPACKET socket: one message per
// packet). A later start sends one message there and reads the four-byte
// answer. A socket whose lock is free belongs to an instance that died and is
// replaced. The lock is taken atomically (flock), so two starts at once never
// both become first. The server refuses, without calling its handler, a peer
// of another user (SO_PEERCRED), a message above kMaxInstanceMessageBytes and
// one that does not decode.
//
// Message layout (little-endian):
//  offset  size  field
//     0      4   magic "ZLTI"
//     4      2   version, 1
//     6      2   kind (InstanceMessage::Kind)
//     8      4   item count, 1..kMaxInstanceItems (exactly 1 but for Open)
//    12      -   items, each a uint32 length (1..kMaxInstanceItemBytes) and
//                its bytes: UTF-8 text without NUL for Open, Activate and
//                Print, the raw packet for Poke
//  The items end exactly at the end of the message.
//  history: 1: open, activate, print and poke messages.

struct InstanceMessage {
    enum Kind : uint16_t { Open = 1, Activate = 2, Print = 3, Poke = 4 };
    Kind kind = Open;
    std::vector<std::string> items;   // Open: paths; Activate: a command; Print: its text; Poke: a packet
};

// The largest message, within the default socket buffer: a few hundred
// paths (a start naming more hands over those that fit); the item count
// follows the open queue's size.
constexpr size_t kMaxInstanceMessageBytes = 65536;
constexpr uint32_t kMaxInstanceItems = 400;
constexpr uint32_t kMaxInstanceItemBytes = 4096;   // PATH_MAX
// The answer of a message that was taken (DDE_FACK); 0 = not processed.
constexpr uint32_t kInstanceAck = 0x8000;

// Encodes a message; empty when it breaks a limit above.
std::vector<uint8_t> encodeInstanceMessage(const InstanceMessage& message);
// Decodes size bytes; false for anything but a well-formed message. Never
// reads past data + size.
[[nodiscard]] bool decodeInstanceMessage(const uint8_t* data, size_t size, InstanceMessage* out);

enum class InstanceRole {
    First,    // the lock is ours and the socket listens (served once started)
    Second,   // another instance holds the lock
    Alone,    // no usable runtime folder: nothing is handed over either way
};
struct InstanceClaim {
    InstanceRole role = InstanceRole::Alone;
    std::string problem;   // Alone: why, as one sentence
};
// Claims the first instance. Safe to call again after Second (the holder may
// have ended meanwhile). The lock and socket descriptors are close-on-exec.
InstanceClaim claimFirstInstance();
// Second instance: sends one message and waits for the answer, trying to
// connect for up to two seconds while the first one is starting. The
// answer, or -1 with *problem set (may be null) when it was not delivered.
int64_t sendToFirstInstance(const InstanceMessage& message, std::string* problem);
// The same to the "instance.sock" of another program's folder (a peer that
// speaks this protocol), tried once: -1 with *problem set when no one answers.
int64_t sendToInstanceIn(const std::string& folder, const InstanceMessage& message, std::string* problem);
// Answers each accepted message on the server's thread; must not block.
using InstanceHandler = std::function<uint32_t(const InstanceMessage& message)>;
// Starts the thread serving the socket of a First claim; false otherwise.
bool startInstanceServer(InstanceHandler handler);
// Stops the thread, removes the socket and releases the lock (exit, tests).
void releaseInstance();
// Tests: replaces SO_PEERCRED; the source gives the peer's user id of a
// connected descriptor (false = unknown, refused). nullptr restores it.
void setInstancePeerUidSource(std::function<bool(int descriptor, uint32_t* uid)> source);
// Tests: messages refused since the server started.
int32_t refusedInstanceMessages();

// ---------------------------------------------------------------------------
// Notification-area icon
// ---------------------------------------------------------------------------
// A StatusNotifierItem on the session bus (sd-bus): the object
// /StatusNotifierItem of the name "org.kde.StatusNotifierItem-<pid>-1",
// registered once with org.kde.StatusNotifierWatcher. It has no menu, and
// its activation methods do nothing. A thread of its own answers the bus.

struct StatusIconImage {
    int32_t width = 0;            // pixels
    int32_t height = 0;
    std::vector<uint8_t> argb;    // width x height pixels, A R G B bytes each (network order)
};

// Shows the icon with a title and a tooltip. False, with no icon and
// *problem set (may be null), when there is no session bus or no watcher
// takes the registration; true at once when the icon is already shown.
[[nodiscard]] bool showStatusIcon(const StatusIconImage& image, std::u16string_view title,
                                  std::u16string_view tooltip, std::string* problem);
// Changes the tooltip of the shown icon (hosts are told); nothing otherwise.
void setStatusIconTooltip(std::u16string_view tooltip);
bool isStatusIconShown();
// Removes the icon: the bus connection and its thread end (exit, tests).
void removeStatusIcon();

// ---------------------------------------------------------------------------
// Processes
// ---------------------------------------------------------------------------

// Starts a program with an argument vector (posix_spawnp, no shell); true when
// it started. Does not wait.
[[nodiscard]] bool spawnDetached(const std::string& program, const std::vector<std::string>& args);
