// The built page in a real browser (Debian's chromium) with the fake backend.
import { mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import type { Browser, Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { consoleLink } from "../src/console_link";
import type { FakeEntry } from "../src/fake_backend";
import { emit, launchBrowser, type OpenPage, openPage } from "./support/browser";
import { type PageServer, startPageServer } from "./support/page_server";

const SHOTS = join(dirname(fileURLToPath(import.meta.url)), "..", "test-results");
const CONSOLE = "https://s3.console.aws.amazon.com/s3/buckets/";

let browser: Browser;
let server: PageServer;
let opened: OpenPage | null = null;

beforeAll(async () => {
  mkdirSync(SHOTS, { recursive: true });
  server = await startPageServer();
  browser = await launchBrowser();
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

// Every page must run without script errors and without anything that the
// program's content security policy refuses.
afterEach(async () => {
  if (!opened) return;
  const { pageErrors, console: lines } = opened;
  await opened.close();
  opened = null;
  expect(pageErrors).toEqual([]);
  expect(lines.filter((line) => /Content Security Policy|Refused to/.test(line.text))).toEqual([]);
});

async function open(...args: Parameters<typeof openPage> extends [unknown, unknown, ...infer Rest] ? Rest : never) {
  opened = await openPage(browser, server.url, ...args);
  return opened;
}

const files = (entries: { name: string; bucket: string }[]) => ({
  message: JSON.stringify(entries.map((entry) => ({ ...entry, size: 0, mod_time: 0, ftype: "object" }))),
});

const rowCount = (page: Page) => page.locator("#results tr").count();
const searchQueries = async (p: OpenPage) =>
  (await p.calls()).filter((call) => call.command === "search").map((call) => call.args.query);

const DEMO: FakeEntry[] = [
  { bucket: "photos-2024", name: "photos-2024", ftype: "bucket" },
  { bucket: "photos-2024", name: "summer/beach-day/IMG_0042.jpg", ftype: "object" },
  { bucket: "photos-2024", name: "winter/ski trip #2/panorama.png", ftype: "object" },
  { bucket: "team-reports", name: "team-reports", ftype: "bucket" },
  { bucket: "team-reports", name: "2024/q3/revenue report (final).pdf", ftype: "object" },
  { bucket: "team-reports", name: "تقارير/التقرير السنوي.pdf", ftype: "object" },
  {
    bucket: "logs-archive",
    name:
      "services/payments/eu-west-1/2024/11/30/worker-7/a-very-long-segment-name-that-keeps-going-and-going/" +
      "rotated-logfile-000000000123.log.gz",
    ftype: "object",
  },
  { bucket: "logs-archive", name: "media/launch video (4K).mp4", ftype: "object" },
];

describe("looks", () => {
  it("light and dark, with results, at 1280 x 800", async () => {
    const p = await open({ profiles: ["default"], entries: DEMO, indexing: "manual" });
    await p.page.click("#index-button");
    await p.page.click("text=Start Indexing");
    await p.page.waitForFunction(() => window.__QUARVIX_FAKE__!.calls.some((call) => call.command === "index_data"));
    await p.page.evaluate(() => window.__QUARVIX_FAKE__!.finishIndexing());
    await p.page.waitForFunction(() => document.querySelectorAll("#results tr").length === 8);
    await p.page.press("#search-box", "ArrowDown");
    await p.page.press("#search-box", "ArrowDown");
    await p.page.screenshot({ path: join(SHOTS, "page-light.png") });
    await p.page.click("#settings-toggle");
    await p.page.click(".look-dark");
    await p.page.mouse.click(700, 30);  // closes the settings panel
    await p.page.screenshot({ path: join(SHOTS, "page-dark.png") });
  });
});

const consoleTexts = (p: OpenPage, type?: string) =>
  p.console.filter((line) => !type || line.type === type).map((line) => line.text);
const settle = (ms = 250) => new Promise((done) => setTimeout(done, ms));

describe("start of the view", () => {
  it("subscribes, logs, asks for the profiles and warns while there are none", async () => {
    const p = await open({ profiles: [] });
    const { page } = p;
    const subscriptions = await page.evaluate(() => window.__QUARVIX_FAKE__!.subscriptions);
    expect(subscriptions.slice(0, 3)).toEqual(["search::complete", "search::error", "config::s3profiles"]);
    expect((await p.calls()).map((call) => call.command)).toEqual(["populate_profiles", "indexing_status"]);
    await expect.poll(() => consoleTexts(p)).toContain("Received event: config::s3profiles");
    const texts = consoleTexts(p);
    expect(texts.indexOf("Initialized message bus.")).toBeLessThan(texts.indexOf("Received event: config::s3profiles"));

    const warning = page.locator("#credentials-warning");
    await expect.poll(() => warning.isVisible()).toBe(true);
    expect(await warning.textContent()).toBe("\u00a0AWS Credentials file not found!");
    expect(await warning.locator("u").textContent()).toBe("AWS Credentials file not found!");
    expect(await warning.evaluate((element) => getComputedStyle(element).color)).toBe("rgb(255, 49, 75)");
    expect(await rowCount(page)).toBe(0);

    // The icon opens the credentials dialog; OK closes it.
    await warning.locator("button").click();
    const dialog = page.locator("#no-credentials");
    expect(await dialog.isVisible()).toBe(true);
    expect(await dialog.locator(".modal-title").textContent()).toBe("No AWS Credentials found.");
    expect(await dialog.locator(".modal-close").textContent()).toBe("×");
    expect(await dialog.locator("li").allTextContents()).toEqual([
      "Ensure the AWS Credentials file is available. (~/.aws/credentials or %USERPROFILE%\\.aws\\credentials)",
    ]);
    expect(await dialog.locator("i").allTextContents()).toEqual(["~/.aws/credentials", "%USERPROFILE%\\.aws\\credentials"]);
    const pathColours = await dialog.locator("i").evaluateAll((paths) => paths.map((path) => getComputedStyle(path).color));
    expect(pathColours).toEqual(["rgb(255, 49, 75)", "rgb(255, 49, 75)"]);
    await dialog.locator("text=OK").click();
    expect(await dialog.isVisible()).toBe(false);

    // The warning follows every profile event at once.
    await emit(page, "config::s3profiles", { message: '[{"name":"default"}]' });
    expect(await warning.isVisible()).toBe(false);
    await emit(page, "config::s3profiles", { message: "[]" });
    expect(await warning.isVisible()).toBe(true);
    // An unreadable profile event is logged and changes nothing.
    await emit(page, "config::s3profiles", { message: "profiles?" });
    await emit(page, "config::s3profiles", null);
    expect(await warning.isVisible()).toBe(true);
    expect(consoleTexts(p, "error").filter((text) => text.startsWith("Failed to parse payload"))).toHaveLength(1);
    expect(consoleTexts(p, "error").filter((text) => text.startsWith("Invalid format"))).toHaveLength(1);
  });

  it("shows no warning when profiles exist", async () => {
    const { page } = await open({ profiles: ["default", "work"] });
    await page.waitForFunction(() => document.getElementById("credentials-warning")!.hidden);
  });

  it("routes the empty fragment to tables and has the frame's parts", async () => {
    const { page } = await open();
    expect(await page.evaluate(() => location.hash)).toBe("#/tables");
    await page.evaluate(() => (location.hash = "#/elsewhere"));
    await page.waitForFunction(() => location.hash === "#/tables");
    const menu = page.locator(".sidebar .nav a");
    expect(await menu.count()).toBe(1);
    expect(await menu.textContent()).toBe("Quarvix");
    expect(await menu.getAttribute("href")).toBe("#/tables");
    expect(await menu.locator("i.icon-zoom-split svg").count()).toBe(1);
    expect(await page.locator(".footer").textContent()).toContain(String(new Date().getFullYear()));
    expect(await page.locator(".card-title").textContent()).toBe("AWS Quarvix (Search for S3 files)");
    expect(await page.locator("#index-button").textContent()).toBe("Index S3 filenames");
    expect(await page.locator("#search-box").getAttribute("placeholder")).toBe("Type to search");
    expect(await page.locator(".results-table th").allTextContents()).toEqual(["", "Name", "Bucket", "Action"]);
    expect(await page.locator(".action-labels .status-line > span").allTextContents()).toEqual([
      "Last Indexed:",
      "--",
      "Indexing in Progress...",
    ]);
    // The row's labels sit 12 pixels below its top.
    const offset = await page.evaluate(() => {
      const row = document.querySelector(".action-row")!.getBoundingClientRect();
      return document.querySelector(".action-labels .row-label")!.getBoundingClientRect().top - row.top;
    });
    expect(offset).toBe(12);
  });

  it("switches the sidebar colour and the look from the settings panel", async () => {
    const { page } = await open();
    const menu = page.locator("#settings-menu");
    expect(await menu.isVisible()).toBe(false);
    await page.click("#settings-toggle");
    expect(await menu.locator(".settings-heading").textContent()).toBe("Sidebar Background");
    const swatches = menu.locator(".swatch");
    expect(await swatches.evaluateAll((all) => all.map((swatch) => (swatch as HTMLElement).dataset.colour))).toEqual([
      "red",
      "primary",
      "blue",
      "green",
    ]);
    expect(await menu.locator(".swatch.active").getAttribute("data-colour")).toBe("red");
    expect(await page.locator(".sidebar").getAttribute("data-colour")).toBe("red");
    const sidebarImage = () => page.locator(".sidebar").evaluate((element) => getComputedStyle(element).backgroundImage);
    const red = await sidebarImage();
    await menu.locator(".swatch-blue").click();
    expect(await page.locator(".sidebar").getAttribute("data-colour")).toBe("blue");
    expect(await sidebarImage()).not.toBe(red);
    expect(await menu.locator(".swatch.active").getAttribute("data-colour")).toBe("blue");

    expect(await menu.locator(".look-label").allTextContents()).toEqual(["LIGHT MODE", "DARK MODE"]);
    const background = () => page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    expect(await page.evaluate(() => document.documentElement.dataset.look)).toBe("light");
    const light = await background();
    await menu.locator(".look-dark").click();
    expect(await page.evaluate(() => document.documentElement.dataset.look)).toBe("dark");
    expect(await background()).not.toBe(light);
    await menu.locator(".look-light").click();
    expect(await background()).toBe(light);
    // A click elsewhere closes the panel.
    await page.mouse.click(600, 500);
    expect(await menu.isVisible()).toBe(false);
  });
});

describe("search box", () => {
  it("sends one search per key press with the box's text, none for Enter and the arrows", async () => {
    const p = await open();
    await p.page.focus("#search-box");
    // One key at a time: each press sends one search with the box's text.
    const press = async (key: string, expected: string[]) => {
      await p.page.keyboard.press(key);
      await expect.poll(() => searchQueries(p)).toEqual(expected);
    };
    await press("r", ["r"]);
    await press("e", ["r", "re"]);
    await press("p", ["r", "re", "rep"]);
    for (const key of ["Enter", "ArrowUp", "ArrowDown"]) await p.page.keyboard.press(key);
    await settle();
    expect(await searchQueries(p)).toEqual(["r", "re", "rep"]);
    await press("Backspace", ["r", "re", "rep", "re"]);
    // Two quick presses still send two searches, each with the text of its moment.
    await p.page.keyboard.press("*");
    await p.page.keyboard.press("x");
    await expect.poll(async () => (await searchQueries(p)).length).toBe(6);
    expect((await searchQueries(p)).at(-1)).toBe("re*x");
  });

  it("replaces the table on each result and empties it on an error", async () => {
    const p = await open({ entries: DEMO, indexing: "manual" });
    const { page } = p;
    await emit(page, "search::complete", files([{ name: "a.txt", bucket: "b" }, { name: "c.txt", bucket: "b" }]));
    expect(await rowCount(page)).toBe(2);
    expect(consoleTexts(p)).toContain("Received event: search::complete");
    expect(consoleTexts(p).some((text) => text.startsWith('Payload: {"message":"[{\\"name\\":\\"a.txt\\"'))).toBe(true);
    await emit(page, "search::error", { message: "Failed to execute query." });
    expect(await rowCount(page)).toBe(0);
    expect(consoleTexts(p)).toContain("Received event: search::error");

    // Through the backend: an invalid pattern after indexing.
    await page.evaluate(() => window.__QUARVIX_FAKE__!.finishIndexing());
    await page.focus("#search-box");
    await page.keyboard.press("r");
    await expect.poll(() => rowCount(page)).toBeGreaterThan(0);
    await page.keyboard.press("(");
    await expect.poll(() => rowCount(page)).toBe(0);
  });

  it("ends on the newest search's rows when an older search takes longer", async () => {
    const entries: FakeEntry[] = ["alpha.txt", "alpine.txt", "beta.txt"].map((name) => ({ bucket: "b", name, ftype: "object" }));
    // The first key's search is slow: it ends only after the later ones were sent.
    const p = await open({ entries, indexing: "manual", heldSearches: ["a"] });
    await p.page.evaluate(() => window.__QUARVIX_FAKE__!.finishIndexing());
    await p.page.focus("#search-box");
    // One key at a time, each search sent before the next key.
    const typed: string[] = [];
    for (const key of ["a", "l", "p", "h"]) {
      await p.page.keyboard.press(key);
      typed.push((typed.at(-1) ?? "") + key);
      await expect.poll(() => searchQueries(p)).toEqual(typed);
    }
    await settle();
    await p.page.evaluate(() => window.__QUARVIX_FAKE__!.releaseSearches());
    await expect
      .poll(() => consoleTexts(p).filter((text) => text === "Received event: search::complete").length)
      .toBe(4);
    await settle();
    expect(await p.page.locator("#results .col-name").allTextContents()).toEqual(["alpha.txt"]);
  });

  it("matches lower-case words case-sensitively, as the engine does", async () => {
    const entries: FakeEntry[] = [{ bucket: "docs", name: "2021/Report-final.pdf", ftype: "object" }];
    const p = await open({ entries, indexing: "manual" });
    await p.page.evaluate(() => window.__QUARVIX_FAKE__!.finishIndexing());
    await p.page.focus("#search-box");
    await p.page.keyboard.type("report");
    await expect.poll(() => rowCount(p.page)).toBe(1);
    await p.page.fill("#search-box", "");
    await p.page.keyboard.type("Report");
    await expect.poll(() => searchQueries(p)).toContain("Report");
    await expect.poll(() => rowCount(p.page)).toBe(0);
  });

  it.each([
    ["text that is not JSON", { message: "not json" }, "Failed to parse payload"],
    ["a record instead of a list", { message: '{"name":"a","bucket":"b"}' }, "Failed to parse payload"],
    ["a message that is not text", { message: 42 }, "Failed to parse payload"],
    ["no payload", null, "Invalid format"],
  ])("logs %s and empties the table", async (_, payload, error) => {
    const p = await open();
    await emit(p.page, "search::complete", files([{ name: "a.txt", bucket: "b" }]));
    expect(await rowCount(p.page)).toBe(1);
    await emit(p.page, "search::complete", payload);
    expect(await rowCount(p.page)).toBe(0);
    expect(consoleTexts(p, "error").some((text) => text.startsWith(error))).toBe(true);
  });
});

const HOSTILE = [
  { name: "<script>window.__pwned = 1</script>", bucket: "b" },
  { name: '<img src=x onerror="window.__pwned = 2">', bucket: "<b>bold</b>" },
  { name: `it's "quoted" \`back\` & <amp>`, bucket: "b" },
  { name: "tab\tseparated\tname\n\tnext line", bucket: "b" },
  {
    name: Array.from({ length: 9 }, (_, index) => `segment-${index}-` + "x".repeat(90)).join("/"),
    bucket: "long-" + "y".repeat(58),
  },
  { name: "emoji 🚀🎉 👩‍👩‍👧 file.txt", bucket: "b" },
  { name: "שלום/עולם ‮gpj.exe", bucket: "مرحبا" },
  { name: "report #2 ?x=1 100%.pdf", bucket: "b" },
];

describe("hostile names", () => {
  it.each([
    [1280, 800],
    [800, 600],
  ])("are shown as text at %i x %i without breaking the layout", async (width, height) => {
    const p = await open({}, { width, height });
    const { page } = p;
    await emit(page, "search::complete", files([...HOSTILE, { bucket: "no name" } as never]));
    expect(await rowCount(page)).toBe(HOSTILE.length);
    expect(consoleTexts(p, "error").some((text) => text.startsWith("Failed to parse payload"))).toBe(true);

    const shown = await page.locator("#results tr").evaluateAll((rows) =>
      rows.map((row) => ({
        name: row.querySelector(".col-name")!.textContent,
        nameTitle: row.querySelector(".col-name .cell-text")!.getAttribute("title"),
        bucket: row.querySelector(".col-bucket")!.textContent,
        href: row.querySelector("a")!.getAttribute("href"),
        linkText: row.querySelector("a")!.textContent,
        copyTitle: row.querySelector(".copy-uri")!.getAttribute("title"),
        height: row.getBoundingClientRect().height,
      })),
    );
    HOSTILE.forEach((file, index) => {
      expect(shown[index]).toMatchObject({
        name: file.name,
        nameTitle: file.name,
        bucket: file.bucket,
        href: consoleLink(file.bucket, file.name),
        linkText: "Open in AWS Console",
        copyTitle: `s3://${file.bucket}/${file.name}`,
      });
      // Long names stop after three lines.
      expect(shown[index].height).toBeLessThan(110);
    });
    expect(shown[7].href).toBe(CONSOLE + "b/report%20%232%20%3Fx%3D1%20100%25.pdf");
    await settle();
    expect(await page.evaluate(() => (window as unknown as { __pwned?: number }).__pwned)).toBeUndefined();
    expect(await page.locator("#results img, #results script, #results b").count()).toBe(0);
    // Nothing sticks out sideways.
    const overflow = await page.evaluate(() => ({
      page: document.documentElement.scrollWidth - window.innerWidth,
      table: document.querySelector(".results-table")!.getBoundingClientRect().right -
        document.querySelector(".card")!.getBoundingClientRect().right,
    }));
    const actionsOverflow = await page.locator("#results .col-action > *").evaluateAll((actions) => {
      const card = document.querySelector(".card")!.getBoundingClientRect();
      return actions.filter((action) => action.getBoundingClientRect().right > card.right).length;
    });
    expect(actionsOverflow).toBe(0);
    expect(overflow.page).toBeLessThanOrEqual(0);
    expect(overflow.table).toBeLessThanOrEqual(0);
    // The parts a user needs stay on screen.
    for (const selector of ["#index-button", "#search-box", "#results tr:first-child a", ".nav a"]) {
      const box = await page.locator(selector).boundingBox();
      expect(box && box.x >= 0 && box.x + box.width <= width, selector).toBe(true);
    }
    if (width === 800) await page.screenshot({ path: join(SHOTS, "page-800x600.png") });
  });
});

describe("indexing", () => {
  const ENTRIES: FakeEntry[] = Array.from({ length: 14 }, (_, index) => ({
    bucket: "bucket",
    name: `file-${index}.txt`,
    ftype: "object",
  }));
  const DATE = /^(Sun|Mon|Tue|Wed|Thu|Fri|Sat) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d\d \d{4} \d\d:\d\d:\d\d GMT[+-]\d{4} \(.+\)$/;

  it("confirms, shows progress text, sets Last Indexed and sends one empty search", async () => {
    const p = await open({ entries: ENTRIES, indexing: "manual" });
    const { page } = p;
    await page.click("#index-button");
    const dialog = page.locator("#confirm-indexing");
    expect(await dialog.isVisible()).toBe(true);
    expect(await dialog.locator(".modal-title").textContent()).toBe("Confirm S3 Indexing");
    expect(await dialog.locator(".modal-close").textContent()).toBe("×");
    expect(await dialog.locator("li").allTextContents()).toEqual([
      "Ensure the AWS Credentials file is available. (~/.aws/credentials or %USERPROFILE%\\.aws\\credentials)",
      "Indexing time depends on the data stored in S3. Note that it might take some time for this operation to complete.",
    ]);
    expect(await dialog.locator("i").allTextContents()).toEqual(["~/.aws/credentials", "%USERPROFILE%\\.aws\\credentials"]);
    expect(await page.locator("#in-progress").isVisible()).toBe(false);

    await dialog.locator("text=Start Indexing").click();
    expect(await dialog.isVisible()).toBe(false);
    expect(await page.locator("#in-progress").isVisible()).toBe(true);
    expect(await page.locator("#in-progress").textContent()).toBe("Indexing in Progress...");
    await expect
      .poll(async () => (await p.calls()).map((call) => call.command))
      .toEqual(["populate_profiles", "indexing_status", "index_data"]);
    expect(await page.locator("#index-button").isDisabled()).toBe(true);
    expect(await page.locator("#index-button").textContent()).toBe("Indexing...");
    // Without progress events the row shows only the text.
    expect(await page.locator("#index-progress").isVisible()).toBe(false);
    expect(await page.locator("#indexed-date").textContent()).toBe("--");

    await page.evaluate(() => window.__QUARVIX_FAKE__!.finishIndexing());
    await page.waitForFunction(() => document.getElementById("in-progress")!.hidden);
    expect(await page.locator("#indexed-date").textContent()).toMatch(DATE);
    expect(await page.locator("#index-button").isDisabled()).toBe(false);
    expect(await page.locator("#index-button").textContent()).toBe("Index S3 filenames");
    await expect.poll(() => rowCount(page)).toBe(10);
    await settle();
    expect((await p.calls()).map((call) => [call.command, call.args.query])).toEqual([
      ["populate_profiles", undefined],
      ["indexing_status", undefined],
      ["index_data", undefined],
      ["search", ""],
    ]);
  });

  it("starts nothing when the dialog is dismissed", async () => {
    const p = await open({ indexing: "manual" });
    const { page } = p;
    const dialog = page.locator("#confirm-indexing");
    const dismissals: (() => Promise<void>)[] = [
      () => page.keyboard.press("Escape"),
      () => dialog.locator(".modal-close").click(),
      () => page.mouse.click(10, 790),  // beside the dialog
    ];
    for (const dismiss of dismissals) {
      await page.click("#index-button");
      expect(await dialog.isVisible()).toBe(true);
      await dismiss();
      expect(await dialog.isVisible()).toBe(false);
    }
    await settle(300);
    expect((await p.calls()).map((call) => call.command)).toEqual(["populate_profiles", "indexing_status"]);
    expect(await page.locator("#in-progress").isVisible()).toBe(false);
  });

  it("searches what the box holds when the run ends", async () => {
    const p = await open({ entries: ENTRIES, indexing: "manual" });
    const { page } = p;
    await page.click("#index-button");
    await page.click("text=Start Indexing");
    await expect.poll(async () => (await p.calls()).some((call) => call.command === "index_data")).toBe(true);
    // Typed while the run goes.
    await page.focus("#search-box");
    await page.keyboard.type("1");
    await expect.poll(() => searchQueries(p)).toEqual(["1"]);
    await page.evaluate(() => window.__QUARVIX_FAKE__!.finishIndexing());
    await page.waitForFunction(() => document.getElementById("in-progress")!.hidden);
    await expect.poll(() => searchQueries(p)).toEqual(["1", "1"]);
    // The rows match the box: the names with the word 1, 10 ... 13.
    await expect
      .poll(() => page.locator("#results .col-name").allTextContents())
      .toEqual(["file-1.txt", "file-10.txt", "file-11.txt", "file-12.txt", "file-13.txt"]);
  });

  it("while its run goes, the button opens no dialog and leaves the bar as it is", async () => {
    const p = await open({ entries: ENTRIES, indexing: "manual" });
    const { page } = p;
    await page.click("#index-button");
    await page.click("text=Start Indexing");
    await emit(page, "index::progress", { message: '{"buckets_done":1,"buckets_total":3,"objects":7,"bucket":"b"}' });
    const button = page.locator("#index-button");
    expect(await button.isDisabled()).toBe(true);
    // Even a click that reaches it (a script's) starts nothing.
    await button.evaluate((element) => (element as HTMLButtonElement).click());
    await button.dispatchEvent("click");
    await settle(200);
    expect(await page.locator("#confirm-indexing").isVisible()).toBe(false);
    expect(await page.locator("#index-progress .progress-counts").textContent()).toBe("1 of 3 buckets, 7 objects");
    expect((await p.calls()).filter((call) => call.command === "index_data")).toHaveLength(1);
  });

  it("shows a run that was going when the page loaded, until its end", async () => {
    // The page was reloaded during a run: the backend's run goes on.
    const p = await open({
      entries: ENTRIES,
      indexing: "manual",
      runningAtLoad: { buckets_done: 2, buckets_total: 5, objects: 40, bucket: "logs" },
    });
    const { page } = p;
    await page.waitForFunction(() => !document.getElementById("in-progress")!.hidden);
    expect(await page.locator("#index-button").isDisabled()).toBe(true);
    expect(await page.locator("#index-button").textContent()).toBe("Indexing...");
    expect(await page.locator("#index-progress").isVisible()).toBe(true);
    expect(await page.locator("#index-progress .progress-counts").textContent()).toBe("2 of 5 buckets, 40 objects");
    expect(await page.locator("#indexed-date").textContent()).toBe("--");
    // Its reports keep coming.
    await emit(page, "index::progress", { message: '{"buckets_done":3,"buckets_total":5,"objects":52,"bucket":"web"}' });
    expect(await page.locator("#index-progress .progress-counts").textContent()).toBe("3 of 5 buckets, 52 objects");
    await page.focus("#search-box");
    await page.keyboard.type("2");
    await expect.poll(() => searchQueries(p)).toEqual(["2"]);

    // Its end reaches this page as "index::status": the state clears.
    await page.evaluate(() => window.__QUARVIX_FAKE__!.finishIndexing());
    await page.waitForFunction(() => document.getElementById("in-progress")!.hidden);
    expect(await page.locator("#index-progress").isVisible()).toBe(false);
    expect(await page.locator("#index-button").isDisabled()).toBe(false);
    expect(await page.locator("#indexed-date").textContent()).toMatch(DATE);
    await expect.poll(() => page.locator("#results .col-name").allTextContents()).toEqual(["file-2.txt"]);
    expect((await p.calls()).filter((call) => call.command === "index_data")).toHaveLength(0);
  });

  it("never stays stuck when its index_data is refused or fails", async () => {
    const p = await open({ entries: ENTRIES, indexing: "manual" });
    const { page } = p;
    const inProgress = page.locator("#in-progress");
    // A run the page did not hear of (another page's) goes: the second
    // index_data is refused, and the page shows that run instead.
    await page.evaluate(() => window.__QUARVIX_FAKE__!.startRun());
    await page.click("#index-button");
    await page.click("text=Start Indexing");
    await expect
      .poll(async () => (await p.calls()).map((call) => call.command))
      .toEqual(["populate_profiles", "indexing_status", "index_data", "indexing_status"]);
    expect(consoleTexts(p, "error").some((text) => text.includes("Indexing is already in progress"))).toBe(true);
    expect(await inProgress.isVisible()).toBe(true);
    await page.evaluate(() => window.__QUARVIX_FAKE__!.finishIndexing());
    await page.waitForFunction(() => document.getElementById("in-progress")!.hidden);
    expect(await page.locator("#indexed-date").textContent()).toMatch(DATE);

    // A failed index_data with no run going: back to idle, "Last Indexed:"
    // keeps its value, and indexing can start again.
    const before = await page.locator("#indexed-date").textContent();
    await page.click("#index-button");
    await page.click("text=Start Indexing");
    await expect.poll(async () => (await p.calls()).filter((call) => call.command === "index_data").length).toBe(2);
    await page.evaluate(() => window.__QUARVIX_FAKE__!.failIndexing("the bridge is gone"));
    await page.waitForFunction(() => document.getElementById("in-progress")!.hidden);
    expect(await page.locator("#indexed-date").textContent()).toBe(before);
    expect(await page.locator("#index-button").isDisabled()).toBe(false);
    await page.click("#index-button");
    expect(await page.locator("#confirm-indexing").isVisible()).toBe(true);
  });

  it("shows a progress bar fed by index::progress while indexing runs", async () => {
    const p = await open({ indexing: "manual" });
    const { page } = p;
    const area = page.locator("#index-progress");
    // The search box stays where it is while the progress comes and goes: a
    // click aimed at it as a run ends must not land on the table.
    const boxTop = async () => (await page.locator("#search-box").boundingBox())!.y;
    const idleTop = await boxTop();
    // Reports outside a run are not shown.
    await emit(page, "index::progress", { message: '{"buckets_done":1,"buckets_total":2,"objects":3,"bucket":"b"}' });
    expect(await area.isVisible()).toBe(false);

    await page.click("#index-button");
    await page.click("text=Start Indexing");
    await emit(page, "index::progress", { message: '{"buckets_done":1,"buckets_total":4,"objects":120,"bucket":"photos"}' });
    expect(await area.isVisible()).toBe(true);
    const bar = () => page.locator("#index-progress-bar").evaluate((element) => [(element as HTMLProgressElement).value, (element as HTMLProgressElement).max]);
    expect(await bar()).toEqual([1, 4]);
    expect(await area.locator(".progress-counts").textContent()).toBe("1 of 4 buckets, 120 objects");
    expect(await area.locator(".progress-bucket").textContent()).toBe("photos");
    expect(await page.locator("#in-progress").isVisible()).toBe(true);
    expect(await boxTop()).toBe(idleTop);
    // A bucket read from its inventory report says so, with the report's date.
    await emit(page, "index::progress", {
      message: '{"buckets_done":1,"buckets_total":4,"objects":50120,"bucket":"photos","inventory_date":"2026-12-15"}',
    });
    expect(await area.locator(".progress-bucket").textContent()).toBe("photos from inventory of 2026-12-15");
    await emit(page, "index::progress", { message: '{"buckets_done":1,"buckets_total":4,"objects":50200,"bucket":"logs"}' });
    expect(await area.locator(".progress-bucket").textContent()).toBe("logs");
    // The pace goes beside the counts once there is one.
    await emit(page, "index::progress", {
      message: '{"buckets_done":1,"buckets_total":4,"objects":61200,"bucket":"logs","objects_per_s":5500}',
    });
    expect(await area.locator(".progress-counts").textContent()).toBe("1 of 4 buckets, 61,200 objects, 5,500 objects/s");
    await emit(page, "index::progress", {
      message: '{"buckets_done":1,"buckets_total":4,"objects":61200,"bucket":"logs","objects_per_s":0}',
    });
    expect(await area.locator(".progress-counts").textContent()).toBe("1 of 4 buckets, 61,200 objects");

    // A malformed report is logged and leaves the bar as it was.
    await emit(page, "index::progress", { message: '{"buckets_done":"many"}' });
    await emit(page, "index::progress", { message: "{" });
    expect(await bar()).toEqual([1, 4]);
    expect(consoleTexts(p, "error").filter((text) => text.startsWith("Failed to parse payload"))).toHaveLength(2);

    await emit(page, "index::progress", {
      message: JSON.stringify({ buckets_done: 4, buckets_total: 4, objects: 1234567, bucket: "<img src=x onerror=alert(1)>" }),
    });
    expect(await bar()).toEqual([4, 4]);
    expect(await area.locator(".progress-counts").textContent()).toBe("4 of 4 buckets, 1,234,567 objects");
    expect(await area.locator(".progress-bucket").textContent()).toBe("<img src=x onerror=alert(1)>");
    expect(await area.locator("img").count()).toBe(0);

    await page.evaluate(() => window.__QUARVIX_FAKE__!.finishIndexing());
    await page.waitForFunction(() => document.getElementById("in-progress")!.hidden);
    expect(await area.isVisible()).toBe(false);
    expect(await boxTop()).toBe(idleTop);

    // The next run, beside the long date the first one left: the line gives
    // the date less room instead of wrapping, and the counts stay whole.
    expect(await page.locator("#indexed-date").textContent()).toMatch(DATE);
    await page.click("#index-button");
    await page.click("text=Start Indexing");
    // The fake backend must hold the second run before it can end it.
    await expect.poll(async () => (await p.calls()).filter((call) => call.command === "index_data").length).toBe(2);
    await emit(page, "index::progress", {
      message: '{"buckets_done":2,"buckets_total":40,"objects":1234567,"bucket":"a-bucket-with-a-long-name"}',
    });
    expect(await area.isVisible()).toBe(true);
    expect(await boxTop()).toBe(idleTop);
    const clipped = await area
      .locator(".progress-counts")
      .evaluate((element) => element.getBoundingClientRect().right > document.querySelector(".card")!.getBoundingClientRect().right);
    expect(clipped).toBe(false);
    await page.evaluate(() => window.__QUARVIX_FAKE__!.finishIndexing());
    await page.waitForFunction(() => document.getElementById("in-progress")!.hidden);
    expect(await boxTop()).toBe(idleTop);
  });

  it("reports each bucket of an automatic run from the fake backend", async () => {
    const p = await open({ entries: DEMO, stepMs: 400 });
    await p.page.click("#index-button");
    await p.page.click("text=Start Indexing");
    await p.page.waitForFunction(() => !document.getElementById("index-progress")!.hidden);
    await p.page.waitForFunction(() => document.getElementById("in-progress")!.hidden);
    await expect.poll(() => rowCount(p.page)).toBe(DEMO.length);
  });
});

describe("keyboard and actions", () => {
  const ROWS = [
    { name: "a/first file.txt", bucket: "b1" },
    { name: "second#2.txt", bucket: "b2" },
    { name: "third", bucket: "b3" },
  ];

  it("moves a highlight with the arrows, opens it with Enter, clears with Escape", async () => {
    const p = await open();
    const { page, context } = p;
    await page.focus("#search-box");
    await page.keyboard.type("th");
    await expect.poll(async () => (await searchQueries(p)).length).toBe(2);
    // The fake's (empty) answers to both have arrived.
    await expect
      .poll(() => consoleTexts(p).filter((text) => text === "Received event: search::complete").length)
      .toBe(2);
    await emit(page, "search::complete", files(ROWS));
    const highlighted = () => page.locator("#results tr").evaluateAll((rows) => rows.findIndex((row) => row.classList.contains("highlighted")));
    expect(await highlighted()).toBe(-1);
    await page.keyboard.press("ArrowDown");
    expect(await highlighted()).toBe(0);
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("ArrowDown");
    expect(await highlighted()).toBe(2);
    await page.keyboard.press("ArrowUp");
    expect(await highlighted()).toBe(1);
    expect(await page.locator("#results tr.highlighted").getAttribute("aria-selected")).toBe("true");
    // The caret did not move and no search went out.
    expect(await page.evaluate(() => (document.getElementById("search-box") as HTMLInputElement).selectionStart)).toBe(2);

    // Enter opens the highlighted row's console page in a new window
    // (the program hands such windows to the user's browser).
    const popup = context.waitForEvent("page");
    await page.keyboard.press("Enter");
    const opened = await popup;
    await opened.waitForLoadState();
    expect(opened.url()).toBe(consoleLink("b2", "second#2.txt"));
    expect(p.outside).toContain(consoleLink("b2", "second#2.txt"));
    expect(page.url()).toMatch(/#\/tables$/);

    await page.bringToFront();
    await page.focus("#search-box");
    await page.keyboard.press("Escape");
    expect(await page.inputValue("#search-box")).toBe("");
    expect(await rowCount(page)).toBe(0);
    await settle();
    expect(await searchQueries(p)).toHaveLength(2);
  });

  it("opens console links in a new window with no opener", async () => {
    const p = await open();
    await emit(p.page, "search::complete", files(ROWS));
    const link = p.page.locator("#results tr:first-child a.console-link");
    expect(await link.getAttribute("target")).toBe("_blank");
    expect(await link.getAttribute("rel")).toBe("noopener noreferrer");
    const popup = p.context.waitForEvent("page");
    await link.click();
    const opened = await popup;
    await opened.waitForLoadState();
    expect(opened.url()).toBe(CONSOLE + "b1/a/first%20file.txt");
    expect(await opened.evaluate(() => window.opener)).toBeNull();
  });

  it("copies the S3 URI of a row", async () => {
    const p = await open();
    await p.context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: server.url });
    await emit(p.page, "search::complete", files(ROWS));
    const copy = p.page.locator("#results tr:first-child .copy-uri");
    expect(await copy.textContent()).toBe("Copy S3 URI");
    await copy.click();
    await expect.poll(() => p.page.evaluate(() => navigator.clipboard.readText())).toBe("s3://b1/a/first file.txt");
    expect(await copy.textContent()).toBe("Copied");
  });
});
