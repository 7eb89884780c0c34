// Finding and raising the top-level window of another process under X11.
#include "platform/sdl/x11_process_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <string>
#include <vector>

namespace {

// A window may go away between the listing and the questions asked of it.
int ignoreXError(Display*, XErrorEvent*) { return 0; }

// One X connection for the length of one call, with X errors ignored meanwhile. Xlib's default
// handler ends the process, so a window that vanished between two requests would end the program.
// The handler is process-wide, not per connection: it also covers other connections while the
// object lives, and nested objects must end in reverse order to put the right one back.
class XConnection {
public:
    XConnection() : mDisplay(XOpenDisplay(nullptr)) {
        if (mDisplay != nullptr) {
            mOldHandler = XSetErrorHandler(ignoreXError);
        }
    }
    ~XConnection() {
        if (mDisplay != nullptr) {
            // Waits until the server has handled every request, so that late errors still meet
            // ignoreXError and not the restored handler.
            XSync(mDisplay, False);
            XSetErrorHandler(mOldHandler);
            XCloseDisplay(mDisplay);
        }
    }
    // A copy would close the same display twice.
    XConnection(const XConnection&) = delete;
    XConnection& operator=(const XConnection&) = delete;
    Display* display() const { return mDisplay; }

private:
    Display* mDisplay;
    XErrorHandler mOldHandler = nullptr;
};

// Reads the one 32-bit item of the property. Xlib hands format 32 data over as an array of long,
// even where long has 64 bits, hence the type of pid. When the property is missing or has another
// type, the result is false and *pid keeps its value.
bool windowPid(Display* display, Window window, Atom pidAtom, long* pid) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                           &after, &data) != Success) {
        return false;
    }
    const bool found = type == XA_CARDINAL && format == 32 && count == 1 && data != nullptr;
    if (found) {
        *pid = *reinterpret_cast<long*>(data);
    }
    // The buffer is ours to free whether or not its content was usable.
    if (data != nullptr) {
        XFree(data);
    }
    return found;
}

// Top-level windows: the window manager's client list, else the root's children.
std::vector<Window> topLevelWindows(Display* display) {
    std::vector<Window> windows;
    const Window root = DefaultRootWindow(display);
    // True means the atom is looked up, not created: None shows that nothing on this server has
    // used the name, so there is no list to read.
    const Atom clientList = XInternAtom(display, "_NET_CLIENT_LIST", True);
    if (clientList != None) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        // The length counts 32-bit units, so up to 65536 windows are read. They are copied before
        // the buffer is freed.
        if (XGetWindowProperty(display, root, clientList, 0, 65536, False, XA_WINDOW, &type, &format,
                               &count, &after, &data) == Success &&
            type == XA_WINDOW && format == 32 && data != nullptr) {
            const auto* list = reinterpret_cast<Window*>(data);
            windows.assign(list, list + count);
        }
        if (data != nullptr) {
            XFree(data);
        }
    }
    // Reached without a client list and also with an empty one. XQueryTree lists children from the
    // bottom of the stack up, so the first match is then the lowest window.
    if (windows.empty()) {
        Window rootReturn = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display, root, &rootReturn, &parent, &children, &count) != 0 && children != nullptr) {
            windows.assign(children, children + count);
            XFree(children);
        }
    }
    return windows;
}

// Takes the first window in list order that carries the process id and has no WM_TRANSIENT_FOR. If
// a process's dialog is listed before the main window it belongs to, the dialog is skipped and the
// main window is returned. Without the atom no window can carry an id.
Window findWindow(Display* display, int32_t processId) {
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", True);
    if (pidAtom == None) {
        return 0;
    }
    for (Window window : topLevelWindows(display)) {
        long pid = 0;
        Window owner = 0;
        if (windowPid(display, window, pidAtom, &pid) && pid == processId &&
            XGetTransientForHint(display, window, &owner) == 0) {
            return window;
        }
    }
    return 0;
}

}  // namespace

// The connection is closed before the id is returned, so the window may be gone by the time it is
// used; x11WindowExists asks again.
unsigned long topWindowOfProcess(int32_t processId) {
    XConnection connection;
    return connection.display() != nullptr ? findWindow(connection.display(), processId) : 0;
}

namespace {

// A window manager is asked; without one the window is raised directly.
void raiseAndFocus(Display* display, Window window) {
    const Atom active = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = active;
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;   // from a pager: honoured without a timestamp
    event.xclient.data.l[1] = CurrentTime;
    // The window manager listens on the root window with these masks, which is how the request
    // reaches it.
    XSendEvent(display, DefaultRootWindow(display), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XMapRaised(display, window);
    XWindowAttributes attributes{};
    // Focusing a window that is not viewable is an X error, and a window just mapped may not be
    // viewable yet, so the state is asked for first.
    if (XGetWindowAttributes(display, window, &attributes) != 0 && attributes.map_state == IsViewable) {
        XSetInputFocus(display, window, RevertToParent, CurrentTime);
    }
    XSync(display, False);
}

// Needs a live XConnection: asking about a stale id raises an X error, which its handler ignores,
// and the call then returns 0.
bool windowExists(Display* display, Window window) {
    XWindowAttributes attributes{};
    return window != 0 && XGetWindowAttributes(display, window, &attributes) != 0;
}

}  // namespace

// True means that a window was found and the requests were sent, not that the window manager has
// granted them.
bool raiseWindowOfProcess(int32_t processId) {
    XConnection connection;
    Display* display = connection.display();
    if (display == nullptr) {
        return false;
    }
    const Window window = findWindow(display, processId);
    if (window == 0) {
        return false;
    }
    raiseAndFocus(display, window);
    return true;
}

bool x11WindowExists(unsigned long window) {
    XConnection connection;
    return connection.display() != nullptr && windowExists(connection.display(), window);
}

bool raiseX11Window(unsigned long window) {
    XConnection connection;
    Display* display = connection.display();
    if (display == nullptr || !windowExists(display, window)) {
        return false;
    }
    raiseAndFocus(display, window);
    return true;
}

// Compares the whole class name, case included, and not the instance name beside it. Unlike
// findWindow it also accepts windows that have an owner.
unsigned long topWindowOfClass(const char* className) {
    XConnection connection;
    Display* display = connection.display();
    if (display == nullptr || className == nullptr) {
        return 0;
    }
    for (Window window : topLevelWindows(display)) {
        XClassHint hint{};
        if (XGetClassHint(display, window, &hint) == 0) {
            continue;
        }
        // Decided before the two strings are freed; both are ours to free, match or not.
        const bool match = hint.res_class != nullptr && std::string(hint.res_class) == className;
        if (hint.res_name != nullptr) {
            XFree(hint.res_name);
        }
        if (hint.res_class != nullptr) {
            XFree(hint.res_class);
        }
        if (match) {
            return window;
        }
    }
    return 0;
}
