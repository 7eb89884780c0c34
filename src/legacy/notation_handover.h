// Hand-over to notation programs: "Transfer.opt" in the shared data folder
// (the current document's notes, transcribed and written as a MIDI file by
// the hook app installs) is offered to an outside notation program, Sibelius
// or G7, each on a worker thread of its own. A program is reached through a
// HandoverTransport: here the program's peer socket of the single-instance
// protocol, "<$XDG_RUNTIME_DIR>/<service in lower case>/instance.sock", one
// Open message with the file's path. A program that does not answer is
// started (Sibelius from gSibeliusProgramPath when set, G7 from the machine
// hive's "SOFTWARE\Corvanel Software\G7\ApplicationPath" + "/G7.exe") with
// the file as its argument, then asked 1,200 times, 100 ms apart.
// Uses: platform (sockets, registry, spawnDetached), utils (threads, texts).
#pragma once

#include <cstdint>
#include <string>

// How a hand-over reaches a program (the socket one, or a fake in tests).
class HandoverTransport {
public:
    virtual ~HandoverTransport() = default;
    // The client side; false: "DDEML initialization error" (10169).
    virtual bool open() = 0;
    // Names the service and the "System" topic; false: 10171.
    virtual bool name(const std::u16string& service) = 0;
    // True when the named program answers now.
    virtual bool connect() = 0;
    // Sends the command (and the path it names); false when refused.
    virtual bool execute(const std::u16string& command, const std::u16string& path) = 0;
    virtual void disconnect() = 0;
    virtual void close() = 0;
    // Starts a program with the file as its one argument.
    virtual bool start(const std::string& program, const std::string& file) = 0;
    virtual void pause(int32_t milliseconds) = 0;
};

// The transport of the single-instance protocol's peers.
HandoverTransport& socketHandoverTransport();
// Tests: the transport the thread procedures use (nullptr: the socket one).
void setHandoverTransport(HandoverTransport* transport);

// "[open(\"<path>\")]"; empty for a path holding a double quote, which
// would end the command's text early.
std::u16string handoverCommand(const std::u16string& path);

// The path of the Sibelius program; empty unless something sets it.
extern std::u16string gSibeliusProgramPath;

// The thread procedures (parameter unused): they hand "Transfer.opt" of the
// shared data folder over and return 0; a failure shows its message.
uint32_t sendToSibelius(void* parameter);
uint32_t sendToG7(void* parameter);

// What the hand-over asks of the program above it.
struct HandoverHooks {
    // Writes the current document as the file to hand over; false: nothing
    // to hand over. Main thread. Default: false.
    bool (*prepareTransferFile)(const char16_t* path) = nullptr;
    // Shows a failure's message; any thread. Default: a message box.
    void (*report)(const char16_t* text) = nullptr;
};
extern HandoverHooks gHandoverHooks;

// Writes "Transfer.opt" (prepareTransferFile) and starts the thread of the
// program: 0 Sibelius, 1 G7. False when there is nothing to hand over or no
// thread could be started.
bool handOverToNotationProgram(int32_t program);
