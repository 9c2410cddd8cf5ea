// Where the client runs, as the page itself decides it in Chromium: a plain browser, and the
// same page with the desktop host's or the mobile shell's bridge object injected before its code
// runs. Local preferences, file downloads and the push service worker registration.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { describe, test } from "node:test";

import { servedClientAndBrowser } from "./support/harness.mjs";

const waitMs = 15_000;

// A stand-in for the mobile shell's object, keeping its preferences in memory where the test
// can read them.
const mobileShellScript = `(() => {
  const preferences = new Map();
  window.__qmShellPreferences = preferences;
  window.__QM_MOBILE_SHELL__ = {
    invoke(name, args) {
      if (name === "preferences.get") return Promise.resolve({ value: preferences.get(args.key) ?? null });
      if (name === "preferences.set") { preferences.set(args.key, args.value); return Promise.resolve({}); }
      if (name === "preferences.remove") { preferences.delete(args.key); return Promise.resolve({}); }
      return Promise.reject(new Error("not in this shell: " + name));
    },
    addListener() { return { remove() {} }; },
  };
})();`;

// The desktop host's objects as a page sees them; every command is recorded and answered.
const desktopHostScript = `(() => {
  window.__qmHostCalls = [];
  window.__QM_HOST_INTERNALS__ = {
    invoke(name, args) { window.__qmHostCalls.push(name); return Promise.resolve(null); },
    settle() {},
  };
  window.__QM_HOST__ = {};
})();`;

describe("platform journey", () => {
  const served = servedClientAndBrowser();

  async function openPage(initScript = null, contextOptions = {}) {
    const context = await served.chromium.browser.newContext({ acceptDownloads: true, ...contextOptions });
    if (initScript) await context.addInitScript(initScript);
    const page = await context.newPage();
    page.setDefaultTimeout(waitMs);
    const errors = [];
    page.on("pageerror", (error) => errors.push(error.message));
    return { context, page, errors };
  }

  const facts = (page) =>
    page.$$eval("[data-fact]", (nodes) => Object.fromEntries(nodes.map((n) => [n.dataset.fact, n.textContent])));

  // Runs a preference action and waits for the screen to show `expected`.
  async function usePreference(page, action, key, value, expected) {
    await page.fill('input[name="preference-key"]', key);
    if (value !== null) await page.fill('input[name="preference-value"]', value);
    await page.click(`[data-action="${action}-preference"]`);
    await page.waitForFunction(
      (text) => document.querySelector('[data-result="preference"]').textContent === text,
      expected,
    );
  }

  const cases = [
    {
      name: "a plain browser",
      initScript: null,
      address: "/dev/platform",
      expected: { platform: "browser", phrase: "the desktop or mobile app", routing: "path", surface: "pos" },
      native: false,
    },
    {
      name: "the desktop host",
      initScript: desktopHostScript,
      address: "/#/dev/platform",
      expected: { platform: "desktop", phrase: "the desktop app", routing: "hash", surface: "pos", device: "App · desktop" },
      native: false,
    },
    {
      name: "the mobile shell",
      initScript: mobileShellScript,
      address: "/dev/platform",
      expected: { platform: "mobile", phrase: "the mobile app", routing: "path", surface: "pos" },
      native: true,
    },
  ];

  for (const { name, initScript, address, expected, native } of cases) {
    test(`the page knows it runs in ${name}`, async () => {
      const { context, page, errors } = await openPage(initScript);
      try {
        await page.goto(new URL(address, served.server.url).href);
        await page.waitForSelector('[data-screen="dev-platform"]');
        const seen = await facts(page);
        for (const [fact, value] of Object.entries(expected)) assert.equal(seen[fact], value, fact);
        const root = await page.evaluate(() => ({
          platform: document.documentElement.dataset.qmPlatform,
          native: document.documentElement.classList.contains("qm-native"),
        }));
        assert.deepEqual(root, { platform: expected.platform, native });
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
      }
    });
  }

  test("in a browser the device label names the browser and a late bridge changes nothing", async () => {
    const { context, page } = await openPage();
    try {
      await page.goto(new URL("/dev/platform", served.server.url).href);
      await page.waitForSelector('[data-screen="dev-platform"]');
      assert.equal((await facts(page)).device, "Web · Chrome");
      // The host's object appearing later does not turn the page into the host.
      await page.evaluate(() => {
        window.__QM_HOST_INTERNALS__ = { invoke: () => Promise.resolve(null) };
      });
      // Any re-render reads the platform again.
      await usePreference(page, "read", "qm_dev_probe", null, "none");
      assert.equal((await facts(page)).platform, "browser");
    } finally {
      await context.close();
    }
  });

  test("preferences live in local storage in a browser and in the shell's preferences there", async () => {
    for (const { initScript, stored } of [
      { initScript: null, stored: (page, key) => page.evaluate((k) => localStorage.getItem(k), key) },
      {
        initScript: mobileShellScript,
        stored: (page, key) => page.evaluate((k) => window.__qmShellPreferences.get(k) ?? null, key),
      },
    ]) {
      const { context, page } = await openPage(initScript);
      try {
        await page.goto(new URL("/dev/platform", served.server.url).href);
        await page.waitForSelector('[data-screen="dev-platform"]');
        await usePreference(page, "read", "qm_missing", null, "none");
        await usePreference(page, "write", "qm_theme", "dark", "stored");
        assert.equal(await stored(page, "qm_theme"), "dark");
        await usePreference(page, "read", "qm_missing", null, "none");
        await usePreference(page, "read", "qm_theme", null, "value: dark");
        assert.equal(await page.evaluate(() => localStorage.getItem("qm_theme")), initScript ? null : "dark");
      } finally {
        await context.close();
      }
    }
  });

  test("a browser saves a file as a download without a toast of its own", async () => {
    const { context, page } = await openPage();
    try {
      await page.goto(new URL("/dev/platform", served.server.url).href);
      await page.waitForSelector('[data-screen="dev-platform"]');
      const [download] = await Promise.all([page.waitForEvent("download"), page.click('[data-action="save-file"]')]);
      assert.equal(download.suggestedFilename(), "sample.csv");
      const saved = await download.path();
      assert.ok(saved);
      assert.equal(readFileSync(saved, "utf8"), "Sample,1\n");
      assert.equal(await page.$(".qm-toast"), null);
    } finally {
      await context.close();
    }
  });

  test("turning push on registers the service worker /sw.js for the whole site", async () => {
    const { context, page } = await openPage(null, { permissions: ["notifications"] });
    try {
      await page.goto(new URL("/dev/platform", served.server.url).href);
      await page.waitForSelector('[data-screen="dev-platform"]');
      assert.equal(await page.evaluate(() => navigator.serviceWorker.getRegistrations().then((r) => r.length)), 0);
      await page.click('[data-action="enable-push"]');
      // The worker installs in the background: look every 100 ms, for 15 s at the most.
      let registration = null;
      for (let waited = 0; !registration && waited <= waitMs; waited += 100) {
        registration = await page.evaluate(async () => {
          const found = await navigator.serviceWorker.getRegistration("/");
          const worker = found && (found.active || found.waiting || found.installing);
          return worker ? { scope: found.scope, script: worker.scriptURL } : null;
        });
        if (!registration) await new Promise((resolve) => setTimeout(resolve, 100));
      }
      assert.ok(registration, "no service worker was registered");
      const { scope, script } = registration;
      assert.equal(scope, served.server.url);
      assert.equal(script, new URL("/sw.js", served.server.url).href);
      // This build has no push key, so subscribing fails, and says so in the page's toast.
      const toast = await page.waitForSelector(".qm-toast__title");
      assert.equal(await toast.textContent(), "Could not enable push notifications");
    } finally {
      await context.close();
    }
  });
});
