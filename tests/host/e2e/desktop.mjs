// Helpers for driving the real desktop host in end-to-end tests under Xvfb: bounded waits, xdotool,
// the main window, and one host process with its trace (QM_HOST_TRACE=1) collected.
import { spawn, execFileSync } from 'node:child_process';

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// `promise`'s value, or `fallback` when it has not settled after `ms`; the timer never outlives
// the wait (a pending one would keep the test process alive).
export async function within(promise, ms, fallback = undefined) {
  let timer;
  const late = new Promise((resolve) => { timer = setTimeout(() => resolve(fallback), ms); });
  try {
    return await Promise.race([promise, late]);
  } finally {
    clearTimeout(timer);
  }
}

// Polls `check` every 100 ms for at most `ms`; returns its first truthy answer or throws.
export async function waitUntil(what, check, ms = 20000) {
  for (let waited = 0; waited <= ms; waited += 100) {
    const answer = await check();
    if (answer) return answer;
    await sleep(100);
  }
  throw new Error(`timed out waiting for ${what}`);
}

// A command-line tool's output, or '' when it fails (the callers poll until it answers).
export function tool(command, args) {
  try {
    return execFileSync(command, args, {
      encoding: 'utf8', timeout: 10000, stdio: ['ignore', 'pipe', 'ignore'],
    }).trim();
  } catch {
    return '';
  }
}

export const xdotool = (...args) => tool('xdotool', args);

// The visible main window: the tray icon's own small window carries the same title.
export function visibleMainWindow() {
  for (const id of xdotool('search', '--onlyvisible', '--name', '^Quillmart$').split('\n')) {
    if (!id) continue;
    const geometry = xdotool('getwindowgeometry', id).match(/Geometry: (\d+)x(\d+)/);
    if (geometry && Number(geometry[1]) >= 1024) {
      return { id, width: Number(geometry[1]), height: Number(geometry[2]) };
    }
  }
  return null;
}

// One run of the host program `binary` with `env` added to this process's, tracing.
export class TracedHost {
  constructor(binary, env) {
    this.lines = [];
    this.exit = new Promise((resolve) => { this.resolveExit = resolve; });
    this.child = spawn(binary, [], {
      env: { ...process.env, ...env, QM_HOST_TRACE: '1' },
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    let pending = '';
    this.child.stderr.on('data', (chunk) => {
      pending += chunk;
      const lines = pending.split('\n');
      pending = lines.pop();
      for (const line of lines) if (line.startsWith('trace: ')) this.lines.push(line.slice(7));
    });
    this.child.on('exit', (code, signal) => this.resolveExit({ code, signal }));
  }

  count(prefix) { return this.lines.filter((line) => line.startsWith(prefix)).length; }

  // The first trace line starting with `prefix`, waited for at most `ms`.
  waitFor(prefix, ms) {
    return waitUntil(`"${prefix}" in the trace:\n${this.lines.join('\n')}`,
      () => this.lines.find((l) => l.startsWith(prefix)), ms);
  }

  // SIGTERM, then SIGKILL when the program has not ended after 10 seconds.
  async stop() {
    if (this.child.exitCode === null && this.child.signalCode === null) {
      this.child.kill('SIGTERM');
      await within(this.exit, 10000);
      if (this.child.exitCode === null && this.child.signalCode === null) this.child.kill('SIGKILL');
    }
  }
}
