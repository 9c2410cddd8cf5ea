// The view library's page behaviour in Chromium, on the development gallery and the not-found
// screen (no backend needed): a form with unsaved changes asks before the page moves away, by
// the app's own question for a move inside the page and by the browser's before unloading it;
// after a route change the new screen's heading has the focus and its title is announced.
import assert from "node:assert/strict";
import { describe, test } from "node:test";

import { servedClientAndBrowser } from "./support/harness.mjs";

const waitMs = 15_000;

describe("view library in the page", () => {
  const served = servedClientAndBrowser();

  async function galleryAfterNotFound() {
    const context = await served.chromium.browser.newContext();
    const page = await context.newPage();
    page.setDefaultTimeout(waitMs);
    const errors = [];
    page.on("pageerror", (error) => errors.push(error.message));
    await page.goto(new URL("/no-such-page", served.server.url).href);
    await page.getByRole("heading", { name: "Page not found" }).waitFor();
    // A move inside the page, as a link makes it.
    await page.evaluate(() => {
      history.pushState(null, "", "/dev/gallery");
      dispatchEvent(new PopStateEvent("popstate"));
    });
    await page.locator("[data-screen=gallery]").waitFor();
    return { context, page, errors };
  }

  test("unsaved changes ask before leaving; staying keeps them, leaving goes", async () => {
    const { context, page, errors } = await galleryAfterNotFound();
    try {
      const sku = page.getByRole("textbox", { name: "SKU" });
      await sku.fill("SKU-NEW-1");

      await page.goBack();
      const question = page.getByRole("alertdialog", { name: "Leave without saving?" });
      await question.waitFor();
      await question.getByRole("button", { name: "Stay on this page" }).click();
      await question.waitFor({ state: "detached" });
      assert.equal(new URL(page.url()).pathname, "/dev/gallery");
      assert.equal(await sku.inputValue(), "SKU-NEW-1");

      // Unloading asks the browser's own question.
      const unloadAsked = new Promise((resolve) => {
        page.once("dialog", async (dialog) => {
          await dialog.dismiss();
          resolve(dialog.type());
        });
      });
      // A navigation the page does not handle (typed address, reload) unloads the document.
      await page.evaluate(() => location.assign("/no-such-page"));
      assert.equal(await unloadAsked, "beforeunload");
      assert.equal(new URL(page.url()).pathname, "/dev/gallery", "dismissing keeps the page");
      assert.equal(await sku.inputValue(), "SKU-NEW-1");
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test("a route change focuses the new heading and announces the title", async () => {
    const { context, page, errors } = await galleryAfterNotFound();
    try {
      await page.getByRole("textbox", { name: "SKU" }).fill("SKU-NEW-2");
      await page.goBack();
      await page.getByRole("button", { name: "Leave without saving" }).click();
      await page.getByRole("heading", { name: "Page not found" }).waitFor();
      assert.equal(new URL(page.url()).pathname, "/no-such-page");
      await page.waitForFunction(() => document.activeElement?.tagName === "H1");
      assert.equal(await page.evaluate(() => document.activeElement.textContent), "Page not found");
      const announcer = page.locator("[data-route-announcer]");
      assert.equal(await announcer.getAttribute("aria-live"), "polite");
      assert.equal(await announcer.textContent(), "Page not found");
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});
