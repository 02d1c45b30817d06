'use strict';
// The vrin-app-audio command, run as a child process on the simulated engine.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync } = require('node:child_process');
const { once } = require('node:events');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const root = path.join(__dirname, '..', '..');
const bin = path.join(root, 'bin', 'vrin-app-audio.js');
const setupFixture = path.join(__dirname, 'fixtures', 'sim-setup.js');
const { measureLevels } = require(path.join(root, 'lib', 'level.js'));

// The recorded process: this test's own, which runs as long as the recordings.
const PID = String(process.pid);
const NO_PROCESS = Number(fs.readFileSync('/proc/sys/kernel/pid_max', 'utf8')) + 1;
const hasSox = spawnSync('sh', ['-c', 'command -v sox'], { stdio: 'ignore' }).status === 0;

let dir;
before(() => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vrin-recorder-'));
});
after(() => fs.rmSync(dir, { recursive: true, force: true }));

let fileCount = 0;
const outFile = () => path.join(dir, `out-${(fileCount += 1)}.wav`);

// Starts the command; `sim` prepares the simulated engine in the child before it runs.
function start(args, { sim } = {}) {
  const child = spawn(process.execPath, ['--require', setupFixture, bin, ...args], {
    env: { ...process.env, SIM_SETUP: JSON.stringify(sim || {}) },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const result = { stdout: Buffer.alloc(0), stderr: '' };
  child.stdout.on('data', (d) => (result.stdout = Buffer.concat([result.stdout, d])));
  child.stderr.on('data', (d) => (result.stderr += d));
  result.done = new Promise((resolve) => child.on('close', (code, signal) => resolve({ ...result, code, signal })));
  return { child, result };
}

const run = (args, options) => start(args, options).result.done;

function stderrLine(child, result, pattern) {
  return new Promise((resolve) => {
    const check = () => pattern.test(result.stderr) && resolve();
    check();
    child.stderr.on('data', check);
  });
}

// The fields of a 44-byte PCM WAV header in the capture's format.
function parseWav(bytes) {
  assert.ok(bytes.length >= 44, 'a WAV header');
  assert.deepEqual(
    [0, 8, 12, 36].map((at) => bytes.toString('ascii', at, at + 4)), ['RIFF', 'WAVE', 'fmt ', 'data']);
  assert.deepEqual(
    [bytes.readUInt32LE(16), bytes.readUInt16LE(20), bytes.readUInt16LE(22), bytes.readUInt32LE(24),
      bytes.readUInt32LE(28), bytes.readUInt16LE(32), bytes.readUInt16LE(34)],
    [16, 1, 2, 48000, 192000, 4, 16], 'PCM, 48 kHz, stereo, 16-bit');
  return { riffSize: bytes.readUInt32LE(4), dataSize: bytes.readUInt32LE(40), data: bytes.subarray(44) };
}

// A WAV file whose sizes are the file's own.
function readWav(file) {
  const bytes = fs.readFileSync(file);
  const wav = parseWav(bytes);
  assert.equal(wav.dataSize, bytes.length - 44, 'the data length in the header is the file\'s');
  assert.equal(wav.riffSize, bytes.length - 8);
  assert.equal(wav.dataSize % 4, 0, 'whole frames');
  return wav;
}

function assertOneLine(text, pattern) {
  const lines = text.split('\n').filter(Boolean);
  assert.equal(lines.length, 1, `one line expected, got: ${JSON.stringify(text)}`);
  assert.match(lines[0], pattern);
}

function assertTone(data) {
  const [left, right] = measureLevels(data);
  assert.equal(left.peak.toFixed(1), '-6.0', 'the tone, not silence');
  assert.deepEqual(right, left);
}

function sleeper() {
  const child = spawn(process.execPath, ['-e', 'setTimeout(() => {}, 30000)'], { stdio: 'ignore' });
  after(() => child.kill('SIGKILL'));
  return child;
}

describe('vrin-app-audio: wrong command lines', () => {
  const cases = [
    [[], /no command given/],
    [['play', 'x.wav'], /unknown command 'play'/],
    [['record', '--pid', '5'], /no output file given/],
    [['record', '--pid', '5', 'a.wav', 'b.wav'], /one output file expected/],
    [['record', 'OUT'], /give one of --pid, --window or --name/],
    [['record', '--pid', '5', '--window', 'w:1', 'OUT'], /give one of --pid, --window or --name/],
    [['record', '--pid', '5', '--name', 'a.exe', 'OUT'], /give one of --pid, --window or --name/],
    [['record', '--name=', 'OUT'], /--name needs the name of an executable/],
    [['list', 'extra'], /list takes no arguments, got 'extra'/],
    [['record', '--pid', 'abc', 'OUT'], /invalid --pid 'abc'/],
    [['record', '--pid', '0', 'OUT'], /invalid --pid '0'/],
    [['record', '--pid', '1.5', 'OUT'], /invalid --pid '1.5'/],
    [['record', '--pid', '4294967296', 'OUT'], /invalid --pid/],
    [['record', 'OUT', '--pid'], /option '--pid' needs a value/],
    [['record', '--pid', '5', '--pid', '6', 'OUT'], /option '--pid' is given more than once/],
    [['record', '--pid', '5', '--seconds', '0', 'OUT'], /invalid --seconds '0'/],
    [['record', '--pid', '5', '--seconds', 'ten', 'OUT'], /invalid --seconds 'ten'/],
    [['record', '--pid', '5', '--loud', 'OUT'], /unknown option '--loud'/],
    [['record', '--pid', '5', '--raw=yes', 'OUT'], /option '--raw' takes no value/],
    [['record', '--window', 'window:abc:0', 'OUT'], /malformed --window 'window:abc:0'/],
    [['record', '--window', '132456', 'OUT'], /malformed --window '132456'/],
    [['record', '--window', 'window::0', 'OUT'], /malformed --window 'window::0'/],
    [['record', '--window', 'window:12px:0', 'OUT'], /malformed --window 'window:12px:0'/],
    [['record', '--window', 'window:18446744073709551616:0', 'OUT'], /malformed --window/],
  ];
  for (const [args, message] of cases) {
    it(`${JSON.stringify(args)} exits 2 with one line that points at the help, its quotes balanced`, async () => {
      const helpFor = ['record', 'list'].includes(args[0]) ? `vrin-app-audio ${args[0]} --help` : 'vrin-app-audio --help';
      const out = outFile();
      const { code, stderr, stdout } = await run([...args.map((a) => (a === 'OUT' ? out : a)), '--simulate']);
      assert.equal(code, 2);
      assertOneLine(stderr, new RegExp(`^vrin-app-audio: .*${message.source}.*\\(see ${helpFor}\\)$`));
      assert.equal((stderr.match(/'/g) || []).length % 2, 0, 'balanced quotes');
      assert.equal(stdout.length, 0);
      assert.ok(!fs.existsSync(out), 'no file is written');
    });
  }

  it('--help lists every option with an example, on stdout, without the test-only flag', async () => {
    const { code, stdout } = await run(['--help']);
    assert.equal(code, 0);
    const text = stdout.toString();
    assert.match(text, /^Usage: vrin-app-audio <command>/);
    assert.match(text, /^Usage: vrin-app-audio record/m);
    assert.match(text, /^Usage: vrin-app-audio list/m);
    for (const option of ['--pid', '--window', '--name', '--seconds', '--raw', '--help', '--version']) {
      const block = new RegExp(`^ {2}(-\\w, )?${option}\\b.*\\n(?: {4,}.*\\n)*? {4,}e\\.g\\. .*${option}`, 'm');
      assert.match(text, block, `${option} with its example`);
    }
    assert.doesNotMatch(text, /simulate/);
  });
});

describe('vrin-app-audio record: failures', () => {
  const cases = [
    ['a window that resolves to no process', ['--window', 'window:99:0'], {}, /window 'window:99:0' belongs to no process/],
    ['a pid of no process', ['--pid', String(NO_PROCESS)], {}, new RegExp(`cannot record process ${NO_PROCESS}: no process has id ${NO_PROCESS}`)],
    ['a start the engine refuses', ['--pid', PID], { configure: { activation: 'refuse' } },
      new RegExp(`cannot record process ${PID}: ActivateAudioInterfaceAsync failed \\(0x80004005\\)`)],
    ['a failed Initialize', ['--pid', PID], { configure: { initialize: 0x80004005 | 0 } },
      new RegExp(`cannot record process ${PID}: IAudioClient::Initialize failed \\(0x80004005\\)`)],
  ];
  for (const [name, args, sim, message] of cases) {
    it(`${name}: exits 1 with one line and writes nothing`, async () => {
      const out = outFile();
      const { code, stderr } = await run(['record', '--simulate', ...args, out], { sim });
      assert.equal(code, 1);
      assertOneLine(stderr, new RegExp(`^vrin-app-audio: ${message.source}$`));
      assert.ok(!fs.existsSync(out));
    });
  }

  it('an output file it cannot create: exits 1 with one line', async () => {
    const out = path.join(dir, 'missing-folder', 'x.wav');
    const { code, stderr } = await run(['record', '--simulate', '--pid', PID, out]);
    assert.equal(code, 1);
    assertOneLine(stderr.replace(/^recording .*\n/, ''), /^vrin-app-audio: cannot write '.*x\.wav': ENOENT/);
  });

  it('an output that runs out of space: exits 1 with one line', { skip: !fs.existsSync('/dev/full') }, async () => {
    const { code, stderr } = await run(['record', '--simulate', '--pid', PID, '--seconds', '1', '/dev/full']);
    assert.equal(code, 1);
    assertOneLine(stderr.replace(/^recording .*\n/, ''), /^vrin-app-audio: cannot write '\/dev\/full': ENOSPC/);
  });

  it('Ctrl-C during the start gives it up at once: exit 130, no file', async () => {
    const out = outFile();
    const { child, result } = start(['record', '--simulate', '--pid', PID, out],
      { sim: { configure: { activation: 'never' }, announce: 'ActivateAudioInterfaceAsync' } });
    await stderrLine(child, result, /^sim: ActivateAudioInterfaceAsync$/m);
    const interrupted = Date.now();
    child.kill('SIGINT');
    await stderrLine(child, result, /interrupted/);
    // The process itself ends once the native start has returned in its worker.
    assert.ok(Date.now() - interrupted < 2500, 'the message does not wait out the 3 s activation');
    const { code, stderr } = await result.done;
    assert.equal(code, 130);
    assertOneLine(stderr.replace(/^sim: .*\n/, ''), /^vrin-app-audio: interrupted before the recording began$/);
    assert.ok(!fs.existsSync(out));
  });
});

describe('vrin-app-audio record: recordings', () => {
  it('--seconds 1 writes exactly one second of the tone', async () => {
    const out = outFile();
    const { code, stderr } = await run(['record', '--simulate', '--pid', PID, '--seconds', '1', out]);
    assert.equal(code, 0, stderr);
    const { dataSize, data } = readWav(out);
    assert.equal(dataSize, 192000);
    assertTone(data);
    assert.match(stderr, /wrote .*: 1\.00 s of audio, 192044 bytes\n$/);
  });

  it('--window records the process that owns the window', async () => {
    const out = outFile();
    const sim = { windows: [['12345', process.pid]] };
    const { code, stderr } = await run(['record', '--simulate', '--window', 'window:12345:0', '--seconds', '0.2', out], { sim });
    assert.equal(code, 0, stderr);
    assert.match(stderr, new RegExp(`recording process ${PID}`));
    assert.equal(readWav(out).dataSize, 0.2 * 192000);
  });

  it('"-" writes a WAV stream with the streaming sizes to standard output', async () => {
    const { code, stdout, stderr } = await run(['record', '--simulate', '--pid', PID, '--seconds', '0.5', '-']);
    assert.equal(code, 0, stderr);
    const { riffSize, dataSize, data } = parseWav(stdout);
    assert.deepEqual([riffSize, dataSize], [0xffffffff, 0xffffffff]);
    assert.equal(data.length, 0.5 * 192000);
    assertTone(data);
    assert.match(stderr, /wrote standard output: 0\.50 s of audio, 96044 bytes\n$/);
  });

  it('"-" into a player that reads the stream from a pipe', { skip: !hasSox && 'needs sox' }, async () => {
    const recorder = start(['record', '--simulate', '--pid', PID, '--seconds', '0.5', '-']);
    const player = spawn('sox', ['-t', 'wav', '-', '-n', 'stat'], { stdio: ['pipe', 'ignore', 'pipe'] });
    recorder.child.stdout.pipe(player.stdin);
    let report = '';
    player.stderr.on('data', (d) => (report += d));
    const [[playerCode], { code }] = await Promise.all([once(player, 'close'), recorder.result.done]);
    assert.equal(code, 0);
    assert.equal(playerCode, 0, report);
    assert.match(report, /Samples read: +48000\n/, '0.5 s of stereo');
  });

  it('--raw writes the bare PCM, to a file or to standard output', async () => {
    const out = outFile();
    const toFile = await run(['record', '--simulate', '--pid', PID, '--seconds', '0.2', '--raw', out]);
    assert.equal(toFile.code, 0, toFile.stderr);
    const toStdout = await run(['record', '--simulate', '--pid', PID, '--seconds', '0.2', '--raw', '-']);
    assert.equal(toStdout.code, 0, toStdout.stderr);
    for (const pcm of [fs.readFileSync(out), toStdout.stdout]) {
      assert.equal(pcm.length, 0.2 * 192000);
      assert.notEqual(pcm.toString('ascii', 0, 4), 'RIFF');
      assertTone(pcm);
    }
  });

  it('the end of the recorded process ends the recording: it says so, exits 0, the file complete', async () => {
    const target = sleeper();
    const out = outFile();
    const { child, result } = start(['record', '--simulate', '--pid', String(target.pid), out]);
    await stderrLine(child, result, /^recording process/m);
    target.kill('SIGKILL');
    const { code, stderr } = await result.done;
    assert.equal(code, 0, stderr);
    assert.match(stderr, new RegExp(`process ${target.pid} ended; wrote .*: \\d\\.\\d\\d s of audio, \\d+ bytes\\n$`));
    assert.ok(readWav(out).dataSize > 0);
  });

  it('Ctrl-C stops the recording and leaves a valid WAV, reporting plain lines when not on a terminal', async () => {
    const out = outFile();
    const { child, result } = start(['record', '--simulate', '--pid', PID, out]);
    // The first progress line comes after a second of recording.
    await stderrLine(child, result, /bytes/);
    child.kill('SIGINT');
    const { code, stderr } = await result.done;
    assert.equal(code, 0, stderr);
    const { dataSize } = readWav(out);
    const shown = Number(/(\d+) bytes/.exec(stderr)[1]);
    assert.ok(shown > 0 && dataSize >= shown, 'all that was recorded before the signal');
    assert.match(stderr, /^\d\d:\d\d\.\d {2}\d+ bytes {2}peak L -6\.0 R -6\.0 dBFS$/m);
    assert.match(stderr, /stopped; wrote /);
    // eslint-disable-next-line no-control-regex -- the escape character is what is looked for
    assert.doesNotMatch(stderr, /[\r\x1b]/, 'no terminal control codes');
  });
});

describe('vrin-app-audio list and record --name', () => {
  const NOBODY = NO_PROCESS - 1;
  const devices = [
    { id: 'speakers', sessions: [
      { pid: NOBODY, name: 'player.exe', state: 'active', peak: 0.25 },
      { pid: 7, name: 'chat.exe', state: 'inactive', peak: 0 },
      { pid: 8, name: 'tool.exe', state: 'active', peak: null },
    ] },
    { id: 'headset', sessions: [
      { pid: Number(PID), name: 'player.exe', state: 'active', peak: 0.5 },
      { pid: 9, name: 'player.exe', state: 'inactive' },
    ] },
  ];

  it('list prints the table, playing and loudest first; exit 0', async () => {
    const { code, stdout, stderr } = await run(['list', '--simulate'], { sim: { devices } });
    assert.equal(code, 0, stderr);
    const width = String(NOBODY).length;
    assert.deepEqual(stdout.toString().split('\n'), [
      `${'PID'.padStart(width)}  NAME        PLAYING  LEVEL`,
      `${PID.padStart(width)}  player.exe  yes      -6.0 dBFS`,
      `${String(NOBODY)}  player.exe  yes      -12.0 dBFS`,
      `${'8'.padStart(width)}  tool.exe    yes      -`,
      `${'7'.padStart(width)}  chat.exe    no       -inf dBFS`,
      `${'9'.padStart(width)}  player.exe  no       -inf dBFS`,
      '',
    ]);
  });

  it('list with nothing playing says so on stderr, exit 0; one it cannot ask exits 1 with one line', async () => {
    const empty = await run(['list', '--simulate']);
    assert.equal(empty.code, 0, empty.stderr);
    assert.equal(empty.stdout.length, 0);
    assertOneLine(empty.stderr, /^no process has audio on an active output device$/);
    const failed = await run(['list', '--simulate'], { sim: { devices, sessions: { createInstance: 0x80004005 | 0 } } });
    assert.equal(failed.code, 1);
    assertOneLine(failed.stderr, /^vrin-app-audio: cannot list the processes with audio: .*CoCreateInstance/);
  });

  it('record --name records the loudest playing process of that name and names the others', async () => {
    const out = outFile();
    const { code, stderr } = await run(['record', '--simulate', '--name', 'player.exe', '--seconds', '0.2', out], { sim: { devices } });
    assert.equal(code, 0, stderr);
    const [choice, recording] = stderr.split('\n');
    assert.equal(choice, `'player.exe': chose process ${PID} (player.exe, playing); the loudest of those playing, ` +
      `also playing: ${NOBODY}; not playing: 9`);
    assert.match(recording, new RegExp(`^recording process ${PID} into `));
    assertTone(readWav(out).data);
  });

  it('record --name of a process that is not playing records it and says so', async () => {
    const out = outFile();
    const quiet = [{ id: 'speakers', sessions: [{ pid: Number(PID), name: 'player.exe', state: 'inactive' }] }];
    const { code, stderr } = await run(['record', '--simulate', '--name', 'player.exe', '--seconds', '0.2', out], { sim: { devices: quiet } });
    assert.equal(code, 0, stderr);
    assert.match(stderr, new RegExp(`^'player.exe': chose process ${PID} \\(player.exe, not playing now\\)\\n`));
  });

  it('record --name that matches nothing exits 1 with one line naming those with audio, and writes nothing', async () => {
    for (const [table, known] of [[devices, 'those with audio: player.exe, tool.exe, chat.exe'], [[], 'no process has audio now']]) {
      const out = outFile();
      // On Linux names are matched exactly: case and ".exe" count.
      const { code, stderr } = await run(['record', '--simulate', '--name', 'Player', out], { sim: { devices: table } });
      assert.equal(code, 1);
      assertOneLine(stderr, new RegExp(`^vrin-app-audio: no process named 'Player' has audio; ${known} \\(see vrin-app-audio list\\)$`));
      assert.ok(!fs.existsSync(out));
    }
  });
});
