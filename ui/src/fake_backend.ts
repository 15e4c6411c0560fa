// A stand-in for the program's backend, for the development server and the
// browser tests. It keeps the real contract: commands reply null, results
// arrive as events whose payload is { message: "<JSON text>" }, and
// "search::complete" comes a little later, as from a thread of its own, yet
// always in the order of the searches. It behaves as the real one where the
// page could tell: one indexing run at a time (a second `index_data` is
// refused), a run outlives the page that started it (`runningAtLoad`), and
// searches are case-sensitive against lower-case words, as the engine's are.
//
// Tests set `window.__QUARVIX_FAKE_OPTIONS__` before the page loads and drive
// it through `window.__QUARVIX_FAKE__`.
import type { Backend, EventHandler, Unlisten } from "./bridge";
import type { InventoryNote, InventoryRead } from "./outcome";
import type { IndexProgress } from "./payload";

export interface FakeEntry {
  name: string;
  bucket: string;
  ftype: "object" | "bucket";
}

export interface FakeOptions {
  profiles?: string[];
  entries?: FakeEntry[];
  // "auto": index_data reports progress bucket by bucket and then replies;
  // "manual": it replies when the test calls finishIndexing().
  indexing?: "auto" | "manual";
  stepMs?: number;
  // Searches for these queries take until the test calls releaseSearches()
  // (any other takes 5 ms). Searches run one after another, as the program's
  // commands do.
  heldSearches?: string[];
  // A run started before this page loaded (by the page before a reload) is
  // still going, with this progress reported so far (null: none yet). It ends
  // when the test calls finishIndexing().
  runningAtLoad?: IndexProgress | null;
  // What goes wrong in a run, reported in its "index::outcome": the bucket
  // list refused (nothing indexed or deleted), or some buckets refused (their
  // objects left out).
  listError?: string;
  failedBuckets?: { bucket: string; page: number; reason: string }[];
  // Buckets read from their inventory reports (their progress carries the
  // report's date), and reports that could not be used.
  inventory?: InventoryRead[];
  inventoryNotes?: InventoryNote[];
}

export interface FakeCall {
  command: string;
  args: Record<string, unknown>;
}

export interface FakeControl {
  calls: FakeCall[];
  subscriptions: string[];
  emit(event: string, payload: unknown): void;
  // Ends the run in progress: the index holds the entries, every page hears
  // "index::status" and the page that started the run gets its reply.
  finishIndexing(): void;
  // The page's `index_data` fails (as a broken bridge would); no run goes.
  failIndexing(message: string): void;
  // A run starts that this page did not ask for (another page's).
  startRun(): void;
  // Lets the held searches finish.
  releaseSearches(): void;
}

declare global {
  interface Window {
    __QUARVIX_FAKE_OPTIONS__?: FakeOptions;
    __QUARVIX_FAKE__?: FakeControl;
  }
}

const SEARCH_ERROR_MESSAGE = "Failed to execute query.";
const INDEXING_IN_PROGRESS = "Indexing is already in progress: wait for it to finish before starting it again.";

const DEMO_ENTRIES: FakeEntry[] = [
  ["photos-2024", "photos-2024", "bucket"],
  ["photos-2024", "summer/beach-day/IMG_0042.jpg", "object"],
  ["photos-2024", "summer/beach-day/IMG_0043.jpg", "object"],
  ["photos-2024", "winter/ski trip #2/panorama.png", "object"],
  ["team-reports", "team-reports", "bucket"],
  ["team-reports", "2024/q3/revenue report (final).pdf", "object"],
  ["team-reports", "2024/q3/héllo wörld – notes.md", "object"],
  ["team-reports", "تقارير/التقرير السنوي.pdf", "object"],
  ["team-reports", "<img src=x onerror=alert(1)>.txt", "object"],
  ["logs-archive", "logs-archive", "bucket"],
  [
    "logs-archive",
    "services/payments/eu-west-1/2024/11/30/worker-7/a-very-long-segment-name-that-keeps-going-and-going/rotated-logfile-000000000123.log.gz",
    "object",
  ],
  ["logs-archive", "🚀 launches/manifest.json", "object"],
].map(([bucket, name, ftype]) => ({ bucket, name, ftype }) as FakeEntry);

// The words of a name as the engine's default tokenizer makes them: runs of
// letters and digits, in lower case.
function wordsOf(name: string): string[] {
  return name.toLowerCase().split(/[^\p{L}\p{N}]+/u).filter(Boolean);
}

// The backend's wildcard rule: "*" is any run of characters, and a pattern
// without a trailing "*" matches as a word prefix. The pattern is not folded:
// "Report" finds nothing, as in the program.
function matcher(query: string): RegExp {
  const pattern = query.replaceAll("*", ".*") + (query.endsWith("*") ? "" : ".*");
  return new RegExp(`^(?:${pattern})$`, "u");
}

const wait = (ms: number) => new Promise((done) => setTimeout(done, ms));

export function installFakeBackend(options: FakeOptions = window.__QUARVIX_FAKE_OPTIONS__ ?? {}): Backend {
  const profiles = options.profiles ?? ["default"];
  const entries = options.entries ?? DEMO_ENTRIES;
  const stepMs = options.stepMs ?? 400;
  const handlers = new Map<string, Set<EventHandler>>();
  let pendingIndex: { resolve: (value: null) => void; reject: (error: Error) => void } | null = null;
  let indexed: FakeEntry[] = [];
  let running = options.runningAtLoad !== undefined;
  let latestProgress: IndexProgress | null = options.runningAtLoad ?? null;
  // Settles once the previous search has answered.
  let previousAnswer: Promise<unknown> = Promise.resolve();
  let releaseSearches = () => {};
  const searchesReleased = new Promise<void>((resolve) => {
    releaseSearches = resolve;
  });

  const message = (value: unknown) => ({ message: JSON.stringify(value) });
  const control: FakeControl = {
    calls: [],
    subscriptions: [],
    emit(event, payload) {
      // A round trip through JSON, as the window delivers it.
      const delivered = payload === undefined ? null : JSON.parse(JSON.stringify(payload));
      for (const handler of Array.from(handlers.get(event) ?? [])) {
        try {
          handler({ event, payload: delivered });
        } catch (error) {
          console.error(error);
        }
      }
    },
    finishIndexing() {
      // As the program does: the outcome, the end of the run, then the reply.
      const failedBuckets = options.failedBuckets ?? [];
      if (!options.listError) {
        const refused = new Set(failedBuckets.map((failure) => failure.bucket));
        indexed = entries.filter((entry) => entry.ftype === "bucket" || !refused.has(entry.bucket));
      }
      control.emit(
        "index::outcome",
        message({
          finished_at: options.listError ? null : Math.floor(Date.now() / 1000),
          buckets_total: options.listError ? 0 : entries.filter((entry) => entry.ftype === "bucket").length,
          buckets_failed: options.listError ? [] : failedBuckets,
          list_error: options.listError ?? "",
          commit_error: "",
          ...(options.inventory?.length ? { inventory: options.inventory } : {}),
          ...(options.inventoryNotes?.length ? { inventory_notes: options.inventoryNotes } : {}),
        }),
      );
      running = false;
      latestProgress = null;
      control.emit("index::status", message({ running: false, progress: null }));
      pendingIndex?.resolve(null);
      pendingIndex = null;
    },
    failIndexing(text) {
      running = false;
      latestProgress = null;
      pendingIndex?.reject(new Error(text));
      pendingIndex = null;
    },
    startRun() {
      running = true;
      latestProgress = null;
    },
    releaseSearches: () => releaseSearches(),
  };

  function reportProgress(progress: IndexProgress) {
    latestProgress = progress;
    control.emit("index::progress", message(progress));
  }

  function search(query: string) {
    previousAnswer = previousAnswer
      .then(() => (options.heldSearches?.includes(query) ? searchesReleased : wait(5)))
      .then(() => {
        let rows: FakeEntry[];
        try {
          const match = matcher(query);
          rows = indexed.filter((entry) => wordsOf(entry.name).some((word) => match.test(word))).slice(0, 10);
        } catch {
          control.emit("search::error", { message: SEARCH_ERROR_MESSAGE });
          return;
        }
        const files = rows.map((entry) => ({ name: entry.name, bucket: entry.bucket, size: 0, mod_time: 0, ftype: entry.ftype }));
        control.emit("search::complete", message(files));
      });
  }

  function indexData(): Promise<null> {
    if (running) return Promise.reject(new Error(INDEXING_IN_PROGRESS));
    running = true;
    latestProgress = null;
    const done = new Promise<null>((resolve, reject) => {
      pendingIndex = { resolve, reject };
    });
    if (options.indexing === "manual") return done;
    const buckets = entries.filter((entry) => entry.ftype === "bucket").map((entry) => entry.bucket);
    let objects = 0;
    buckets.forEach((bucket, index) => {
      setTimeout(() => {
        objects += entries.filter((entry) => entry.bucket === bucket && entry.ftype === "object").length;
        const report = options.inventory?.find((read) => read.bucket === bucket);
        reportProgress({
          buckets_done: index + 1,
          buckets_total: buckets.length,
          objects,
          bucket,
          objects_per_s: Math.round((objects * 1000) / (stepMs * (index + 1))),
          ...(report ? { inventory_date: report.date } : {}),
        });
      }, stepMs * (index + 1));
    });
    setTimeout(() => control.finishIndexing(), stepMs * (buckets.length + 1));
    return done;
  }

  window.__QUARVIX_FAKE__ = control;
  return {
    async invoke(command, args = {}) {
      control.calls.push({ command, args });
      switch (command) {
        case "populate_profiles":
          control.emit("config::s3profiles", message(profiles.map((name) => ({ name }))));
          return null;
        case "indexing_status":
          control.emit("index::status", message({ running, progress: running ? latestProgress : null }));
          return null;
        case "search":
          if (typeof args.query !== "string") throw new Error("invalid args `query` for command `search`");
          search(args.query);
          return null;
        case "index_data":
          return indexData();
        default:
          throw new Error(`command ${command} not found`);
      }
    },
    async listen(event, handler): Promise<Unlisten> {
      control.subscriptions.push(event);
      if (!handlers.has(event)) handlers.set(event, new Set());
      handlers.get(event)!.add(handler);
      return async () => handlers.get(event)?.delete(handler);
    },
  };
}
