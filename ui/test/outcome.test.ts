import { describe, expect, it } from "vitest";
import { type IndexOutcome, inventoryText, outcomeText, parseOutcome } from "../src/outcome";
import { FAILED_TO_PARSE, INVALID_FORMAT } from "../src/payload";

const message = (value: unknown) => ({ message: JSON.stringify(value) });
const CLEAN: IndexOutcome = { finished_at: 1765900000, buckets_total: 12, buckets_failed: [], list_error: "", commit_error: "" };
const denied = (bucket: string, page = 1) => ({ bucket, page, reason: "AccessDenied: Access Denied" });

describe("parseOutcome", () => {
  it("reads the record the program sends, leaving out malformed bucket entries", () => {
    const sent = { ...CLEAN, buckets_failed: [denied("acme-logs", 2), { bucket: 5 }, "x"] };
    expect(parseOutcome(message(sent))).toEqual({
      ok: true,
      value: { ...CLEAN, buckets_failed: [denied("acme-logs", 2)] },
      dropped: 2,
    });
    expect(parseOutcome(message({ ...CLEAN, finished_at: null })).ok).toBe(true);
  });

  it("refuses what is not an outcome", () => {
    const cases: [unknown, string][] = [
      [null, INVALID_FORMAT],
      [{ message: 5 }, FAILED_TO_PARSE],
      [{ message: "{" }, FAILED_TO_PARSE],
      [message([]), FAILED_TO_PARSE],
      [message({ ...CLEAN, finished_at: "now" }), FAILED_TO_PARSE],
      [message({ ...CLEAN, buckets_total: -1 }), FAILED_TO_PARSE],
      [message({ ...CLEAN, buckets_failed: {} }), FAILED_TO_PARSE],
      [message({ ...CLEAN, list_error: null }), FAILED_TO_PARSE],
    ];
    for (const [payload, error] of cases) {
      const parsed = parseOutcome(payload);
      expect(parsed.ok, JSON.stringify(payload)).toBe(false);
      if (!parsed.ok) expect(parsed.error).toBe(error);
    }
  });
});

describe("outcomeText", () => {
  it("says nothing when nothing failed", () => {
    expect(outcomeText(CLEAN)).toBeNull();
  });

  it("names the refused buckets by reason, a few on the line and all on hover", () => {
    const cases: [IndexOutcome["buckets_failed"], string][] = [
      [[denied("acme-logs", 2)], "1 of 12 buckets could not be listed (AccessDenied: acme-logs)"],
      [
        [denied("a"), denied("b"), { bucket: "c", page: 1, reason: "NoSuchBucket: The specified bucket does not exist" }],
        "3 of 12 buckets could not be listed (AccessDenied: a, b; NoSuchBucket: c)",
      ],
      [[denied("a"), denied("b"), denied("c"), denied("d")], "4 of 12 buckets could not be listed (AccessDenied: a, b, c, ...)"],
      [
        [{ bucket: "slow", page: 3, reason: "connection reset" }],
        "1 of 12 buckets could not be listed (connection reset: slow)",
      ],
    ];
    for (const [failed, line] of cases) {
      expect(outcomeText({ ...CLEAN, buckets_failed: failed })?.lines).toEqual([line]);
    }
    const all = outcomeText({ ...CLEAN, buckets_failed: [denied("a"), denied("b"), denied("c"), denied("d", 2)] });
    expect(all?.detail).toBe(
      "a: AccessDenied: Access Denied\nb: AccessDenied: Access Denied\nc: AccessDenied: Access Denied\n" +
        "d (page 2; the pages before it are indexed): AccessDenied: Access Denied",
    );
  });

  it("says why the bucket list failed and that the previous index stays", () => {
    const text = outcomeText({ ...CLEAN, finished_at: null, buckets_total: 0, list_error: "AccessDenied: Access Denied" });
    expect(text?.lines).toEqual(["Could not list buckets: AccessDenied: Access Denied. The previous index is still searchable."]);
  });

  it("ends a refused bucket list's reason with one full stop, and names no previous index on a first run", () => {
    const records = "InvalidAccessKeyId: The AWS Access Key Id you provided does not exist in our records.";
    const cases: [string, boolean, string][] = [
      [records, true, `Could not list buckets: ${records} The previous index is still searchable.`],
      [records, false, `Could not list buckets: ${records} Nothing was indexed.`],
      ["AccessDenied: Access Denied", false, "Could not list buckets: AccessDenied: Access Denied. Nothing was indexed."],
      ["Is the network down? ", true, "Could not list buckets: Is the network down? The previous index is still searchable."],
      ["connection reset", true, "Could not list buckets: connection reset. The previous index is still searchable."],
    ];
    for (const [listError, previousIndex, line] of cases) {
      const outcome = { ...CLEAN, finished_at: null, buckets_total: 0, list_error: listError };
      const text = outcomeText(outcome, previousIndex);
      expect(text?.lines, listError).toEqual([line]);
      expect(text?.lines[0], listError).not.toMatch(/\.\./);
    }
  });

  it("reports failed commits", () => {
    const text = outcomeText({ ...CLEAN, commit_error: "Failed to commit a: SystemError(\"disk full\")" });
    expect(text?.lines).toEqual(['Some names could not be added to the index: Failed to commit a: SystemError("disk full")']);
  });
});

describe("inventory reports in the outcome", () => {
  const read = (bucket: string, date: string, stale = false, skipped_rows = 0) => ({
    bucket,
    date,
    stale,
    objects: 1000,
    skipped_rows,
  });

  it("reads both lists when present, leaving out malformed entries, and outcomes without them as before", () => {
    const sent = {
      ...CLEAN,
      inventory: [read("photos", "2026-12-15"), { bucket: "x", date: 5 }],
      inventory_notes: [{ bucket: "logs", note: "manifest.json: not JSON; the bucket is listed instead" }, { note: 1 }],
    };
    expect(parseOutcome(message(sent))).toEqual({
      ok: true,
      value: { ...CLEAN, inventory: [read("photos", "2026-12-15")], inventory_notes: [sent.inventory_notes[0]] },
      dropped: 2,
    });
    expect(parseOutcome(message(CLEAN))).toEqual({ ok: true, value: CLEAN, dropped: 0 });
  });

  it("names the buckets read from a report with its date, stale ones marked", () => {
    expect(inventoryText(CLEAN)).toBeNull();
    expect(inventoryText({ ...CLEAN, inventory: [read("photos", "2026-12-15"), read("logs", "2026-11-02", true)] })).toBe(
      "photos from inventory of 2026-12-15; logs from inventory of 2026-11-02 (stale)",
    );
    // Reading from a report is no failure: no warning for it alone.
    expect(outcomeText({ ...CLEAN, inventory: [read("photos", "2026-12-15")] })).toBeNull();
  });

  it("warns of reports not used and of skipped rows, like other failures", () => {
    const cases: [Partial<IndexOutcome>, string[]][] = [
      [
        { inventory_notes: [{ bucket: "logs", note: "MD5 does not match; the bucket is listed instead" }] },
        ["Inventory report of logs: MD5 does not match; the bucket is listed instead"],
      ],
      [
        { inventory_notes: [{ bucket: "", note: "inventory.json: not JSON; every bucket is listed" }] },
        ["Inventory reports: inventory.json: not JSON; every bucket is listed"],
      ],
      [
        { inventory_notes: ["a", "b", "c", "d", "e"].map((bucket) => ({ bucket, note: "gone" })) },
        [
          "Inventory report of a: gone",
          "Inventory report of b: gone",
          "Inventory report of c: gone",
          "... and 2 more inventory notes",
        ],
      ],
      [{ inventory: [read("photos", "2026-12-15", false, 3), read("logs", "2026-12-15", false, 1)] }, ["4 malformed inventory rows skipped (photos, logs)"]],
    ];
    for (const [extra, lines] of cases) {
      expect(outcomeText({ ...CLEAN, ...extra })?.lines).toEqual(lines);
    }
    const all = outcomeText({ ...CLEAN, inventory_notes: ["a", "b", "c", "d"].map((bucket) => ({ bucket, note: "gone" })) });
    expect(all?.detail).toBe("a: gone\nb: gone\nc: gone\nd: gone");
  });
});
