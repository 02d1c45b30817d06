'use strict';
// The names the help and the messages show, as this platform spells them.

const onWindows = process.platform === 'win32';

// A program that plays, by the name the platform shows (its executable on Windows, what ps
// shows on Linux).
const EXECUTABLE = onWindows ? 'firefox.exe' : 'mpv';
// A window as the platform's own tools print it: Electron's desktopCapturer id on Windows, an
// X window id (xwininfo, xprop) on Linux.
const WINDOW = onWindows ? 'window:132456:0' : '0x3a00007';

module.exports = { EXECUTABLE, WINDOW };
