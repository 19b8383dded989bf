#pragma once

#include <QString>

// Keeps the display awake while the program runs. On this platform the assertion asks
// the desktop session's screen saver not to blank the screen
// (org.freedesktop.ScreenSaver Inhibit over the session bus); without a session bus, or
// when no screen saver answers, no assertion is held.

using IOPMAssertionID = quint32;
using IOReturn = int;

constexpr IOReturn kIOReturnSuccess = 0;
constexpr IOReturn kIOReturnError = -536870212;  // 0xE00002BC
constexpr quint32 kIOPMAssertionLevelOn = 255;

// Takes an assertion of `type` named `name`. On success `id` holds it (never 0);
// otherwise `id` is 0 and the result is kIOReturnError. A level other than on takes none.
IOReturn IOPMAssertionCreateWithName(const QString& type, quint32 level, const QString& name, IOPMAssertionID* id);
// Releases an assertion that IOPMAssertionCreateWithName gave; 0 or an unknown id does
// nothing but answer kIOReturnError.
IOReturn IOPMAssertionRelease(IOPMAssertionID id);
