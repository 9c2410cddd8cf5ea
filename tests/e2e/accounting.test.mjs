// The books in the browser against a throw-away stand-in backend: the demo owner opens
// "/accounting", sees the standard chart, posts a manual entry, finds it in the general ledger
// and downloads the ledger as a PDF whose text holds the entry.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdtemp, rm } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { promisify } from "node:util";
import { after, before, describe, test } from "node:test";

import { distFolder, startBrowser, startWebServer } from "./support/harness.mjs";
import { startStack } from "./support/stack.mjs";

const run = promisify(execFile);
const waitMs = 20_000;

describe("the books", () => {
  let stack;
  let server;
  let chromium;
  let downloads;

  before(async () => {
    stack = await startStack();
    server = await startWebServer(distFolder(), { settings: stack.settings });
    chromium = await startBrowser();
    downloads = await mkdtemp(path.join(os.tmpdir(), "qm-e2e-books-"));
  });

  after(async () => {
    await chromium?.stop();
    await server?.stop();
    await stack?.stop();
    if (downloads) await rm(downloads, { recursive: true, force: true });
  });

  test("the owner posts a manual entry and finds it in the ledger and its PDF", async () => {
    const context = await chromium.browser.newContext({ viewport: { width: 1400, height: 900 }, acceptDownloads: true });
    const page = await context.newPage();
    page.setDefaultTimeout(waitMs);
    const errors = [];
    page.on("pageerror", (error) => errors.push(error.message));
    try {
      await page.goto(new URL("/login", server.url).href);
      await page.getByLabel("Email").fill(stack.env.QM_DEMO_OWNER_EMAIL);
      await page.getByLabel("Password", { exact: false }).first().fill(stack.env.QM_DEMO_OWNER_PASSWORD);
      await page.getByRole("button", { name: "Sign in" }).press("Enter");
      await page.waitForURL((url) => url.pathname !== "/login");
      await page.evaluate(() => { history.pushState(null, "", "/accounting"); dispatchEvent(new PopStateEvent("popstate")); });

      const chart = page.getByRole("region", { name: "Chart of accounts" });
      await chart.getByText("Cash on Hand", { exact: true }).waitFor();
      assert.equal(await chart.locator("tbody tr").count(), 43);
      for (const group of ["Assets", "Liabilities", "Equity", "Revenue", "Expenses"]) {
        await chart.getByRole("region", { name: group, exact: true }).waitFor();
      }

      await page.getByRole("tab", { name: "Journal entries" }).click();
      await page.getByRole("button", { name: "New journal entry" }).click();
      const dialog = page.getByRole("dialog", { name: "New journal entry" });
      await dialog.getByLabel("Description", { exact: true }).fill("Shop rent, December");
      await dialog.getByLabel("Line 1 account").selectOption({ label: "6001 - Rent Expense" });
      await dialog.getByLabel("Line 1 debit").fill("1250.75");
      await dialog.getByLabel("Line 2 account").selectOption({ label: "1002 - Bank Account - Operating" });
      await dialog.getByLabel("Line 2 credit").fill("1250.75");
      await dialog.getByRole("button", { name: "Create entry" }).click();
      await page.getByText("Journal entry created successfully").first().waitFor();
      await page.getByRole("region", { name: "Journal entries" }).getByText("Shop rent, December").first().waitFor();

      await page.getByRole("tab", { name: "General ledger" }).click();
      const ledger = page.getByRole("region", { name: "General ledger" });
      await ledger.getByLabel("Account", { exact: true }).selectOption({ label: "6001 - Rent Expense" });
      await ledger.getByText("Shop rent, December").first().waitFor();
      await ledger.getByText("1–1 of 1").waitFor();

      const [download] = await Promise.all([
        page.waitForEvent("download"),
        ledger.getByRole("button", { name: "Export PDF" }).click(),
      ]);
      assert.match(download.suggestedFilename(), /^general-ledger-\d{4}-\d{2}-\d{2}\.pdf$/);
      const pdfPath = path.join(downloads, download.suggestedFilename());
      await download.saveAs(pdfPath);
      const { stdout } = await run("pdftotext", ["-layout", pdfPath, "-"], { timeout: waitMs });
      for (const words of ["General Ledger", "All Transactions", "Account: 6001 - Rent Expense",
        "Shop rent, December", "1250.75"]) {
        assert.ok(stdout.includes(words), `${words} missing from the PDF:\n${stdout}`);
      }
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});
