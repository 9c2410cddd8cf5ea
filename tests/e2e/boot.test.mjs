// First journey through the built client in Chromium: the boot panel, the
// placeholder screens, the manifest and the entry-document fallback.
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import path from "node:path";
import { describe, test } from "node:test";

import { bootObserverScript, distFolder, servedClientAndBrowser } from "./support/harness.mjs";

const waitMs = 15_000;

describe("boot journey", () => {
  const served = servedClientAndBrowser();

  // A fresh context (its own storage) with the boot observer installed; the
  // page's script errors are collected in `errors`.
  async function openPage(contextOptions = {}, extraInitScript = null) {
    const context = await served.chromium.browser.newContext({ viewport: { width: 1280, height: 800 }, ...contextOptions });
    await context.addInitScript(bootObserverScript);
    if (extraInitScript) await context.addInitScript(extraInitScript);
    const page = await context.newPage();
    page.setDefaultTimeout(waitMs);
    const errors = [];
    page.on("pageerror", (error) => errors.push(error.message));
    page.on("console", (message) => {
      if (message.type() === "error") errors.push(message.text());
    });
    return { context, page, errors };
  }

  // Escape closes the dialog only once the dialog is open and holds the focus;
  // pressing it earlier races the dialog's opening.
  const dialogHoldsFocus = (page) =>
    page.waitForFunction(() => document.activeElement?.closest("[role=dialog]") != null);
  const bootState = (page) => page.evaluate(() => window.__qmBoot);
  const screenOf = async (page) => {
    await page.waitForSelector("#root [data-screen]");
    return page.getAttribute("#root [data-screen]", "data-screen");
  };

  test("the first load shows the panel, ends it and a reload does not show it again", async () => {
    const { context, page, errors } = await openPage();
    try {
      await page.goto(served.server.url);
      assert.equal(await screenOf(page), "landing");
      await page.waitForFunction(() => window.__qmBoot.removed);
      const first = await bootState(page);
      assert.equal(first.seen, true);
      assert.equal(first.presentAtRoot, true, "the panel stays up on the first load");
      assert.equal(first.doneClassSeen, true, "the panel fades out before it is removed");
      assert.equal(await page.$("#qm-boot"), null);
      assert.equal(await page.evaluate(() => sessionStorage.getItem("qm-launched")), "1");

      await page.reload();
      assert.equal(await screenOf(page), "landing");
      const reloaded = await bootState(page);
      assert.equal(reloaded.presentAtRoot, false, "a reload removes the panel at once");
      assert.equal(reloaded.doneClassSeen, false);
      assert.equal(await page.$("#qm-boot"), null);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test("the panel stays when session storage cannot be used", async () => {
    const denyStorage = `Object.defineProperty(window, "sessionStorage", {
      get() { throw new DOMException("denied", "SecurityError"); } });`;
    const { context, page } = await openPage({}, denyStorage);
    try {
      for (const load of [() => page.goto(served.server.url), () => page.reload()]) {
        await load();
        await screenOf(page);
        assert.equal((await bootState(page)).presentAtRoot, true);
      }
    } finally {
      await context.close();
    }
  });

  const artCases = [
    { name: "a phone held upright", viewport: { width: 390, height: 844 }, art: "qm-splash-portrait.jpg" },
    { name: "a window slightly taller than wide", viewport: { width: 799, height: 800 }, art: "qm-splash-portrait.jpg" },
    { name: "a square window", viewport: { width: 800, height: 800 }, art: "qm-splash-landscape.jpg" },
    { name: "the desktop window", viewport: { width: 1280, height: 800 }, art: "qm-splash-landscape.jpg" },
  ];
  for (const { name, viewport, art } of artCases) {
    test(`boot art for ${name} is ${art}`, async () => {
      const { context, page } = await openPage({ viewport });
      try {
        const artResponse = page.waitForResponse((response) => response.url().endsWith(`/branding/${art}`));
        await page.goto(served.server.url);
        const state = await bootState(page);
        assert.match(state.art, new RegExp(`url\\("[^"]*/branding/${art.replace(".", "\\.")}"\\)`));
        const response = await artResponse;
        assert.equal(response.status(), 200);
        assert.equal(response.headers()["content-type"], "image/jpeg");
      } finally {
        await context.close();
      }
    });
  }

  const motionCases = [
    { reducedMotion: "no-preference", transition: "0.22s" },
    { reducedMotion: "reduce", transition: "0s" },
  ];
  for (const { reducedMotion, transition } of motionCases) {
    test(`the panel's fade with reduced motion "${reducedMotion}" lasts ${transition}`, async () => {
      const { context, page } = await openPage({ reducedMotion });
      try {
        await page.goto(served.server.url);
        assert.equal((await bootState(page)).transition, transition);
      } finally {
        await context.close();
      }
    });
  }

  const routeCases = [
    { route: "/", screen: "landing", text: "Quillmart" },
    { route: "/dev/gallery", screen: "gallery", text: "Widget gallery" },
    { route: "/dev/nothing-here", screen: "not-found", text: "Page not found" },
    { route: "/no/such/page?x=1", screen: "not-found", text: "Page not found" },
    { route: "/dev/gallery/", screen: "gallery", text: "Widget gallery" },
    { route: "/dev/gallery?section=buttons", screen: "gallery", text: "Widget gallery" },
    { route: "/dev", screen: "not-found", text: "Page not found" },
  ];
  for (const { route, screen, text } of routeCases) {
    test(`route ${route} renders the ${screen} screen`, async () => {
      const { context, page, errors } = await openPage();
      try {
        await page.goto(new URL(route, served.server.url).href);
        assert.equal(await screenOf(page), screen);
        assert.equal(await page.textContent("#root h1"), text);
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
      }
    });
  }

  test("links navigate inside the page and back and forward return", async () => {
    const { context, page, errors } = await openPage();
    try {
      // The development gallery is never linked from the product: start from an unknown
      // route, whose screen links back to the start.
      await page.goto(new URL("/no/such/screen", served.server.url).href);
      await page.waitForSelector('#root [data-screen="not-found"]');
      await page.evaluate(() => {
        window.__samePage = true;
      });
      await page.click('#root a[href="/"]');
      await page.waitForSelector('#root [data-screen="landing"]');
      assert.equal(new URL(page.url()).pathname, "/");
      await page.goBack();
      await page.waitForSelector('#root [data-screen="not-found"]');
      await page.goForward();
      await page.waitForSelector('#root [data-screen="landing"]');
      assert.equal(await page.evaluate(() => window.__samePage), true, "no document load in between");
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test("the gallery's widgets work in the browser", async () => {
    const { context, page, errors } = await openPage();
    try {
      await page.goto(new URL("/dev/gallery", served.server.url).href);
      await page.waitForSelector('#root [data-screen="gallery"]');
      await page.getByRole("button", { name: "Show success toast" }).click();
      await page.waitForSelector(".qm-toast");
      await page.getByRole("button", { name: "Open dialog" }).click();
      const dialog = page.getByRole("dialog");
      await dialogHoldsFocus(page);
      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached" });
      const grid = page.getByRole("grid", { name: "Products", exact: true });
      assert.equal(await grid.getAttribute("aria-rowcount"), "10001");
      assert.equal(await page.locator(".qm-render-error").count(), 0);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test("shortcuts work with nothing focused, after load and after a click on empty space", async () => {
    const { context, page, errors } = await openPage();
    try {
      await page.goto(new URL("/dev/gallery", served.server.url).href);
      await page.waitForSelector('#root [data-screen="gallery"]');
      const focusIsOnTheBody = () => page.evaluate(() => document.activeElement === document.body);
      assert.equal(await focusIsOnTheBody(), true);
      await page.keyboard.press("Control+k");
      await page.getByText("Shortcut pressed: Ctrl+K").waitFor();

      await page.getByRole("button", { name: "Open dialog" }).click();
      await dialogHoldsFocus(page);
      await page.keyboard.press("Escape");
      await page.getByRole("dialog").waitFor({ state: "detached" });
      await page.locator("h1").click();  // empty space: the focus goes back to the body
      assert.equal(await focusIsOnTheBody(), true);
      await page.keyboard.press("/");
      const search = page.getByRole("searchbox", { name: "Search the gallery" });
      await page.waitForFunction(() => document.activeElement?.getAttribute("aria-label") === "Search the gallery");
      assert.equal(await search.inputValue(), "", "the key that focused the field was typed into it");
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test("an open dialog makes the page inert and turns the page's shortcuts off", async () => {
    const { context, page, errors } = await openPage();
    try {
      await page.goto(new URL("/dev/gallery", served.server.url).href);
      await page.waitForSelector('#root [data-screen="gallery"]');
      const opener = page.getByRole("button", { name: "Open dialog" });
      await opener.click();
      const dialog = page.getByRole("dialog");
      await dialog.waitFor();
      assert.equal(await page.locator("#root > .qm-layer [role=dialog]").count(), 1);
      const galleryIsInert = () =>
        page.locator('[data-screen="gallery"]').evaluate((gallery) => gallery.closest("[inert]") !== null);
      assert.equal(await galleryIsInert(), true);
      await page.keyboard.press("Alt+t");
      assert.equal(await page.getByText("Shortcut pressed: Alt+T").count(), 0);
      await dialogHoldsFocus(page);
      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached" });
      assert.equal(await galleryIsInert(), false);
      await page.waitForFunction(() => document.activeElement?.textContent === "Open dialog");
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test("the three font families load from /assets/ for latin and cyrillic text", async () => {
    const { context, page } = await openPage();
    try {
      const fontFiles = [];
      page.on("response", (response) => {
        if (response.url().endsWith(".woff2")) fontFiles.push([new URL(response.url()).pathname, response.headers()["content-type"]]);
      });
      await page.goto(served.server.url);
      await screenOf(page);
      const families = ["Inter Variable", "IBM Plex Sans Variable", "JetBrains Mono Variable"];
      for (const family of families) {
        for (const sample of ["Quillmart", "Квитанция"]) {
          const loaded = await page.evaluate(
            async ([f, text]) => (await document.fonts.load(`16px "${f}"`, text)).map((face) => face.status),
            [family, sample],
          );
          assert.deepEqual(loaded, ["loaded"], `${family} for ${sample}`);
        }
      }
      assert.ok(fontFiles.length >= families.length * 2);
      for (const [file, type] of fontFiles) {
        assert.match(file, /^\/assets\/[a-z-]+-[A-Z0-9]{8}\.woff2$/);
        assert.equal(type, "font/woff2", file);
      }
    } finally {
      await context.close();
    }
  });

  test("the web app manifest answers with the product's values", async () => {
    const response = await fetch(new URL("/site.webmanifest", served.server.url));
    assert.equal(response.status, 200);
    assert.equal(response.headers.get("content-type"), "application/manifest+json");
    const manifest = await response.json();
    assert.equal(manifest.name, "Quillmart");
    assert.equal(manifest.short_name, "Quillmart");
    assert.equal(manifest.theme_color, "#2563eb");
    assert.equal(manifest.background_color, "#ffffff");
    assert.equal(manifest.display, "standalone");
    const icons = new Map(manifest.icons.map((icon) => [icon.sizes, icon]));
    for (const size of ["192x192", "512x512"]) {
      const icon = icons.get(size);
      assert.ok(icon, `icon ${size}`);
      assert.match(icon.purpose, /maskable/);
      const image = await fetch(new URL(icon.src, served.server.url));
      assert.equal(image.headers.get("content-type"), "image/png");
    }
  });

  test("every file the entry document and the root files name is in the client folder", async () => {
    const entry = await readFile(path.join(distFolder(), "index.html"), "utf8");
    const named = [...entry.matchAll(/(?:(?:href|src)="|url\(")(\.?\/[^"#]+)"/g)].map((m) => m[1].replace(/^\./, ""));
    const expected = [
      ["/offline.html", "text/html; charset=utf-8"],
      ["/robots.txt", "text/plain; charset=utf-8"],
      ["/branding/qm-logo-blue.svg", "image/svg+xml"],
      ["/branding/qm-logo-white.svg", "image/svg+xml"],
    ];
    const typeOf = { ".ico": "image/x-icon", ".svg": "image/svg+xml", ".png": "image/png", ".jpg": "image/jpeg",
                     ".webmanifest": "application/manifest+json", ".js": "text/javascript; charset=utf-8",
                     ".css": "text/css; charset=utf-8", ".wasm": "application/wasm" };
    for (const file of named) expected.push([file, typeOf[path.extname(file)]]);
    assert.ok(named.length >= 9, `the entry document names ${named.join(", ")}`);
    for (const [file, type] of expected) {
      const response = await fetch(new URL(file, served.server.url));
      assert.equal(response.headers.get("content-type"), type, file);
    }
  });

  test("the module's download, its compilation and the backend's connection start from the document; the module is fetched once", async () => {
    const { context, page, errors } = await openPage();
    try {
      const moduleRequests = [];
      page.on("request", (request) => {
        if (request.url().endsWith(".wasm")) moduleRequests.push(request.url());
      });
      await page.goto(served.server.url);
      assert.equal(await screenOf(page), "landing");
      // The classic script that starts the compilation comes before the entry script and the
      // stylesheet, so it runs as soon as it is parsed.
      const heads = await page.evaluate(() =>
        [...document.head.querySelectorAll("script:not([type=\"application/json\"]), link[rel=stylesheet]")].map(
          (node) => (node.matches("script:not([src])") ? `early ${node.textContent}` : node.outerHTML),
        ),
      );
      assert.match(heads[0], /^early self\.qmClientWasm = .*compileStreaming/);
      const named = heads[0].match(/fetch\("(\/assets\/qm_client_page-[A-Za-z0-9]{8}\.wasm)"/);
      assert.ok(named, heads[0]);
      assert.match(heads[1], /<script type="module"/);
      assert.deepEqual(moduleRequests, [new URL(named[1], served.server.url).href], "the early compilation is the module's one download");
      assert.equal(await page.evaluate(() => self.qmClientWasm.then((compiled) => compiled instanceof WebAssembly.Module)), true);
      const settings = JSON.parse(await page.textContent("#qm-build-settings"));
      assert.equal(await page.getAttribute('link[rel="preconnect"]', "href"), new URL(settings.backendUrl).origin);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test("a missing /assets/ file answers the entry document as html", async () => {
    const entry = await readFile(path.join(distFolder(), "index.html"), "utf8");
    const response = await fetch(new URL("/assets/index-00000000.js", served.server.url));
    assert.equal(response.status, 200);
    assert.equal(response.headers.get("content-type"), "text/html; charset=utf-8");
    assert.equal(await response.text(), entry);
  });

  test("the entry document names content-hashed script and stylesheet that exist", async () => {
    const entry = await readFile(path.join(distFolder(), "index.html"), "utf8");
    const script = /<script type="module"[^>]* src="(\/assets\/index-[A-Za-z0-9]{8}\.js)"/.exec(entry);
    const stylesheet = /<link rel="stylesheet"[^>]* href="(\/assets\/index-[A-Za-z0-9]{8}\.css)"/.exec(entry);
    assert.ok(script, "hashed module script");
    assert.ok(stylesheet, "hashed stylesheet");
    const expectations = [
      [script[1], "text/javascript; charset=utf-8"],
      [stylesheet[1], "text/css; charset=utf-8"],
    ];
    for (const [asset, type] of expectations) {
      const response = await fetch(new URL(asset, served.server.url));
      assert.equal(response.headers.get("content-type"), type, asset);
    }
  });
});
