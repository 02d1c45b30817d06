'use strict';
// Where the simulated engine's build puts the add-ons `sim/` loads. Linux: the module built
// on the engine and the control add-on, in build/Release/sim. Windows: the shipped module copied
// beside the engine (mmdevapi.dll) and the control add-on, in build/win32-x64/Release/sim; the
// Windows suite makes the copy. VRIN_SIM_BUILD_DIR picks another build folder of the project
// (the sanitizer builds, for example); only this loader reads it, never the product module.
const path = require('node:path');

function simDirFor(platform) {
  const buildRoot = path.resolve(__dirname, '..', process.env.VRIN_SIM_BUILD_DIR || 'build');
  return platform === 'win32'
    ? path.join(buildRoot, 'win32-x64', 'Release', 'sim')
    : path.join(buildRoot, 'Release', 'sim');
}

const simDir = simDirFor(process.platform);

module.exports = {
  simDirFor,
  simDir,
  controlPath: path.join(simDir, 'sim_control.node'),
  addonPath: path.join(simDir, 'vrin_app_audio.node'),
  capturePath: path.join(simDir, 'vrin_app_capture.node'),
  sessionsPath: path.join(simDir, 'vrin_app_sessions.node'),
};
