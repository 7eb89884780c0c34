// The print set-up record of the native-width layer: the print-dialog record
// in its wide form and a narrow (UTF-8) mirror, with the device-mode and
// device-names blocks converted between the two layouts. Nothing prints in
// this program; the print members of the layer answer failure.
#pragma once

#include <cstdint>

#include "utils/mem.h"

constexpr uint32_t kPrintDialogSize = 120;
constexpr uint32_t kDevModeNarrowSize = 156;
constexpr uint32_t kDevModeWideSize = 220;

template <typename Char>
struct DevModeLayout {
    Char deviceName[32];
    uint16_t specVersion;
    uint16_t driverVersion;
    uint16_t size;
    uint16_t driverExtra;
    uint32_t fields;
    int16_t shorts[13];      // orientation .. collate
    Char formName[32];
    uint16_t logPixels;
    uint32_t longs[13];      // bits per pixel .. panning height
};
using DevModeNarrow = DevModeLayout<char>;
using DevModeWide = DevModeLayout<char16_t>;
static_assert(sizeof(DevModeNarrow) == kDevModeNarrowSize);
static_assert(sizeof(DevModeWide) == kDevModeWideSize);

// The print-dialog record; template names are texts or resource numbers
// (values up to 0xFFFF).
template <typename Char>
struct PrintDialogRecord {
    uint32_t size;
    uintptr_t owner;
    MemHandle devMode;
    MemHandle devNames;
    uintptr_t deviceContext;
    uint32_t flags;
    uint16_t fromPage;
    uint16_t toPage;
    uint16_t minPage;
    uint16_t maxPage;
    uint16_t copies;
    uintptr_t instance;
    intptr_t customData;
    uintptr_t printHook;
    uintptr_t setupHook;
    const Char* printTemplateName;
    const Char* setupTemplateName;
    uintptr_t printTemplate;
    uintptr_t setupTemplate;
};

void devModeToAnsi(const DevModeWide& wide, DevModeNarrow* narrow, int32_t sizeValue);
void devModeBlockToAnsi(MemHandle wide, MemHandle* narrow);
void devModeToWide(MemHandle narrow, MemHandle* wide);
void devNamesToWide(MemHandle narrow, MemHandle* wide);
void devNamesToAnsi(MemHandle wide, MemHandle* narrow);
void templateNameToAnsi(const char16_t* wide, const char** narrow, char** ownedCopy);

class PrintSetup {
public:
    PrintDialogRecord<char16_t> wide{};
    PrintDialogRecord<char> ansi{};
    int32_t ansiCurrent = 0;
    char* printTemplateCopy = nullptr;
    char* setupTemplateCopy = nullptr;

    PrintSetup() = default;
    PrintSetup(const PrintSetup& other);
    PrintSetup& operator=(const PrintSetup& other);
    ~PrintSetup();

    void clear();
    void copyFrom(const PrintSetup& other);
    void toAnsi();
    void fromAnsi();
};

// A scope over one PrintSetup: the side handed out is brought up to date.
class PrintSetupAccess {
public:
    explicit PrintSetupAccess(PrintSetup* setup) : setup_(setup) {}
    PrintSetupAccess(const PrintSetupAccess&) = delete;
    PrintSetupAccess& operator=(const PrintSetupAccess&) = delete;
    ~PrintSetupAccess();

    PrintDialogRecord<char16_t>* wide();
    PrintDialogRecord<char16_t>* wideUntracked();
    PrintDialogRecord<char>* ansi();
    void endAnsi();

    int32_t wideTaken = 0;
    int32_t ansiTaken = 0;

private:
    PrintSetup* setup_;
};

// The print members of the layer: nothing prints here, all fail.
bool osPrintDlg(PrintSetup* setup);
uintptr_t osCreateDC(const char16_t* driver, const char16_t* device, const char16_t* output, const void* devMode);
uintptr_t osCreateIC(const char16_t* driver, const char16_t* device, const char16_t* output, const void* devMode);
