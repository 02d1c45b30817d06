'use strict';
// Which processor an ELF binary is built for, in Node's names (process.arch), read from its
// header. The loader uses it to tell a binary of another architecture from a missing one (the
// dynamic loader reports both as "cannot open shared object file"); the prebuild script to check
// what it built.
const fs = require('node:fs');

// e_machine values (ELF's "Machine" field) and the process.arch of each.
const ELF_MACHINES = new Map([
  [3, 'ia32'],
  [8, 'mips'],
  [20, 'ppc'],
  [21, 'ppc64'],
  [22, 's390x'],
  [40, 'arm'],
  [62, 'x64'],
  [183, 'arm64'],
  [243, 'riscv64'],
  [258, 'loong64'],
]);
const ELF_MAGIC = Buffer.from([0x7f, 0x45, 0x4c, 0x46]);
const HEADER_BYTES = 20;

function readHeader(file) {
  const header = Buffer.alloc(HEADER_BYTES);
  const fd = fs.openSync(file, 'r');
  try {
    return header.subarray(0, fs.readSync(fd, header, 0, HEADER_BYTES, 0));
  } finally {
    fs.closeSync(fd);
  }
}

/**
 * The architecture `file` is built for ('x64', 'arm64', ...; 'machine N' for one Node has no
 * name for), or null when it is not an ELF file or cannot be read.
 * @param {string} file
 * @returns {string | null}
 */
function binaryArchitecture(file) {
  let header;
  try {
    header = readHeader(file);
  } catch {
    return null;
  }
  if (header.length < HEADER_BYTES || !header.subarray(0, 4).equals(ELF_MAGIC)) return null;
  // EI_DATA: 1 little-endian, 2 big-endian; e_machine follows e_type at offset 18.
  const machine = header[5] === 2 ? header.readUInt16BE(18) : header.readUInt16LE(18);
  return ELF_MACHINES.get(machine) ?? `machine ${machine}`;
}

module.exports = { binaryArchitecture };
