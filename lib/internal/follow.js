'use strict';
// A target followed by name: while no run goes on, a look for a process of that name now and
// then (one listing, on the listing module's own thread), and the start of a capture on the one
// found.
const { processExists } = require('../target.js');
const { chooseNext, processesNamedNow } = require('./name-target.js');

// How often a followed target is looked for while none runs: a restart is caught within this.
const LOOK_MS = 500;

class NameFollower {
  #name;
  #sessions;
  #start;
  #onRun;
  #onFailure;
  #timer = null;
  #looking = false;
  #stopped = false;
  #controller = new AbortController();

  /**
   * @param {{ name: string, sessions: object | undefined, start: (pid: number, signal: AbortSignal) => Promise<object>,
   *   onRun: (source: object, pid: number) => void, onFailure: (error: Error) => void }} how
   */
  constructor({ name, sessions, start, onRun, onFailure }) {
    this.#name = name;
    this.#sessions = sessions;
    this.#start = start;
    this.#onRun = onRun;
    this.#onFailure = onFailure;
  }

  /** Looks now, then every LOOK_MS until a run starts. The timer holds the process meanwhile. */
  look() {
    if (this.#stopped || this.#looking || this.#timer !== null) return;
    this.#lookOnce().then((found) => {
      if (!found && !this.#stopped) this.#timer = setTimeout(() => this.#lookAgain(), LOOK_MS);
    }, (error) => {
      if (!this.#stopped) this.#onFailure(error);
    });
  }

  stop() {
    this.#stopped = true;
    clearTimeout(this.#timer);
    this.#timer = null;
    this.#controller.abort();
  }

  #lookAgain() {
    this.#timer = null;
    this.look();
  }

  // Whether the look is over: a run started, or the follower stopped meanwhile.
  async #lookOnce() {
    this.#looking = true;
    try {
      let entries;
      try {
        entries = await processesNamedNow(this.#name, this.#sessions);
      } catch {
        // A listing that failed (a sound server restarting) is asked again at the next look.
        return this.#stopped;
      }
      if (this.#stopped) return true;
      const entry = chooseNext(entries);
      return entry === null ? false : await this.#startOn(entry.pid);
    } finally {
      this.#looking = false;
    }
  }

  async #startOn(pid) {
    let source;
    try {
      source = await this.#start(pid, this.#controller.signal);
    } catch (error) {
      // A process that ended during its start is no failure: the next look goes on.
      if (this.#stopped || !processExists(pid)) return this.#stopped;
      throw error;
    }
    if (this.#stopped) {
      source.finish();
      return true;
    }
    this.#onRun(source, pid);
    return true;
  }
}

module.exports = { NameFollower, LOOK_MS };
