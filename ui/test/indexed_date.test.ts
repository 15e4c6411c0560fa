import { afterEach, describe, expect, it } from "vitest";
import { indexedDateText, offsetText } from "../src/indexed_date";

describe("indexedDateText", () => {
  it.each([
    ["2026-12-15T21:23:10Z", "UTC", "Tue Dec 15 2026 21:23:10 GMT+0000 (Coordinated Universal Time)"],
    // Daylight saving time and a day boundary crossed by the offset.
    ["2026-07-04T02:05:09Z", "America/New_York", "Fri Jul 03 2026 22:05:09 GMT-0400 (Eastern Daylight Time)"],
    ["2026-01-04T02:05:09Z", "America/New_York", "Sat Jan 03 2026 21:05:09 GMT-0500 (Eastern Standard Time)"],
    // Half- and quarter-hour offsets.
    ["2026-03-01T00:00:00Z", "Asia/Kolkata", "Sun Mar 01 2026 05:30:00 GMT+0530 (India Standard Time)"],
    ["2026-03-01T00:00:00Z", "Asia/Kathmandu", "Sun Mar 01 2026 05:45:00 GMT+0545 (Nepal Time)"],
    ["2026-02-01T12:00:00Z", "America/St_Johns", "Sun Feb 01 2026 08:30:00 GMT-0330 (Newfoundland Standard Time)"],
    // Midnight is 00, not 24; the day and month are padded; a leap day.
    ["2028-02-29T10:00:00Z", "Pacific/Kiritimati", "Wed Mar 01 2028 00:00:00 GMT+1400 (Line Islands Time)"],
    ["2024-02-29T23:59:59Z", "Europe/London", "Thu Feb 29 2024 23:59:59 GMT+0000 (Greenwich Mean Time)"],
    ["2026-09-05T08:07:06Z", "Europe/Berlin", "Sat Sep 05 2026 10:07:06 GMT+0200 (Central European Summer Time)"],
  ])("%s in %s", (iso, zone, expected) => {
    expect(indexedDateText(new Date(iso), zone)).toBe(expected);
  });

  const savedZone = process.env.TZ;
  afterEach(() => {
    process.env.TZ = savedZone;
  });

  it.each(["UTC", "Asia/Kolkata", "America/Los_Angeles", "Australia/Adelaide"])(
    "without a zone it follows the local zone %s, as Date#toString does",
    (zone) => {
      process.env.TZ = zone;
      const date = new Date("2026-06-30T23:30:00Z");
      expect(indexedDateText(date)).toBe(date.toString());
    },
  );
});

describe("offsetText", () => {
  it.each([
    ["GMT", "+0000"],
    ["GMT+05:30", "+0530"],
    ["GMT-03:30", "-0330"],
    ["GMT+14:00", "+1400"],
    ["GMT\u221208:00", "-0800"],
    ["GMT-04:56:02", "-0456"],
  ])("%s", (input, expected) => expect(offsetText(input)).toBe(expected));
});
