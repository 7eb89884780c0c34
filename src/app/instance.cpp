// The single instance, program side: a later start hands its command-line
// files to the running instance; the running instance checks each message on
// the socket's thread and hands what it asks for to the main thread as an
// event: files to open, an activation command, a print request. Pokes of the
// workstation plug-ins are answered and change nothing.
// Owns the closed mark of the hand-over.
#include "app/app_internal.h"

#include <cstdio>

#include <sys/stat.h>

namespace {

// Atomic because answerInstanceMessage reads it on the socket's thread. While it is set each
// message, pokes included, is answered 0.
std::atomic<bool> gHandOverClosed{false};

// The commands of an "Activate" message.
constexpr const char16_t* kImmediateExit = u"ImmediateExit";
constexpr const char16_t* kMidiDriver = u"MIDIDriver";
constexpr const char16_t* kVstPlugin = u"VSTPlugin";
constexpr const char16_t* kApplication = u"Application";
constexpr const char16_t* kActivate = u"Activate";

constexpr const char16_t* kKnownPokes[] = {u"VstConnect",          u"VstNewSession",
                                           u"VstAudioDataWritten", u"VstEndSession",
                                           u"VstMidiFinalised",    u"VstDisconnect"};
// The packet: a 64-byte UTF-16LE name, an int32 payload flag, the payload.
constexpr size_t kVstNameBytes = 64;
constexpr size_t kVstHeaderBytes = 68;

// The view is copied into a string because compareNoCase takes a bare pointer and needs the
// terminating zero.
bool sameText(std::u16string_view a, const char16_t* b) {
    return compareNoCase(std::u16string(a).c_str(), b) == 0;
}

// Looks at the name alone; whether the file exists is left to isHandOverPath.
bool hasListedExtension(const std::u16string& path) {
    char16_t extension[kMaxPath];
    pathExtension(path.c_str(), extension, kMaxPath);
    for (const char16_t* candidate : kHandOverExtensions) {
        if (compareNoCase(extension, candidate) == 0) {
            return true;
        }
    }
    return false;
}

// A path with a "drive" (absolute here) and a name.
bool isFullPath(const std::string& path) { return path.size() > 1 && path[0] == '/' && path.back() != '/'; }

// Takes ownership of handOver, so callers must not touch it afterwards. If the event type was not
// registered (0) or the push fails, it is deleted here, since no handler would get it.
void postHandOver(HandOverEvent* handOver) {
    SDL_Event event{};
    event.type = gAppEvents.handOver;
    event.user.data1 = handOver;
    if (gAppEvents.handOver == 0 || !pushSdlEvent(&event)) {
        delete handOver;
    }
}

// Judges each path by itself: of three items with one refused, two are posted and the answer is
// kInstanceAck. Only when none is left is the answer 0, and then no event is posted.
uint32_t answerOpen(const InstanceMessage& message) {
    auto* handOver = new HandOverEvent{InstanceMessage::Open, {}, {}};
    for (const std::string& item : message.items) {
        const std::u16string path = utf8ToUtf16(item);
        if (isHandOverPath(path)) {
            handOver->paths.push_back(path);
        } else {
            std::fprintf(stderr, "zelt: refused the hand-over of \"%s\" (not a full path to a file Zelt opens)\n",
                         item.c_str());
        }
    }
    if (handOver->paths.empty()) {
        delete handOver;
        return 0;
    }
    postHandOver(handOver);
    return kInstanceAck;
}

// Three commands become an event for the main thread; Application and Activate are acknowledged
// without one; other text is answered 0. Activate must match exactly, while the other four go
// through sameText.
uint32_t answerActivate(const std::string& text) {
    const std::u16string command = utf8ToUtf16(text);
    if (sameText(command, kImmediateExit) || sameText(command, kMidiDriver) || sameText(command, kVstPlugin)) {
        postHandOver(new HandOverEvent{InstanceMessage::Activate, {}, command});
        return kInstanceAck;
    }
    // The program is always in application mode: nothing to change.
    if (sameText(command, kApplication) || command == kActivate) {
        return kInstanceAck;
    }
    return 0;
}

}  // namespace

// The cheap tests come first and the disk is asked last. A path of kMaxPath units or more is
// refused, because the path with its terminator has to fit buffers of kMaxPath units.
bool isHandOverPath(const std::u16string& path) {
    if (path.empty() || path[0] != u'/' || path.size() >= static_cast<size_t>(kMaxPath) ||
        !hasListedExtension(path)) {
        return false;
    }
    struct stat info {};
    // stat follows links, so a link to a regular file passes; a directory, a device or a missing
    // file does not.
    return ::stat(utf16ToUtf8(path).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Returns 0 when there was nothing to hand over or the running instance acknowledged, and 1 when
// sending failed or the files were refused. Relative paths are left out, because isFullPath wants
// a leading slash.
int32_t handOverToFirstInstance(const std::vector<std::string>& arguments) {
    InstanceMessage message;
    message.kind = InstanceMessage::Open;
    for (const std::string& argument : arguments) {
        if (isFullPath(argument) && hasListedExtension(utf8ToUtf16(argument))) {
            message.items.push_back(argument);
        }
    }
    if (message.items.empty()) {
        return 0;
    }
    // Surplus files are dropped from the end, so those named first on the command line are kept.
    if (message.items.size() > kMaxInstanceItems) {
        message.items.resize(kMaxInstanceItems);
    }
    // An empty encoding means the message cannot be sent as it is. Files are taken off the end
    // until it encodes or none is left.
    while (!message.items.empty() && encodeInstanceMessage(message).empty()) {
        message.items.pop_back();
    }
    // Compared with all arguments, so those filtered out above count too: five arguments with
    // three kept print 3.
    if (message.items.size() < arguments.size()) {
        std::fprintf(stderr, "zelt: %zu of the files named are handed to the running Zelt\n",
                     message.items.size());
    }
    std::string problem;
    // The signed 64-bit result leaves negative values free for a failed exchange, beside the whole
    // range of a uint32_t answer.
    const int64_t answer = sendToFirstInstance(message, &problem);
    if (answer < 0) {
        std::fprintf(stderr, "zelt: the files could not be handed to the running Zelt: %s\n", problem.c_str());
        return 1;
    }
    if (answer != kInstanceAck) {
        std::fprintf(stderr, "zelt: the running Zelt did not take the files\n");
        return 1;
    }
    return 0;
}

// Activate, Print and Poke read items[0], so those messages must arrive with at least one item.
// Open may carry an empty list, which answerOpen answers with 0.
uint32_t answerInstanceMessage(const InstanceMessage& message) {
    if (gHandOverClosed.load()) {
        return 0;   // the program is ending: the files would be lost
    }
    switch (message.kind) {
        case InstanceMessage::Open:
            return answerOpen(message);
        case InstanceMessage::Activate:
            return answerActivate(message.items[0]);
        case InstanceMessage::Print:
            postHandOver(new HandOverEvent{InstanceMessage::Print, {}, utf8ToUtf16(message.items[0])});
            return kInstanceAck;
        case InstanceMessage::Poke:
            return isKnownVstPoke(parseVstPacket(message.items[0])) ? kInstanceAck : 0;
    }
    return 0;
}

// Only reads the event; freeing it stays with the caller. The paths were checked when the message
// was answered and are not checked again here.
void handleHandOver(const HandOverEvent& event) {
    switch (event.kind) {
        case InstanceMessage::Open: {
            for (const std::u16string& path : event.paths) {
                char16_t extension[kMaxPath];
                pathExtension(path.c_str(), extension, kMaxPath);
                // A full queue drops the path without a message.
                (void)queueFileToOpen(path.c_str(), extension, -1, nullptr, -1, 0);
            }
            gOpeningSeveralFiles = false;
            // The paths are queued even when open requests are not being accepted; then the window
            // stays as it is and the queue is not worked off here.
            if (gAcceptingOpenRequests) {
                if (SDL_Window* window = mainSdlWindow()) {
                    if ((SDL_GetWindowFlags(window) & SDL_WINDOW_MINIMIZED) != 0) {
                        SDL_RestoreWindow(window);
                    }
                    SDL_RaiseWindow(window);
                }
                processOpenQueue(true);
            }
            break;
        }
        case InstanceMessage::Activate:
            // ImmediateExit goes straight to the close request; the other two commands show the
            // tray icon first and then ask for the same close.
            if (!sameText(event.command, kImmediateExit)) {
                showTrayIcon();
            }
            (void)requestClose();
            break;
        case InstanceMessage::Print:
            showMessageBoxRes(0, 10172);
            break;
        case InstanceMessage::Poke:
            break;
    }
}

// Stops new messages only; an event posted before this call is still handled by handleHandOver.
void closeHandOver() { gHandOverClosed = true; }

void openHandOver() { gHandOverClosed = false; }

// Data shorter than the 68-byte header gives back the packet as constructed. Otherwise the fields
// are read one by one, and valid is set last from the name.
VstPacket parseVstPacket(const std::string& data) {
    VstPacket packet;
    if (data.size() < kVstHeaderBytes) {
        return packet;
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
    // Stops at the first zero unit or after 32 units, so a name that fills all 64 bytes needs no
    // terminator.
    for (size_t at = 0; at + 1 < kVstNameBytes; at += 2) {
        // Put together from single bytes, low byte first, so host byte order and alignment do not
        // matter: 0x56 0x00 gives 0x0056, the letter V.
        const char16_t unit = static_cast<char16_t>(bytes[at] | bytes[at + 1] << 8);
        if (unit == 0) {
            break;
        }
        packet.name.push_back(unit);
    }
    const uint32_t flag = static_cast<uint32_t>(bytes[64]) | static_cast<uint32_t>(bytes[65]) << 8 |
                          static_cast<uint32_t>(bytes[66]) << 16 | static_cast<uint32_t>(bytes[67]) << 24;
    // A set flag on a packet of exactly 68 bytes still means no payload, as no byte follows the
    // header.
    packet.hasPayload = flag != 0 && data.size() > kVstHeaderBytes;
    if (packet.hasPayload) {
        packet.payload.assign(bytes + kVstHeaderBytes, bytes + data.size());
    }
    // The prefix is compared exactly, and a name shorter than three units fails. The full name is
    // matched later by isKnownVstPoke through sameText.
    packet.valid = packet.name.compare(0, 3, u"Vst") == 0;
    return packet;
}

bool isKnownVstPoke(const VstPacket& packet) {
    if (!packet.valid) {
        return false;
    }
    for (const char16_t* name : kKnownPokes) {
        if (sameText(packet.name, name)) {
            return true;
        }
    }
    return false;
}
