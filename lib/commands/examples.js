'use strict';
// The names the help and the messages show, as this platform spells them.

const onWindows = process.platform === 'win32';

// An executable that plays under its own name (on Debian paplay's process is pacat).
const EXECUTABLE = onWindows ? 'firefox.exe' : 'mpv';
// A window as the platform's own tools print it: Electron's desktopCapturer id on Windows, an
// X window id (xwininfo, xprop) on Linux.
const WINDOW = onWindows ? 'window:132456:0' : '0x3a00007';

module.exports = { EXECUTABLE, WINDOW };
