// What an indexing run did not manage, from "index::outcome" (sent once at
// the end of a run, just before index_data's reply):
//   {"finished_at": <unix s> | null, "buckets_total": M,
//    "buckets_failed": [{"bucket": "acme-logs", "page": 2, "reason": "AccessDenied: Access Denied"}],
//    "list_error": "<why the bucket list failed, or empty>", "commit_error": "<or empty>",
//    "inventory": [{"bucket": "b", "date": "2026-12-15", "stale": false, "objects": K, "skipped_rows": S}],
//    "inventory_notes": [{"bucket": "b", "note": "<why its report was not used>"}]}
// ("inventory" and "inventory_notes" only when not empty). A warning line
// beside "Last Indexed:" says what failed, with the whole list on hover; a
// plain line below it names the buckets read from an inventory report. When
// the bucket list itself failed nothing was indexed or deleted: "Last
// Indexed:" keeps the time of the run before, and the warning says that the
// index of that run still answers (on a first run there is none to mention).
import { h } from "./dom";
import { icon } from "./icons";
import { NOT_INDEXED } from "./indexed_date";
import { type Parsed, FAILED_TO_PARSE, INVALID_FORMAT } from "./payload";

export interface BucketFailure {
  bucket: string;
  page: number;
  reason: string;
}

// A bucket read from its S3 Inventory report instead of being listed.
export interface InventoryRead {
  bucket: string;
  date: string;
  stale: boolean;
  objects: number;
  skipped_rows: number;
}

// Why a bucket's report was not used (an empty bucket: no report was).
export interface InventoryNote {
  bucket: string;
  note: string;
}

export interface IndexOutcome {
  finished_at: number | null;
  buckets_total: number;
  buckets_failed: BucketFailure[];
  list_error: string;
  commit_error: string;
  inventory?: InventoryRead[];
  inventory_notes?: InventoryNote[];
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
  let dropped = value.buckets_failed.length - buckets.length;
  const outcome: IndexOutcome = {
    finished_at: value.finished_at,
    buckets_total: value.buckets_total,
    buckets_failed: buckets,
    list_error: value.list_error,
    commit_error: value.commit_error,
  };
  // Both lists are optional; entries that are not what they should be are
  // left out and counted, as refused buckets are.
  if (Array.isArray(value.inventory)) {
    const reads: InventoryRead[] = [];
    for (const item of value.inventory) {
      if (
        isRecord(item) &&
        typeof item.bucket === "string" &&
        typeof item.date === "string" &&
        typeof item.stale === "boolean" &&
        isCount(item.objects) &&
        isCount(item.skipped_rows)
      ) {
        reads.push({
          bucket: item.bucket,
          date: item.date,
          stale: item.stale,
          objects: item.objects,
          skipped_rows: item.skipped_rows,
        });
      }
    }
    dropped += value.inventory.length - reads.length;
    outcome.inventory = reads;
  }
  if (Array.isArray(value.inventory_notes)) {
    const notes: InventoryNote[] = [];
    for (const item of value.inventory_notes) {
      if (isRecord(item) && typeof item.bucket === "string" && typeof item.note === "string") {
        notes.push({ bucket: item.bucket, note: item.note });
      }
    }
    dropped += value.inventory_notes.length - notes.length;
    outcome.inventory_notes = notes;
  }
  return { ok: true, value: outcome, dropped };
}

// How many bucket names the line itself shows; the rest are on hover.
const NAMES_SHOWN = 3;

// "AccessDenied: Access Denied" -> "AccessDenied"; a reason without a code stays whole.
function reasonCode(reason: string): string {
  const match = /^([A-Za-z][A-Za-z0-9.]*): /.exec(reason);
  return match ? match[1] : reason;
}

// S3's messages mostly end a sentence themselves ("... does not exist in our
// records."); one full stop either way.
function sentence(text: string): string {
  const trimmed = text.trimEnd();
  return /[.!?]$/.test(trimmed) ? trimmed : `${trimmed}.`;
}

// The warning's lines and the full text for hover; none when nothing failed.
// `previousIndex`: an earlier run's index exists (the page shows its date),
// so a failed bucket list leaves it searchable.
export function outcomeText(
  outcome: IndexOutcome,
  previousIndex = true,
): { lines: string[]; detail: string } | null {
  const lines: string[] = [];
  const detail: string[] = [];
  if (outcome.list_error) {
    const after = previousIndex ? "The previous index is still searchable." : "Nothing was indexed.";
    lines.push(`${sentence(`Could not list buckets: ${outcome.list_error}`)} ${after}`);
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
  const notes = outcome.inventory_notes ?? [];
  notes.slice(0, NAMES_SHOWN).forEach((note) => {
    lines.push(note.bucket ? `Inventory report of ${note.bucket}: ${note.note}` : `Inventory reports: ${note.note}`);
  });
  if (notes.length > NAMES_SHOWN) lines.push(`... and ${notes.length - NAMES_SHOWN} more inventory notes`);
  notes.forEach((note) => detail.push(note.bucket ? `${note.bucket}: ${note.note}` : note.note));
  const skipped = (outcome.inventory ?? []).filter((read) => read.skipped_rows > 0);
  if (skipped.length > 0) {
    const total = skipped.reduce((sum, read) => sum + read.skipped_rows, 0);
    const names = skipped.map((read) => read.bucket);
    const shownNames = names.slice(0, NAMES_SHOWN).join(", ") + (names.length > NAMES_SHOWN ? ", ..." : "");
    lines.push(`${total.toLocaleString("en-US")} malformed inventory ${total === 1 ? "row" : "rows"} skipped (${shownNames})`);
    skipped.forEach((read) => detail.push(`${read.bucket}: ${read.skipped_rows} malformed rows skipped`));
  }
  return lines.length > 0 ? { lines, detail: detail.join("\n") } : null;
}

// "photos from inventory of 2026-12-15; logs from inventory of 2026-12-01
// (stale)", or null when every bucket was listed.
export function inventoryText(outcome: IndexOutcome): string | null {
  const reads = outcome.inventory ?? [];
  if (reads.length === 0) return null;
  return reads.map((read) => `${read.bucket} from inventory of ${read.date}${read.stale ? " (stale)" : ""}`).join("; ");
}

export interface OutcomeLine {
  element: HTMLElement;
  // The buckets read from inventory reports, beside the warning.
  sources: HTMLElement;
  // A run starts: the warning of the last one goes, and the date shown now
  // is what "Last Indexed:" keeps should this run list no bucket.
  begin(shownDate: string): void;
  // An "index::outcome" event arrived; `shownDate` is what "Last Indexed:"
  // shows now (used when no begin() came first).
  show(payload: unknown, shownDate: string): void;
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
  const sources = h("div", { class: "row-label index-sources", attrs: { id: "index-sources" } });
  sources.hidden = true;
  let keptDate: string | null = null;
  let listFailed = false;

  function render(outcome: IndexOutcome | null, previousIndex = true) {
    const summary = outcome ? outcomeText(outcome, previousIndex) : null;
    element.hidden = summary === null;
    text.replaceChildren(...(summary?.lines ?? []).map((line) => h("span", { class: "outcome-line" }, line)));
    element.title = summary?.detail ?? "";
    const read = outcome ? inventoryText(outcome) : null;
    sources.hidden = read === null;
    sources.textContent = read ?? "";
  }

  return {
    element,
    sources,
    begin(shownDate) {
      keptDate = shownDate;
      listFailed = false;
      render(null);
    },
    show(payload, shownDate) {
      const parsed = parseOutcome(payload);
      if (!parsed.ok) {
        console.error(parsed.error, parsed.detail);
        return;
      }
      listFailed = parsed.value.finished_at === null;
      // No date before the run: this page has seen no run end, so there is no
      // earlier index to point to.
      render(parsed.value, (keptDate ?? shownDate) !== NOT_INDEXED);
    },
    lastIndexed(fresh, current) {
      return listFailed ? (keptDate ?? current) : fresh;
    },
  };
}
