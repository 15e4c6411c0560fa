// Reading the backend's event payloads: { message: "<JSON text>" }, the
// message being the records' JSON. Everything here is outside input: any
// shape may arrive, and nothing of it is trusted beyond plain text.

export const INVALID_FORMAT = "Invalid format";
export const FAILED_TO_PARSE = "Failed to parse payload";

// One search hit as the page uses it.
export interface FileRow {
  name: string;
  bucket: string;
}

// Indexing progress, from "index::progress".
export interface IndexProgress {
  buckets_done: number;
  buckets_total: number;
  objects: number;
  bucket: string;
  // "2026-12-15" while the bucket is read from its S3 Inventory report.
  inventory_date?: string;
  // Objects indexed per second over the last few seconds.
  objects_per_s?: number;
}

export type Parsed<T> =
  | { ok: true; value: T; dropped: number }
  | { ok: false; error: typeof INVALID_FORMAT | typeof FAILED_TO_PARSE; detail: string };

const failed = (detail: string) => ({ ok: false, error: FAILED_TO_PARSE, detail }) as const;

function parseMessage(payload: unknown): { ok: true; value: unknown } | Parsed<never> {
  if (payload === null || payload === undefined) return { ok: false, error: INVALID_FORMAT, detail: "no payload" };
  const message = typeof payload === "object" ? (payload as { message?: unknown }).message : undefined;
  if (typeof message !== "string") return failed("the payload has no message text");
  try {
    return { ok: true, value: JSON.parse(message) };
  } catch (error) {
    return failed(String(error));
  }
}

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

// A list of File records. Entries without a text `name` and `bucket` cannot
// be shown or linked: they are dropped and counted.
export function parseRows(payload: unknown): Parsed<FileRow[]> {
  const parsed = parseMessage(payload);
  if (!parsed.ok) return parsed;
  if (!Array.isArray(parsed.value)) return failed("the message is not a list");
  const rows: FileRow[] = [];
  for (const item of parsed.value) {
    if (isRecord(item) && typeof item.name === "string" && typeof item.bucket === "string") {
      rows.push({ name: item.name, bucket: item.bucket });
    }
  }
  return { ok: true, value: rows, dropped: parsed.value.length - rows.length };
}

// A list of S3Profile records; the page only counts them.
export function parseProfiles(payload: unknown): Parsed<unknown[]> {
  const parsed = parseMessage(payload);
  if (!parsed.ok) return parsed;
  if (!Array.isArray(parsed.value)) return failed("the message is not a list");
  return { ok: true, value: parsed.value, dropped: 0 };
}

const isCount = (value: unknown): value is number => Number.isSafeInteger(value) && (value as number) >= 0;

// An indexing progress record, or null when `value` is not one.
function progressOf(value: unknown): IndexProgress | null {
  if (
    !isRecord(value) ||
    !isCount(value.buckets_done) ||
    !isCount(value.buckets_total) ||
    !isCount(value.objects) ||
    typeof value.bucket !== "string"
  ) {
    return null;
  }
  const progress: IndexProgress = {
    buckets_done: value.buckets_done,
    buckets_total: value.buckets_total,
    objects: value.objects,
    bucket: value.bucket,
  };
  // Optional: a report's date that is not text is left out, not fatal.
  if (typeof value.inventory_date === "string") progress.inventory_date = value.inventory_date;
  if (isCount(value.objects_per_s)) progress.objects_per_s = value.objects_per_s;
  return progress;
}

export function parseProgress(payload: unknown): Parsed<IndexProgress> {
  const parsed = parseMessage(payload);
  if (!parsed.ok) return parsed;
  const progress = progressOf(parsed.value);
  if (!progress) return failed("the message is not an indexing progress record");
  return { ok: true, value: progress, dropped: 0 };
}

// Whether an indexing run goes, from "index::status": the answer to
// `indexing_status`, and the end of every run.
export interface IndexStatus {
  running: boolean;
  // The run's latest progress report; null before its first and when no run goes.
  progress: IndexProgress | null;
}

export function parseStatus(payload: unknown): Parsed<IndexStatus> {
  const parsed = parseMessage(payload);
  if (!parsed.ok) return parsed;
  const value = parsed.value;
  if (!isRecord(value) || typeof value.running !== "boolean") return failed("the message is not an indexing status");
  const progress = value.progress === null || value.progress === undefined ? null : progressOf(value.progress);
  if (value.progress != null && !progress) return failed("the status's progress is not an indexing progress record");
  return { ok: true, value: { running: value.running, progress }, dropped: 0 };
}
