'use strict';
// WAV: the header, and the writer into a file, a stream and a pipe, read back by sox's soxi.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync, execFileSync } = require('node:child_process');
const { once } = require('node:events');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { Readable, Writable } = require('node:stream');
const { pipeline } = require('node:stream/promises');
const { setTimeout: sleep } = require('node:timers/promises');

const root = path.join(__dirname, '..', '..');
const { wavHeader, wavStreamHeader, createWavWriter } = require(path.join(root, 'lib', 'wav.js'));

const FORMAT = { sampleRate: 48000, channels: 2, bits: 16 };
const hasSoxi = spawnSync('sh', ['-c', 'command -v soxi && command -v sox'], { stdio: 'ignore' }).status === 0;
const needsSox = { skip: !hasSoxi && 'needs sox (soxi)' };

let dir;
before(() => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vrin-wav-'));
});
after(() => fs.rmSync(dir, { recursive: true, force: true }));

const frames = (count) => Buffer.alloc(count * 4, 0x11);

// What soxi reads of a file, or of its standard input ('-').
function soxi(file, input) {
  const read = (flag) => execFileSync('soxi', [flag, file], { input, encoding: 'utf8' }).trim();
  return { rate: read('-r'), channels: read('-c'), bits: read('-b'), samples: read('-s') };
}

// The RIFF and data sizes, wherever the data chunk starts.
function sizes(bytes) {
  const at = bytes.indexOf('data', 12, 'ascii');
  return { riff: bytes.readUInt32LE(4), data: bytes.readUInt32LE(at + 4) };
}

// What `sox --i` reads of a file: the same fields as soxi's, and the encoding.
function soxInfo(file) {
  const text = execFileSync('sox', ['--i', file], { encoding: 'utf8' });
  const field = (name) => new RegExp(`^${name}\\s*: (.*)$`, 'm').exec(text)[1].trim();
  return { channels: field('Channels'), rate: field('Sample Rate'), encoding: field('Sample Encoding'), duration: field('Duration') };
}

describe('wavHeader', () => {
  it('describes the data that follows, a pad byte counted for odd data', () => {
    assert.deepEqual(sizes(wavHeader(FORMAT, 1920)), { riff: 36 + 1920, data: 1920 });
    assert.deepEqual(sizes(wavHeader(FORMAT, 3)), { riff: 36 + 4, data: 3 });
    assert.deepEqual(sizes(wavStreamHeader(FORMAT)), { riff: 0xffffffff, data: 0xffffffff });
  });

  it('refuses a format or a length it cannot describe', () => {
    const unwritable = [null, {}, { ...FORMAT, bits: 12 }, { ...FORMAT, bits: 24 }, { ...FORMAT, bits: 32 },
      { ...FORMAT, channels: 0 }, { ...FORMAT, sampleRate: 44100.5 }, { ...FORMAT, sampleFormat: 'u8' },
      { ...FORMAT, sampleFormat: 'f32', bits: 16 }, { ...FORMAT, sampleFormat: 'F32' }];
    for (const format of unwritable) {
      assert.throws(() => wavHeader(format, 0), { name: 'RangeError', code: 'ERR_INVALID_FORMAT' });
      assert.throws(() => createWavWriter(path.join(dir, 'never.wav'), format), { code: 'ERR_INVALID_FORMAT' });
    }
    for (const dataBytes of [-1, 1.5, 2 ** 32, '10']) {
      assert.throws(() => wavHeader(FORMAT, dataBytes), { name: 'RangeError', code: 'ERR_INVALID_OPTION' });
    }
    assert.throws(() => createWavWriter(42), { code: 'ERR_INVALID_OPTION' });
  });
});

describe('WAV formats read back by sox', () => {
  // [format, header bytes, soxi's bits, sox's encoding]
  const cases = [
    [{ sampleRate: 48000, channels: 2, bits: 16 }, 44, '16', '16-bit Signed Integer PCM'],
    [{ sampleRate: 8000, channels: 1, bits: 16, sampleFormat: 's16' }, 44, '16', '16-bit Signed Integer PCM'],
    [{ sampleRate: 48000, channels: 2, bits: 32, sampleFormat: 'f32' }, 58, '32', '32-bit Floating Point PCM'],
    [{ sampleRate: 44100, channels: 1, sampleFormat: 'f32' }, 58, '32', '32-bit Floating Point PCM'],
    [{ sampleRate: 192000, channels: 2, sampleFormat: 'f32' }, 58, '32', '32-bit Floating Point PCM'],
  ];
  for (const [format, headerBytes, bits, encoding] of cases) {
    const frameBytes = (format.channels * Number(bits)) / 8;
    const label = `${format.sampleFormat || 's16'}, ${format.channels} channel(s), ${format.sampleRate} Hz`;

    it(`${label}: a ${headerBytes}-byte header, a file and a stream sox reads right`, needsSox, async () => {
      assert.equal(wavHeader(format, 0).length, headerBytes);
      const file = path.join(dir, `format-${format.sampleRate}-${format.channels}-${bits}.wav`);
      // A quarter second in two writes, so that the sizes are rewritten.
      const quarter = (format.sampleRate / 4) * frameBytes;
      await pipeline(Readable.from([Buffer.alloc(quarter / 2), Buffer.alloc(quarter / 2)]), createWavWriter(file, format));
      assert.equal(fs.statSync(file).size, headerBytes + quarter);
      assert.deepEqual(soxi(file), { rate: String(format.sampleRate), channels: String(format.channels), bits,
        samples: String(format.sampleRate / 4) });
      const info = soxInfo(file);
      assert.deepEqual([info.rate, info.channels, info.encoding], [String(format.sampleRate), String(format.channels), encoding]);
      assert.match(info.duration, /^00:00:00\.25 = /);

      const sox = spawn('sox', ['-t', 'wav', '-', '-n', 'stat'], { stdio: ['pipe', 'ignore', 'pipe'] });
      // Listened for at once: sox may be gone before the pipeline has finished.
      const soxClosed = once(sox, 'close');
      let report = '';
      sox.stderr.on('data', (d) => (report += d));
      await pipeline(Readable.from([Buffer.alloc(quarter)]), createWavWriter(sox.stdin, format));
      assert.equal((await soxClosed)[0], 0, report);
      assert.match(report, new RegExp(`Samples read: +${(format.sampleRate / 4) * format.channels}\\n`));
    });
  }

  it('a float header gives the length in frames in its fact chunk, streaming sizes when unknown', () => {
    const format = { sampleRate: 48000, channels: 2, sampleFormat: 'f32' };
    const bytes = wavHeader(format, 4800 * 8);
    assert.deepEqual([bytes.readUInt16LE(20), bytes.readUInt32LE(16), bytes.readUInt16LE(36)], [3, 18, 0], 'IEEE float, cbSize 0');
    assert.deepEqual([bytes.toString('ascii', 38, 42), bytes.readUInt32LE(46)], ['fact', 4800]);
    assert.deepEqual(sizes(bytes), { riff: 50 + 4800 * 8, data: 4800 * 8 });
    const stream = wavStreamHeader(format);
    assert.deepEqual([stream.readUInt32LE(46), sizes(stream)], [0xffffffff, { riff: 0xffffffff, data: 0xffffffff }]);
  });
});

describe('createWavWriter', () => {
  it('into a file: soxi reads every frame, and the sizes are the file\'s after every write', needsSox, async () => {
    const file = path.join(dir, 'file.wav');
    const writer = createWavWriter(file);
    for (const chunk of [frames(480), frames(96)]) {
      await new Promise((resolve, reject) => writer.write(chunk, (error) => (error ? reject(error) : resolve())));
      const bytes = fs.readFileSync(file);
      assert.deepEqual(sizes(bytes), { riff: bytes.length - 8, data: bytes.length - 44 });
      assert.equal(writer.dataBytes, bytes.length - 44);
    }
    writer.end();
    await once(writer, 'finish');
    assert.deepEqual(soxi(file), { rate: '48000', channels: '2', bits: '16', samples: '576' });
  });

  it('into a file, odd data gets its pad byte', async () => {
    const file = path.join(dir, 'odd.wav');
    await pipeline(Readable.from([Buffer.from([1, 2, 3])]), createWavWriter(file));
    const bytes = fs.readFileSync(file);
    assert.equal(bytes.length, 44 + 4);
    assert.deepEqual(sizes(bytes), { riff: 40, data: 3 });
  });

  it('into a stream and into a named pipe: a streaming header, and soxi reads it from the pipe', needsSox, async () => {
    // A Writable: sox reads the stream to its end through its standard input.
    const sox = spawn('sox', ['-t', 'wav', '-', '-n', 'stat'], { stdio: ['pipe', 'ignore', 'pipe'] });
    // Listened for at once: sox may be gone before the pipeline has finished.
    const soxClosed = once(sox, 'close');
    let report = '';
    sox.stderr.on('data', (d) => (report += d));
    await pipeline(Readable.from([frames(480), frames(480)]), createWavWriter(sox.stdin));
    assert.equal((await soxClosed)[0], 0, report);
    assert.match(report, /Samples read: +1920\n/);

    // A path that is a pipe: nothing can be rewritten, so it streams too.
    const fifo = path.join(dir, 'fifo');
    execFileSync('mkfifo', [fifo]);
    const reader = spawn('soxi', ['-c', fifo], { stdio: ['ignore', 'pipe', 'inherit'] });
    // soxi leaves after the header, as a rule before the pipeline has finished.
    const readerClosed = once(reader, 'close');
    let channels = '';
    reader.stdout.on('data', (d) => (channels += d));
    // The rest may find the pipe closed.
    await pipeline(Readable.from([frames(480)]), createWavWriter(fifo)).catch((error) => assert.equal(error.code, 'EPIPE'));
    await readerClosed;
    assert.equal(channels.trim(), '2');

    const collected = [];
    const sink = new Writable({ write: (chunk, _e, cb) => cb(null, collected.push(chunk)) });
    await pipeline(Readable.from([frames(1)]), createWavWriter(sink));
    const bytes = Buffer.concat(collected);
    assert.deepEqual(sizes(bytes), { riff: 0xffffffff, data: 0xffffffff });
    assert.equal(bytes.length, 44 + 4);
  });

  it('a file cut by SIGINT, without any handler, is valid up to its last write', needsSox, async () => {
    const file = path.join(dir, 'cut.wav');
    const program = `
      const sim = require(${JSON.stringify(path.join(root, 'sim'))});
      const { openCaptureStream } = require(${JSON.stringify(path.join(root, 'lib', 'stream.js'))});
      const { createWavWriter } = require(${JSON.stringify(path.join(root, 'lib', 'wav.js'))});
      const { pipeline } = require('node:stream/promises');
      sim.configure({ clock: { periodMs: 10, toneHz: 440 } });
      openCaptureStream(process.pid, { native: sim.addon }).then((stream) => pipeline(stream, createWavWriter(process.argv[1])));
    `;
    const child = spawn(process.execPath, ['-e', program, file], { stdio: 'inherit' });
    while (!(fs.existsSync(file) && fs.statSync(file).size > 44 + 192000 / 2)) await sleep(10);
    child.kill('SIGINT');
    assert.deepEqual(await once(child, 'exit'), [null, 'SIGINT']);
    const bytes = fs.readFileSync(file);
    const { data } = sizes(bytes);
    assert.ok(data > 0 && data <= bytes.length - 44 && data % 4 === 0, `data size ${data} in a file of ${bytes.length}`);
    assert.equal(soxi(file).samples, String(data / 4));
  });

  describe('into a Writable whose descriptor is a regular file', () => {
    // A child writes one second of s16 (or f32) to its standard output, opened as `flags`, then
    // prints a line, as a program might once the recording is done.
    const writer = `
      const { createWavWriter } = require(${JSON.stringify(path.join(root, 'lib', 'wav.js'))});
      const { pipeline } = require('node:stream/promises');
      const { Readable } = require('node:stream');
      const format = { sampleRate: 48000, channels: 2, sampleFormat: process.argv[1] };
      const second = Buffer.alloc(48000 * (format.sampleFormat === 'f32' ? 8 : 4));
      pipeline(Readable.from([second.subarray(0, 1000), second.subarray(1000)]), createWavWriter(process.stdout, format))
        .then(() => console.log('done'));
    `;
    function writeInto(file, flags, sampleFormat) {
      const fd = fs.openSync(file, flags);
      try {
        execFileSync(process.execPath, ['-e', writer, sampleFormat], { stdio: ['ignore', fd, 'inherit'] });
      } finally {
        fs.closeSync(fd);
      }
      return fs.readFileSync(file);
    }

    for (const sampleFormat of ['s16', 'f32']) {
      it(`standard output sent to a new file ("> out.wav"), ${sampleFormat}: the sizes are the data's, what follows is kept`, needsSox, () => {
        const file = path.join(dir, `stdout-${sampleFormat}.wav`);
        const bytes = writeInto(file, 'w', sampleFormat);
        const headerBytes = sampleFormat === 'f32' ? 58 : 44;
        const dataBytes = 48000 * (sampleFormat === 'f32' ? 8 : 4);
        assert.deepEqual(sizes(bytes), { riff: headerBytes - 8 + dataBytes, data: dataBytes });
        assert.equal(bytes.toString('ascii', headerBytes + dataBytes), 'done\n');
        assert.equal(soxi(file).samples, '48000');
      });
    }

    it('a file opened to append (">> out.wav") or holding data already gets the streaming sizes', () => {
      const appended = writeInto(path.join(dir, 'appended.wav'), 'a', 's16');
      assert.deepEqual(sizes(appended), { riff: 0xffffffff, data: 0xffffffff });
      const file = path.join(dir, 'not-empty.wav');
      fs.writeFileSync(file, 'x');
      const bytes = writeInto(file, 'r+', 's16');
      assert.deepEqual(sizes(bytes), { riff: 0xffffffff, data: 0xffffffff });
    });
  });

  it('emits the system\'s error for a file it cannot create', async () => {
    const writer = createWavWriter(path.join(dir, 'missing', 'x.wav'));
    const [error] = await once(writer, 'error');
    assert.equal(error.code, 'ENOENT');
  });
});
