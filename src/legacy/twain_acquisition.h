// Image acquisition through a TWAIN data source manager: one acquisition
// record per process, states 1 to 7, native transfers handed to the owner as
// two messages. The manager is an ImageSourceManager; none is installed here,
// so opening it fails ("Can't find TWAIN_32.DLL"). Owner's thread only.
// Uses: utils (Mem blocks, 16.16 fixed point).
#pragma once

#include <cstdint>

#include "utils/mem.h"

// The standard's names and values, as far as this module uses them.
constexpr uint32_t DG_CONTROL = 0x0001;
constexpr uint32_t DG_IMAGE = 0x0002;

constexpr uint16_t DAT_CAPABILITY = 0x0001;
constexpr uint16_t DAT_EVENT = 0x0002;
constexpr uint16_t DAT_IDENTITY = 0x0003;
constexpr uint16_t DAT_PARENT = 0x0004;
constexpr uint16_t DAT_PENDINGXFERS = 0x0005;
constexpr uint16_t DAT_STATUS = 0x0008;
constexpr uint16_t DAT_USERINTERFACE = 0x0009;
constexpr uint16_t DAT_IMAGEINFO = 0x0101;
constexpr uint16_t DAT_IMAGELAYOUT = 0x0102;
constexpr uint16_t DAT_IMAGENATIVEXFER = 0x0104;

constexpr uint16_t MSG_NULL = 0x0000;
constexpr uint16_t MSG_GET = 0x0001;
constexpr uint16_t MSG_GETCURRENT = 0x0002;
constexpr uint16_t MSG_GETDEFAULT = 0x0003;
constexpr uint16_t MSG_SET = 0x0006;
constexpr uint16_t MSG_RESET = 0x0007;
constexpr uint16_t MSG_XFERREADY = 0x0101;
constexpr uint16_t MSG_CLOSEDSREQ = 0x0102;
constexpr uint16_t MSG_OPENDSM = 0x0301;
constexpr uint16_t MSG_CLOSEDSM = 0x0302;
constexpr uint16_t MSG_OPENDS = 0x0401;
constexpr uint16_t MSG_CLOSEDS = 0x0402;
constexpr uint16_t MSG_USERSELECT = 0x0403;
constexpr uint16_t MSG_DISABLEDS = 0x0501;
constexpr uint16_t MSG_ENABLEDS = 0x0502;
constexpr uint16_t MSG_PROCESSEVENT = 0x0601;
constexpr uint16_t MSG_ENDXFER = 0x0701;

constexpr uint16_t TWRC_SUCCESS = 0;
constexpr uint16_t TWRC_FAILURE = 1;
constexpr uint16_t TWRC_CHECKSTATUS = 2;
constexpr uint16_t TWRC_CANCEL = 3;
constexpr uint16_t TWRC_DSEVENT = 4;
constexpr uint16_t TWRC_NOTDSEVENT = 5;
constexpr uint16_t TWRC_XFERDONE = 6;

constexpr uint16_t ICAP_XFERMECH = 0x0103;
constexpr uint16_t TWON_ONEVALUE = 5;
constexpr uint16_t TWTY_UINT16 = 4;
constexpr uint16_t TWSX_NATIVE = 0;
constexpr int16_t TWPT_RGB = 2;

// The two messages to the owner.
constexpr uint32_t PM_XFERDONE = 0x8000;   // wParam image handle or 0, lParam &image information or 0
constexpr uint32_t PM_CLOSEDACQ = 0x8001;  // 0, 0

struct TW_FIX32 {
    int16_t Whole;
    uint16_t Frac;
};

struct TW_VERSION {
    uint16_t MajorNum;
    uint16_t MinorNum;
    uint16_t Language;
    uint16_t Country;
    char Info[34];
};

struct TW_IDENTITY {
    uint32_t Id;
    TW_VERSION Version;
    uint16_t ProtocolMajor;
    uint16_t ProtocolMinor;
    uint32_t SupportedGroups;
    char Manufacturer[34];
    char ProductFamily[34];
    char ProductName[34];
};

struct TW_USERINTERFACE {
    uint16_t ShowUI;
    uint16_t ModalUI;
    void* hParent;
};

struct TW_IMAGEINFO {
    TW_FIX32 XResolution;
    TW_FIX32 YResolution;
    int32_t ImageWidth;
    int32_t ImageLength;
    int16_t SamplesPerPixel;
    int16_t BitsPerSample[8];
    int16_t BitsPerPixel;
    uint16_t Planar;
    int16_t PixelType;
    uint16_t Compression;
};

struct TW_PENDINGXFERS {
    uint16_t Count;
    uint32_t Reserved;
};

struct TW_EVENT {
    void* pEvent;        // the owner's window message
    uint16_t TWMessage;  // the source's answer
};

struct TW_CAPABILITY {
    uint16_t Cap;
    uint16_t ConType;
    MemHandle hContainer;
};

struct TW_ONEVALUE {
    uint16_t ItemType;
    uint32_t Item;
};

// The data source manager: its library and its single entry point.
class ImageSourceManager {
public:
    virtual ~ImageSourceManager() = default;
    // Loads the library; false when the file, the library or its entry point is missing.
    virtual bool load(const char16_t* libraryName) = 0;
    virtual void unload() = 0;
    // One request: the application, the source (null for the manager's own
    // requests), the triplet and its data. The TWAIN return code.
    virtual uint16_t entry(TW_IDENTITY* origin, TW_IDENTITY* destination, uint32_t dataGroup,
                           uint16_t dataArgumentType, uint16_t message, void* data) = 0;
};

// The manager the record talks to; null (the default) means none is installed.
void setImageSourceManager(ImageSourceManager* manager);

// The owner window: receives PM_XFERDONE and PM_CLOSEDACQ. A sent message is
// handled before the call returns; a posted one is queued. The owner takes
// every image handle it receives and frees it.
class TwainOwner {
public:
    virtual ~TwainOwner() = default;
    virtual void sendMessage(uint32_t message, uintptr_t wParam, uintptr_t lParam) = 0;
    virtual void postMessage(uint32_t message, uintptr_t wParam, uintptr_t lParam) = 0;
};

// Clears the acquisition record (no manager, no source, no owner, mode 0).
void resetTwainAcquisition();

void setTwainAppIdentity(const TW_IDENTITY& identity, TwainOwner* owner);
int32_t TWOpenDSM();
bool TWCloseDSM();
bool TWOpenDS();
bool TWCloseDS();
uint16_t TWSelectDS();
uint16_t TWXferMech();
bool TWEnableDS(uint16_t showUi);
bool TWDisableDS();
bool TWAcquire(uint16_t showUi, int32_t acquireMode);
// True when the message belonged to the source and must not be dispatched.
bool ProcessTWMessage(void* message, TwainOwner* owner);
bool TWTransferImage(TwainOwner* owner);
void DoNativeTransfer(TwainOwner* owner);
void CloseConnection(void* ignored);
// Turns a bitmap block (header, colour table, rows) upside down, and for
// TWPT_RGB swaps red and blue; refuses blocks too small for their header.
void FixBitMap(TwainOwner* owner, MemHandle bitmap, int16_t pixelType);
bool getCapability(uint16_t capability, uint16_t message, TW_CAPABILITY* record);
bool setCapability(uint16_t capability, uint16_t message, TW_CAPABILITY* record);
// No win.ini here: false.
bool defaultSourceIsSample();
float fix32ToFloat(TW_FIX32 value);
TW_FIX32 floatToFix32(float value);

bool isManagerOpen();
bool isSourceOpen();
bool isSourceEnabled();
void setAcquireMode(int32_t mode);
int32_t acquireMode();
// The source identity (Id 0 and no product name: the default source).
const TW_IDENTITY& twainSourceIdentity();
// The pending count of the last MSG_ENDXFER.
uint16_t twainPendingCount();

// The trace of the steps: level (2 acquire, 3 manager and source, 4 message
// filter, 5 transfer, 6 native transfer, 7 closing), operation, text. Does nothing.
void logHook(int32_t level, const char* operation, const char* text);
