#!/usr/bin/env node
// A small static server for the built client folder (browser mode, end-to-end
// tests, benchmarks). No dependencies.
//
// usage: node scripts/serve-web.mjs <folder> [port]   (port 0 or absent: any free port)
//
// Answers GET and HEAD for path P with the first file found among: P, P + ".html",
// P + "/index.html", and finally "/index.html" — so client routes such as
// "/sales/new" and missing files answer the entry document. Binds 127.0.0.1 only
// and prints "serving <folder> at http://127.0.0.1:<port>/" once listening.
import { createReadStream } from "node:fs";
import { realpath, stat } from "node:fs/promises";
import http from "node:http";
import path from "node:path";
import { fileURLToPath } from "node:url";

export const contentTypes = new Map([
  [".html", "text/html; charset=utf-8"],
  [".js", "text/javascript; charset=utf-8"],
  [".mjs", "text/javascript; charset=utf-8"],
  [".css", "text/css; charset=utf-8"],
  [".json", "application/json"],
  [".webmanifest", "application/manifest+json"],
  [".wasm", "application/wasm"],
  [".svg", "image/svg+xml"],
  [".png", "image/png"],
  [".jpg", "image/jpeg"],
  [".jpeg", "image/jpeg"],
  [".gif", "image/gif"],
  [".webp", "image/webp"],
  [".ico", "image/x-icon"],
  [".woff2", "font/woff2"],
  [".woff", "font/woff"],
  [".txt", "text/plain; charset=utf-8"],
  [".xml", "application/xml"],
  [".pdf", "application/pdf"],
  [".map", "application/json"],
]);

export function contentTypeFor(filePath) {
  return contentTypes.get(path.extname(filePath).toLowerCase()) ?? "application/octet-stream";
}

// The request path as a list of safe segments, or null when it cannot name a
// file inside the served folder (bad escapes, "..", NUL, backslashes).
export function requestSegments(rawUrl) {
  const pathname = rawUrl.split(/[?#]/, 1)[0];
  if (!pathname.startsWith("/")) return null;
  let decoded;
  try {
    decoded = decodeURIComponent(pathname);
  } catch {
    return null;
  }
  if (decoded.includes("\0") || decoded.includes("\\")) return null;
  const segments = decoded.split("/").filter((segment) => segment !== "" && segment !== ".");
  if (segments.some((segment) => segment === "..")) return null;
  return segments;
}

async function regularFile(root, relative) {
  const candidate = path.join(root, relative);
  try {
    // Resolve links so that nothing outside the folder is served through one.
    const real = await realpath(candidate);
    if (real !== root && !real.startsWith(root + path.sep)) return null;
    const info = await stat(real);
    return info.isFile() ? { file: real, size: info.size } : null;
  } catch {
    return null;
  }
}

// The file answering `rawUrl` in `root` (an absolute, resolved folder path).
export async function lookUp(root, rawUrl) {
  const segments = requestSegments(rawUrl);
  if (segments !== null && segments.length > 0) {
    const relative = segments.join("/");
    for (const candidate of [relative, relative + ".html", relative + "/index.html"]) {
      const found = await regularFile(root, candidate);
      if (found) return found;
    }
  }
  return regularFile(root, "index.html");
}

export async function startServer(folder, port = 0) {
  const root = await realpath(path.resolve(folder));
  const server = http.createServer(async (request, response) => {
    if (request.method !== "GET" && request.method !== "HEAD") {
      response.writeHead(405, { allow: "GET, HEAD" }).end();
      return;
    }
    const found = await lookUp(root, request.url ?? "/");
    if (!found) {
      response.writeHead(404, { "content-type": "text/plain; charset=utf-8" }).end("not found\n");
      return;
    }
    response.writeHead(200, {
      "content-type": contentTypeFor(found.file),
      "content-length": found.size,
      "cache-control": "no-cache",
    });
    if (request.method === "HEAD") {
      response.end();
      return;
    }
    const stream = createReadStream(found.file);
    stream.on("error", () => response.destroy());
    stream.pipe(response);
  });
  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(port, "127.0.0.1", resolve);
  });
  return { server, url: `http://127.0.0.1:${server.address().port}/`, root };
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const [folder, portText = "0"] = process.argv.slice(2);
  const port = Number(portText);
  if (!folder || !Number.isInteger(port) || port < 0 || port > 65535) {
    console.error("usage: node scripts/serve-web.mjs <folder> [port]");
    process.exit(2);
  }
  try {
    const { server, url, root } = await startServer(folder, port);
    console.log(`serving ${root} at ${url}`);
    const stop = () => server.close(() => process.exit(0));
    process.on("SIGINT", stop);
    process.on("SIGTERM", stop);
  } catch (error) {
    console.error(`serve-web: ${error.message}`);
    process.exit(1);
  }
}
