#!/usr/bin/env node
// Measures the built client's page start to first render (the first content
// in #root, counted from navigation start) against a plain JavaScript page
// with the same content, served by the same server to the same headless
// Chromium, each run in a fresh browser context (cold caches). Also reports
// the client's size, raw and brotli-compressed. Prints a report; no pass/fail.
//
// usage: [QM_DIST=build/wasm-release/dist-native] node bench/page/start-to-render.mjs [runs]
import { cp, mkdtemp, readdir, readFile, rm, stat, writeFile } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import zlib from "node:zlib";

import { distFolder, startBrowser, startWebServer } from "../../tests/e2e/support/harness.mjs";

const runs = Math.max(1, Math.min(100, Number(process.argv[2] ?? 15) || 15));

// Records when #root first gets content, in ms since navigation start.
const firstRenderProbe = `(() => {
  window.__qmFirstRender = null;
  new MutationObserver((records, observer) => {
    const root = document.getElementById("root");
    if (root && root.firstChild) {
      window.__qmFirstRender = performance.now();
      observer.disconnect();
    }
  }).observe(document, { childList: true, subtree: true });
})();`;

// The plain page: the same document and stylesheet, the landing screen (what a
// signed-out visitor's browser shows first) built by a few lines of JavaScript
// instead of the client module.
function plainPage(entryHtml) {
  const script = `
    const el = (tag, className, text) => { const n = document.createElement(tag);
      if (className) n.className = className; if (text) n.textContent = text; return n; };
    const main = el("main", "qm-auth"); main.dataset.screen = "landing";
    const card = el("section", "qm-card qm-auth__card"); main.appendChild(card);
    const logo = el("img", "qm-auth__logo"); logo.src = "/branding/qm-logo-blue.svg"; logo.alt = "Quillmart";
    card.appendChild(logo);
    card.appendChild(el("h1", "qm-auth__title", "Quillmart"));
    card.appendChild(el("p", "qm-auth__subtitle",
      "Sell at the counter, keep your catalogue and see how your store is doing."));
    const body = el("div", "qm-auth__body"); card.appendChild(body);
    const a = el("a", "qm-button qm-button--primary", "Sign in"); a.href = "/login";
    body.appendChild(a);
    const toasts = el("div", "qm-toast-region"); toasts.setAttribute("role", "status");
    toasts.setAttribute("aria-live", "polite");
    document.getElementById("root").replaceChildren(main, toasts);`;
  return entryHtml.replace(
    /<script type="module"[^>]*src="[^"]+"><\/script>/,
    `<script type="module">${script}</script>`,
  );
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

async function measure(browser, url) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  try {
    await context.addInitScript(firstRenderProbe);
    const page = await context.newPage();
    page.setDefaultTimeout(15_000);
    await page.goto(url);
    await page.waitForFunction(() => window.__qmFirstRender !== null);
    return await page.evaluate(() => window.__qmFirstRender);
  } finally {
    await context.close();
  }
}

async function sizes(dist) {
  const assets = await readdir(path.join(dist, "assets"));
  const pick = (pattern) => assets.filter((name) => pattern.test(name)).map((name) => path.join(dist, "assets", name));
  const groups = [
    ["script", pick(/\.js$/)],
    ["wasm", pick(/\.wasm$/)],
    ["stylesheet", pick(/\.css$/)],
    ["fonts", pick(/\.woff2$/)],
  ];
  const rows = [];
  for (const [name, files] of groups) {
    let raw = 0;
    let brotli = 0;
    for (const file of files) {
      const bytes = await readFile(file);
      raw += bytes.length;
      brotli += zlib.brotliCompressSync(bytes, {
        params: { [zlib.constants.BROTLI_PARAM_QUALITY]: 11 },
      }).length;
    }
    rows.push({ name, files: files.length, raw, brotli });
  }
  return rows;
}

async function folderSize(folder) {
  let total = 0;
  for (const entry of await readdir(folder, { withFileTypes: true, recursive: true })) {
    if (entry.isFile()) total += (await stat(path.join(entry.parentPath ?? entry.path, entry.name))).size;
  }
  return total;
}

const dist = distFolder();
const scratch = await mkdtemp(path.join(os.tmpdir(), "qm-bench-page-"));
let server;
let chromium;
try {
  await cp(dist, scratch, { recursive: true });
  await writeFile(path.join(scratch, "plain.html"), plainPage(await readFile(path.join(dist, "index.html"), "utf8")));
  server = await startWebServer(scratch);
  chromium = await startBrowser();
  const client = [];
  const plain = [];
  // Warm the server and the browser's process pool once, then interleave.
  await measure(chromium.browser, server.url);
  for (let i = 0; i < runs; i++) {
    client.push(await measure(chromium.browser, server.url));
    plain.push(await measure(chromium.browser, new URL("/plain.html", server.url).href));
  }
  const kib = (bytes) => `${(bytes / 1024).toFixed(1)} KiB`;
  const clientMedian = median(client);
  const plainMedian = median(plain);
  console.log(`page start to first render, ${runs} cold runs each (ms since navigation start)`);
  console.log(`  client (wasm)  median ${clientMedian.toFixed(1)}  min ${Math.min(...client).toFixed(1)}  max ${Math.max(...client).toFixed(1)}`);
  console.log(`  plain page     median ${plainMedian.toFixed(1)}  min ${Math.min(...plain).toFixed(1)}  max ${Math.max(...plain).toFixed(1)}`);
  console.log(`  ratio client/plain ${(clientMedian / plainMedian).toFixed(2)}`);
  console.log("client size (raw / brotli q11)");
  let raw = 0;
  let brotli = 0;
  for (const row of await sizes(dist)) {
    raw += row.raw;
    brotli += row.brotli;
    console.log(`  ${row.name.padEnd(10)} ${String(row.files).padStart(2)} files  ${kib(row.raw).padStart(11)} / ${kib(row.brotli).padStart(11)}`);
  }
  console.log(`  ${"assets".padEnd(10)}           ${kib(raw).padStart(11)} / ${kib(brotli).padStart(11)}`);
  console.log(`  whole client folder ${kib(await folderSize(dist))} raw`);
} finally {
  await chromium?.stop();
  await server?.stop();
  await rm(scratch, { recursive: true, force: true });
}
