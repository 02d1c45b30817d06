'use strict';
// Ctrl-C and SIGTERM, for as long as a command wants them.

/** Calls `handler` on SIGINT and SIGTERM until the answered function is called. */
function onInterrupt(handler) {
  process.on('SIGINT', handler);
  process.on('SIGTERM', handler);
  return () => {
    process.off('SIGINT', handler);
    process.off('SIGTERM', handler);
  };
}

module.exports = { onInterrupt };
