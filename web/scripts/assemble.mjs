#!/usr/bin/env node
// Assembles the built client folder: bundles the page's entry script with the
// compiled client module, the stylesheet with its fonts, names every script,
// wasm, style and font file with a content hash under /assets/, writes
// index.html naming them (and starting the module's compilation), and copies the root files and the branding.
//
// usage: node web/scripts/assemble.mjs --module <qm_client_page.js> --out <folder>
//        [--dev]   (no minification, inline source maps)
//        [--settings <client-settings.json>]   (the build settings written into index.html)
import { build } from "esbuild";
import { existsSync } from "node:fs";
import { cp, mkdir, readFile, rm, writeFile } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";

const webDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");

// Scripts whose web fonts ship; other subsets (greek) are left out.
const fontSubsets = ["latin", "latin-ext", "cyrillic", "cyrillic-ext", "vietnamese"];

function parseArguments(argv) {
  const options = { dev: false };
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    if (arg === "--dev") options.dev = true;
    else if (arg === "--module" || arg === "--out" || arg === "--settings") {
      if (i + 1 >= argv.length) throw new Error(`${arg} needs a value`);
      options[arg.slice(2)] = path.resolve(argv[++i]);
    } else throw new Error(`unknown argument ${arg}`);
  }
  if (!options.module || !options.out) {
    throw new Error("usage: assemble.mjs --module <qm_client_page.js> --out <folder> [--dev]");
  }
  return options;
}

// Resolves the entry script's "qm:" imports to the compiled client module.
function clientModulePlugin(modulePath) {
  const wasmPath = modulePath.replace(/\.m?js$/, ".wasm");
  return {
    name: "qm-client-module",
    setup(b) {
      b.onResolve({ filter: /^qm:client-module$/ }, () => ({ path: modulePath }));
      b.onResolve({ filter: /^qm:client-wasm$/ }, () => ({ path: wasmPath }));
    },
  };
}

// Keeps only the wanted script subsets of a font package's stylesheet.
function fontSubsetPlugin() {
  return {
    name: "qm-font-subsets",
    setup(b) {
      b.onLoad({ filter: /[\\/]@fontsource-variable[\\/][^\\/]+[\\/][^\\/]+\.css$/ }, async (args) => {
        const css = await readFile(args.path, "utf8");
        const blocks = css.split(/(?=\/\* )/);
        const kept = blocks.filter((block) => {
          const name = /^\/\* (\S+) \*\//.exec(block);
          if (!name) return true;
          return fontSubsets.some((subset) =>
            new RegExp(`-${subset}-wght-normal$`).test(name[1].replace(/-(standard|opsz|wdth)-/, "-")),
          );
        });
        return { contents: kept.join(""), loader: "css", resolveDir: path.dirname(args.path) };
      });
    },
  };
}

async function bundle(options) {
  const result = await build({
    absWorkingDir: webDir,
    entryPoints: [
      { in: path.join(webDir, "src/main.js"), out: "index" },
      { in: path.join(webDir, "styles.css"), out: "index" },
    ],
    bundle: true,
    format: "esm",
    target: ["chrome100", "safari15"],
    outdir: options.out,
    entryNames: "assets/[name]-[hash]",
    assetNames: "assets/[name]-[hash]",
    // What the first screen does not need is imported later, from chunks of its own.
    splitting: true,
    chunkNames: "assets/[name]-[hash]",
    publicPath: "/",
    loader: { ".wasm": "file", ".woff2": "file" },
    minify: !options.dev,
    sourcemap: options.dev ? "inline" : false,
    legalComments: "none",
    metafile: true,
    logLevel: "warning",
    plugins: [clientModulePlugin(options.module), fontSubsetPlugin()],
  });
  const outputs = Object.entries(result.metafile.outputs);
  const publicName = (file) => "/" + path.relative(options.out, path.resolve(webDir, file)).split(path.sep).join("/");
  const find = (ext) => {
    const match = outputs.find(([file, meta]) => meta.entryPoint && file.endsWith(ext));
    if (!match) throw new Error(`the bundle has no ${ext} entry output`);
    return publicName(match[0]);
  };
  const wasm = outputs.filter(([file]) => file.endsWith(".wasm"));
  if (wasm.length !== 1) throw new Error(`the bundle has ${wasm.length} .wasm outputs, expected one`);
  return { script: find(".js"), stylesheet: find(".css"), module: publicName(wasm[0][0]) };
}

// The build settings as a JSON script element the client reads at start; "<" is escaped so
// that no value can close the element.
async function settingsElement(file) {
  if (!file) return "";
  const settings = JSON.parse(await readFile(file, "utf8"));
  for (const key of ["backendUrl", "anonKey"]) {
    if (typeof settings[key] !== "string" || settings[key] === "") {
      throw new Error(`${file} lacks the build setting ${key}`);
    }
  }
  const json = JSON.stringify(settings).replace(/</g, "\\u003c");
  return `<script type="application/json" id="qm-build-settings">${json}</script>\n${backendPreconnect(settings.backendUrl)}`;
}

// The connection to the backend is opened while the module downloads, so the first request
// (the session check) does not wait for it. Only the origin of a web address is named.
function backendPreconnect(backendUrl) {
  let origin;
  try {
    origin = new URL(backendUrl).origin;
  } catch {
    throw new Error(`the build setting backendUrl is not an address: ${backendUrl}`);
  }
  if (!/^https?:\/\//.test(origin)) throw new Error(`the build setting backendUrl is not a web address: ${backendUrl}`);
  return `<link rel="preconnect" href="${origin}" crossorigin />\n`;
}

// The module's download and compilation start as soon as the document names it, not after the
// entry script has loaded and run: compiling streams while the bytes arrive, and the entry script
// instantiates the compiled module (web/src/main.js). Where streaming compilation is missing or
// refused (a server that does not say application/wasm), the bytes are compiled once downloaded.
// A classic script placed before the stylesheet, so it runs without waiting for it.
function earlyCompileScript(moduleUrl) {
  const url = JSON.stringify(moduleUrl);
  const script = [
    "self.qmClientWasm = (() => {",
    `const download = () => fetch(${url}, { credentials: "same-origin" });`,
    "const compiledAsItArrives = WebAssembly.compileStreaming ? WebAssembly.compileStreaming(download()) : Promise.reject();",
    "return compiledAsItArrives.catch(() => download().then((response) => {",
    'if (!response.ok) throw new Error(`the client module answered ${response.status}`);',
    "return response.arrayBuffer();",
    "}).then((bytes) => WebAssembly.compile(bytes)));",
    "})();",
  ].join(" ");
  return `<script>${script}</script>`;
}

async function writeEntryDocument(options, names) {
  const template = await readFile(path.join(webDir, "index.html"), "utf8");
  const replace = (text, from, to) => {
    if (!text.includes(from)) throw new Error(`index.html does not name ${from}`);
    return text.replace(from, to);
  };
  let html = replace(template, '<script type="module"', `${earlyCompileScript(names.module)}\n    <script type="module"`);
  html = replace(html, 'src="/assets/index.js"', `src="${names.script}"`);
  html = replace(html, 'href="/assets/index.css"', `href="${names.stylesheet}"`);
  html = replace(html, "</head>", `${await settingsElement(options.settings)}</head>`);
  await writeFile(path.join(options.out, "index.html"), html);
}

async function main() {
  const options = parseArguments(process.argv.slice(2));
  for (const file of [options.module, options.module.replace(/\.m?js$/, ".wasm")]) {
    if (!existsSync(file)) throw new Error(`missing ${file}: build qm_client_page first`);
  }
  await rm(options.out, { recursive: true, force: true });
  await mkdir(options.out, { recursive: true });
  await cp(path.join(webDir, "public"), options.out, { recursive: true });
  const names = await bundle(options);
  await writeEntryDocument(options, names);
  console.log(`assembled ${options.out} (${names.script}, ${names.stylesheet})`);
}

main().catch((error) => {
  console.error(`assemble: ${error.message}`);
  process.exit(1);
});
