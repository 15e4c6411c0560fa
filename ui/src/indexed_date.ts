// The "Last Indexed:" text: the form of a browser's Date#toString, e.g.
// "Tue Dec 15 2026 21:23:10 GMT+0000 (Coordinated Universal Time)".
// Built from parts rather than taken from Date#toString, whose zone name
// differs between engines, so that the window and tests agree.

// What "Last Indexed:" shows before any run has ended on this page.
export const NOT_INDEXED = "--";

const WEEKDAYS = ["Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"];
const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];

const pad = (value: number, width: number) => String(value).padStart(width, "0");

function partsOf(date: Date, options: Intl.DateTimeFormatOptions, timeZone?: string): Map<string, string> {
  const format = new Intl.DateTimeFormat("en-US", { ...options, timeZone });
  return new Map(format.formatToParts(date).map((part) => [part.type, part.value]));
}

// "GMT+05:30" -> "+0530"; "GMT" (zero offset) -> "+0000". Historical offsets
// with seconds ("GMT-04:56:02") keep hours and minutes, as Date#toString does.
export function offsetText(longOffset: string): string {
  const match = /^GMT(?:([+-])(\d{1,2})(?::?(\d{2}))?)?/.exec(longOffset.replace("\u2212", "-"));
  if (!match || !match[1]) return "+0000";
  return `${match[1]}${pad(Number(match[2]), 2)}${match[3] ?? "00"}`;
}

// `timeZone` is an IANA name; without it the local zone is used.
export function indexedDateText(date: Date, timeZone?: string): string {
  const numeric = partsOf(
    date,
    {
      year: "numeric",
      month: "numeric",
      day: "numeric",
      hour: "numeric",
      minute: "numeric",
      second: "numeric",
      hourCycle: "h23",
      timeZoneName: "longOffset",
    },
    timeZone,
  );
  const year = Number(numeric.get("year"));
  const month = Number(numeric.get("month"));
  const day = Number(numeric.get("day"));
  // The weekday of the zone's calendar date, independent of the host's zone.
  const weekday = new Date(Date.UTC(2000, month - 1, day));
  weekday.setUTCFullYear(year);
  const zoneName = partsOf(date, { timeZoneName: "long" }, timeZone).get("timeZoneName") ?? "";
  // Some engines write midnight as hour 24 even in the h23 cycle.
  const hour = Number(numeric.get("hour")) % 24;
  const time = `${pad(hour, 2)}:${pad(Number(numeric.get("minute")), 2)}:${pad(Number(numeric.get("second")), 2)}`;
  return (
    `${WEEKDAYS[weekday.getUTCDay()]} ${MONTHS[month - 1]} ${pad(day, 2)} ${pad(year, 4)} ` +
    `${time} GMT${offsetText(numeric.get("timeZoneName") ?? "GMT")} (${zoneName})`
  );
}
