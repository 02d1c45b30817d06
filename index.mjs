// ES module entry: the native module's own functions as named exports, the module as default.
import native from './index.js';

export const { getProcessIdFromWindowId, startCapture, readSamples, stopCapture } = native;
export default native;
