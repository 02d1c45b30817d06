'use strict';
// A process found by its name, the one listAudioProcesses gives it: the rule that every lookup
// by name shares (the command's --name among them).

// Linux keeps a command name to 15 bytes, and ps shows it cut there; the listing gives it whole.
const COMMAND_NAME_BYTES = 15;

// Windows' file names ignore case, and its users often leave ".exe" out.
const bareExecutable = (name) => name.toLowerCase().replace(/\.exe$/, '');

/** Whether a listed process's name is the one asked for. */
function namesProcess(listed, wanted) {
  if (listed === '' || wanted === '') return false;
  if (process.platform === 'win32') return bareExecutable(listed) === bareExecutable(wanted);
  return listed === wanted || (Buffer.byteLength(wanted) === COMMAND_NAME_BYTES && listed.startsWith(wanted));
}

/** The entries of a listing named `wanted`, in the listing's order: playing first, loudest first. */
function processesNamed(list, wanted) {
  return list.filter((entry) => namesProcess(entry.name, wanted));
}

module.exports = { processesNamed };
