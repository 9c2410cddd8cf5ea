#!/usr/bin/env node
// Times the desktop host and a bare WebKitGTK window side by side, in the same run and on the
// same display: program start to "window shown" and to "first render" (the trace lines both
// print), then the memory of each program with all its processes (WebKit's web and network
// processes included) once the page has rendered. Runs alternate between the two programs.
// Prints medians and the host/bare ratios; no pass/fail.
//
// usage (inside a display and a session bus, see run.sh):
//   node bench/host/measure.mjs <host binary> <bare binary> [runs]
import { spawn } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const [hostBinary, bareBinary, runsText] = process.argv.slice(2);
const runs = Math.max(1, Math.min(50, Number(runsText ?? 7) || 7));
const settleMs = 3000;
const limitMs = 30000;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Every descendant of `pid`, itself included, from /proc's parent links.
function processTree(pid) {
  const children = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(parent)) children.set(parent, []);
      children.get(parent).push(Number(entry));
    } catch {
      // The process ended while we looked.
    }
  }
  const tree = [];
  const queue = [pid];
  while (queue.length > 0 && tree.length < 1000) {
    const next = queue.shift();
    tree.push(next);
    queue.push(...(children.get(next) ?? []));
  }
  return tree;
}

// Summed Pss and Rss in KiB, and the process names.
function memory(pid) {
  const total = { pss: 0, rss: 0, processes: [] };
  for (const member of processTree(pid)) {
    try {
      const rollup = readFileSync(`/proc/${member}/smaps_rollup`, 'utf8');
      total.pss += Number(rollup.match(/^Pss:\s+(\d+)/m)?.[1] ?? 0);
      total.rss += Number(rollup.match(/^Rss:\s+(\d+)/m)?.[1] ?? 0);
      total.processes.push(readFileSync(`/proc/${member}/comm`, 'utf8').trim());
    } catch {
      // Gone, or not ours to read.
    }
  }
  return total;
}

async function measure(binary) {
  const data = mkdtempSync(join(tmpdir(), 'qm-host-bench-'));
  const started = performance.now();
  const child = spawn(binary, [], {
    env: { ...process.env, QM_HOST_TRACE: '1', XDG_DATA_HOME: data, NO_AT_BRIDGE: '1' },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  const seen = {};
  let pending = '';
  child.stderr.on('data', (chunk) => {
    const now = performance.now() - started;
    pending += chunk;
    const lines = pending.split('\n');
    pending = lines.pop();
    for (const line of lines) {
      const name = line.replace(/^trace: /, '');
      if ((name === 'window shown' || name === 'first render') && !(name in seen)) seen[name] = now;
    }
  });
  for (let waited = 0; waited < limitMs && Object.keys(seen).length < 2; waited += 20) {
    await sleep(20);
  }
  await sleep(settleMs);
  const used = memory(child.pid);
  child.kill('SIGTERM');
  await Promise.race([new Promise((resolve) => child.on('exit', resolve)), sleep(5000)]);
  if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
  rmSync(data, { recursive: true, force: true });
  return { shown: seen['window shown'], rendered: seen['first render'], ...used };
}

const median = (values) => {
  const sorted = values.filter((v) => Number.isFinite(v)).sort((a, b) => a - b);
  return sorted.length === 0 ? NaN : sorted[Math.floor(sorted.length / 2)];
};

const results = { host: [], bare: [] };
for (let run = 0; run < runs; run++) {
  results.bare.push(await measure(bareBinary));
  results.host.push(await measure(hostBinary));
}

const row = (label, key, unit, scale = 1) => {
  const host = median(results.host.map((r) => r[key])) / scale;
  const bare = median(results.bare.map((r) => r[key])) / scale;
  console.log(`${label.padEnd(30)} host ${host.toFixed(1).padStart(8)} ${unit}   ` +
    `bare ${bare.toFixed(1).padStart(8)} ${unit}   ratio host/bare ${(host / bare).toFixed(2)}`);
};
console.log(`${runs} runs each, medians; memory ${settleMs} ms after the first render`);
row('start to window shown', 'shown', 'ms');
row('start to first render', 'rendered', 'ms');
row('memory, all processes (PSS)', 'pss', 'MiB', 1024);
row('memory, all processes (RSS)', 'rss', 'MiB', 1024);
console.log(`host processes: ${results.host.at(-1).processes.join(', ')}`);
console.log(`bare processes: ${results.bare.at(-1).processes.join(', ')}`);
