// Day keys and timestamps. Run with TZ=Europe/Berlin: the DST days have 23 and 25 hours.
import { describe, expect, it } from 'vitest';
import { dateKey, formatTime, isValidTimestamp, parseDateKey } from '../../src/dates.js';

const HOUR = 3600 * 1000;

it('runs in a zone with daylight saving time', () => {
  expect(Intl.DateTimeFormat().resolvedOptions().timeZone).toBe('Europe/Berlin');
});

describe('day keys', () => {
  it.each([
    ['late evening stays on its day', new Date(2024, 0, 5, 23, 59), '2024-01-05'],
    ['midnight starts the day', new Date(2024, 0, 6, 0, 0), '2024-01-06'],
    ['the last minute of the short DST day', new Date(2024, 2, 31, 23, 59), '2024-03-31'],
    ['the second 02:30 of the long DST day', new Date(Date.UTC(2024, 9, 27, 1, 30)), '2024-10-27'],
    ['a year below 1000 is not padded', new Date(999, 11, 31, 12), '999-12-31'],
  ])('dateKey: %s', (_, date, key) => {
    expect(dateKey(date)).toBe(key);
  });

  it('parseDateKey gives the local midnight', () => {
    const day = parseDateKey('2024-01-05');
    expect([day.getFullYear(), day.getMonth(), day.getDate(), day.getHours(), day.getMinutes()]).toEqual([
      2024, 0, 5, 0, 0,
    ]);
  });

  it.each([
    ['the spring change', '2024-03-31', '2024-04-01', 23],
    ['the autumn change', '2024-10-27', '2024-10-28', 25],
    ['an ordinary day', '2024-06-10', '2024-06-11', 24],
  ])('consecutive midnights around %s are %i hours apart', (_, from, to, hours) => {
    expect(parseDateKey(to) - parseDateKey(from)).toBe(hours * HOUR);
    expect(dateKey(parseDateKey(from))).toBe(from);
  });
});

describe('timestamps', () => {
  it.each([
    [0, false],
    [1, true],
    [8.64e15, true],
    [8.64e15 + 1, false],
    [-1, false],
    [NaN, false],
    [Infinity, false],
    [-Infinity, false],
    ['1700000000000', false],
    [null, false],
  ])('isValidTimestamp(%s) is %s', (value, valid) => {
    expect(isValidTimestamp(value)).toBe(valid);
  });

  it('formats a time outside the date range as a dash instead of throwing', () => {
    // The fault this guard mends: formatting such a time throws and would blank the page.
    expect(() => new Intl.DateTimeFormat('en-US').format(new Date(9e15))).toThrow(RangeError);
    for (const value of [9e15, NaN, 0, -5, Infinity, undefined])
      expect(formatTime(value, 'en', { dateStyle: 'short' })).toBe('—');
    expect(formatTime(Date.UTC(2024, 0, 5, 12), 'en', { dateStyle: 'short' })).toBe('1/5/24');
    expect(formatTime(Date.UTC(2024, 0, 5, 12), 'zh', { dateStyle: 'short' })).toBe('2024/1/5');
  });
});
