import { describe, expect, it } from "vitest";
import { consoleLink, encodePath, s3Uri } from "../src/console_link";

const BASE = "https://s3.console.aws.amazon.com/s3/buckets/";

describe("consoleLink", () => {
  it.each([
    // Plain keys give the path as it is: bucket, "/", name.
    ["photos", "photos", "photos/photos"],
    ["photos", "2024/summer/IMG_0042.jpg", "photos/2024/summer/IMG_0042.jpg"],
    ["my-bucket.v2", "a-b_c.d~e/f", "my-bucket.v2/a-b_c.d~e/f"],
    // Characters that would end or change the path are encoded per segment.
    ["b", "report #2.pdf", "b/report%20%232.pdf"],
    ["b", "what?.txt", "b/what%3F.txt"],
    ["b", "100%/done", "b/100%25/done"],
    ["b", "a+b=c&d", "b/a%2Bb%3Dc%26d"],
    ["b", "it's (1) *!", "b/it%27s%20%281%29%20%2A%21"],
    ["b", "tab\there\nnew", "b/tab%09here%0Anew"],
    ["b", "back\\slash", "b/back%5Cslash"],
    // Non-ASCII as UTF-8 bytes.
    ["b", "héllo/wörld", "b/h%C3%A9llo/w%C3%B6rld"],
    ["b", "🚀.txt", "b/%F0%9F%9A%80.txt"],
    ["b", "تقرير.pdf", "b/%D8%AA%D9%82%D8%B1%D9%8A%D8%B1.pdf"],
    // Empty segments and leading or trailing slashes are kept.
    ["b", "/lead//double/", "b//lead//double/"],
    ["b", "", "b/"],
    // An unpaired surrogate (possible in parsed JSON) does not throw.
    ["b", "x\ud800y", "b/x%EF%BF%BDy"],
    // Markup stays inert text in the address.
    ["b", '<img src=x onerror="alert(1)">', "b/%3Cimg%20src%3Dx%20onerror%3D%22alert%281%29%22%3E"],
  ])("bucket %j, name %j", (bucket, name, path) => {
    expect(consoleLink(bucket, name)).toBe(BASE + path);
  });

  it("leads back to the very key once the browser decodes the path", () => {
    const key = "dir one/ä#b?c%20d/e f";
    const url = new URL(consoleLink("bucket", key));
    expect(url.hash).toBe("");
    expect(url.search).toBe("");
    const segments = url.pathname.split("/").slice(4).map(decodeURIComponent);
    expect(segments.join("/")).toBe(key);
  });
});

describe("consoleLink for keys with dot segments", () => {
  const OBJECT = "https://s3.console.aws.amazon.com/s3/object/";
  it.each([
    // "." and ".." segments would be folded by the browser: the key goes into
    // the query, where nothing folds it.
    [".", "b?prefix=."],
    ["..", "b?prefix=.."],
    ["a/../b", "b?prefix=a%2F..%2Fb"],
    ["./x", "b?prefix=.%2Fx"],
    ["a/.", "b?prefix=a%2F."],
    ["../", "b?prefix=..%2F"],
    ["x/./y #1?.txt", "b?prefix=x%2F.%2Fy%20%231%3F.txt"],
  ])("key %j", (name, address) => {
    const link = consoleLink("b", name);
    expect(link).toBe(OBJECT + address);
    // What the browser makes of it still names the very key.
    const url = new URL(link);
    expect(url.pathname).toBe("/s3/object/b");
    expect(url.searchParams.get("prefix")).toBe(name);
    expect(url.hash).toBe("");
  });

  it.each([
    // Dots that are not a whole segment keep today's exact address.
    ["...", "b/..."],
    [".hidden", "b/.hidden"],
    ["a..b/c.", "b/a..b/c."],
    ["a/.b/..c", "b/a/.b/..c"],
    ["%2E/%2E%2E", "b/%252E/%252E%252E"],
  ])("key %j keeps the path form", (name, path) => {
    expect(consoleLink("b", name)).toBe(BASE + path);
    expect(new URL(consoleLink("b", name)).pathname).toBe("/s3/buckets/" + path);
  });
});

describe("encodePath", () => {
  it("keeps the unreserved characters and the separators only", () => {
    const every = Array.from({ length: 128 }, (_, code) => String.fromCharCode(code)).join("");
    const kept = encodePath(every).replace(/%[0-9A-F]{2}/g, "");
    expect(kept).toBe("-./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz~");
  });
});

describe("s3Uri", () => {
  it("is the bucket and the key as they are", () => {
    expect(s3Uri("b", "a b/c#d")).toBe("s3://b/a b/c#d");
    expect(s3Uri("b", "b")).toBe("s3://b/b");
  });
});
