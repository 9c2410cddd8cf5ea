// Starts the pieces a browser journey needs — the static server over the
// built client folder and a headless Chromium with a fresh profile — and stops
// every one of them, with bounded waits.
import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { cp, mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { after, before } from "node:test";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../..");

export const chromiumFlags = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

const startTimeoutMs = 20_000;
const stopTimeoutMs = 5_000;

// The built client folder under test: $QM_DIST, else the release build's.
export function distFolder() {
  const folder = path.resolve(repoRoot, process.env.QM_DIST ?? "build/wasm-release/dist-native");
  if (!existsSync(path.join(folder, "index.html"))) {
    throw new Error(`no built client at ${folder}: build the wasm-release preset or set QM_DIST`);
  }
  return folder;
}

function chromiumPath() {
  const candidate = process.env.QM_CHROMIUM ?? "/usr/bin/chromium";
  if (!existsSync(candidate)) throw new Error(`Chromium not found at ${candidate} (apt-get install chromium)`);
  return candidate;
}

// Resolves with the first match of `pattern` in the child's `stream`, or
// rejects when the child exits or the time runs out.
function waitForLine(child, stream, pattern, what) {
  return new Promise((resolve, reject) => {
    let seen = "";
    const timer = setTimeout(() => finish(new Error(`${what} did not start in ${startTimeoutMs} ms`)), startTimeoutMs);
    const onData = (chunk) => {
      seen = (seen + chunk.toString()).slice(-8192);
      const match = pattern.exec(seen);
      if (match) finish(null, match);
    };
    const onExit = (code, signal) =>
      finish(new Error(`${what} exited (${code ?? signal}) before it was ready:\n${seen}`));
    function finish(error, match) {
      clearTimeout(timer);
      stream.off("data", onData);
      child.off("exit", onExit);
      if (error) reject(error);
      else resolve(match);
    }
    stream.on("data", onData);
    child.on("exit", onExit);
  });
}

// Stops a child started in its own process group: SIGTERM, then SIGKILL when
// it outlives the bound.
async function stopChild(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise((resolve) => child.once("exit", resolve));
  const signalGroup = (signal) => {
    try {
      process.kill(-child.pid, signal);
    } catch {
      // Already gone.
    }
  };
  signalGroup("SIGTERM");
  let timer;
  const outlived = new Promise((resolve) => {
    timer = setTimeout(() => resolve("timeout"), stopTimeoutMs);
  });
  if ((await Promise.race([exited, outlived])) === "timeout") {
    signalGroup("SIGKILL");
    await Promise.race([exited, new Promise((resolve) => setTimeout(resolve, stopTimeoutMs))]);
  }
  clearTimeout(timer);
}

const settingsElement = /<script type="application\/json" id="qm-build-settings">[^<]*<\/script>/;

// A copy of the built client folder whose page carries `settings` (an object in the build
// settings' form) in place of the ones it was built with, for journeys against a stand-in
// backend started by the test. Answers the copy's path; remove it when done.
export async function copyWithBuildSettings(folder, settings) {
  const copy = await mkdtemp(path.join(os.tmpdir(), "qm-e2e-client-"));
  await cp(folder, copy, { recursive: true });
  const entry = path.join(copy, "index.html");
  const html = await readFile(entry, "utf8");
  if (!settingsElement.test(html)) throw new Error(`${folder}/index.html carries no build settings`);
  // "<" escaped, as the assemble step does, so that no value can close the element.
  const json = JSON.stringify(settings).replace(/</g, "\\u003c");
  const element = `<script type="application/json" id="qm-build-settings">${json}</script>`;
  await writeFile(entry, html.replace(settingsElement, () => element));
  return copy;
}

// Serves `folder` with scripts/serve-web.mjs on a free port. With `settings`, serves a copy of
// the folder whose page carries those build settings (see copyWithBuildSettings).
export async function startWebServer(folder, { settings = null } = {}) {
  const served = settings ? await copyWithBuildSettings(folder, settings) : folder;
  const removeCopy = () => (settings ? rm(served, { recursive: true, force: true }) : undefined);
  const child = spawn(process.execPath, [path.join(repoRoot, "scripts/serve-web.mjs"), served, "0"], {
    detached: true,
    stdio: ["ignore", "pipe", "pipe"],
  });
  try {
    const match = await waitForLine(child, child.stdout, /at (http:\/\/127\.0\.0\.1:\d+\/)/, "serve-web");
    return {
      url: match[1],
      stop: async () => {
        await stopChild(child);
        await removeCopy();
      },
    };
  } catch (error) {
    await stopChild(child);
    await removeCopy();
    throw error;
  }
}

// Launches Debian's Chromium with a temporary profile and connects to it.
// `stop()` closes the connection, ends the browser and removes the profile.
export async function startBrowser() {
  const profile = await mkdtemp(path.join(os.tmpdir(), "qm-e2e-profile-"));
  const child = spawn(
    chromiumPath(),
    [...chromiumFlags, `--user-data-dir=${profile}`, "--remote-debugging-port=0", "about:blank"],
    { detached: true, stdio: ["ignore", "ignore", "pipe"] },
  );
  const stop = async (browser) => {
    if (browser) await Promise.race([browser.close().catch(() => {}), new Promise((r) => setTimeout(r, stopTimeoutMs))]);
    await stopChild(child);
    await rm(profile, { recursive: true, force: true });
  };
  try {
    const match = await waitForLine(child, child.stderr, /DevTools listening on (ws:\/\/\S+)/, "Chromium");
    child.stderr.resume();
    const browser = await chromium.connectOverCDP(match[1], { timeout: startTimeoutMs });
    return { browser, stop: () => stop(browser) };
  } catch (error) {
    await stop(null);
    throw error;
  }
}

// For a suite that needs no backend: registers its before and after hooks, which serve the
// built client folder and start a browser before its tests and stop both after them. The
// returned holder's `server` and `chromium` are set once the suite has started.
export function servedClientAndBrowser() {
  const served = { server: null, chromium: null };
  before(async () => {
    served.server = await startWebServer(distFolder());
    served.chromium = await startBrowser();
  });
  after(async () => {
    await served.chromium?.stop();
    await served.server?.stop();
  });
  return served;
}

// An init script that records what happens to the boot panel while the entry
// document is parsed and afterwards, in window.__qmBoot.
export const bootObserverScript = `(() => {
  const state = { seen: false, art: null, transition: null, presentAtRoot: null,
                  doneClassSeen: false, removed: false };
  window.__qmBoot = state;
  new MutationObserver((records) => {
    for (const record of records) {
      for (const node of record.addedNodes) {
        if (node.id === "qm-boot") {
          state.seen = true;
          const style = getComputedStyle(node);
          state.art = style.backgroundImage;
          state.transition = style.transitionDuration;
        }
        if (node.id === "root") state.presentAtRoot = document.getElementById("qm-boot") !== null;
      }
      for (const node of record.removedNodes) if (node.id === "qm-boot") state.removed = true;
      if (record.type === "attributes" && record.target.id === "qm-boot" &&
          record.target.classList.contains("qm-boot--done")) {
        state.doneClassSeen = true;
      }
    }
  }).observe(document, { childList: true, subtree: true, attributes: true, attributeFilter: ["class"] });
})();`;
