// PageDom in Chromium: the probe page (page_dom_probe.cpp, one JS file with
// the wasm inside) is rendered into a blank page and driven with real
// clicks and keys. Run by ctest in the wasm build with QM_UI_PROBE set.
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { after, before, test } from "node:test";

import { startBrowser } from "../../e2e/support/harness.mjs";

const probe = process.env.QM_UI_PROBE;
let session;
let page;

before(async () => {
  assert.ok(probe, "QM_UI_PROBE must name the built probe script");
  session = await startBrowser();
  page = await session.browser.newPage();
  page.setDefaultTimeout(10_000);
  const errors = [];
  page.on("pageerror", (error) => errors.push(error.message));
  await page.setContent('<!doctype html><html><body><div id="root"></div></body></html>');
  await page.addScriptTag({ content: await readFile(probe, "utf8") });
  await page.waitForSelector("body[data-ready=yes]");
  assert.deepEqual(errors, []);
});

after(async () => {
  await session?.stop();
});

const texts = (selector) => page.$$eval(selector, (nodes) => nodes.map((node) => node.textContent));

test("clicks reach C++ handlers and keyed rows move, not re-created", async () => {
  assert.deepEqual(await texts("#list li"), ["a", "b", "c", "d"]);
  await page.$$eval("#list li", (nodes) => nodes.forEach((node) => (node.__mark = node.textContent)));
  await page.click("#reverse");
  await page.waitForFunction(() => document.querySelector("#list li").textContent === "d");
  assert.deepEqual(await texts("#list li"), ["d", "c", "b", "a"]);
  const marks = await page.$$eval("#list li", (nodes) => nodes.map((node) => node.__mark));
  assert.deepEqual(marks, ["d", "c", "b", "a"]);
});

test("typing in a controlled field keeps focus and caret across re-renders", async () => {
  await page.click("#name");
  await page.keyboard.type("hello");
  await page.waitForFunction(() => document.querySelector("#echo").textContent === "hello");
  await page.keyboard.press("ArrowLeft");
  await page.keyboard.press("ArrowLeft");
  await page.keyboard.type("X");
  await page.waitForFunction(() => document.querySelector("#echo").textContent === "helXlo");
  const state = await page.$eval("#name", (node) => ({
    value: node.value,
    focused: document.activeElement === node,
    caret: node.selectionStart,
  }));
  assert.deepEqual(state, { value: "helXlo", focused: true, caret: 4 });
});

test("a focused field moved by a keyed reorder keeps focus and caret", async () => {
  await page.click("#field-z");
  await page.keyboard.type("abcd");
  await page.keyboard.press("ArrowLeft");
  await page.keyboard.press("Alt+r");
  await page.waitForFunction(() => document.querySelector("#fields input").id === "field-z");
  const state = await page.$eval("#field-z", (node) => ({
    focused: document.activeElement === node,
    caret: node.selectionStart,
    value: node.value,
  }));
  assert.deepEqual(state, { focused: true, caret: 3, value: "abcd" });
  assert.deepEqual(
    await page.$$eval("#fields input", (nodes) => nodes.map((node) => node.id)),
    ["field-z", "field-x", "field-y"],
  );
});

test("svg elements are created in the SVG namespace", async () => {
  const namespaces = await page.$eval("#chart", (node) => [node.namespaceURI, node.firstChild.namespaceURI]);
  assert.deepEqual(namespaces, ["http://www.w3.org/2000/svg", "http://www.w3.org/2000/svg"]);
});

test("preventDefault from C++ stops the browser's navigation", async () => {
  const before = page.url();
  await page.click("#link");
  await page.waitForFunction(() => document.querySelector("#link").textContent === "Link 1");
  assert.equal(page.url(), before);
});
