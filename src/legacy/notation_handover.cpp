// Hand-over to notation programs (see notation_handover.h).

#include "legacy/notation_handover.h"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "utils/process_calls.h"
#include "utils/utils.h"

std::u16string gSibeliusProgramPath;
HandoverHooks gHandoverHooks;

namespace {

// Together with the pause below, this bounds the wait for a started program: 1200 pauses of 100 ms
// make 120 seconds, plus the time the connection attempts take.
constexpr int32_t kStartTries = 1200;
constexpr int32_t kTryPauseMs = 100;

// The peer socket of a program speaking the single-instance protocol.
class SocketTransport final : public HandoverTransport {
public:
    bool open() override { return true; }
    // Sets the folder that connect() and execute() build on; whether a program listens there is
    // first tested in connect(). An unset or relative XDG_RUNTIME_DIR is refused, so the folder is
    // an absolute path.
    bool name(const std::u16string& service) override {
        const char* base = std::getenv("XDG_RUNTIME_DIR");
        if (base == nullptr || base[0] != '/' || service.empty()) {
            return false;
        }
        std::string lower = utf16ToUtf8(service);
        // Only ASCII capitals change: "Sibelius" gives "sibelius", while the bytes of multi-byte
        // UTF-8 characters stay as they are, whatever the locale.
        for (char& c : lower) {
            c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        }
        mFolder = std::string(base) + "/" + lower;
        return true;
    }
    bool connect() override {
        // The file check comes first, so no message is sent when the path is absent or is not a
        // socket. A reply that is not negative counts as an answer, even one other than the
        // kInstanceAck that execute() insists on.
        struct stat info {};
        return !mFolder.empty() && ::stat((mFolder + "/instance.sock").c_str(), &info) == 0 &&
               S_ISSOCK(info.st_mode) && sendToInstanceIn(mFolder, probe(), nullptr) >= 0;
    }
    // The command text goes unused, because the Open message carries the path as a field of its
    // own.
    bool execute(const std::u16string&, const std::u16string& path) override {
        const InstanceMessage open{InstanceMessage::Open, {utf16ToUtf8(path)}};
        return sendToInstanceIn(mFolder, open, nullptr) == kInstanceAck;
    }
    void disconnect() override {}
    // With the folder forgotten, connect() fails until name() succeeds again.
    void close() override { mFolder.clear(); }
    bool start(const std::string& program, const std::string& file) override {
        return spawnDetached(program, {file});
    }
    void pause(int32_t milliseconds) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }

private:
    static InstanceMessage probe() { return InstanceMessage{InstanceMessage::Activate, {"Application"}}; }

    std::string mFolder;
};

std::atomic<HandoverTransport*> gTransport{nullptr};

HandoverTransport& transport() {
    // Loaded once, so the pointer tested for null is the one dereferenced even if another thread
    // swaps the transport in between.
    HandoverTransport* chosen = gTransport.load();
    return chosen != nullptr ? *chosen : socketHandoverTransport();
}

void report(const char16_t* text) {
    if (gHandoverHooks.report != nullptr) {
        gHandoverHooks.report(text);
    } else {
        showMessageBoxTextAnyThread(text);
    }
}

void reportResource(int32_t id) {
    char16_t text[512];
    (void)loadResourceString(id, text, 512);
    report(text);
}

bool transferPath(std::u16string* out) {
    char16_t path[kMaxPath];
    if (!sharedDataPath(path, u"Transfer.opt")) {
        return false;
    }
    *out = path;
    return true;
}

// Starts the program with the file and asks it until it answers.
bool startAndConnect(HandoverTransport& t, const std::u16string& program, const std::u16string& file) {
    const std::string path = utf16ToUtf8(program);
    // Only a regular file the user may run is started.
    if (!isRunnableFile(path) || !t.start(path, utf16ToUtf8(file))) {
        return false;
    }
    // Each round asks before it pauses, so a program that is already up costs no delay.
    for (int32_t i = 0; i < kStartTries; ++i) {
        if (t.connect()) {
            return true;
        }
        t.pause(kTryPauseMs);
    }
    return false;
}

// The G7 program from the machine hive; empty (10282 shown) when missing.
std::u16string g7Program() {
    RegistryKey software = 0;
    const int32_t opened = registryOpenKey(RegistryHive::LocalMachine, 0, u"SOFTWARE", RegistryAccess::Read, &software);
    // A missing key is not an error of its own: it falls through to message 10282 below. Other
    // failures show their code here and return at once, so the user sees one message, not two.
    if (opened != kRegistryOk && opened != kRegistryNotFound) {
        char16_t text[128];
        formatWide(text, 128, u"Can't open registry - Err %d", opened);
        report(text);
        return {};
    }
    // Holds the opened keys from the outermost inwards, so back() is the parent of the next level
    // to open.
    std::vector<RegistryKey> keys;
    if (opened == kRegistryOk) {
        keys.push_back(software);
    }
    std::u16string folder;
    bool found = opened == kRegistryOk;
    for (const char16_t* level : {u"Corvanel Software", u"G7", u"ApplicationPath"}) {
        RegistryKey next = 0;
        // Testing found first keeps keys.back() from being called on an empty vector when the
        // first key did not open.
        if (!found || registryOpenKey(RegistryHive::LocalMachine, keys.back(), level, RegistryAccess::Read, &next) !=
                          kRegistryOk) {
            found = false;
            break;
        }
        keys.push_back(next);
    }
    RegistryValue value;
    if (found && registryQueryValue(keys.back(), u"", &value) == kRegistryOk && value.type == RegistryType::String &&
        !value.text.empty()) {
        folder = value.text;
    }
    // Runs whether or not the walk got to the end, closing the innermost key first, so a walk that
    // stops halfway still releases what it opened.
    for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
        (void)registryCloseKey(*it);
    }
    if (folder.empty()) {
        reportResource(10282);
        return {};
    }
    // One trailing slash is dropped so the join below does not double it: "/opt/g7/" gives
    // "/opt/g7/G7.exe".
    if (folder.back() == u'/') {
        folder.pop_back();
    }
    return folder + u"/G7.exe";
}

// The steps both procedures share; program() is asked only when the first
// connection fails.
template <typename ProgramOf>
void handOver(const char16_t* service, ProgramOf program) {
    HandoverTransport& t = transport();
    std::u16string path;
    if (!transferPath(&path)) {
        return;
    }
    const std::u16string command = handoverCommand(path);
    if (command.empty()) {
        return;   // a path the command cannot carry is not handed over
    }
    if (!t.open()) {
        reportResource(10169);
        return;
    }
    // From here on open() has succeeded, so each way out has to pass through close().
    if (!t.name(service)) {
        reportResource(10171);
        t.close();
        return;
    }
    bool connected = t.connect();
    if (!connected) {
        // An empty path means there is nothing to start, and the hand-over then ends without a
        // further message.
        const std::u16string found = program();
        connected = !found.empty() && startAndConnect(t, found, path);
    }
    // A program started just above already got the file as its argument and still receives the
    // command once it answers. disconnect() is paired with a successful connection, unlike
    // close().
    if (connected) {
        (void)t.execute(command, path);
        t.disconnect();
    }
    t.close();
}

}  // namespace

HandoverTransport& socketHandoverTransport() {
    // Built on first use and kept until the process exits, so the reference handed out stays valid
    // for the worker threads.
    static SocketTransport socket;
    return socket;
}

void setHandoverTransport(HandoverTransport* transport) { gTransport = transport; }

std::u16string handoverCommand(const std::u16string& path) {
    if (path.find(u'"') != std::u16string::npos) {
        return {};
    }
    return u"[open(\"" + path + u"\")]";
}

uint32_t sendToSibelius(void*) {
    handOver(u"Sibelius", [] { return gSibeliusProgramPath; });
    return 0;
}

uint32_t sendToG7(void*) {
    handOver(u"G7", [] { return g7Program(); });
    return 0;
}

bool handOverToNotationProgram(int32_t program) {
    std::u16string path;
    // The order matters: the range test protects the index into threads, and the hook runs last,
    // so the file is written only when the path is known and before the worker thread starts.
    if (program < 0 || program > 1 || gHandoverHooks.prepareTransferFile == nullptr || !transferPath(&path) ||
        !gHandoverHooks.prepareTransferFile(path.c_str())) {
        return false;
    }
    // Static, because the workers outlive this call; each program has its own slot.
    static WorkerThread threads[2];
    startWorkerThread(threads[program], program == 0 ? sendToSibelius : sendToG7, nullptr, nullptr, false,
                      kThreadPriorityNormal);
    return threads[program].thread != nullptr;
}
