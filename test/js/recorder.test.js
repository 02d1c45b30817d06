'use strict';
// The vrin-app-audio command, run as a child process on the simulated engine through the
// test launcher, which gives the command the simulator's modules.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync } = require('node:child_process');
const { once } = require('node:events');
const { setTimeout: sleep } = require('node:timers/promises');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const root = path.join(__dirname, '..', '..');
const launcher = path.join(__dirname, 'fixtures', 'sim-cli.js');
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
function start(args, { sim, env } = {}) {
  const child = spawn(process.execPath, ['--require', setupFixture, launcher, ...args], {
    env: { ...process.env, SIM_SETUP: JSON.stringify(sim || {}), ...env },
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
    [['record', '--pid', '5', 'a.wav', 'b.wav'], /1 application\(s\) given but 2 output\(s\): each --pid, --window or --name takes one output, in order/],
    [['record', 'OUT'], /give the application to record with --pid, --window or --name/],
    [['record', '--pid', '5', '--window', 'w:1', 'OUT'], /2 application\(s\) given but 1 output\(s\)/],
    [['record', '--pid', '5', '--name', 'a.exe', 'OUT'], /2 application\(s\) given but 1 output\(s\)/],
    [['record', '--pid', '5', '-', '--pid', '6', '-'], /standard output \("-"\) can take one recording only/],
    [['record', '--pid', '5', 'OUT', '--pid', '6', 'OUT'], /'.*out-\d+\.wav' is given as the output of two recordings/],
    [['record', '--name=', 'OUT'], /--name needs the name of an executable/],
    [['record', '--pid', '5', '--follow', 'OUT'], /--follow follows applications given by --name, not --pid/],
    [['record', '--name', 'mpv', '--exclude', '--follow', 'OUT'], /--follow records the application it follows, so it cannot be used with --exclude/],
    [['list', 'extra'], /list takes no arguments, got 'extra'/],
    [['record', '--pid', 'abc', 'OUT'], /invalid --pid 'abc'/],
    [['record', '--pid', '0', 'OUT'], /invalid --pid '0'/],
    [['record', '--pid', '1.5', 'OUT'], /invalid --pid '1.5'/],
    [['record', '--pid', '4294967296', 'OUT'], /invalid --pid/],
    [['record', '--pid', '-5', 'OUT'], /invalid --pid '-5': a process id is a whole number from 1 to 4294967295/],
    [['record', 'OUT', '--pid'], /option '--pid' needs a value/],
    [['record', '--pid', '--seconds', '1', 'OUT'], /option '--pid' needs a value/],
    [['record', '--pid', '5', '--seconds', '1', '--seconds', '2', 'OUT'], /option '--seconds' is given more than once/],
    [['record', '--pid', '5', '--seconds', '0', 'OUT'], /invalid --seconds '0': a duration is a positive number of seconds/],
    [['record', '--pid', '5', '--seconds', '-1', 'OUT'], /invalid --seconds '-1': a duration is a positive number of seconds/],
    [['record', '--pid', '5', '--seconds=-.5', 'OUT'], /invalid --seconds '-.5'/],
    [['record', '--pid', '5', '--seconds', 'ten', 'OUT'], /invalid --seconds 'ten'/],
    [['record', '--pid', '5', '--rate', '7999', 'OUT'], /invalid --rate '7999': a sample rate is a whole number of hertz from 8000 to 192000/],
    [['record', '--pid', '5', '--rate', '44100.5', 'OUT'], /invalid --rate '44100.5'/],
    [['record', '--pid', '5', '--rate', '-48000', 'OUT'], /invalid --rate '-48000'/],
    [['record', '--pid', '5', '--channels', '3', 'OUT'], /invalid --channels '3': give 1 \(mono\) or 2 \(stereo\)/],
    [['record', '--pid', '5', '--float=yes', 'OUT'], /option '--float' takes no value/],
    [['record', '--pid', '5', '--loud', 'OUT'], /unknown option '--loud'/],
    [['record', '--pid', '5', '--raw=yes', 'OUT'], /option '--raw' takes no value/],
    [['record', '--window', 'window:abc:0', 'OUT'], /malformed --window 'window:abc:0'/],
    [['record', '--window', '0x', 'OUT'], /malformed --window '0x': a window is an X window id, in hex or decimal/],
    [['record', '--window', '0x3a0g007', 'OUT'], /malformed --window '0x3a0g007'/],
    [['record', '--window', '-5', 'OUT'], /malformed --window '-5'/],
    [['record', '--window', 'window::0', 'OUT'], /malformed --window 'window::0'/],
    [['record', '--window', 'window:12px:0', 'OUT'], /malformed --window 'window:12px:0'/],
    [['record', '--window', 'window:18446744073709551616:0', 'OUT'], /malformed --window/],
    [['record', '--window', '0x10000000000000000', 'OUT'], /malformed --window/],
  ];
  for (const [args, message] of cases) {
    it(`${JSON.stringify(args)} exits 2 with one line that points at the help, its quotes balanced`, async () => {
      const helpFor = ['record', 'list'].includes(args[0]) ? `vrin-app-audio ${args[0]} --help` : 'vrin-app-audio --help';
      const out = outFile();
      const { code, stderr, stdout } = await run(args.map((a) => (a === 'OUT' ? out : a)));
      assert.equal(code, 2);
      assertOneLine(stderr, new RegExp(`^vrin-app-audio: .*${message.source}.*\\(see ${helpFor}\\)$`));
      assert.equal((stderr.match(/'/g) || []).length % 2, 0, 'balanced quotes');
      assert.equal(stdout.length, 0);
      assert.ok(!fs.existsSync(out), 'no file is written');
    });
  }

  it('--help lists every option once with an example, on stdout, with this platform\'s names', async () => {
    const { code, stdout } = await run(['--help']);
    assert.equal(code, 0);
    const text = stdout.toString();
    assert.match(text, /^Usage: vrin-app-audio <command>/);
    assert.match(text, /^Usage: vrin-app-audio record/m);
    assert.match(text, /^Usage: vrin-app-audio list/m);
    const options = ['--pid', '--window', '--name', '--exclude', '--seconds', '--rate', '--channels', '--float', '--follow', '--raw', '--help', '--version'];
    for (const option of options) {
      const block = new RegExp(`^ {2}(-\\w, )?${option}\\b.*\\n(?: {4,}.*\\n)*? {4,}e\\.g\\. .*${option}`, 'mg');
      assert.equal((text.match(block) || []).length, 1, `${option} once, with its example`);
    }
    assert.doesNotMatch(text, /simulate/);
    assert.doesNotMatch(text, /\w\.exe\b/, 'no Windows executable names on Linux');
    const record = (await run(['record', '--help'])).stdout.toString();
    assert.match(record, /^Usage: vrin-app-audio record/);
    assert.match(record, /^ {2}-h, --help/m, 'a command\'s help names the options of every command');
  });
});

describe('vrin-app-audio record: failures', () => {
  const cases = [
    ['a pid of no process', ['--pid', String(NO_PROCESS)], {}, new RegExp(`cannot record process ${NO_PROCESS}: no process has id ${NO_PROCESS}`)],
    ['a start the engine refuses', ['--pid', PID], { configure: { activation: 'refuse' } },
      new RegExp(`cannot record process ${PID}: ActivateAudioInterfaceAsync failed \\(0x80004005\\)`)],
    ['a failed Initialize', ['--pid', PID], { configure: { initialize: 0x80004005 | 0 } },
      new RegExp(`cannot record process ${PID}: IAudioClient::Initialize failed \\(0x80004005\\)`)],
  ];
  for (const [name, args, sim, message] of cases) {
    it(`${name}: exits 1 with one line and writes nothing`, async () => {
      const out = outFile();
      const { code, stderr } = await run(['record', ...args, out], { sim });
      assert.equal(code, 1);
      assertOneLine(stderr, new RegExp(`^vrin-app-audio: ${message.source}$`));
      assert.ok(!fs.existsSync(out));
    });
  }

  it('an output in a folder that is missing, or is no folder, is refused before anything starts', async () => {
    const file = path.join(dir, 'a-file');
    fs.writeFileSync(file, '');
    const cases = [
      [path.join(dir, 'missing-folder', 'x.wav'), /there is no folder '.*missing-folder'/],
      [path.join(file, 'x.wav'), /'.*a-file' is not a folder/],
    ];
    for (const [out, why] of cases) {
      const { code, stderr } = await run(['record', '--pid', PID, out], { sim: { announce: 'ActivateAudioInterfaceAsync' } });
      assert.equal(code, 1);
      assertOneLine(stderr, new RegExp(`^vrin-app-audio: cannot write '.*x\\.wav': ${why.source}$`));
    }
  });

  it('an output that runs out of space: exits 1 with one line', { skip: !fs.existsSync('/dev/full') }, async () => {
    const { code, stderr } = await run(['record', '--pid', PID, '--seconds', '1', '/dev/full']);
    assert.equal(code, 1);
    assertOneLine(stderr.replace(/^recording .*\n/, ''), /^vrin-app-audio: cannot write '\/dev\/full': ENOSPC/);
  });

  it('Ctrl-C during the start gives it up at once: exit 130, no file', async () => {
    const out = outFile();
    const { child, result } = start(['record', '--pid', PID, out],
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
    const { code, stderr } = await run(['record', '--pid', PID, '--seconds', '1', out]);
    assert.equal(code, 0, stderr);
    const { dataSize, data } = readWav(out);
    assert.equal(dataSize, 192000);
    assertTone(data);
    assert.match(stderr, /wrote .*: 1\.00 s of audio, 192044 bytes\n$/);
  });

  it('--window records the process that owns the window, named as Electron or X tools print it', async () => {
    const sim = { windows: [['12345', process.pid]] };
    for (const id of ['window:12345:0', '0x3039', '0X3039', '12345']) {
      const out = outFile();
      const { code, stderr } = await run(['record', '--window', id, '--seconds', '0.2', out], { sim });
      assert.equal(code, 0, `${id}: ${stderr}`);
      assert.match(stderr, new RegExp(`recording process ${PID}`));
      assert.equal(readWav(out).dataSize, 0.2 * 192000);
    }
  });

  it('a window of no process: the message says when DISPLAY is not set', async () => {
    const cases = [
      [{ DISPLAY: '' }, / \(DISPLAY is not set, so no X display was asked: run it in the desktop's session\)$/],
      [{ DISPLAY: ':99' }, /$/],
    ];
    for (const [env, ending] of cases) {
      const { code, stderr } = await run(['record', '--window', '0x63', outFile()], { env });
      assert.equal(code, 1);
      assertOneLine(stderr, new RegExp(`^vrin-app-audio: window '0x63' belongs to no process${ending.source}`));
    }
  });

  it('--raw into a .wav name warns, and records', async () => {
    const out = outFile();
    const { code, stderr } = await run(['record', '--pid', PID, '--seconds', '0.1', '--raw', out]);
    assert.equal(code, 0, stderr);
    assert.match(stderr, /^vrin-app-audio: warning: --raw writes bare samples, with no WAV header, into '.*\.wav': players will not read it as WAV\n/);
    assert.equal(fs.statSync(out).size, 0.1 * 192000);
  });

  it('"-" into a regular file ("> out.wav") leaves a WAV with the sizes of its data', async () => {
    const out = outFile();
    const fd = fs.openSync(out, 'w');
    const child = spawn(process.execPath, [launcher, 'record', '--pid', PID, '--seconds', '0.5', '-'], { stdio: ['ignore', fd, 'pipe'] });
    fs.closeSync(fd);
    let stderr = '';
    child.stderr.on('data', (d) => (stderr += d));
    assert.equal((await once(child, 'close'))[0], 0, stderr);
    assert.equal(readWav(out).dataSize, 0.5 * 192000);
  });

  it('"-" writes a WAV stream with the streaming sizes to standard output', async () => {
    const { code, stdout, stderr } = await run(['record', '--pid', PID, '--seconds', '0.5', '-']);
    assert.equal(code, 0, stderr);
    const { riffSize, dataSize, data } = parseWav(stdout);
    assert.deepEqual([riffSize, dataSize], [0xffffffff, 0xffffffff]);
    assert.equal(data.length, 0.5 * 192000);
    assertTone(data);
    assert.match(stderr, /wrote standard output: 0\.50 s of audio, 96044 bytes\n$/);
  });

  it('"-" into a player that reads the stream from a pipe', { skip: !hasSox && 'needs sox' }, async () => {
    const recorder = start(['record', '--pid', PID, '--seconds', '0.5', '-']);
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
    const toFile = await run(['record', '--pid', PID, '--seconds', '0.2', '--raw', out]);
    assert.equal(toFile.code, 0, toFile.stderr);
    const toStdout = await run(['record', '--pid', PID, '--seconds', '0.2', '--raw', '-']);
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
    const { child, result } = start(['record', '--pid', String(target.pid), out]);
    await stderrLine(child, result, /^recording process/m);
    target.kill('SIGKILL');
    const { code, stderr } = await result.done;
    assert.equal(code, 0, stderr);
    assert.match(stderr, new RegExp(`process ${target.pid} ended; wrote .*: \\d\\.\\d\\d s of audio, \\d+ bytes\\n$`));
    assert.ok(readWav(out).dataSize > 0);
  });

  it('Ctrl-C stops the recording and leaves a valid WAV; off a terminal only the first and last lines', async () => {
    const out = outFile();
    const { child, result } = start(['record', '--pid', PID, out]);
    await stderrLine(child, result, /^recording process/m);
    while (!(fs.existsSync(out) && fs.statSync(out).size > 44 + 19200)) await sleep(10);
    child.kill('SIGINT');
    const { code, stderr } = await result.done;
    assert.equal(code, 0, stderr);
    const { dataSize, data } = readWav(out);
    assert.ok(dataSize > 19200, 'all that was recorded before the signal');
    assertTone(data);
    const lines = stderr.split('\n').filter(Boolean);
    assert.equal(lines.length, 2, stderr);
    assert.match(lines[1], new RegExp(`^stopped; wrote .*: \\d+\\.\\d\\d s of audio, ${dataSize + 44} bytes$`));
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
    const { code, stdout, stderr } = await run(['list'], { sim: { devices } });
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
    const empty = await run(['list']);
    assert.equal(empty.code, 0, empty.stderr);
    assert.equal(empty.stdout.length, 0);
    assertOneLine(empty.stderr, /^no process has audio on an active output device$/);
    const failed = await run(['list'], { sim: { devices, sessions: { createInstance: 0x80004005 | 0 } } });
    assert.equal(failed.code, 1);
    assertOneLine(failed.stderr, /^vrin-app-audio: cannot list the processes with audio: .*CoCreateInstance/);
  });

  it('record --name records the loudest playing process of that name and names the others', async () => {
    const out = outFile();
    const { code, stderr } = await run(['record', '--name', 'player.exe', '--seconds', '0.2', out], { sim: { devices } });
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
    const { code, stderr } = await run(['record', '--name', 'player.exe', '--seconds', '0.2', out], { sim: { devices: quiet } });
    assert.equal(code, 0, stderr);
    assert.match(stderr, new RegExp(`^'player.exe': chose process ${PID} \\(player.exe, not playing now\\)\\n`));
  });

  it('record --name --follow goes on with the next process of the name, says when, and the file keeps the wall clock', async () => {
    const devicesFile = path.join(dir, 'devices.json');
    // Written whole, then renamed: the child never reads half a table.
    const table = (pid) => {
      fs.writeFileSync(`${devicesFile}.new`, JSON.stringify([{ id: 'speakers', sessions: pid ? [{ pid, name: 'player', state: 'active', peak: 0.5 }] : [] }]));
      fs.renameSync(`${devicesFile}.new`, devicesFile);
    };
    const first = sleeper();
    table(first.pid);
    const out = outFile();
    const { child, result } = start(['record', '--name', 'player', '--follow', out], { sim: { devicesFile } });
    await stderrLine(child, result, /^recording 'player'/m);
    const startedAt = performance.now();
    await sleep(500);
    table(0);
    first.kill('SIGKILL');
    await stderrLine(child, result, /process \d+ ended; waiting/);
    await sleep(500);
    const next = sleeper();
    table(next.pid);
    await stderrLine(child, result, /recording process \d+ from/);
    await sleep(500);
    const stoppedAt = performance.now();
    child.kill('SIGINT');
    const { code, stderr } = await result.done;
    assert.equal(code, 0, stderr);
    const lines = stderr.split('\n').filter(Boolean);
    assert.match(lines[0], new RegExp(`^recording 'player' across restarts \\(now process ${first.pid}\\) into .*; Ctrl-C stops$`));
    assert.equal(lines[1], `'player': process ${first.pid} ended; waiting for the next`);
    assert.match(lines[2], new RegExp(`^'player': recording process ${next.pid} from \\d+\\.\\d\\d s$`));
    assert.match(lines[3], /^stopped; wrote .*: \d+\.\d\d s of audio, \d+ bytes$/);
    const from = Number(/from (\d+\.\d\d) s/.exec(lines[2])[1]);
    const { data } = readWav(out);
    const seconds = data.length / 192000;
    // The file runs from the start to the stop, silence where no process of the name ran.
    assert.ok(seconds > (stoppedAt - startedAt) / 1000 && seconds < (stoppedAt - startedAt) / 1000 + 1, `${seconds} s of audio`);
    const at = (second) => data.subarray(Math.round(second * 48000) * 4, Math.round(second * 48000 + 480) * 4);
    assertTone(at(0.1));
    assert.ok(at(from - 0.1).every((byte) => byte === 0), 'silence before the next process');
    assertTone(at(from + 0.1));
  });

  it('record --name that matches nothing exits 1 with one line naming those with audio, and writes nothing', async () => {
    for (const [table, known] of [[devices, 'those with audio: player.exe, tool.exe, chat.exe'], [[], 'no process has audio now']]) {
      const out = outFile();
      // On Linux names are matched exactly: case and ".exe" count.
      const { code, stderr } = await run(['record', '--name', 'Player', out], { sim: { devices: table } });
      assert.equal(code, 1);
      assertOneLine(stderr, new RegExp(`^vrin-app-audio: no process named 'Player' has audio; ${known} \\(see vrin-app-audio list\\)$`));
      assert.ok(!fs.existsSync(out));
    }
  });
});
