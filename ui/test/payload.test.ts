import { describe, expect, it } from "vitest";
import { FAILED_TO_PARSE, INVALID_FORMAT, parseProfiles, parseProgress, parseRows, parseStatus } from "../src/payload";

const message = (text: string) => ({ message: text });

describe("parseRows", () => {
  it("reads name and bucket of each File record", () => {
    const files = [
      { name: "a/b.txt", bucket: "b1", size: 0, mod_time: 0, ftype: "object" },
      { name: "b1", bucket: "b1", size: 0, mod_time: 0, ftype: "bucket" },
    ];
    expect(parseRows(message(JSON.stringify(files)))).toEqual({
      ok: true,
      value: [
        { name: "a/b.txt", bucket: "b1" },
        { name: "b1", bucket: "b1" },
      ],
      dropped: 0,
    });
    expect(parseRows(message("[]"))).toEqual({ ok: true, value: [], dropped: 0 });
  });

  it.each([
    ["no payload", null, INVALID_FORMAT],
    ["undefined payload", undefined, INVALID_FORMAT],
    ["not JSON", message("not json"), FAILED_TO_PARSE],
    ["truncated JSON", message('[{"name":"a"'), FAILED_TO_PARSE],
    ["an object", message('{"name":"a","bucket":"b"}'), FAILED_TO_PARSE],
    ["a string", message('"[]"'), FAILED_TO_PARSE],
    ["null", message("null"), FAILED_TO_PARSE],
    ["no message", {}, FAILED_TO_PARSE],
    ["a number as message", { message: 5 }, FAILED_TO_PARSE],
    ["a text payload", "[]", FAILED_TO_PARSE],
  ])("%s fails with its log text", (_, payload, error) => {
    const parsed = parseRows(payload);
    expect(parsed.ok).toBe(false);
    if (!parsed.ok) expect(parsed.error).toBe(error);
  });

  it("drops entries without a text name and bucket, keeps the rest", () => {
    const rows = [
      { name: "ok", bucket: "b" },
      { bucket: "b" },
      { name: 7, bucket: "b" },
      { name: "x", bucket: null },
      null,
      "text",
      ["name", "bucket"],
      { name: "<script>alert(1)</script>", bucket: '"quoted"\t' },
    ];
    expect(parseRows(message(JSON.stringify(rows)))).toEqual({
      ok: true,
      value: [
        { name: "ok", bucket: "b" },
        { name: "<script>alert(1)</script>", bucket: '"quoted"\t' },
      ],
      dropped: 6,
    });
  });

  it("copies only name and bucket, whatever else a record carries", () => {
    const parsed = parseRows(message('[{"name":"n","bucket":"b","__proto__":{"polluted":true},"extra":1}]'));
    expect(parsed.ok && parsed.value).toEqual([{ name: "n", bucket: "b" }]);
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
  });
});

describe("parseProfiles", () => {
  it("takes any list and rejects anything else", () => {
    expect(parseProfiles(message('[{"name":"default"},{"name":"work"}]'))).toMatchObject({ ok: true, value: [{}, {}] });
    expect(parseProfiles(message("[]"))).toMatchObject({ ok: true, value: [] });
    expect(parseProfiles(null)).toMatchObject({ ok: false, error: INVALID_FORMAT });
    expect(parseProfiles(message("{"))).toMatchObject({ ok: false, error: FAILED_TO_PARSE });
    expect(parseProfiles(message('{"name":"default"}'))).toMatchObject({ ok: false, error: FAILED_TO_PARSE });
  });
});

describe("parseProgress", () => {
  it("reads the four counts and names", () => {
    const text = '{"buckets_done":3,"buckets_total":12,"objects":4210,"bucket":"logs"}';
    expect(parseProgress(message(text))).toEqual({
      ok: true,
      value: { buckets_done: 3, buckets_total: 12, objects: 4210, bucket: "logs" },
      dropped: 0,
    });
  });

  it("keeps the date of the inventory report a bucket is read from, and drops one that is not text", () => {
    const base = { buckets_done: 0, buckets_total: 2, objects: 50000, bucket: "photos" };
    expect(parseProgress(message(JSON.stringify({ ...base, inventory_date: "2026-12-15" })))).toEqual({
      ok: true,
      value: { ...base, inventory_date: "2026-12-15" },
      dropped: 0,
    });
    expect(parseProgress(message(JSON.stringify({ ...base, inventory_date: 20261215 })))).toEqual({
      ok: true,
      value: base,
      dropped: 0,
    });
  });

  it("keeps the pace in objects per second, and drops one that is not a count", () => {
    const base = { buckets_done: 1, buckets_total: 2, objects: 9000, bucket: "logs" };
    expect(parseProgress(message(JSON.stringify({ ...base, objects_per_s: 4500 })))).toEqual({
      ok: true,
      value: { ...base, objects_per_s: 4500 },
      dropped: 0,
    });
    for (const bad of [-3, 1.5, "4500", null]) {
      expect(parseProgress(message(JSON.stringify({ ...base, objects_per_s: bad })))).toEqual({
        ok: true,
        value: base,
        dropped: 0,
      });
    }
  });

  it.each([
    ["not JSON", "progress"],
    ["a list", "[1,2]"],
    ["a missing field", '{"buckets_done":1,"buckets_total":2,"objects":3}'],
    ["a negative count", '{"buckets_done":-1,"buckets_total":2,"objects":3,"bucket":"b"}'],
    ["a fraction", '{"buckets_done":1.5,"buckets_total":2,"objects":3,"bucket":"b"}'],
    ["a count as text", '{"buckets_done":"1","buckets_total":2,"objects":3,"bucket":"b"}'],
    ["a bucket as number", '{"buckets_done":1,"buckets_total":2,"objects":3,"bucket":4}'],
  ])("rejects %s", (_, text) => {
    expect(parseProgress(message(text))).toMatchObject({ ok: false, error: FAILED_TO_PARSE });
  });
});

describe("parseStatus", () => {
  it.each([
    ['{"running":false,"progress":null}', { running: false, progress: null }],
    ['{"running":true,"progress":null}', { running: true, progress: null }],
    // An older backend may leave the progress out.
    ['{"running":true}', { running: true, progress: null }],
    [
      '{"running":true,"progress":{"buckets_done":1,"buckets_total":4,"objects":120,"bucket":"photos"}}',
      { running: true, progress: { buckets_done: 1, buckets_total: 4, objects: 120, bucket: "photos" } },
    ],
  ])("reads %s", (text, value) => {
    expect(parseStatus(message(text))).toEqual({ ok: true, value, dropped: 0 });
  });

  it.each([
    ["not JSON", "status"],
    ["a list", "[true]"],
    ["no running flag", '{"progress":null}'],
    ["running as text", '{"running":"true","progress":null}'],
    ["running as a number", '{"running":1,"progress":null}'],
    ["a broken progress", '{"running":true,"progress":{"buckets_done":"many"}}'],
    ["a progress that is a list", '{"running":true,"progress":[]}'],
  ])("rejects %s", (_, text) => {
    expect(parseStatus(message(text))).toMatchObject({ ok: false, error: FAILED_TO_PARSE });
  });

  it("needs a payload", () => {
    expect(parseStatus(null)).toMatchObject({ ok: false, error: INVALID_FORMAT });
  });
});
