// Local calendar days and the one guard every shown time passes through.

// The largest time a JavaScript date can hold, in milliseconds.
const MAX_TIME = 8.64e15;

export function isValidTimestamp(value) {
  return typeof value === 'number' && Number.isFinite(value) && value > 0 && value <= MAX_TIME;
}

const pad = (number) => String(number).padStart(2, '0');

// A local date as YYYY-MM-DD.
export function dateKey(date) {
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

// The local midnight that starts the day of a YYYY-MM-DD key.
export function parseDateKey(key) {
  const [year, month, day] = key.split('-').map(Number);
  return new Date(year, month - 1, day, 0, 0, 0, 0);
}

export const NO_TIME = '—';

export function localeOf(lang) {
  return lang === 'zh' ? 'zh-CN' : 'en-US';
}

// Formats a back-end time with Intl options; "—" for anything that is not a valid timestamp,
// so a time outside the date range can never throw while the page renders.
export function formatTime(value, lang, options) {
  if (!isValidTimestamp(value)) return NO_TIME;
  try {
    return new Intl.DateTimeFormat(localeOf(lang), options).format(new Date(value));
  } catch {
    return NO_TIME;
  }
}
