// Calendar dates as the API writes them ("YYYY-MM-DD"), computed in UTC so that the
// local time zone and daylight saving never shift a day.

const PATTERN = /^(\d{4})-(\d{2})-(\d{2})$/;
const DAY_MS = 24 * 60 * 60 * 1000;

// The date text as a Date at midnight UTC, or null when it is no real date.
export function parseDate(text) {
  const match = PATTERN.exec(text ?? "");
  if (!match) return null;
  const [year, month, day] = match.slice(1).map(Number);
  const date = new Date(Date.UTC(year, month - 1, day));
  if (date.getUTCFullYear() !== year || date.getUTCMonth() !== month - 1 || date.getUTCDate() !== day) {
    return null;
  }
  return date;
}

export function formatDate(date) {
  return date.toISOString().slice(0, 10);
}

// Today in the browser's own time zone.
export function today(now = new Date()) {
  return formatDate(new Date(Date.UTC(now.getFullYear(), now.getMonth(), now.getDate())));
}

export function addDays(text, days) {
  return formatDate(new Date(parseDate(text).getTime() + days * DAY_MS));
}

// The Monday of the week the date is in (weeks run from Monday to Sunday).
export function mondayOf(text) {
  const weekday = (parseDate(text).getUTCDay() + 6) % 7;
  return addDays(text, -weekday);
}

export function firstOfMonth(text) {
  return text.slice(0, 8) + "01";
}

export function addMonths(text, months) {
  const date = parseDate(firstOfMonth(text));
  return formatDate(new Date(Date.UTC(date.getUTCFullYear(), date.getUTCMonth() + months, 1)));
}

const long = new Intl.DateTimeFormat(undefined, {
  weekday: "long", year: "numeric", month: "long", day: "numeric", timeZone: "UTC",
});
const monthName = new Intl.DateTimeFormat(undefined, { year: "numeric", month: "long", timeZone: "UTC" });

export function describeDay(text) {
  return long.format(parseDate(text));
}

export function describeMonth(text) {
  return monthName.format(parseDate(text));
}

// The weeks a month's calendar shows, Monday first: each a list of seven dates, from the
// Monday of the week the month begins in to the Sunday of the week it ends in.
export function calendarWeeks(text) {
  const first = firstOfMonth(text);
  const last = addDays(addMonths(first, 1), -1);
  const weeks = [];
  for (let monday = mondayOf(first); monday <= last; monday = addDays(monday, 7)) {
    weeks.push(Array.from({ length: 7 }, (_, day) => addDays(monday, day)));
  }
  return weeks;
}

const weekdayName = new Intl.DateTimeFormat(undefined, { weekday: "long", timeZone: "UTC" });
const weekdayShort = new Intl.DateTimeFormat(undefined, { weekday: "short", timeZone: "UTC" });

// The names of the days of the week, Monday first: [{ long, short }].
export function weekdays() {
  return calendarWeeks("2026-06-01")[0].map((date) => ({
    long: weekdayName.format(parseDate(date)),
    short: weekdayShort.format(parseDate(date)),
  }));
}
