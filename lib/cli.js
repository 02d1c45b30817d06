'use strict';
// The vrin-app-audio command: parses the command line and runs one of the commands in COMMANDS.
// A command is a module with `name`, `description` (one line), `usage`, `summary`, `options` (as
// util.parseArgs takes them, each with `value`, `help` lines and an `example` for the help
// text; `multiple` lets it be given more than once), `examples`, `notes`, and
// `run(values, positionals, io, order)`, which answers the exit status; `order` holds the
// options and arguments as given, `{ name, value }` for an option, `{ value }` for an argument.
const { parseArgs } = require('node:util');
const { Failure, UsageError } = require('./commands/errors.js');

const NAME = 'vrin-app-audio';
const COMMANDS = [require('./commands/record.js'), require('./commands/list.js'), require('./commands/doctor.js')];

const GLOBAL_OPTIONS = {
  help: { type: 'boolean', short: 'h', help: ['show this help, or one command\'s'], example: `${NAME} record --help` },
  version: { type: 'boolean', short: 'v', help: ['show the version'], example: `${NAME} --version` },
};

const OPTION_COLUMN = 24;

function optionLines(options) {
  const lines = [];
  for (const [name, option] of Object.entries(options)) {
    const value = option.type === 'string' ? ` <${option.value || 'value'}>` : '';
    const flag = `${option.short ? `-${option.short}, ` : ''}--${name}${value}`;
    const [first, ...rest] = option.help;
    lines.push(`  ${flag.padEnd(OPTION_COLUMN - 2)}${first}`);
    for (const line of rest) lines.push(`${' '.repeat(OPTION_COLUMN)}${line}`);
    lines.push(`${' '.repeat(OPTION_COLUMN)}e.g. ${option.example}`);
  }
  return lines;
}

const globalHelp = () => ['Options of every command:', ...optionLines(GLOBAL_OPTIONS)];

function commandHelp(command) {
  return [
    `Usage: ${NAME} ${command.usage}`,
    '',
    ...command.summary,
    ...(Object.keys(command.options).length > 0 ? ['', 'Options:', ...optionLines(command.options)] : []),
    '',
    'Examples:',
    ...command.examples.map((line) => `  ${line}`),
    '',
    ...command.notes,
  ];
}

function help(command) {
  if (command) return [...commandHelp(command), '', ...globalHelp()].join('\n');
  const width = Math.max(...COMMANDS.map((c) => c.name.length));
  return [
    `Usage: ${NAME} <command> [options]`,
    '',
    'Commands:',
    ...COMMANDS.map((c) => `  ${c.name.padEnd(width + 2)}${c.description}`),
    '',
    ...globalHelp(),
    ...COMMANDS.flatMap((c) => ['', ...commandHelp(c)]),
  ].join('\n');
}

function quoted(text) {
  return `'${text}'`;
}

// Lenient parsing takes the next word as an option's value, even when it is an option; a
// negative number is a value, which the command then refuses for what it is.
function looksLikeOption(text) {
  return /^-./.test(text) && !/^-\.?\d/.test(text);
}

// util.parseArgs in its lenient form, checked here, so that every message is this command's own.
function parseCommandLine(argv, options) {
  const { tokens } = parseArgs({ args: argv, options, allowPositionals: true, strict: false, tokens: true });
  const values = {};
  const positionals = [];
  const order = [];
  for (const token of tokens) {
    if (token.kind === 'positional') {
      positionals.push(token.value);
      order.push({ value: token.value });
    } else if (token.kind === 'option') {
      const option = Object.hasOwn(options, token.name) ? options[token.name] : undefined;
      if (!option) throw new UsageError(`unknown option ${quoted(token.rawName)}`);
      const missing = token.value === undefined || (token.inlineValue === false && looksLikeOption(token.value));
      if (option.type === 'string' && missing) throw new UsageError(`option ${quoted(token.rawName)} needs a value`);
      if (option.type === 'boolean' && token.inlineValue) throw new UsageError(`option ${quoted(token.rawName)} takes no value`);
      const value = option.type === 'string' ? token.value : true;
      if (option.multiple) {
        values[token.name] = [...(values[token.name] || []), value];
      } else if (Object.hasOwn(values, token.name)) {
        throw new UsageError(`option ${quoted(`--${token.name}`)} is given more than once`);
      } else {
        values[token.name] = value;
      }
      order.push({ name: token.name, value });
    }
  }
  return { values, positionals, order };
}

// Every line of a message starts with the command's name.
function writeMessage(out, message) {
  const text = String(message).replace(new RegExp(`^${NAME}: `), '');
  out.write(text.split('\n').map((line) => `${NAME}: ${line}\n`).join(''));
}

// Every command's options: enough to tell an option's value from the command's name.
const EVERY_OPTION = Object.assign({}, ...COMMANDS.map((c) => c.options), GLOBAL_OPTIONS);

// The first word that is no option's value names the command.
function commandName(argv) {
  const { tokens } = parseArgs({ args: argv, options: EVERY_OPTION, allowPositionals: true, strict: false, tokens: true });
  const first = tokens.find((token) => token.kind === 'positional');
  return first && first.value;
}

async function runCommand(argv, io) {
  const name = commandName(argv);
  const command = COMMANDS.find((c) => c.name === name);
  try {
    return await runNamedCommand(command, name, argv, io);
  } catch (error) {
    // A wrong command line points at the help of the command it was meant for.
    if (error instanceof UsageError && command) error.helpCommand = `${NAME} ${command.name} --help`;
    throw error;
  }
}

async function runNamedCommand(command, name, argv, io) {
  const options = command ? { ...command.options, ...GLOBAL_OPTIONS } : EVERY_OPTION;
  const { values, positionals, order } = parseCommandLine(argv, options);
  if (values.help) {
    io.stdout.write(`${help(command)}\n`);
    return 0;
  }
  if (values.version) {
    io.stdout.write(`${require('../package.json').version}\n`);
    return 0;
  }
  if (name === undefined) throw new UsageError('no command given');
  if (!command) throw new UsageError(`unknown command ${quoted(name)}`);
  // The command's own name is the first argument.
  const commandAt = order.findIndex((entry) => entry.name === undefined);
  return command.run(values, positionals.slice(1), io, order.filter((_, at) => at !== commandAt));
}

/**
 * Runs the command with the given arguments; answers the exit status. `native` (the four
 * functions, for the window lookup), `capture` (the capture streams' `native` option) and
 * `sessions` replace the package's modules, which are otherwise loaded when needed;
 * `tonePlayer(file)` gives the doctor's player of its tone file, `{ name, command, args }`,
 * instead of the system's.
 * @param {string[]} argv
 * @param {{ stdout?: NodeJS.WritableStream, stderr?: NodeJS.WritableStream, native?: object, capture?: object, sessions?: object,
 *   tonePlayer?: (file: string) => { name: string, command: string, args: string[] } }} [io]
 */
async function main(argv, { stdout = process.stdout, stderr = process.stderr, native, capture, sessions, tonePlayer } = {}) {
  const io = { stdout, stderr, native, capture, sessions, tonePlayer, warn: (message) => writeMessage(stderr, `warning: ${message}`) };
  try {
    return await runCommand(argv, io);
  } catch (error) {
    if (error instanceof UsageError) {
      writeMessage(stderr, `${error.message} (see ${error.helpCommand || `${NAME} --help`})`);
      return 2;
    }
    writeMessage(stderr, error instanceof Failure ? error.message : `unexpected failure: ${error && error.stack}`);
    return error instanceof Failure ? error.status : 1;
  }
}

module.exports = { main, NAME };
