'use strict';
// The package's capture module, loaded when first needed, and the formats a capture takes, as
// the capture module gives them.
const { loadNative } = require('../native-loader.js');

let captureModule = null;

function defaultCaptureModule() {
  if (captureModule === null) captureModule = loadNative('vrin_app_capture.node', 'capture module');
  return captureModule;
}

/**
 * `{ minSampleRate, maxSampleRate, maxChannels }` of `module`, or of the package's capture module
 * where it gives none (the four functions, whose one format is within them).
 */
function formatLimits(module) {
  const limits = module && module.formatLimits;
  return limits && typeof limits === 'object' ? limits : defaultCaptureModule().formatLimits;
}

module.exports = { defaultCaptureModule, formatLimits };
