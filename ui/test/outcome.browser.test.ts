// The indexing outcome in the built page (Debian's chromium, fake backend).
import type { Browser } from "playwright-core";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import type { FakeEntry, FakeOptions } from "../src/fake_backend";
import { launchBrowser, type OpenPage, openPage } from "./support/browser";
import { type PageServer, startPageServer } from "./support/page_server";

let browser: Browser;
let server: PageServer;
let opened: OpenPage | null = null;

beforeAll(async () => {
  server = await startPageServer();
  browser = await launchBrowser();
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

afterEach(async () => {
  if (!opened) return;
  const { pageErrors } = opened;
  await opened.close();
  opened = null;
  expect(pageErrors).toEqual([]);
});

const ENTRIES: FakeEntry[] = [
  { bucket: "acme-logs", name: "acme-logs", ftype: "bucket" },
  { bucket: "acme-logs", name: "2024/app.log", ftype: "object" },
  { bucket: "photos", name: "photos", ftype: "bucket" },
  { bucket: "photos", name: "beach.jpg", ftype: "object" },
];

async function runIndexing(p: OpenPage) {
  await p.page.click("#index-button");
  await p.page.click("text=Start Indexing");
  await p.page.waitForFunction(() => window.__QUARVIX_FAKE__!.calls.some((call) => call.command === "index_data"));
  await p.page.evaluate(() => {
    window.__QUARVIX_FAKE__!.calls.length = 0;
    window.__QUARVIX_FAKE__!.finishIndexing();
  });
  await p.page.waitForFunction(() => document.getElementById("in-progress")?.hidden === true);
}

const shown = (p: OpenPage) =>
  p.page.evaluate(() => {
    const line = document.getElementById("index-outcome")!;
    return { visible: !line.hidden && line.offsetParent !== null, text: line.textContent ?? "", title: line.title };
  });

async function open(options: FakeOptions) {
  opened = await openPage(browser, server.url, { entries: ENTRIES, indexing: "manual", ...options });
  return opened;
}

describe("indexing outcome", () => {
  it("a clean run shows no warning", async () => {
    const p = await open({});
    await runIndexing(p);
    expect((await shown(p)).visible).toBe(false);
    expect(await p.page.textContent("#indexed-date")).not.toBe("--");
  });

  it("a refused bucket is named beside Last Indexed, with the reason on hover", async () => {
    const p = await open({ failedBuckets: [{ bucket: "acme-logs", page: 2, reason: "AccessDenied: Access Denied" }] });
    await runIndexing(p);
    const line = await shown(p);
    expect(line.visible).toBe(true);
    expect(line.text).toBe("1 of 2 buckets could not be listed (AccessDenied: acme-logs)");
    expect(line.title).toBe("acme-logs (page 2; the pages before it are indexed): AccessDenied: Access Denied");
  });

  it("a refused bucket list keeps the previous Last Indexed and says why", async () => {
    const p = await open({});
    await runIndexing(p);
    const before = await p.page.textContent("#indexed-date");
    expect(before).not.toBe("--");
    await p.page.evaluate(() => {
      // The next run's bucket list is refused.
      (window.__QUARVIX_FAKE_OPTIONS__ as FakeOptions).listError = "AccessDenied: Access Denied";
    });
    await new Promise((done) => setTimeout(done, 1100));  // a later second, should the date change
    await runIndexing(p);
    const line = await shown(p);
    expect(line.visible).toBe(true);
    expect(line.text).toBe("Could not list buckets: AccessDenied: Access Denied. The previous index is still searchable.");
    expect(await p.page.textContent("#indexed-date")).toBe(before);
    // A clean run after it clears the warning.
    await p.page.evaluate(() => {
      delete (window.__QUARVIX_FAKE_OPTIONS__ as FakeOptions).listError;
    });
    await runIndexing(p);
    expect((await shown(p)).visible).toBe(false);
  });

  it("a first run whose bucket list is refused names no previous index", async () => {
    const reason = "InvalidAccessKeyId: The AWS Access Key Id you provided does not exist in our records.";
    const p = await open({ listError: reason });
    await runIndexing(p);
    const line = await shown(p);
    expect(line.visible).toBe(true);
    expect(line.text).toBe(`Could not list buckets: ${reason} Nothing was indexed.`);
    expect(await p.page.textContent("#indexed-date")).toBe("--");
  });

  it("names the buckets read from inventory reports, and warns of a report not used", async () => {
    const p = await open({
      inventory: [{ bucket: "photos", date: "2026-12-15", stale: false, objects: 1, skipped_rows: 2 }],
      inventoryNotes: [{ bucket: "acme-logs", note: "manifest.json is not JSON; the bucket is listed instead" }],
    });
    await runIndexing(p);
    const line = await shown(p);
    expect(line.visible).toBe(true);
    expect(line.text).toBe(
      "Inventory report of acme-logs: manifest.json is not JSON; the bucket is listed instead" +
        "2 malformed inventory rows skipped (photos)",
    );
    const sources = p.page.locator("#index-sources");
    expect(await sources.isVisible()).toBe(true);
    expect(await sources.textContent()).toBe("photos from inventory of 2026-12-15");
    // The next run clears both until its own outcome.
    await p.page.click("#index-button");
    await p.page.click("text=Start Indexing");
    expect(await sources.isVisible()).toBe(false);
  });
});
