// Sleep inhibition while long work runs.
#pragma once

// Keeps the machine from sleeping or suspending when idle while on: a
// "sleep:idle" block inhibitor of systemd-logind on the system bus, else an
// inhibition of org.freedesktop.ScreenSaver on the session bus. Off releases
// it. Repeated calls with the same value change nothing. False when no
// service took the request (the machine may then sleep). Any thread.
bool keepSystemAwake(bool on);
