import { describe, expect, it } from "vitest";
import { type IndexOutcome, outcomeText, parseOutcome } from "../src/outcome";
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

  it("reports failed commits", () => {
    const text = outcomeText({ ...CLEAN, commit_error: "Failed to commit a: SystemError(\"disk full\")" });
    expect(text?.lines).toEqual(['Some names could not be added to the index: Failed to commit a: SystemError("disk full")']);
  });
});
