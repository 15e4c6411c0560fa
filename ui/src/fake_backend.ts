// A stand-in for the program's backend, for the development server and the
// browser tests. It keeps the real contract: commands reply null, results
// arrive as events whose payload is { message: "<JSON text>" }, and
// "search::complete" comes a little later, as from a thread of its own.
//
// Tests set `window.__QUARVIX_FAKE_OPTIONS__` before the page loads and drive
// it through `window.__QUARVIX_FAKE__`.
import type { Backend, EventHandler, Unlisten } from "./bridge";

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
  // What goes wrong in a run, reported in its "index::outcome": the bucket
  // list refused (nothing indexed or deleted), or some buckets refused (their
  // objects left out).
  listError?: string;
  failedBuckets?: { bucket: string; page: number; reason: string }[];
}

export interface FakeCall {
  command: string;
  args: Record<string, unknown>;
}

export interface FakeControl {
  calls: FakeCall[];
  subscriptions: string[];
  emit(event: string, payload: unknown): void;
  finishIndexing(): void;
  failIndexing(message: string): void;
}

declare global {
  interface Window {
    __QUARVIX_FAKE_OPTIONS__?: FakeOptions;
    __QUARVIX_FAKE__?: FakeControl;
  }
}

const SEARCH_ERROR_MESSAGE = "Failed to execute query.";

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

function wordsOf(name: string): string[] {
  return name.toLowerCase().split(/[^\p{L}\p{N}]+/u).filter(Boolean);
}

// The backend's wildcard rule: "*" is any run of characters, and a pattern
// without a trailing "*" matches as a word prefix.
function matcher(query: string): RegExp {
  const pattern = query.toLowerCase().replaceAll("*", ".*") + (query.endsWith("*") ? "" : ".*");
  return new RegExp(`^(?:${pattern})$`, "u");
}

export function installFakeBackend(options: FakeOptions = window.__QUARVIX_FAKE_OPTIONS__ ?? {}): Backend {
  const profiles = options.profiles ?? ["default"];
  const entries = options.entries ?? DEMO_ENTRIES;
  const stepMs = options.stepMs ?? 400;
  const handlers = new Map<string, Set<EventHandler>>();
  let pendingIndex: { resolve: (value: null) => void; reject: (error: Error) => void } | null = null;
  let indexed: FakeEntry[] = [];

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
      // As the program does: the outcome, then the reply.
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
        }),
      );
      pendingIndex?.resolve(null);
      pendingIndex = null;
    },
    failIndexing(message) {
      pendingIndex?.reject(new Error(message));
      pendingIndex = null;
    },
  };
  const message = (value: unknown) => ({ message: JSON.stringify(value) });

  function search(query: string) {
    let rows: FakeEntry[];
    try {
      const match = matcher(query);
      rows = indexed.filter((entry) => wordsOf(entry.name).some((word) => match.test(word))).slice(0, 10);
    } catch {
      control.emit("search::error", { message: SEARCH_ERROR_MESSAGE });
      return;
    }
    const files = rows.map((entry) => ({ name: entry.name, bucket: entry.bucket, size: 0, mod_time: 0, ftype: entry.ftype }));
    setTimeout(() => control.emit("search::complete", message(files)), 5);
  }

  function indexData(): Promise<null> {
    const done = new Promise<null>((resolve, reject) => {
      pendingIndex = { resolve, reject };
    });
    if (options.indexing === "manual") return done;
    const buckets = entries.filter((entry) => entry.ftype === "bucket").map((entry) => entry.bucket);
    let objects = 0;
    buckets.forEach((bucket, index) => {
      setTimeout(() => {
        objects += entries.filter((entry) => entry.bucket === bucket && entry.ftype === "object").length;
        control.emit("index::progress", message({ buckets_done: index + 1, buckets_total: buckets.length, objects, bucket }));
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
