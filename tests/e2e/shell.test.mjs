// The signed-in frame in the browser against a throw-away stand-in backend: the demo owner and
// the demo cashier each see their own navigation and may open only their screens, and switching
// stores from the top bar moves the frame, the window title and the saved store along. With
// QM_SHELL_SCREENSHOTS set to a folder, each journey also leaves a picture of its frame there.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import path from "node:path";
import { promisify } from "node:util";
import { after, before, describe, test } from "node:test";

import { distFolder, repoRoot, startBrowser, startWebServer } from "./support/harness.mjs";
import { startStack } from "./support/stack.mjs";

const run = promisify(execFile);
const waitMs = 20_000;
const outletId = "5d000000-0000-4000-8000-0000000000f2";

describe("the signed-in frame", () => {
  let stack;
  let server;
  let chromium;

  before(async () => {
    stack = await startStack();
    // A second store of the demo owner, so the switcher has somewhere to go.
    await run(path.join(repoRoot, "backend/scripts/pg-cluster"), [
      "psql", stack.env.QM_TEST_CLUSTER, "-At", "-c",
      `insert into public.stores (id, store_name, store_code, owner_id, currency, timezone, setup_complete)
       values ('${outletId}', 'Quillmart Demo Outlet', 'OUTLT1', 'a0000000-0000-4000-8000-000000000001',
               'KES', 'Africa/Nairobi', true)`,
    ], { timeout: waitMs });
    server = await startWebServer(distFolder(), { settings: stack.settings });
    chromium = await startBrowser();
  });

  after(async () => {
    await chromium?.stop();
    await server?.stop();
    await stack?.stop();
  });

  async function signedIn(email, password) {
    const context = await chromium.browser.newContext({ viewport: { width: 1280, height: 800 } });
    const page = await context.newPage();
    page.setDefaultTimeout(waitMs);
    const errors = [];
    page.on("pageerror", (error) => errors.push(error.message));
    await page.goto(new URL("/login", server.url).href);
    await page.getByLabel("Email").fill(email);
    await page.getByLabel("Password", { exact: false }).first().fill(password);
    await page.getByRole("button", { name: "Sign in" }).press("Enter");
    await page.waitForURL((url) => url.pathname !== "/login");
    return { context, page, errors };
  }

  async function open(page, route) {
    await page.evaluate((to) => { history.pushState(null, "", to); dispatchEvent(new PopStateEvent("popstate")); }, route);
    await page.locator("[data-screen=shell]").waitFor();
  }

  async function picture(page, name) {
    const folder = process.env.QM_SHELL_SCREENSHOTS;
    if (folder) await page.screenshot({ path: path.join(folder, `${name}-frame.png`), fullPage: true });
  }

  const navigationNames = (page) =>
    page.locator('nav[aria-label="Main navigation"] a').evaluateAll((links) => links.map((link) => link.title));

  test("the cashier sees the selling screens and is refused the others", async () => {
    const { context, page, errors } = await signedIn(stack.env.QM_DEMO_CASHIER_EMAIL, stack.env.QM_DEMO_CASHIER_PASSWORD);
    await open(page, "/sales");
    await page.locator("[data-screen=placeholder]").waitFor();
    await page.waitForFunction(() => document.querySelectorAll('nav[aria-label="Main navigation"] a').length === 9);
    assert.deepEqual(await navigationNames(page),
      ["Gift Cards", "Register", "Transactions", "Sold items", "Orders", "Returns", "Products", "Code pools", "Customers"]);
    await picture(page, "cashier");
    for (const route of ["/users", "/settings/general", "/accounting"]) {
      await open(page, route);
      await page.getByText("Access denied").first().waitFor();
      assert.equal(await page.locator("[data-screen=placeholder]").count(), 0, route);
    }
    for (const route of ["/customers", "/products/code-pools", "/returns"]) {
      await open(page, route);
      await page.locator("[data-screen=placeholder]").waitFor();
    }
    assert.deepEqual(errors, []);
    await context.close();
  });

  test("the owner sees every group and follows a store switch from the top bar", async () => {
    const { context, page, errors } = await signedIn(stack.env.QM_DEMO_OWNER_EMAIL, stack.env.QM_DEMO_OWNER_PASSWORD);
    await open(page, "/products");
    await page.waitForFunction(() => document.title === "Products · Quillmart Demo Store");
    const names = await navigationNames(page);
    for (const name of ["Dashboard", "Register", "Accounting", "Users", "Webhooks", "Settings"]) {
      assert.ok(names.includes(name), `${name} in ${names.join(", ")}`);
    }
    await open(page, "/users");
    await page.locator("[data-screen=placeholder]").waitFor();
    await picture(page, "owner");

    await page.locator(".qm-shell__switcher button").first().click();
    await page.getByRole("dialog", { name: "Switch store" }).getByText("Quillmart Demo Outlet").click();
    await page.waitForFunction(() => document.title === "Users · Quillmart Demo Outlet");
    const saved = await page.evaluate(() =>
      Object.entries(localStorage).find(([key]) => key.endsWith("current_store"))?.[1]);
    assert.equal(saved, outletId);
    await page.locator(".qm-shell__switcher").getByText("Quillmart Demo Outlet").first().waitFor();
    assert.deepEqual(errors, []);
    await context.close();
  });
});
