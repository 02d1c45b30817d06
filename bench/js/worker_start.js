'use strict';
// The start the package used before capture objects, kept to measure against: runs the native
// startCapture in a worker thread, so that the caller's event loop keeps running
// through the activation (up to 3 s). The capture state is one per process, so this thread can
// read and stop the capture the worker started. The end of the worker's environment stops the
// capture it started: the worker lives as long as the capture, and is ended after the stop.
const { Worker } = require('node:worker_threads');
const { CaptureError, abortError, fromNative } = require('../../lib/internal/errors.js');

// Evaluated rather than loaded from a file, so that it runs wherever the package's JavaScript
// runs, packed into an archive or not.
const WORKER_SOURCE = `
  const { parentPort, workerData } = require('node:worker_threads');
  try {
    const native = require(workerData.modulePath);
    parentPort.postMessage({ format: native.startCapture(workerData.pid) });
    // Kept alive by the open port until it is ended, after the capture's stop.
    parentPort.on('message', () => {});
  } catch (error) {
    parentPort.postMessage({ failure: { message: String(error && error.message) } });
    parentPort.close();
  }
`;

/** The file a native module's exports were loaded from with require(), or null. */
function moduleFileOf(exportsObject) {
  let found = null;
  for (const [file, entry] of Object.entries(require.cache)) {
    if (entry && entry.exports === exportsObject) {
      if (file.endsWith('.node')) return file;
      found = found || file;
    }
  }
  return found;
}

/**
 * Starts the capture of pid in a worker that loads the module file again. Resolves once the
 * capture runs, with its format and `end()`, which ends the worker; `lost` is called when the
 * worker ends before that (which stops its capture).
 * @param {string} modulePath
 * @param {number} pid
 * @param {{ signal?: AbortSignal, lost: (error: Error) => void }} options
 * @returns {Promise<{ format: object, end: () => void }>}
 */
function startInWorker(modulePath, pid, { signal, lost }) {
  return new Promise((resolve, reject) => {
    let worker;
    try {
      worker = new Worker(WORKER_SOURCE, { eval: true, workerData: { modulePath, pid }, execArgv: [] });
    } catch (error) {
      reject(new CaptureError('ERR_WORKER_FAILED', `cannot start the capture's worker thread: ${error.message}`, { cause: error }));
      return;
    }
    let settled = false;
    let ended = false;
    const end = () => {
      ended = true;
      worker.terminate().catch(() => {});
    };
    const onAbort = () => {
      // The start cannot be cut short; ending the worker stops the capture once it has begun.
      settle();
      end();
      reject(abortError(signal.reason));
    };
    const settle = () => {
      settled = true;
      if (signal) signal.removeEventListener('abort', onAbort);
    };
    if (signal) signal.addEventListener('abort', onAbort, { once: true });

    worker.once('message', (message) => {
      if (settled) return;
      settle();
      if (message.failure) {
        ended = true; // the worker ends by itself, having started nothing
        reject(fromNative(new Error(message.failure.message)));
        return;
      }
      // From here the capture's own polling keeps the process alive, as a started capture does.
      worker.unref();
      resolve({ format: message.format, end });
    });
    worker.on('error', (error) => {
      if (settled) return;
      settle();
      reject(new CaptureError('ERR_WORKER_FAILED', `the capture's worker thread failed: ${error.message}`, { cause: error }));
    });
    worker.once('exit', (exitCode) => {
      if (!settled) {
        settle();
        reject(new CaptureError('ERR_WORKER_FAILED', `the capture's worker thread ended (exit code ${exitCode}) before the capture started`));
      } else if (!ended && lost) {
        lost(new CaptureError('ERR_WORKER_FAILED', `the capture's worker thread ended (exit code ${exitCode}), which ended the capture`));
      }
    });
  });
}

module.exports = { moduleFileOf, startInWorker };
