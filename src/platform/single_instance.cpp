// The single-instance hand-over over a per-user Unix socket: the claim (an
// flock on the lock file, then a fresh listening socket), the message codec,
// the client of a second start and the server thread of the first.
// Owns the lock and socket descriptors, the server thread and its handler.
#include "platform/platform.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Lets a later start of the program hand a message to the running one over a Unix socket in the
// user's runtime folder. claimFirstInstance settles the role by a file lock. The first instance
// then calls startInstanceServer, whose thread takes one connection at a time, decodes one packet,
// calls the handler and sends back its 32-bit answer; a second one calls sendToFirstInstance. Both
// ends use the same codec and limits. Descriptors, thread and handler stay in one shared state
// until releaseInstance takes them down.
constexpr uint8_t kMagic[4] = {'Z', 'L', 'T', 'I'};
constexpr uint16_t kVersion = 1;
// 4 bytes of magic, 2 of version, 2 of kind and 4 of item count. Each item follows as a 4-byte
// length and its bytes.
constexpr size_t kHeaderBytes = 12;
constexpr const char* kFolderName = "zelt";
constexpr const char* kLockName = "instance.lock";
constexpr const char* kSocketName = "instance.sock";
// A second start waits this long for a first one that is still binding.
constexpr int32_t kConnectWaitMilliseconds = 2000;
constexpr int32_t kConnectRetryMilliseconds = 20;
// A peer gets this long to send its message and to read the answer.
constexpr int32_t kPeerTimeoutMilliseconds = 1000;
constexpr int kListenBacklog = 16;

// mutex covers claim, start and release. The server thread must not take it, because
// releaseInstance joins that thread while holding it; this is why peerUidSource has its own mutex
// and refused is atomic. The handler needs no lock: it is set before the thread starts and cleared
// after the join. A descriptor of -1 is not open.
struct ServerState {
    std::mutex mutex;
    int lockDescriptor = -1;
    int listenDescriptor = -1;
    int wakeDescriptor = -1;   // eventfd that stops the thread
    std::string socketPath;
    std::thread thread;
    InstanceHandler handler;
    std::mutex sourceMutex;   // guards peerUidSource, which the server thread reads
    std::function<bool(int, uint32_t*)> peerUidSource;
    std::atomic<int32_t> refused{0};
};

ServerState& server() {
    static ServerState state;
    return state;
}

// Low byte first: 0x0102 is written as 02 01.
void putU16(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void putU32(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<uint8_t>(value >> shift));
    }
}

uint16_t getU16(const uint8_t* data) { return static_cast<uint16_t>(data[0] | data[1] << 8); }

// Each byte is widened before the shift, since a byte of 0x80 or more shifted by 24 would not fit
// an int.
uint32_t getU32(const uint8_t* data) {
    return static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
           static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24;
}

// Items of a text kind may not contain a zero byte; those of a Poke may.
bool isTextKind(InstanceMessage::Kind kind) { return kind != InstanceMessage::Poke; }

// Relies on the kinds being numbered without gaps from Open to Poke, so a new one belongs between
// them.
bool validKind(uint16_t kind) {
    return kind >= InstanceMessage::Open && kind <= InstanceMessage::Poke;
}

// An Open carries 1 to kMaxInstanceItems items, the other kinds exactly one.
bool itemCountFits(InstanceMessage::Kind kind, size_t count) {
    return count >= 1 && count <= (kind == InstanceMessage::Open ? kMaxInstanceItems : 1u);
}

std::string errorText(int error) {
    char buffer[256];
    // This form of strerror_r may return a fixed text and leave the buffer alone, so the returned
    // pointer is what counts.
    const char* text = strerror_r(error, buffer, sizeof buffer);
    return text;
}

// $XDG_RUNTIME_DIR/zelt, made 0700 when missing; empty with *problem set
// when there is no folder we alone can use.
std::string runtimeFolder(std::string* problem) {
    const char* base = std::getenv("XDG_RUNTIME_DIR");
    if (base == nullptr || base[0] != '/') {
        *problem = "XDG_RUNTIME_DIR is not set to an absolute folder";
        return {};
    }
    struct stat info {};
    // A base that group or others can write to is refused, because they could replace the folder
    // made inside it.
    if (::stat(base, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
        (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        *problem = std::string("XDG_RUNTIME_DIR \"") + base + "\" is not a private folder of this user";
        return {};
    }
    const std::string folder = std::string(base) + "/" + kFolderName;
    // A name that already exists is accepted for now; the next check decides whether it is a
    // folder of ours.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        *problem = "cannot create \"" + folder + "\" (" + errorText(errno) + ")";
        return {};
    }
    // lstat does not follow a symbolic link, so a link under this name is refused and not taken
    // for the folder it points to.
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
        *problem = "\"" + folder + "\" is not a folder of this user";
        return {};
    }
    // A folder found with mode 0755 has the bits 0055 here and is set to 0700.
    if ((info.st_mode & 0077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
        *problem = "cannot make \"" + folder + "\" private (" + errorText(errno) + ")";
        return {};
    }
    const std::string socketPath = folder + "/" + kSocketName;
    // The array must also hold the closing zero: with the 108 bytes of Linux, a path of 107 still
    // fits.
    if (socketPath.size() >= sizeof(sockaddr_un{}.sun_path)) {
        *problem = "the socket path \"" + socketPath + "\" is too long";
        return {};
    }
    return folder;
}

bool socketAddress(const std::string& path, sockaddr_un* address) {
    *address = sockaddr_un{};
    address->sun_family = AF_UNIX;
    // Checked here as well, because sendToInstanceIn passes folders that have not been through
    // runtimeFolder.
    if (path.size() >= sizeof address->sun_path) {
        return false;
    }
    std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Without a limit, one silent peer would block the only server thread for good. 1000 ms becomes 1
// s and 0 µs; 1500 would become 1 s and 500000 µs.
void setTimeouts(int descriptor) {
    timeval timeout{};
    timeout.tv_sec = kPeerTimeoutMilliseconds / 1000;
    timeout.tv_usec = (kPeerTimeoutMilliseconds % 1000) * 1000;
    (void)::setsockopt(descriptor, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    (void)::setsockopt(descriptor, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

// Compares the peer's user id with ours. The id comes from the installed source, or else from the
// kernel, which recorded it at connect. If it cannot be found out, the peer counts as foreign.
bool peerIsUs(int descriptor) {
    uint32_t uid = 0;
    std::function<bool(int, uint32_t*)> source;
    {
        ServerState& state = server();
        std::lock_guard guard(state.sourceMutex);
        // Copied so that the call runs without the lock, and a source replaced meanwhile stays
        // alive until it returns.
        source = state.peerUidSource;
    }
    if (source) {
        if (!source(descriptor, &uid)) {
            return false;
        }
    } else {
        ucred credentials{};
        socklen_t length = sizeof credentials;
        if (::getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
            return false;
        }
        uid = credentials.uid;
    }
    return uid == ::geteuid();
}

void refuse(const char* why) {
    server().refused.fetch_add(1);
    std::fprintf(stderr, "zelt: refused a message on the instance socket (%s)\n", why);
}

// One connection: check the peer, read one packet, answer it.
void serveConnection(int descriptor) {
    if (!peerIsUs(descriptor)) {
        refuse("a peer of another user");
        return;
    }
    setTimeouts(descriptor);
    std::vector<uint8_t> buffer(kMaxInstanceMessageBytes + 1);
    // MSG_TRUNC gives the packet's real length, so an oversized one is seen
    // as such rather than cut to a prefix that might decode.
    const ssize_t length = ::recv(descriptor, buffer.data(), buffer.size(), MSG_TRUNC);
    // The peer closed without sending, or the timeout or another error struck; there is nothing to
    // answer.
    if (length <= 0) {
        return;
    }
    // Stays 0 for a refused packet, which is still answered so that the sender need not wait for
    // its timeout. The sender cannot tell this from a handler that returns 0.
    uint32_t answer = 0;
    InstanceMessage message;
    if (static_cast<size_t>(length) > kMaxInstanceMessageBytes) {
        refuse("an oversized message");
    } else if (!decodeInstanceMessage(buffer.data(), static_cast<size_t>(length), &message)) {
        refuse("a malformed message");
    } else {
        // Runs on the server thread, and the next connection waits until it returns. The sender
        // stops waiting after kPeerTimeoutMilliseconds, so a slow handler looks to it like no
        // answer.
        answer = server().handler(message);
    }
    uint8_t reply[4];
    // Low byte first, as getU32 reads it at the other end: 258 goes out as 2, 1, 0, 0.
    for (int i = 0; i < 4; ++i) {
        reply[i] = static_cast<uint8_t>(answer >> (8 * i));
    }
    (void)::send(descriptor, reply, sizeof reply, MSG_NOSIGNAL);
}

// Sleeps in poll without a timeout; writing to the eventfd is what ends it. The descriptors come
// as arguments, so the shared fields are not read here.
void serverThread(int listenDescriptor, int wakeDescriptor) {
    for (;;) {
        pollfd waits[2] = {{listenDescriptor, POLLIN, 0}, {wakeDescriptor, POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        // Looked at before the listener, so a stop wins over connections still waiting.
        if ((waits[1].revents & POLLIN) != 0) {
            return;
        }
        if ((waits[0].revents & POLLIN) == 0) {
            continue;
        }
        const int connection = ::accept4(listenDescriptor, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            continue;
        }
        serveConnection(connection);
        ::close(connection);
    }
}

}  // namespace

// An empty result means that the message breaks a rule; a valid packet has at least its header, so
// the two cannot be confused. An Open with the single item "a.txt" takes 12 + 4 + 5 = 21 bytes.
std::vector<uint8_t> encodeInstanceMessage(const InstanceMessage& message) {
    if (!validKind(message.kind) || !itemCountFits(message.kind, message.items.size())) {
        return {};
    }
    std::vector<uint8_t> out(std::begin(kMagic), std::end(kMagic));
    putU16(out, kVersion);
    putU16(out, message.kind);
    putU32(out, static_cast<uint32_t>(message.items.size()));
    for (const std::string& item : message.items) {
        if (item.empty() || item.size() > kMaxInstanceItemBytes ||
            (isTextKind(message.kind) && item.find('\0') != std::string::npos)) {
            return {};
        }
        putU32(out, static_cast<uint32_t>(item.size()));
        out.insert(out.end(), item.begin(), item.end());
        if (out.size() > kMaxInstanceMessageBytes) {
            return {};
        }
    }
    return out;
}

// Applies the same rules as encodeInstanceMessage to bytes from outside. *out is written only on
// success.
bool decodeInstanceMessage(const uint8_t* data, size_t size, InstanceMessage* out) {
    if (data == nullptr || size < kHeaderBytes || size > kMaxInstanceMessageBytes ||
        std::memcmp(data, kMagic, sizeof kMagic) != 0 || getU16(data + 4) != kVersion ||
        !validKind(getU16(data + 6))) {
        return false;
    }
    const auto kind = static_cast<InstanceMessage::Kind>(getU16(data + 6));
    const uint32_t count = getU32(data + 8);
    if (!itemCountFits(kind, count)) {
        return false;
    }
    InstanceMessage message;
    message.kind = kind;
    size_t at = kHeaderBytes;
    for (uint32_t i = 0; i < count; ++i) {
        // at never passes size, so the subtraction cannot wrap, whereas adding an unchecked length
        // to at might. With 21 bytes and one item of 5: 9 are left at 12, the length moves at to
        // 16, 5 are left, and the item ends at 21.
        if (size - at < 4) {
            return false;
        }
        const uint32_t length = getU32(data + at);
        at += 4;
        if (length == 0 || length > kMaxInstanceItemBytes || length > size - at) {
            return false;
        }
        std::string item(reinterpret_cast<const char*>(data + at), length);
        if (isTextKind(kind) && item.find('\0') != std::string::npos) {
            return false;
        }
        message.items.push_back(std::move(item));
        at += length;
    }
    // Bytes after the last item make the whole packet invalid.
    if (at != size) {
        return false;
    }
    *out = std::move(message);
    return true;
}

// The lock decides, not the socket: the kernel drops it when its holder ends, even in a crash,
// while a socket file would stay behind. If neither role can be settled, problem says why. A
// repeated call in the first instance just reports First again.
InstanceClaim claimFirstInstance() {
    InstanceClaim claim;
    ServerState& state = server();
    std::lock_guard guard(state.mutex);
    if (state.listenDescriptor >= 0) {
        claim.role = InstanceRole::First;
        return claim;
    }
    const std::string folder = runtimeFolder(&claim.problem);
    if (folder.empty()) {
        return claim;
    }
    const std::string lockPath = folder + "/" + kLockName;
    // The lock belongs to the open file, so a child program that inherited the descriptor would
    // keep it after we end; O_CLOEXEC prevents that.
    const int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock < 0) {
        claim.problem = "cannot open \"" + lockPath + "\" (" + errorText(errno) + ")";
        return claim;
    }
    if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        // Saved because close may change errno.
        const int error = errno;
        ::close(lock);
        if (error == EWOULDBLOCK) {
            claim.role = InstanceRole::Second;
        } else {
            claim.problem = "cannot lock \"" + lockPath + "\" (" + errorText(error) + ")";
        }
        return claim;
    }
    // The lock is ours: any socket left behind is a dead instance's.
    const std::string socketPath = folder + "/" + kSocketName;
    (void)::unlink(socketPath.c_str());
    sockaddr_un address{};
    const int listener = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    // The steps run in this order and stop at the first failure. The mode is set before listen,
    // and until listen nobody can connect.
    if (listener < 0 || !socketAddress(socketPath, &address) ||
        ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(socketPath.c_str(), 0600) != 0 || ::listen(listener, kListenBacklog) != 0) {
        // The text is built before the cleanup can change errno. The socket file goes while the
        // lock is still held, so it cannot be the one of a start that claimed after us.
        claim.problem = "cannot listen on \"" + socketPath + "\" (" + errorText(errno) + ")";
        if (listener >= 0) {
            ::close(listener);
        }
        (void)::unlink(socketPath.c_str());
        ::close(lock);
        return claim;
    }
    // Stored only once every step has succeeded, so an open listenDescriptor means a complete
    // claim.
    state.lockDescriptor = lock;
    state.listenDescriptor = listener;
    state.socketPath = socketPath;
    state.refused = 0;
    claim.role = InstanceRole::First;
    return claim;
}

namespace {

int64_t sendToSocketIn(const std::string& folder, const InstanceMessage& message, std::string* problem,
                       int64_t waitMilliseconds);

}  // namespace

// Returns the handler's answer, 0 to 4294967295, or -1 with the reason in *problem; the 64-bit
// type keeps the two apart.
int64_t sendToFirstInstance(const InstanceMessage& message, std::string* problem) {
    std::string ignored;
    std::string& why = problem != nullptr ? *problem : ignored;
    const std::string folder = runtimeFolder(&why);
    if (folder.empty()) {
        return -1;
    }
    return sendToSocketIn(folder, message, &why, kConnectWaitMilliseconds);
}

// With no waiting time a single attempt is made, in the folder the caller names.
int64_t sendToInstanceIn(const std::string& folder, const InstanceMessage& message, std::string* problem) {
    std::string ignored;
    return sendToSocketIn(folder, message, problem != nullptr ? problem : &ignored, 0);
}

namespace {

int64_t sendToSocketIn(const std::string& folder, const InstanceMessage& message, std::string* problem,
                       int64_t waitMilliseconds) {
    std::string& why = *problem;
    const std::vector<uint8_t> packet = encodeInstanceMessage(message);
    if (packet.empty()) {
        why = "the message breaks a limit of the instance socket";
        return -1;
    }
    sockaddr_un address{};
    if (folder.empty() || !socketAddress(folder + "/" + kSocketName, &address)) {
        why = "no socket address in \"" + folder + "\"";
        return -1;
    }
    const int64_t deadline = steadyMillisecondsSinceStart() + waitMilliseconds;
    for (;;) {
        // A new socket for each attempt, since one whose connect failed cannot be relied on for
        // another.
        const int descriptor = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        if (descriptor < 0) {
            why = "cannot make a socket (" + errorText(errno) + ")";
            return -1;
        }
        if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            setTimeouts(descriptor);
            uint8_t reply[4] = {};
            const bool sent = ::send(descriptor, packet.data(), packet.size(), MSG_NOSIGNAL) ==
                              static_cast<ssize_t>(packet.size());
            // Once connected there is no second attempt: the message may already have been
            // handled, and sending it again could deliver it twice.
            const bool answered = sent && ::recv(descriptor, reply, sizeof reply, 0) == sizeof reply;
            ::close(descriptor);
            if (!answered) {
                why = "the running instance did not answer";
                return -1;
            }
            return getU32(reply);
        }
        const int error = errno;
        ::close(descriptor);
        // Tested after an attempt, so even a wait of 0 tries once. With 2000 ms and pauses of 20
        // ms there are at most about 100 attempts.
        if (steadyMillisecondsSinceStart() >= deadline) {
            why = "cannot reach the running instance (" + errorText(error) + ")";
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kConnectRetryMilliseconds));
    }
}

}  // namespace

// Needs a successful claim, no server already running and a handler that is not empty; otherwise
// false. The handler will be called on the server thread.
bool startInstanceServer(InstanceHandler handler) {
    ServerState& state = server();
    std::lock_guard guard(state.mutex);
    if (state.listenDescriptor < 0 || state.thread.joinable() || !handler) {
        return false;
    }
    state.wakeDescriptor = ::eventfd(0, EFD_CLOEXEC);
    if (state.wakeDescriptor < 0) {
        return false;
    }
    // Set before the thread exists, because the thread reads it without a lock.
    state.handler = std::move(handler);
    state.thread = std::thread(serverThread, state.listenDescriptor, state.wakeDescriptor);
    return true;
}

// Does nothing for parts that are not open, so it may be called without a claim or twice. It must
// not be called from the handler, which runs on the very thread joined here.
void releaseInstance() {
    ServerState& state = server();
    std::lock_guard guard(state.mutex);
    if (state.thread.joinable()) {
        const uint64_t one = 1;
        (void)!::write(state.wakeDescriptor, &one, sizeof one);
        // Waits for a connection being served to finish, so the descriptors are closed only after
        // their last use.
        state.thread.join();
    }
    if (state.wakeDescriptor >= 0) {
        ::close(state.wakeDescriptor);
        state.wakeDescriptor = -1;
    }
    // The socket file is removed before the lock is given up. The other way round, a new first
    // instance could bind in between and lose its socket to this unlink.
    if (state.listenDescriptor >= 0) {
        ::close(state.listenDescriptor);
        (void)::unlink(state.socketPath.c_str());
        state.listenDescriptor = -1;
    }
    if (state.lockDescriptor >= 0) {
        ::close(state.lockDescriptor);
        state.lockDescriptor = -1;
    }
    state.handler = nullptr;
}

// Applies from the next peer check on; an empty function brings back the kernel's credentials.
void setInstancePeerUidSource(std::function<bool(int descriptor, uint32_t* uid)> source) {
    ServerState& state = server();
    std::lock_guard guard(state.sourceMutex);
    state.peerUidSource = std::move(source);
}

// Counts since the last successful claim, which sets it to 0; releaseInstance leaves it as it is.
int32_t refusedInstanceMessages() { return server().refused.load(); }
