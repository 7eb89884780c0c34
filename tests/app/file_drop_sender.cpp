// Drops files on a window the way a file manager does, over the X drag and
// drop protocol (XDND): enter, position, drop, then the file list handed over
// as "text/uri-list" when the window asks for it. For the tests of zelt under
// Xvfb. Usage: file_drop_sender <window id> <x> <y> <path>...  (root
// coordinates); exits with 0 once the window said it finished, 1 otherwise.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <ctime>

namespace {

// Plays the source's side of the drag. main builds the URI list, takes ownership of the XDND
// selection with a tiny window of its own and sends enter and position; from then on the target's
// events drive the loop. An accepting status brings the drop, a selection request brings the list,
// and the finished message ends the program. Each message carries the source window in its first
// word, so the target knows whom to answer. One deadline of 20 seconds covers the whole exchange.
constexpr long kVersion = 5;

// main fills this by position, so the order of the fields must match the order of its XInternAtom
// calls.
struct Atoms {
    Atom aware, enter, position, status, drop, finished, selection, actionCopy, uriList;
};

// Xlib keeps format 32 data in longs, even where a long has 64 bits. The array reference makes the
// compiler insist on exactly five words.
void sendMessage(Display* display, Window target, Atom type, const long (&data)[5]) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.display = display;
    event.xclient.window = target;
    event.xclient.message_type = type;
    event.xclient.format = 32;
    for (int i = 0; i < 5; ++i) {
        event.xclient.data.l[i] = data[i];
    }
    XSendEvent(display, target, False, NoEventMask, &event);
    XFlush(display);
}

// A path as a file URI, every byte outside the unreserved set escaped.
std::string fileUri(const char* path) {
    std::string out = "file://";
    for (const unsigned char c : std::string(path)) {
        if (std::isalnum(c) != 0 || std::strchr("/-_.~", c) != nullptr) {
            out += static_cast<char>(c);
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            out += escaped;
        }
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s <window id> <x> <y> <path>...\n", argv[0]);
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "no X display\n");
        return 1;
    }
    // Base 0 accepts a window id in decimal or with a 0x prefix.
    const Window target = std::strtoul(argv[1], nullptr, 0);
    const long x = std::strtol(argv[2], nullptr, 10);
    const long y = std::strtol(argv[3], nullptr, 10);
    std::string uris;
    for (int i = 4; i < argc; ++i) {
        uris += fileUri(argv[i]) + "\r\n";
    }
    const Atoms atoms{XInternAtom(display, "XdndAware", False),     XInternAtom(display, "XdndEnter", False),
                      XInternAtom(display, "XdndPosition", False),  XInternAtom(display, "XdndStatus", False),
                      XInternAtom(display, "XdndDrop", False),      XInternAtom(display, "XdndFinished", False),
                      XInternAtom(display, "XdndSelection", False), XInternAtom(display, "XdndActionCopy", False),
                      XInternAtom(display, "text/uri-list", False)};
    // Never mapped; it exists to own the selection and to receive the replies.
    const Window source = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(display, atoms.selection, source, CurrentTime);

    // The protocol version sits in the top byte of the second word. Its lowest bit stays 0, which
    // says that the types offered fit in the three words after it.
    const long enter[5] = {static_cast<long>(source), kVersion << 24, static_cast<long>(atoms.uriList), 0, 0};
    sendMessage(display, target, atoms.enter, enter);
    // Both coordinates share one word, x in the upper 16 bits: 100 and 50 give 6553650.
    const long position[5] = {static_cast<long>(source), 0, (x << 16) | y, CurrentTime,
                              static_cast<long>(atoms.actionCopy)};
    sendMessage(display, target, atoms.position, position);

    bool dropped = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        // XNextEvent would block without a limit, so the loop polls every 10 ms to keep checking
        // the deadline.
        if (XPending(display) == 0) {
            struct timespec pause {0, 10000000};
            nanosleep(&pause, nullptr);
            continue;
        }
        XEvent event;
        XNextEvent(display, &event);
        // A target may send more than one status; dropped keeps the drop from being sent twice.
        if (event.type == ClientMessage && event.xclient.message_type == atoms.status && !dropped) {
            if ((event.xclient.data.l[1] & 1) == 0) {
                std::fprintf(stderr, "the window refused the drop\n");
                return 1;
            }
            const long drop[5] = {static_cast<long>(source), 0, CurrentTime, 0, 0};
            sendMessage(display, target, atoms.drop, drop);
            dropped = true;
        } else if (event.type == SelectionRequest) {
            const XSelectionRequestEvent& request = event.xselectionrequest;
            XEvent reply{};
            reply.xselection.type = SelectionNotify;
            reply.xselection.display = display;
            reply.xselection.requestor = request.requestor;
            reply.xselection.selection = request.selection;
            reply.xselection.target = request.target;
            reply.xselection.time = request.time;
            // None refuses the request. A type other than the URI list still gets this reply, so
            // the requestor is not left waiting.
            reply.xselection.property = None;
            if (request.target == atoms.uriList) {
                // The property is written before the notification goes out, because the requestor
                // reads it once notified.
                XChangeProperty(display, request.requestor, request.property, atoms.uriList, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(uris.data()), static_cast<int>(uris.size()));
                reply.xselection.property = request.property;
            }
            XSendEvent(display, request.requestor, False, NoEventMask, &reply);
            XFlush(display);
        } else if (event.type == ClientMessage && event.xclient.message_type == atoms.finished) {
            XCloseDisplay(display);
            return 0;
        }
    }
    std::fprintf(stderr, dropped ? "the window did not finish the drop\n" : "the window did not answer\n");
    return 1;
}
