// The top-level window of another process under X11 (_NET_WM_PID), brought
// to the front and given the focus; windows known by their id or class.
// Uses: Xlib (its own display connection per call). Main thread.
#pragma once

#include <cstdint>

// The first top-level window of the process that no other window owns
// (no WM_TRANSIENT_FOR); 0 when none or no X server.
unsigned long topWindowOfProcess(int32_t processId);
// Raises and focuses that window; false when there is none.
bool raiseWindowOfProcess(int32_t processId);
// Whether an X window of that id exists now (a stored id may be stale).
bool x11WindowExists(unsigned long window);
// Raises and focuses an existing window; false when it does not exist.
bool raiseX11Window(unsigned long window);
// The first top-level window whose WM_CLASS class is className; 0 none.
unsigned long topWindowOfClass(const char* className);
