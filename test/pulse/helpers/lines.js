'use strict';
// The first line a helper process prints, such as the window id it made.
const readline = require('node:readline');

function firstLine(stream) {
  return new Promise((resolve, reject) => {
    const lines = readline.createInterface({ input: stream });
    lines.once('line', (line) => {
      lines.close();
      resolve(line.trim());
    });
    stream.once('end', () => reject(new Error('ended before a line')));
  });
}

module.exports = { firstLine };
