// Debian's chromium, driven by playwright-core, against the built page with
// the fake backend. Requests that would leave the machine (the console links
// the page opens) are answered here and recorded, never sent.
import { type Browser, type BrowserContext, type Page, chromium } from "playwright-core";
import type { FakeCall, FakeOptions } from "../../src/fake_backend";

export const CHROMIUM = process.env.QUARVIX_CHROMIUM ?? "/usr/bin/chromium";

export function launchBrowser(): Promise<Browser> {
  // As root, chromium runs only without its sandbox.
  return chromium.launch({ executablePath: CHROMIUM, headless: true, args: ["--no-sandbox"] });
}

export interface ConsoleLine {
  type: string;
  text: string;
}

export interface OpenPage {
  page: Page;
  context: BrowserContext;
  console: ConsoleLine[];
  pageErrors: string[];
  // Addresses off this machine that the page or its popups asked for.
  outside: string[];
  calls(): Promise<FakeCall[]>;
  close(): Promise<void>;
}

const isLoopback = (url: URL) => url.hostname === "127.0.0.1";

export async function openPage(
  browser: Browser,
  base: string,
  options: FakeOptions = {},
  viewport = { width: 1280, height: 800 },
): Promise<OpenPage> {
  const context = await browser.newContext({ viewport });
  const outside: string[] = [];
  await context.route(
    (url) => !isLoopback(url),
    (route) => {
      outside.push(route.request().url());
      return route.fulfill({ status: 200, contentType: "text/html", body: "<!doctype html><title>outside</title>" });
    },
  );
  const page = await context.newPage();
  const lines: ConsoleLine[] = [];
  const pageErrors: string[] = [];
  page.on("console", (message) => lines.push({ type: message.type(), text: message.text() }));
  page.on("pageerror", (error) => pageErrors.push(String(error)));
  await page.addInitScript((fakeOptions) => {
    window.__QUARVIX_FAKE_OPTIONS__ = fakeOptions;
  }, options);
  await page.goto(`${base}/index.html?fake-backend`);
  // The view has started once it asked for the profiles.
  await page.waitForFunction(() => (window.__QUARVIX_FAKE__?.calls.length ?? 0) > 0);
  return {
    page,
    context,
    console: lines,
    pageErrors,
    outside,
    calls: () => page.evaluate(() => window.__QUARVIX_FAKE__!.calls.map((call) => ({ ...call }))),
    close: () => context.close(),
  };
}

// Delivers an event as the backend would.
export function emit(page: Page, event: string, payload: unknown): Promise<void> {
  return page.evaluate(([name, body]) => window.__QUARVIX_FAKE__!.emit(name as string, body), [event, payload] as const);
}
