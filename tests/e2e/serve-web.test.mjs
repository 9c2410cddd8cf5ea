// The static server's lookup rule, content types and confinement to its
// folder, over real sockets on 127.0.0.1.
import assert from "node:assert/strict";
import { mkdir, mkdtemp, rm, symlink, writeFile } from "node:fs/promises";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { startServer } from "../../scripts/serve-web.mjs";

// Sends the path exactly as written (no client-side normalisation).
function get(baseUrl, rawPath, method = "GET") {
  const { hostname, port } = new URL(baseUrl);
  return new Promise((resolve, reject) => {
    const request = http.request({ hostname, port, path: rawPath, method, timeout: 5000 }, (response) => {
      const chunks = [];
      response.on("data", (chunk) => chunks.push(chunk));
      response.on("end", () =>
        resolve({
          status: response.statusCode,
          type: response.headers["content-type"],
          length: response.headers["content-length"],
          body: Buffer.concat(chunks).toString("utf8"),
        }),
      );
    });
    request.on("timeout", () => request.destroy(new Error(`timed out: ${rawPath}`)));
    request.on("error", reject);
    request.end();
  });
}

describe("serve-web", () => {
  let sandbox;
  let server;
  let baseUrl;

  before(async () => {
    sandbox = await mkdtemp(path.join(os.tmpdir(), "qm-serve-web-"));
    const root = path.join(sandbox, "site");
    const files = {
      "index.html": "entry",
      "report": "report without extension",
      "report.html": "report page",
      "guide.html": "guide page",
      "docs/index.html": "docs index",
      "docs.html": "docs page",
      "assets/app-1a2b3c4d.js": "export {}",
      "assets/index-1a2b3c4d.css": "body{}",
      "assets/client-1a2b3c4d.wasm": "\0asm",
      "assets/inter-latin.woff2": "font",
      "site.webmanifest": "{}",
      "favicon.ico": "ico",
      "favicon.svg": "<svg/>",
      "branding/qm-splash-portrait.jpg": "jpg",
      "robots.txt": "User-agent: *",
      "Upper.PNG": "png",
      "folder-only/readme.txt": "readme",
    };
    for (const [name, content] of Object.entries(files)) {
      await mkdir(path.dirname(path.join(root, name)), { recursive: true });
      await writeFile(path.join(root, name), content);
    }
    await writeFile(path.join(sandbox, "secret.txt"), "secret");
    await symlink(path.join(sandbox, "secret.txt"), path.join(root, "linked-secret.txt"));
    ({ server, url: baseUrl } = await startServer(root, 0));
  });

  after(async () => {
    await new Promise((resolve) => server.close(resolve));
    await rm(sandbox, { recursive: true, force: true });
  });

  test("binds 127.0.0.1 on a free port", () => {
    const address = server.address();
    assert.equal(address.address, "127.0.0.1");
    assert.ok(address.port > 0);
  });

  const lookups = [
    ["/", "entry", "the root is the entry document"],
    ["/index.html", "entry", "the entry document by name"],
    ["/report", "report without extension", "the file itself wins over P.html"],
    ["/guide", "guide page", "P.html when P is missing"],
    ["/docs", "docs page", "P.html wins over P/index.html"],
    ["/docs/", "docs page", "a trailing slash names the same path"],
    ["/folder-only", "entry", "a folder without index.html falls back to the entry"],
    ["/docs/index", "docs index", "P.html inside a folder"],
    ["/sales/new", "entry", "a client route answers the entry document"],
    ["/assets/index-deadbeef.js", "entry", "a missing script answers the entry document"],
    ["/guide?tab=2#top", "guide page", "query and fragment are ignored"],
    ["/gu%69de", "guide page", "percent escapes are decoded"],
  ];
  for (const [requestPath, expected, why] of lookups) {
    test(`lookup ${requestPath}: ${why}`, async () => {
      const answer = await get(baseUrl, requestPath);
      assert.equal(answer.status, 200);
      assert.equal(answer.body, expected);
    });
  }

  const types = [
    ["/", "text/html; charset=utf-8"],
    ["/no/such/route", "text/html; charset=utf-8"],
    ["/assets/missing.js", "text/html; charset=utf-8"],
    ["/assets/app-1a2b3c4d.js", "text/javascript; charset=utf-8"],
    ["/assets/index-1a2b3c4d.css", "text/css; charset=utf-8"],
    ["/assets/client-1a2b3c4d.wasm", "application/wasm"],
    ["/assets/inter-latin.woff2", "font/woff2"],
    ["/site.webmanifest", "application/manifest+json"],
    ["/favicon.ico", "image/x-icon"],
    ["/favicon.svg", "image/svg+xml"],
    ["/branding/qm-splash-portrait.jpg", "image/jpeg"],
    ["/robots.txt", "text/plain; charset=utf-8"],
    ["/Upper.PNG", "image/png"],
    ["/report", "application/octet-stream"],
  ];
  for (const [requestPath, expected] of types) {
    test(`content type of ${requestPath}`, async () => {
      assert.equal((await get(baseUrl, requestPath)).type, expected);
    });
  }

  const escapes = [
    "/../secret.txt",
    "/assets/../../secret.txt",
    "/%2e%2e/secret.txt",
    "/%2E%2E%2Fsecret.txt",
    "/..%2fsecret.txt",
    "/..%5csecret.txt",
    "/assets/%2e%2e/%2e%2e/secret.txt",
    "/linked-secret.txt",
    "/secret.txt%00.html",
    "/%E0%A4%A",
    "//secret.txt",
  ];
  for (const requestPath of escapes) {
    test(`never serves a file outside the folder: ${requestPath}`, async () => {
      const answer = await get(baseUrl, requestPath);
      assert.notEqual(answer.body, "secret");
      assert.ok(answer.status === 200 || answer.status === 400, `status ${answer.status}`);
      if (answer.status === 200) assert.equal(answer.body, "entry");
    });
  }

  test("HEAD answers the headers without a body", async () => {
    const answer = await get(baseUrl, "/guide", "HEAD");
    assert.equal(answer.status, 200);
    assert.equal(answer.length, String("guide page".length));
    assert.equal(answer.body, "");
  });

  test("other methods are refused", async () => {
    assert.equal((await get(baseUrl, "/", "POST")).status, 405);
  });
});
