// The timeline's calendar arithmetic. Runs twice: with TZ=Europe/Berlin (a 23-hour day in
// March, a 25-hour day in October) and with TZ=Asia/Shanghai (no daylight saving time).
import { describe, expect, it } from 'vitest';
import { dateKey } from '../../src/dates.js';
import {
  addMonths,
  baseRequest,
  countsByDay,
  dayBoundaries,
  dayKeyOf,
  dayLabel,
  monthCells,
  monthStart,
  requestKey,
} from '../../src/views/timeline/timelineModel.js';
import { chooser } from '../../src/text.js';

const HOUR = 3600 * 1000;
const zone = Intl.DateTimeFormat().resolvedOptions().timeZone;

// Hours of the days whose length is not 24, per zone.
const ODD_DAYS = {
  'Europe/Berlin': { '2024-03-31': 23, '2024-10-27': 25, '2026-03-29': 23, '2026-10-25': 25 },
  'Asia/Shanghai': {},
};

it('runs in one of the two zones the tables know', () => {
  expect(Object.keys(ODD_DAYS)).toContain(zone);
});

const hoursOf = (boundaries) => boundaries.slice(1).map((end, i) => (end - boundaries[i]) / HOUR);

describe('day boundaries', () => {
  it.each([
    ['January 2024', 2024, 0, 31],
    ['February of a leap year', 2024, 1, 29],
    ['February of a common year', 2026, 1, 28],
    ['March 2024 (spring change in Europe)', 2024, 2, 31],
    ['October 2024 (autumn change in Europe)', 2024, 9, 31],
    ['March 2026', 2026, 2, 31],
    ['October 2026', 2026, 9, 31],
    ['April 2024', 2024, 3, 30],
    ['December 2026 into the next year', 2026, 11, 31],
  ])('%s: one local midnight per day, then the next month', (_, year, month, days) => {
    const start = monthStart(new Date(year, month, 17, 15, 30));
    const boundaries = dayBoundaries(start);
    expect(boundaries).toHaveLength(days + 1);
    expect(boundaries[0]).toBe(new Date(year, month, 1).getTime());
    expect(boundaries.at(-1)).toBe(addMonths(start, 1).getTime());
    boundaries.forEach((time, i) => {
      const date = new Date(time);
      expect([date.getHours(), date.getMinutes(), date.getDate()]).toEqual([0, 0, (i % days) + 1]);
    });
    const odd = ODD_DAYS[zone];
    const expected = Array.from({ length: days }, (_, i) => odd[dateKey(new Date(year, month, i + 1))] ?? 24);
    expect(hoursOf(boundaries)).toEqual(expected);
  });

  it('a month of the request spans at most the 32 days the back end allows', () => {
    for (let month = 0; month < 24; month += 1) {
      const start = new Date(2024, month, 1);
      const request = baseRequest({
        shownMonth: start,
        selectedDay: null,
        activityFilter: 'all',
        timeBasis: 'observed',
        workspaceFilter: null,
      });
      expect(request.month_to - request.month_from).toBeLessThanOrEqual(32 * 24 * HOUR);
      expect(request.day_boundaries[0]).toBe(request.month_from);
      expect(request.day_boundaries.at(-1)).toBe(request.month_to);
    }
  });
});

describe('month grid, Monday first', () => {
  it.each([
    // [month, leading blanks, rows]
    ['February 2027: 28 days from a Monday', new Date(2027, 1, 1), 0, 4],
    ['February 2026: 28 days from a Sunday', new Date(2026, 1, 1), 6, 5],
    ['February 2024: 29 days from a Thursday', new Date(2024, 1, 1), 3, 5],
    ['March 2026: 31 days from a Sunday', new Date(2026, 2, 1), 6, 6],
    ['September 2024: 30 days from a Sunday', new Date(2024, 8, 1), 6, 6],
    ['June 2026: 30 days from a Monday', new Date(2026, 5, 1), 0, 5],
    ['October 2024: 31 days from a Tuesday, with the autumn change', new Date(2024, 9, 1), 1, 5],
    ['August 2026: 31 days from a Saturday', new Date(2026, 7, 1), 5, 6],
  ])('%s', (_, start, lead, rows) => {
    const cells = monthCells(start);
    expect(cells).toHaveLength(rows * 7);
    expect(cells.slice(0, lead).every((cell) => cell === null)).toBe(true);
    const days = cells.filter((cell) => cell !== null);
    expect(cells[lead]).not.toBeNull();
    expect(days.map((d) => d.getDate())).toEqual(Array.from({ length: days.length }, (_, i) => i + 1));
    expect(days.every((d) => d.getMonth() === start.getMonth() && d.getHours() === 0)).toBe(true);
    // Each day sits in its weekday's column: Monday 0 … Sunday 6.
    days.forEach((d) => expect(cells.indexOf(d) % 7).toBe((d.getDay() + 6) % 7));
    expect(cells.slice(lead + days.length).every((cell) => cell === null)).toBe(true);
  });
});

describe('the first-page request', () => {
  const shownMonth = new Date(2024, 9, 1);
  const inputs = {
    shownMonth,
    selectedDay: null,
    activityFilter: 'modified',
    timeBasis: 'file_modified',
    workspaceFilter: null,
  };

  it('covers the whole month without a day, with keys in the order the back end reads', () => {
    const request = baseRequest(inputs);
    expect(Object.keys(request)).toEqual([
      'from',
      'to',
      'month_from',
      'month_to',
      'day_boundaries',
      'filter',
      'basis',
      'workspace_id',
      'offset',
    ]);
    expect(request).toMatchObject({
      from: request.month_from,
      to: request.month_to,
      filter: 'modified',
      basis: 'file_modified',
      workspace_id: null,
      offset: 0,
    });
  });

  it('a selected day narrows from and to to that local day; the calendar still covers the month', () => {
    const month = baseRequest(inputs);
    const day = baseRequest({ ...inputs, selectedDay: '2024-10-27', workspaceFilter: 'w1' });
    expect(day.from).toBe(new Date(2024, 9, 27).getTime());
    expect(day.to).toBe(new Date(2024, 9, 28).getTime());
    expect((day.to - day.from) / HOUR).toBe(ODD_DAYS[zone]['2024-10-27'] ?? 24);
    expect(day.month_from).toBe(month.month_from);
    expect(day.day_boundaries).toEqual(month.day_boundaries);
    expect(day.workspace_id).toBe('w1');
    // The last day of the month ends at the next month's first midnight.
    expect(baseRequest({ ...inputs, selectedDay: '2024-10-31' }).to).toBe(month.month_to);
  });

  it('the key changes with every input and with either refresh counter, and only then', () => {
    const base = requestKey(baseRequest(inputs), 1, 0);
    expect(requestKey(baseRequest({ ...inputs, shownMonth: new Date(2024, 9, 1) }), 1, 0)).toBe(base);
    const changed = [
      requestKey(baseRequest({ ...inputs, selectedDay: '2024-10-02' }), 1, 0),
      requestKey(baseRequest({ ...inputs, activityFilter: 'all' }), 1, 0),
      requestKey(baseRequest({ ...inputs, timeBasis: 'observed' }), 1, 0),
      requestKey(baseRequest({ ...inputs, workspaceFilter: 'w' }), 1, 0),
      requestKey(baseRequest({ ...inputs, shownMonth: new Date(2024, 10, 1) }), 1, 0),
      requestKey(baseRequest(inputs), 2, 0),
      requestKey(baseRequest(inputs), 1, 1),
    ];
    expect(new Set([base, ...changed]).size).toBe(changed.length + 1);
  });
});

describe('day counts and day keys', () => {
  it('sums every calendar point of one local date', () => {
    const counts = countsByDay([
      { at: new Date(2024, 9, 27).getTime(), count: 2 },
      { at: new Date(2024, 9, 27, 23, 30).getTime(), count: 3 },
      { at: new Date(2024, 9, 28).getTime(), count: 1 },
    ]);
    expect([...counts]).toEqual([
      ['2024-10-27', 5],
      ['2024-10-28', 1],
    ]);
  });

  it.each([
    ['zero', 0],
    ['negative', -5],
    ['beyond the largest date', 8.64e15 + 1],
    ['not a number', Number.NaN],
    ['missing', undefined],
  ])('a time no date can hold (%s) has no day', (_, time) => {
    expect(dayKeyOf(time)).toBe('');
  });

  it('today and yesterday by calendar date, across a month and a DST change', () => {
    const t = chooser('en');
    const now = new Date(2024, 10, 1, 0, 30); // the morning after October's last day
    expect(dayLabel('2024-11-01', now, t, 'en')).toBe('Today · November 1');
    expect(dayLabel('2024-10-31', now, t, 'en')).toBe('Yesterday · October 31');
    expect(dayLabel('2024-10-30', now, t, 'en')).toBe('October 30');
    const afterChange = new Date(2024, 9, 28, 0, 10);
    expect(dayLabel('2024-10-27', afterChange, chooser('zh'), 'zh')).toBe('昨天 · 10月27日');
    expect(dayLabel('', now, t, 'en')).toBe('—');
  });
});
