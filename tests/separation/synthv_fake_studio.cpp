// A stand-in for Synthesizer V Studio in the tests: it appends its arguments
// (one per line, then a blank line) to the file named by SYNTHV_FAKE_LOG and,
// when an X server is there, shows a window until SYNTHV_FAKE_SECONDS pass.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv) {
    const char* log = std::getenv("SYNTHV_FAKE_LOG");
    if (log != nullptr) {
        if (FILE* file = std::fopen(log, "a")) {
            for (int i = 1; i < argc; ++i) {
                std::fprintf(file, "%s\n", argv[i]);
            }
            std::fprintf(file, "\n");
            std::fclose(file);
        }
    }
    const char* seconds = std::getenv("SYNTHV_FAKE_SECONDS");
    const int lifetime = seconds != nullptr ? std::atoi(seconds) : 0;
    Display* display = lifetime > 0 ? XOpenDisplay(nullptr) : nullptr;
    if (display == nullptr) {
        return 0;
    }
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 10, 10, 200, 100, 0, 0,
                                              0xFFFFFF);
    const long pid = getpid();
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
    XStoreName(display, window, "Synthesizer V Studio stand-in");
    XMapWindow(display, window);
    XSync(display, False);
    std::this_thread::sleep_for(std::chrono::seconds(lifetime));
    XCloseDisplay(display);
    return 0;
}
