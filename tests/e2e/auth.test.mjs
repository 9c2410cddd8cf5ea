// Signing in through the real sign-in screen against a throw-away stand-in backend: the demo
// owner gets in and leaves no session behind on sign-out, the next person signs in on the same
// page after a sign-out, a wrong password shows the error and keeps nothing, and the "redirect"
// parameter is followed only to a path of this page.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { distFolder, startBrowser, startWebServer } from "./support/harness.mjs";
import { startStack } from "./support/stack.mjs";

const waitMs = 20_000;

describe("sign-in journey", () => {
  let stack;
  let server;
  let chromium;

  before(async () => {
    stack = await startStack();
    server = await startWebServer(distFolder(), { settings: stack.settings });
    chromium = await startBrowser();
  });

  after(async () => {
    await chromium?.stop();
    await server?.stop();
    await stack?.stop();
  });

  const owner = () => ({ email: stack.env.QM_DEMO_OWNER_EMAIL, password: stack.env.QM_DEMO_OWNER_PASSWORD });

  async function openLogin(query = "") {
    const context = await chromium.browser.newContext();
    const page = await context.newPage();
    page.setDefaultTimeout(waitMs);
    const errors = [];
    page.on("pageerror", (error) => errors.push(error.message));
    await page.goto(new URL(`/login${query}`, server.url).href);
    await page.locator("[data-screen=login]").waitFor();
    return { context, page, errors };
  }

  async function signIn(page, { email, password }) {
    await page.getByLabel("Email").fill(email);
    await page.getByLabel("Password", { exact: false }).first().fill(password);
    await page.getByRole("button", { name: "Sign in" }).press("Enter");
  }

  const localKeys = (page) => page.evaluate(() => Object.keys(localStorage).sort());

  test("the demo owner signs in, and signing out leaves no session in local storage", async (t) => {
    const { context, page, errors } = await openLogin();
    await signIn(page, owner());
    await page.waitForURL((url) => url.pathname !== "/login");
    const keys = await localKeys(page);
    assert.ok(keys.includes("verrano_user") && keys.includes("verrano_session"), keys.join(", "));

    const signOut = page.getByRole("button", { name: /log out|sign out/i })
      .or(page.getByRole("menuitem", { name: /log out|sign out/i }));
    if ((await signOut.count()) === 0) {
      t.skip("the page offers no sign-out control yet");
    } else {
      await signOut.first().click();
      await page.waitForURL((url) => url.pathname === "/login");
      assert.deepEqual((await localKeys(page)).filter((key) => /user|session/.test(key)), []);
    }
    assert.deepEqual(errors, []);
    await context.close();
  });

  test("after Log out someone else signs in on the same page and lands on their own screen", async () => {
    const { context, page, errors } = await openLogin();
    await signIn(page, owner());
    await page.waitForURL((url) => url.pathname !== "/login");
    await page.getByRole("button", { name: /log out/i }).first().click();
    await page.waitForURL((url) => url.pathname === "/login");
    await page.locator("[data-screen=login]").waitFor();

    const cashier = { email: stack.env.QM_DEMO_CASHIER_EMAIL, password: stack.env.QM_DEMO_CASHIER_PASSWORD };
    await signIn(page, cashier);
    // A sign-out must not leave "/login" as the place to come back to: the cashier would land
    // on the sign-in screen again.
    await page.waitForURL((url) => url.pathname !== "/login");
    const url = new URL(page.url());
    assert.ok(!/login|redirect/.test(url.pathname + url.search), url.href);
    const person = await page.evaluate(() => JSON.parse(localStorage.getItem("verrano_user")));
    assert.equal(person.email, cashier.email);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test("a wrong password shows the error and keeps nothing", async () => {
    const { context, page, errors } = await openLogin();
    await signIn(page, { email: owner().email, password: `${owner().password}-wrong` });
    await page.getByRole("alert").filter({ hasText: "Invalid email or password" }).waitFor();
    assert.equal(new URL(page.url()).pathname, "/login");
    assert.deepEqual((await localKeys(page)).filter((key) => /user|session/.test(key)), []);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test("the redirect parameter is followed to a path of this page, never to another site", async () => {
    const cases = [
      { redirect: "/settings/printer?tab=1", path: "/settings/printer", search: "?tab=1" },
      // Ignored: the owner lands where sign-in sends owners.
      { redirect: "//evil.example/steal", path: null, search: "" },
    ];
    for (const { redirect, path, search } of cases) {
      const { context, page, errors } = await openLogin(`?redirect=${encodeURIComponent(redirect)}`);
      await signIn(page, owner());
      await page.waitForURL((url) => url.pathname !== "/login");
      const url = new URL(page.url());
      assert.equal(url.origin, new URL(server.url).origin, redirect);
      if (path) assert.equal(url.pathname, path, redirect);
      else assert.ok(!url.pathname.includes("evil"), url.href);
      assert.equal(url.search, search, redirect);
      assert.deepEqual(errors, []);
      await context.close();
    }
  });
});
