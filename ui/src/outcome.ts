// What an indexing run did not manage, from "index::outcome" (sent once at
// the end of a run, just before index_data's reply):
//   {"finished_at": <unix s> | null, "buckets_total": M,
//    "buckets_failed": [{"bucket": "acme-logs", "page": 2, "reason": "AccessDenied: Access Denied"}],
//    "list_error": "<why the bucket list failed, or empty>", "commit_error": "<or empty>"}
// A warning line beside "Last Indexed:" says what failed, with the whole list
// on hover. When the bucket list itself failed nothing was indexed or
// deleted: "Last Indexed:" keeps the time of the run before.
import { h } from "./dom";
import { icon } from "./icons";
import { type Parsed, FAILED_TO_PARSE, INVALID_FORMAT } from "./payload";

export interface BucketFailure {
  bucket: string;
  page: number;
  reason: string;
}

export interface IndexOutcome {
  finished_at: number | null;
  buckets_total: number;
  buckets_failed: BucketFailure[];
  list_error: string;
  commit_error: string;
}

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);
const isCount = (value: unknown): value is number => Number.isSafeInteger(value) && (value as number) >= 0;
const failed = (detail: string) => ({ ok: false, error: FAILED_TO_PARSE, detail }) as const;

export function parseOutcome(payload: unknown): Parsed<IndexOutcome> {
  if (payload === null || payload === undefined) return { ok: false, error: INVALID_FORMAT, detail: "no payload" };
  const message = isRecord(payload) ? payload.message : undefined;
  if (typeof message !== "string") return failed("the payload has no message text");
  let value: unknown;
  try {
    value = JSON.parse(message);
  } catch (error) {
    return failed(String(error));
  }
  if (
    !isRecord(value) ||
    !(value.finished_at === null || isCount(value.finished_at)) ||
    !isCount(value.buckets_total) ||
    !Array.isArray(value.buckets_failed) ||
    typeof value.list_error !== "string" ||
    typeof value.commit_error !== "string"
  ) {
    return failed("the message is not an indexing outcome");
  }
  const buckets: BucketFailure[] = [];
  for (const item of value.buckets_failed) {
    if (isRecord(item) && typeof item.bucket === "string" && isCount(item.page) && typeof item.reason === "string") {
      buckets.push({ bucket: item.bucket, page: item.page, reason: item.reason });
    }
  }
  return {
    ok: true,
    value: {
      finished_at: value.finished_at,
      buckets_total: value.buckets_total,
      buckets_failed: buckets,
      list_error: value.list_error,
      commit_error: value.commit_error,
    },
    dropped: value.buckets_failed.length - buckets.length,
  };
}

// How many bucket names the line itself shows; the rest are on hover.
const NAMES_SHOWN = 3;

// "AccessDenied: Access Denied" -> "AccessDenied"; a reason without a code stays whole.
function reasonCode(reason: string): string {
  const match = /^([A-Za-z][A-Za-z0-9.]*): /.exec(reason);
  return match ? match[1] : reason;
}

// The warning's lines and the full text for hover; none when nothing failed.
export function outcomeText(outcome: IndexOutcome): { lines: string[]; detail: string } | null {
  const lines: string[] = [];
  const detail: string[] = [];
  if (outcome.list_error) {
    lines.push(`Could not list buckets: ${outcome.list_error}. The previous index is still searchable.`);
    detail.push(`Could not list buckets: ${outcome.list_error}`);
  }
  const failures = outcome.buckets_failed;
  if (failures.length > 0) {
    // Bucket names grouped by the code of their reason, in listing order.
    const groups = new Map<string, string[]>();
    failures.forEach((failure) => {
      const code = reasonCode(failure.reason);
      groups.set(code, [...(groups.get(code) ?? []), failure.bucket]);
    });
    let shown = 0;
    const parts: string[] = [];
    for (const [code, names] of groups) {
      if (shown >= NAMES_SHOWN) break;
      const some = names.slice(0, NAMES_SHOWN - shown);
      shown += some.length;
      parts.push(`${code}: ${some.join(", ")}`);
    }
    const more = shown < failures.length ? ", ..." : "";
    const total = Math.max(outcome.buckets_total, failures.length);
    const noun = total === 1 ? "bucket" : "buckets";
    lines.push(`${failures.length} of ${total} ${noun} could not be listed (${parts.join("; ")}${more})`);
    failures.forEach((failure) => {
      const where = failure.page > 1 ? ` (page ${failure.page}; the pages before it are indexed)` : "";
      detail.push(`${failure.bucket}${where}: ${failure.reason}`);
    });
  }
  if (outcome.commit_error) {
    lines.push(`Some names could not be added to the index: ${outcome.commit_error}`);
    detail.push(outcome.commit_error);
  }
  return lines.length > 0 ? { lines, detail: detail.join("\n") } : null;
}

export interface OutcomeLine {
  element: HTMLElement;
  // A run starts: the warning of the last one goes, and the date shown now
  // is what "Last Indexed:" keeps should this run list no bucket.
  begin(shownDate: string): void;
  // An "index::outcome" event arrived.
  show(payload: unknown): void;
  // What "Last Indexed:" shows next: `fresh` unless the bucket list failed,
  // then the date kept at begin() (`current` for a run this page did not
  // start). Right whichever of the outcome and the reply comes first.
  lastIndexed(fresh: string, current: string): string;
}

export function createOutcomeLine(): OutcomeLine {
  const text = h("span", { class: "outcome-text" });
  // A block of its own in the row of labels, on a line below them.
  const element = h(
    "div",
    { class: "row-label index-outcome", attrs: { id: "index-outcome", role: "alert" } },
    icon("alert"),
    text,
  );
  element.hidden = true;
  let keptDate: string | null = null;
  let listFailed = false;

  function render(outcome: IndexOutcome | null) {
    const summary = outcome ? outcomeText(outcome) : null;
    element.hidden = summary === null;
    text.replaceChildren(...(summary?.lines ?? []).map((line) => h("span", { class: "outcome-line" }, line)));
    element.title = summary?.detail ?? "";
  }

  return {
    element,
    begin(shownDate) {
      keptDate = shownDate;
      listFailed = false;
      render(null);
    },
    show(payload) {
      const parsed = parseOutcome(payload);
      if (!parsed.ok) {
        console.error(parsed.error, parsed.detail);
        return;
      }
      listFailed = parsed.value.finished_at === null;
      render(parsed.value);
    },
    lastIndexed(fresh, current) {
      return listFailed ? (keptDate ?? current) : fresh;
    },
  };
}
