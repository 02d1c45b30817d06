'use strict';
// Loads the native module: a local build first, then the prebuilt binary for this platform.
// The exports are the native module's own: getProcessIdFromWindowId, startCapture,
// readSamples, stopCapture.
module.exports = require('./lib/native-loader.js').loadNative('vrin_app_audio.node');
